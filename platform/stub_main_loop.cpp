// Recording stand-ins for the requests to the main loop and the program's
// threads (tests, fuzzers only).
#include "platform/main_loop.h"
#include "platform/stub_seam.h"
#include "upstream/outbox.h"

int watchUpstreamSocket(SocketId socket) {
    seam.watchedSockets.push_back(socket);
    return seam.watchResult;
}

void requestLinkBreak(SocketId socket, int reason) {
    seam.breakRequests.push_back(socket);
    seam.breakReasons.push_back(reason);
}

void requestSourceRefresh() { ++seam.sourceRefreshes; }

void requestServerRefresh() { ++seam.serverRefreshes; }

void wakeTick() { ++seam.tickWakes; }

// The sender thread's work, done at once: what the reader hands over is
// sent before the reader's step returns, as if the sender were instant.
void wakeUpstreamSender() {
    ++seam.senderWakes;
    if (!seam.holdSender) sendQueuedUpstream();
}

void wakeFeedServer() { ++seam.feedWakes; }

// ---- The main loop itself -------------------------------------------------

int runMainLoop() {
    noteCall("runMainLoop");
    return seam.mainLoopExit;
}

void startTickTimer() { noteCall("startTickTimer"); }

void stopTickTimer() { noteCall("stopTickTimer"); }

void startStatsTimer() { noteCall("startStatsTimer"); }

// A reader the main thread waits for ends after seam.readerEndsAfterServes.
void serveMainLoopFor(uint32_t) {
    ++seam.mainLoopServes;
    if (seam.mainLoopServes >= seam.readerEndsAfterServes) app.readerRunning = 0;
}

void requestPortFailureNotice() { noteCall("requestPortFailureNotice"); }
