// Scripted stand-ins for the feed server's events and waits (tests and
// fuzzers only): each wait runs the test's seam.net.onFeedWait, which may
// connect clients, copy bytes or set a socket's events, and gives what woke
// the thread; a stop raises the stop signal, as the real wait would see it.
#include "feed/feed_sockets.h"
#include "platform/stub_seam.h"

int createFeedWake() { return seam.net.wakeFails ? 0 : 1; }

void raiseFeedWake() { ++seam.net.wakeRaises; }

int watchFeedListener(SocketId) {
    if (seam.net.listenerWatchFails) return 0;
    seam.net.networkEventHeld = true;
    return 1;
}

int watchFeedClient(SocketId client) {
    for (SocketId refused : seam.net.refusedWatches)
        if (refused == client) return 0;
    return 1;
}

void unwatchFeedSockets() { seam.net.networkEventHeld = false; }

int waitFeedEvents(SignalId stop, uint32_t milliseconds) {
    seam.net.feedWaits.push_back(milliseconds);
    int woken = seam.net.onFeedWait ? seam.net.onFeedWait() : kFeedStopped;
    if (woken == kFeedStopped) raiseSignal(stop);
    return woken;
}

int takeFeedNetworkEvent() {
    bool set = seam.net.networkEvent;
    seam.net.networkEvent = false;
    return set ? 1 : 0;
}

int feedSocketEvents(SocketId socket) {
    StubSocket& s = seam.net.byId[socket];
    int events = s.events;
    s.events = 0;
    return events;
}
