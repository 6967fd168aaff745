// Counting stand-ins for every function of platform/seam.h, for the
// benchmarks. Sends succeed whole at once, like a socket with room; the
// calendar stands still; the receiver and the window swallow what they get.
#include "bench/bench_seam.h"

#include <cstdio>

#include "platform/main_loop.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "upstream/outbox.h"

BenchSeamCounts benchSeam;

namespace {
bool lockHeld = false;
}

void resetBenchSeam() { benchSeam = BenchSeamCounts{}; }

int waitUpstreamSendLock(uint32_t) {
    if (lockHeld) return 0;
    lockHeld = true;
    return 1;
}

void releaseUpstreamSendLock() { lockHeld = false; }

int sendOnSocket(SocketId, const uint8_t*, int length) {
    ++benchSeam.sends;
    benchSeam.bytesSent += static_cast<uint64_t>(length);
    return length;
}

void sleepMilliseconds(uint32_t) {}

void showOnBottomLine(const char*) { ++benchSeam.shown; }

void showNoticeLine(const char*) { ++benchSeam.shown; }

void closeSocket(SocketId) {}

void shutdownSocket(SocketId) {}

int receiveOnSocket(SocketId, uint8_t*, int) { return kSocketWouldBlock; }
int peekOnSocket(SocketId) { return kSocketWouldBlock; }

void requestLinkBreak(SocketId, int) {}

void showStatusLine(const char*) {}
void showEvent(const char*) {}
int replaceFile(const char*, const char*) { return 1; }

int writeReceiver(const uint8_t*, int) { return 1; }

void showPlaybackEnded() {}

// The sender's work at once, so that what is timed includes the sends.
void wakeUpstreamSender() { sendQueuedUpstream(); }

void requestSourceRefresh() {}

void wakeFeedServer() {}

void requestServerRefresh() {}

// One thread: the thread rules' checks find nothing to judge.
uint64_t currentThreadId() { return 1; }

int64_t calendarSeconds() { return 1000000; }
uint32_t monotonicMilliseconds() { return 5000; }
void wakeTick() {}

void currentDirectory(char* out, int size) { std::snprintf(out, size, "%s", "/bench"); }

void startTickTimer() {}
void stopTickTimer() {}
void startStatsTimer() {}

void reportSettingsProblem(const char*) {}
