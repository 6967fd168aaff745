// The TCP source's waits with poll: the connected socket polled beside the
// stop signal's eventfd, so the source thread sleeps until the socket has
// bytes or its end, or the stop is raised (see tcpsource/tcp_source_thread.cpp
// for the thread itself).
#include <poll.h>

#include "platform/unix_os.h"
#include "tcpsource/tcp_source_socket.h"

namespace {

// One per connection, the source thread's alone.
struct SourceWatch {
    int socket;
    bool rearmed;   // the next wait returns at once: bytes may still wait
};

}  // namespace

SourceWatchId watchSourceSocket(SocketId socket) {
    return new SourceWatch{static_cast<int>(socket), false};   // once per connection
}

// poll is level-triggered: unread bytes, the peer's close (POLLRDHUP, or
// POLLHUP once both ways are shut) and a failure keep the socket ready until
// the thread reads them, so nothing is missed between waits and a wait
// after a full read sleeps. The stop is looked at first, as on Windows.
int waitSourceSocket(SourceWatchId watch, SignalId stop) {
    auto* w = static_cast<SourceWatch*>(watch);
    if (signalRaised(stop)) return 0;   // a null stop included
    pollfd fds[2] = {{signalFd(stop), POLLIN, 0}, {w->socket, POLLIN | POLLRDHUP, 0}};
    int ready = pollWithin(fds, 2, w->rearmed ? 0 : kForever);
    w->rearmed = false;
    if (ready < 0 || fds[0].revents != 0 || signalRaised(stop)) return 0;
    return 1;
}

void rearmSourceSocket(SourceWatchId watch) { static_cast<SourceWatch*>(watch)->rearmed = true; }

void unwatchSourceSocket(SourceWatchId watch) { delete static_cast<SourceWatch*>(watch); }
