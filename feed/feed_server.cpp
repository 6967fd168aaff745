// The feed server thread. Its sockets share one network event, waited for
// beside its stop and the wake the writers raise after a copy, so it sleeps
// until something happens and never polls. While bytes flow it sends a round
// every kFeedGatherMs, not one per read: each send to each client is two
// rounds to Wine's server. It alone owns the listener and the clients (see
// FeedServer): it never waits for a client (every socket is non-blocking)
// nor for any other thread.
#include "feed/feed_server.h"

#include <atomic>
#include <cstdint>

#include "app/app_state.h"
#include "app/texts.h"
#include "feed/feed.h"
#include "feed/feed_sockets.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "stats/event_log.h"

namespace {

const uint32_t kStopWaitMs = 2000;
const int kDiscardSize = 4096;       // one read of what a client sends
const int kDiscardReads = 4;         // reads per event: a flooding client costs only its own slot
// After a round of sends the thread lets bytes gather this long before the
// next; clients get the receiver's bytes at most about 50 ms late, as from
// the decoders and splitters they also read. A round that found this much
// new is followed at once: bytes come faster than the pause assumes.
const uint32_t kFeedGatherMs = 32;
const uint64_t kFeedCatchUpBytes = 65536;
const uint32_t kAcceptPauseMs = 100;   // after waiting connections none of which could be taken

FeedServer& server = app.feedServer;

// Its one close: with a reset, so a dropped client's system lets go of
// the bytes still queued for it at once.
void dropClient(int index) {
    closeWithReset(server.clients[index].socket);
    server.clients[index] = server.clients[--server.clientCount];
    setFeedClients(server.clientCount);
}

// Takes every waiting connection. One beyond kMaxFeedClients, or one whose
// events the system will not give, is accepted and closed at once.
// Takes every waiting connection. When the listener says connections wait
// but none can be taken (the process is out of descriptors), the thread
// pauses before it asks again: a listener that stays readable would
// otherwise have it spin.
void acceptClients() {
    char peer[64];
    int taken = 0;
    for (SocketId s = acceptOne(server.listener, peer, sizeof peer); s != kNoSocket;
         s = acceptOne(server.listener, peer, sizeof peer)) {
        ++taken;
        if (server.clientCount == kMaxFeedClients) {
            countOwn(app.counters.feedRefused);
            closeWithReset(s);
            continue;
        }
        if (!watchFeedClient(s)) {
            closeWithReset(s);
            continue;
        }
        countOwn(app.counters.feedAccepted);
        server.clients[server.clientCount++] = {s, feedHead(), 0};
        setFeedClients(server.clientCount);
    }
    if (taken == 0) waitSignal(server.stop, kAcceptPauseMs);
}

// Reads and discards what a client sent; false when it has gone.
bool discardInput(FeedClient& client) {
    uint8_t scratch[kDiscardSize];
    for (int i = 0; i < kDiscardReads; ++i) {
        int n = receiveSome(client.socket, scratch, sizeof scratch);
        if (n == kIoWait) return true;
        if (n <= 0) return false;
    }
    return true;
}

// What a round of sends left of a client.
enum ClientFate { kClientServed, kClientGone, kClientBehind };

// Sends what the client takes of its bytes. It must be dropped when its
// send failed (gone), or when it fell more than kFeedClientBacklog behind
// or the bytes it was sent may have been overwritten during the send (behind).
ClientFate sendToClient(FeedClient& client) {
    client.full = 0;
    for (;;) {
        const uint8_t* data;
        int ready = feedBytesFor(client.position, &data);
        if (ready <= 0) return ready == 0 ? kClientServed : kClientBehind;
        int sent = sendSome(client.socket, data, ready);
        if (sent < 0) return kClientGone;
        if (!feedBytesStillHeld(client.position)) return kClientBehind;
        client.position += static_cast<uint64_t>(sent);
        if (sent < ready) {   // its socket is full: the network event comes when it has room
            client.full = 1;
            return kClientServed;
        }
    }
}

void serveNetworkEvents() {
    if (feedSocketEvents(server.listener) & kFeedAccept) acceptClients();
    for (int i = server.clientCount - 1; i >= 0; --i) {
        int events = feedSocketEvents(server.clients[i].socket);
        if ((events & (kFeedEventsFailed | kFeedClosed)) ||
            ((events & kFeedReadable) && !discardInput(server.clients[i])))
            dropClient(i);
    }
}

// A client cut off for falling behind is counted and logged (through the
// event queue: this thread never waits for the main thread).
void sendToClients() {
    for (int i = server.clientCount - 1; i >= 0; --i) {
        ClientFate fate = sendToClient(server.clients[i]);
        if (fate == kClientServed) continue;
        if (fate == kClientBehind) {
            countOwn(app.counters.feedDropped);
            postEvent(kEventFeedClientDropped);
        }
        dropClient(i);
    }
}

void closeEverything() {
    while (server.clientCount > 0) dropClient(server.clientCount - 1);
    closeGracefully(server.listener);
    server.listener = kNoSocket;
    unwatchFeedSockets();
}

// A listener whose connections cannot be waited for would never take a
// client: it is closed, and the line shows the error as for a taken port.
bool openListener() {
    char host[kTextSize];
    copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.serverHost);
    char error[128];
    int bound = 0;
    SocketId listener = listenOn(host, app.settings.serverPort.load(), &bound, error, sizeof error);
    if (listener == kNoSocket) return false;
    if (!watchFeedListener(listener)) {
        closeGracefully(listener);
        return false;
    }
    server.listener = listener;
    return true;
}

// Sends a round; true when the next round may wait kFeedGatherMs for
// bytes to gather (this one found less than kFeedCatchUpBytes new).
bool sendRound(uint64_t* roundHead) {
    sendToClients();
    uint64_t head = feedHead();
    bool gather = head - *roundHead < kFeedCatchUpBytes;
    *roundHead = head;
    return gather;
}

// `waiting` is set, with a full fence, before the look at the ring's head,
// and a writer looks at it after moving head (signalFeedServer): either the
// thread sees the new bytes and does not sleep, or the writer raises the
// wake. A copy is never left unsent.
void runFeedServer(void*) {
    if (!openListener()) {
        setServerState(kServerBindFailed);
        return;
    }
    setServerState(kServerListening);
    SignalId stop = server.stop;
    uint64_t roundHead = feedHead();   // the ring's head after the last round of sends
    for (;;) {
        server.waiting.store(1);
        uint32_t timeout = feedHead() != roundHead ? 0 : kForever;
        int woken = waitFeedEvents(stop, timeout);
        server.waiting.store(0);
        if (woken == kFeedStopped) break;
        if (takeFeedNetworkEvent()) serveNetworkEvents();
        if (sendRound(&roundHead) && waitSignal(stop, kFeedGatherMs)) break;
    }
    closeEverything();
}

// The stop and the wake are made once for the run. When they or the thread
// cannot be made the line shows the server's error rather than nothing.
void startFeedThread() {
    if (!server.stop) server.stop = createSignal();
    if (!server.stop || !createFeedWake()) {
        app.feed.state = kServerBindFailed;
        return;
    }
    clearSignal(server.stop);
    server.thread = startThread(runFeedServer, nullptr, kPriorityNormal);
    if (!server.thread) app.feed.state = kServerBindFailed;
}

}  // namespace

void startFeedServer() {
    app.feed.state = kServerOff;
    if (app.settings.serverPort.load() != 0) startFeedThread();
    onServerChanged();
}

void stopFeedServer() {
    if (server.thread) {
        raiseSignal(server.stop);
        joinThread(server.thread, kStopWaitMs);
        server.thread = nullptr;
    }
    app.feed.clients = 0;
    app.feed.state = kServerOff;
}

void restartFeedServer() {
    stopFeedServer();
    startFeedServer();
}

void signalFeedServer() {
    std::atomic_thread_fence(std::memory_order_seq_cst);   // head moved before the look at `waiting`
    if (server.waiting.load()) raiseFeedWake();
}

void onServerChanged() {
    char line[kTextSize];
    formatServerLine(line, sizeof line);
    showServerLine(line);
}
