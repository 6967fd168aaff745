// What the Linux bodies of the seam share beyond platform/os.h: the file
// descriptors behind a signal and a wake, so that a device or socket wait
// can poll them beside its own descriptor, and a poll that keeps its time
// limit across interruptions. Linux bodies only (the unix_*.cpp files).
#pragma once

#include <poll.h>

#include <cstdint>

#include "platform/os.h"

// The eventfd of a signal: readable exactly while the signal is raised
// (raise and clear keep the two in step). -1 for a null signal.
int signalFd(SignalId signal);
// 1 when the signal is raised; a null signal counts as raised.
int signalRaised(SignalId signal);

// The eventfd of a wake, readable while a call waits to be taken; -1 for none.
int wakeFd(WakeId wake);
// Takes the calls waiting on a wake without waiting; 1 when there were any.
int takeWake(WakeId wake);

// poll() that waits at most `milliseconds` in all (kForever: no limit),
// polling again after a signal handler interrupted it: the count of ready
// descriptors, 0 at the limit, -1 on failure.
int pollWithin(pollfd* fds, int count, uint32_t milliseconds);
