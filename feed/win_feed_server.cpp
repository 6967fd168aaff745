// The feed server's waits with Windows Sockets: every socket of the feed
// thread in event-select mode on one network event, waited for beside the
// stop signal and the writers' wake (see feed/feed_server.cpp for the
// thread itself).
#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "feed/feed_sockets.h"

namespace {

const int kClientSendBuffer = 65536; // what the system may hold for a client beyond its backlog in the ring

std::atomic<void*> feedWake{nullptr};   // auto-reset; made once, never closed (writers may set it any time)
WSAEVENT network = nullptr;             // manual-reset, shared by the listener and the clients; feed thread only

}  // namespace

int createFeedWake() {
    if (!feedWake.load()) feedWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return feedWake.load() ? 1 : 0;
}

void raiseFeedWake() {
    void* wake = feedWake.load();
    if (wake) SetEvent(static_cast<HANDLE>(wake));
}

int watchFeedListener(SocketId listener) {
    network = WSACreateEvent();
    if (network == WSA_INVALID_EVENT) {
        network = nullptr;
        return 0;
    }
    if (WSAEventSelect(static_cast<SOCKET>(listener), network, FD_ACCEPT) != 0) {
        unwatchFeedSockets();
        return 0;
    }
    return 1;
}

// A fixed send buffer: the system's own would grow to megabytes for a
// client that does not read, and its backlog belongs in the ring, where the
// rule that drops it can see it.
int watchFeedClient(SocketId client) {
    auto s = static_cast<SOCKET>(client);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kClientSendBuffer), sizeof kClientSendBuffer);
    return WSAEventSelect(s, network, FD_READ | FD_WRITE | FD_CLOSE) == 0 ? 1 : 0;
}

void unwatchFeedSockets() {
    if (network) WSACloseEvent(network);
    network = nullptr;
}

// A stop signal is a Win32 event (platform/win_os.cpp), so all three wait together.
int waitFeedEvents(SignalId stop, uint32_t milliseconds) {
    HANDLE handles[3] = {static_cast<HANDLE>(stop), static_cast<HANDLE>(feedWake.load()), network};
    DWORD woken = WaitForMultipleObjects(3, handles, FALSE, milliseconds);
    if (woken == WAIT_OBJECT_0 + 1) return kFeedWoken;
    if (woken == WAIT_OBJECT_0 + 2) return kFeedNetwork;
    if (woken == WAIT_TIMEOUT) return kFeedTimedOut;
    return kFeedStopped;
}

// Cleared before the sockets are asked: an event that comes meanwhile sets
// it again for the next round.
int takeFeedNetworkEvent() {
    if (WaitForSingleObject(network, 0) != WAIT_OBJECT_0) return 0;
    ResetEvent(network);
    return 1;
}

// Asked without the event handle, which takeFeedNetworkEvent has cleared.
int feedSocketEvents(SocketId socket) {
    WSANETWORKEVENTS events = {};
    if (WSAEnumNetworkEvents(static_cast<SOCKET>(socket), nullptr, &events) != 0) return kFeedEventsFailed;
    long e = events.lNetworkEvents;
    return ((e & FD_ACCEPT) ? kFeedAccept : 0) | ((e & FD_READ) ? kFeedReadable : 0) |
           ((e & FD_WRITE) ? kFeedWritable : 0) | ((e & FD_CLOSE) ? kFeedClosed : 0);
}
