// The feed server thread. All its sockets share one network event (event
// select), beside the stop event and the wake event the writers set after
// a copy, so it sleeps until something happens and never polls. While bytes
// flow it sends a round every kFeedGatherMs, not one per read: each send to
// each client is two rounds to Wine's server. It alone
// owns the listener and the clients: it accepts, reads and discards what
// clients send, sends each client its bytes from the ring, and drops a
// client that falls too far behind, closes, or fails. It never waits for
// a client (every socket is non-blocking) nor for any other thread.
#include "feed/win_feed_server.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "app/app_state.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "feed/feed.h"
#include "platform/socket_io.h"

namespace {

const DWORD kStopWaitMs = 2000;
const int kDiscardSize = 4096;       // one read of what a client sends
const int kDiscardReads = 4;         // reads per event: a flooding client costs only its own slot
const int kClientSendBuffer = 65536; // what the system may hold for a client beyond its backlog in the ring
// After a round of sends the thread lets bytes gather this long before the
// next; clients get the receiver's bytes at most about 50 ms late, as from
// the decoders and splitters they also read. A round that found this much
// new is followed at once: bytes come faster than the pause assumes.
const DWORD kFeedGatherMs = 32;
const uint64_t kFeedCatchUpBytes = 65536;

struct FeedClient {
    SocketId socket;
    uint64_t position;               // the next byte of the ring it is to get
};

HANDLE feedThread = nullptr;
HANDLE feedStop = nullptr;                // manual-reset; made once, reset at each start
std::atomic<void*> feedWake{nullptr};     // auto-reset; made once, never closed (writers may set it any time)
// Set by the feed thread while it waits for the wake event, so that writers
// set the event (a round to Wine's server) only then. The thread looks at
// the ring's head after setting it and a writer at it after moving head,
// with full fences both sides, so a copy is never left unsent.
std::atomic<int> feedWaiting{0};

// The feed thread's own state.
FeedClient clients[kMaxFeedClients];
int clientCount = 0;
SocketId listener = kNoSocket;
HANDLE network = nullptr;

void dropClient(int index) {
    closeWithReset(clients[index].socket);
    clients[index] = clients[--clientCount];
    setFeedClients(clientCount);
}

void acceptClients() {
    char peer[64];
    for (SocketId s = acceptOne(listener, peer, sizeof peer); s != kNoSocket; s = acceptOne(listener, peer, sizeof peer)) {
        if (clientCount == kMaxFeedClients) {   // a further client: accepted and closed at once
            closeWithReset(s);
            continue;
        }
        // A fixed send buffer: the system's own would grow to megabytes for a
        // client that does not read, and its backlog belongs in the ring,
        // where the rule that drops it can see it.
        setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kClientSendBuffer),
                   sizeof kClientSendBuffer);
        WSAEventSelect(static_cast<SOCKET>(s), network, FD_READ | FD_WRITE | FD_CLOSE);
        clients[clientCount++] = {s, feedHead()};
        setFeedClients(clientCount);
    }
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

// Sends what the client takes of its bytes; false when it must be dropped.
bool sendToClient(FeedClient& client) {
    for (;;) {
        const uint8_t* data;
        int ready = feedBytesFor(client.position, &data);
        if (ready <= 0) return ready == 0;   // -1: too far behind
        int sent = sendSome(client.socket, data, ready);
        if (sent < 0 || !feedBytesStillHeld(client.position)) return false;
        client.position += static_cast<uint64_t>(sent);
        if (sent < ready) return true;   // its socket is full: FD_WRITE comes when it has room
    }
}

void serveNetworkEvents() {
    ResetEvent(network);
    WSANETWORKEVENTS events = {};
    if (WSAEnumNetworkEvents(static_cast<SOCKET>(listener), nullptr, &events) == 0 && (events.lNetworkEvents & FD_ACCEPT))
        acceptClients();
    for (int i = clientCount - 1; i >= 0; --i) {
        events = {};
        if (WSAEnumNetworkEvents(static_cast<SOCKET>(clients[i].socket), nullptr, &events) != 0 ||
            (events.lNetworkEvents & FD_CLOSE) || ((events.lNetworkEvents & FD_READ) && !discardInput(clients[i])))
            dropClient(i);
    }
}

void sendToClients() {
    for (int i = clientCount - 1; i >= 0; --i)
        if (!sendToClient(clients[i])) dropClient(i);
}

void closeEverything() {
    while (clientCount > 0) dropClient(clientCount - 1);
    closeGracefully(listener);
    listener = kNoSocket;
    WSACloseEvent(network);
    network = nullptr;
}

bool openListener() {
    char host[kTextSize];
    copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.serverHost);
    char error[128];
    int bound = 0;
    listener = listenOn(host, app.settings.serverPort.load(), &bound, error, sizeof error);
    if (listener == kNoSocket) return false;
    network = WSACreateEvent();
    WSAEventSelect(static_cast<SOCKET>(listener), network, FD_ACCEPT);
    return true;
}

DWORD WINAPI runFeedServer(LPVOID) {
    if (!openListener()) {
        setServerState(kServerBindFailed);
        return 0;
    }
    setServerState(kServerListening);
    HANDLE handles[3] = {feedStop, static_cast<HANDLE>(feedWake.load()), network};
    uint64_t roundHead = feedHead();   // the ring's head after the last round of sends
    for (;;) {
        feedWaiting.store(1);
        DWORD timeout = feedHead() != roundHead ? 0 : INFINITE;
        DWORD woken = WaitForMultipleObjects(3, handles, FALSE, timeout);
        feedWaiting.store(0);
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_OBJECT_0 + 2 && woken != WAIT_TIMEOUT) break;
        if (WaitForSingleObject(network, 0) == WAIT_OBJECT_0) serveNetworkEvents();
        sendToClients();
        uint64_t head = feedHead();
        bool gather = head - roundHead < kFeedCatchUpBytes;
        roundHead = head;
        if (gather && WaitForSingleObject(feedStop, kFeedGatherMs) == WAIT_OBJECT_0) break;
    }
    closeEverything();
    return 0;
}

}  // namespace

void startFeedServer() {
    app.feed.state = kServerOff;
    if (!feedStop) feedStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!feedWake.load()) feedWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (app.settings.serverPort.load() != 0 && feedStop && feedWake.load()) {
        ResetEvent(feedStop);
        feedThread = CreateThread(nullptr, 0, runFeedServer, nullptr, 0, nullptr);
    }
    onServerChanged();
}

void stopFeedServer() {
    if (feedThread) {
        SetEvent(feedStop);
        WaitForSingleObject(feedThread, kStopWaitMs);
        CloseHandle(feedThread);
        feedThread = nullptr;
    }
    app.feed.clients = 0;
    app.feed.state = kServerOff;
}

void restartFeedServer() {
    stopFeedServer();
    startFeedServer();
}

void signalFeedServer() {
    std::atomic_thread_fence(std::memory_order_seq_cst);   // head moved before the look at feedWaiting
    void* wake = feedWake.load();
    if (wake && feedWaiting.load()) SetEvent(static_cast<HANDLE>(wake));
}

void onServerChanged() {
    char line[kTextSize];
    formatServerLine(line, sizeof line);
    if (ui.extraLines[1]) setWindowText1251(ui.extraLines[1], line);
}
