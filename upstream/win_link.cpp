// The upstream link with Windows Sockets: about once a second the connector
// thread connects when the link is not up and announces the receiver. Its
// status texts go to the status line synchronously (refreshStatusLine). It
// never waits for the send lock: it only tries it, to close a retired socket.
// The socket's events reach the main window as messages and are handed to
// the link's logic as UpstreamEvents. The sender thread sends what the
// readers hand over through the outbox.
#include "upstream/win_link.h"

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>

#include <atomic>
#include <cstdio>

#include "app/app_state.h"
#include "app/status_text.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"

#include "platform/win_net.h"
#include "upstream/link.h"
#include "upstream/outbox.h"

namespace {

const DWORD kConnectorPauseMs = 500;
// Keep-alive on an idle link: the first probe after 10 s of silence, then
// one every 2 s; Windows gives up after 10 unanswered probes (30 s), Linux
// under Wine after 9 (28 s) unless the count below is taken.
const ULONG kKeepAliveIdleMs = 10000;
const ULONG kKeepAliveIntervalMs = 2000;
const DWORD kKeepAliveProbes = 5;
const int kOptionKeepAliveCount = 16;   // TCP_KEEPCNT (Windows 10 1703 on); older headers lack the name
const DWORD kConnectorStopWaitMs = 2000;

HANDLE connectorThread = nullptr;
HANDLE connectorStop = nullptr;   // set at shutdown
HANDLE senderThread = nullptr;
// The reader calls the sender after each hand-over. A condition variable,
// not an event: under Wine it wakes a thread without a round to the server.
SRWLOCK senderLock = SRWLOCK_INIT;
CONDITION_VARIABLE senderCall = CONDITION_VARIABLE_INIT;
bool senderCalled = false;     // under senderLock: the outbox got something
bool senderStopping = false;   // under senderLock: shutdown

void showStatus(const char* text) {
    setStatusText(text);
    refreshStatusLine();
}

void showHostError(const char* host) {
    char text[kTextSize];
    formatHostError(host, text, sizeof text);
    showStatus(text);
}

// A server that vanished without a close or a reset (power lost, a route
// dropped) is noticed by the system's keep-alive probes on an idle link,
// which the server's end answers without seeing any data. Where a setting
// is refused, the system's default timings stay.
void enableKeepAlive(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive timings = {1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &timings, sizeof timings, nullptr, 0, &returned, nullptr, nullptr);
    DWORD probes = kKeepAliveProbes;
    setsockopt(s, IPPROTO_TCP, kOptionKeepAliveCount, reinterpret_cast<const char*>(&probes), sizeof probes);
}

void abandonAttempt(SOCKET s) {
    closesocket(s);
    app.link.socket = kNoSocket;
}

// One connection attempt to `host` at the current port.
void connectUpstream(HWND window, const char* host) {
    showStatus(kStatusConnecting);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        app.link.socket = kNoSocket;
        showStatus(kStatusSocketError);
        app.link.state = kLinkSocketFailed;
        return;
    }
    app.link.socket = static_cast<SocketId>(s);
    app.link.dataBlocked = 0;   // a new connection starts clean
    int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in address = {};
    if (!resolveHost(host, &address)) {
        abandonAttempt(s);
        showHostError(host);
        return;
    }
    address.sin_port = htons(app.settings.upstreamPort.load());
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        abandonAttempt(s);
        showStatus(kStatusConnectFailed);
        return;
    }
    enableKeepAlive(s);
    if (WSAAsyncSelect(s, window, kMsgUpstreamEvent, FD_READ | FD_CLOSE) != 0) {
        abandonAttempt(s);
        showStatus(kStatusSelectFailed);
        return;
    }
    char connected[kTextSize];
    formatConnectedText(inet_ntoa(address.sin_addr), connected, sizeof connected);
    setStatusText(connected);
    announceUpstream(static_cast<SocketId>(s));
    app.link.state = kLinkUp;
    refreshStatusLine();
}

bool pauseOrStop() { return WaitForSingleObject(connectorStop, kConnectorPauseMs) == WAIT_OBJECT_0; }

// What Wine 8 delivers when the server resets the connection (closes with
// unread data, with a zero linger, or is killed), as probed: FD_CLOSE with
// error code 0, not WSAECONNRESET as Windows reports; a pending FD_READ comes
// first when the server sent something before it; afterwards recv() and a
// peek return 0, like an orderly close, and SO_ERROR stays 0. Stations have
// been seen to miss the break anyway, so the close event is not the only
// way it is noticed: a read that returns 0 or fails breaks the link, and
// the connector peeks at the link's socket about once a second (one call,
// nothing taken, nothing sent). A server that vanished without a close or a
// reset answers nothing at all; TCP keep-alive finds it (enableKeepAlive).
DWORD WINAPI runConnector(LPVOID) {
    for (;;) {
        if (pauseOrStop()) return 0;
        // No new connection while a retired socket still waits to be closed.
        if (!closeRetiredSocket()) {
            // a sender still holds the lock: try again after the pause
        } else if (app.link.state.load() != kLinkUp) {
            char host[kTextSize];
            copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.upstreamHost);
            connectUpstream(ui.mainWindow, host);
        } else {
            checkUpstreamLink();
        }
        if (pauseOrStop()) return 0;
    }
}

// The sender sends what the outbox holds, then sleeps until the reader
// hands over more; it may wait for the send lock and for a slow server,
// which is why the reader hands over instead of sending itself.
DWORD WINAPI runSender(LPVOID) {
    for (;;) {
        sendQueuedUpstream();
        AcquireSRWLockExclusive(&senderLock);
        while (!senderCalled && !senderStopping) SleepConditionVariableSRW(&senderCall, &senderLock, INFINITE, 0);
        bool stopping = senderStopping;
        senderCalled = false;
        ReleaseSRWLockExclusive(&senderLock);
        if (stopping) return 0;
    }
}

// Waits a bounded time for a thread told to stop, and lets its handle go.
void joinThread(HANDLE& thread) {
    WaitForSingleObject(thread, kConnectorStopWaitMs);
    CloseHandle(thread);
    thread = nullptr;
}

void stopThread(HANDLE& thread, HANDLE stop) {
    SetEvent(stop);
    joinThread(thread);
}

}  // namespace

void startConnector() {
    connectorStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    connectorThread = CreateThread(nullptr, 0, runConnector, nullptr, 0, nullptr);
}

void stopConnector() {
    if (!connectorThread) return;
    SetEvent(connectorStop);
    // An attempt blocked in connect ends when its socket goes away.
    SocketId attempt = app.link.socket.load();
    if (attempt != kNoSocket && app.link.state.load() != kLinkUp) closesocket(static_cast<SOCKET>(attempt));
    stopThread(connectorThread, connectorStop);
}

void startUpstreamSender() {
    senderThread = CreateThread(nullptr, 0, runSender, nullptr, 0, nullptr);
}

void stopUpstreamSender() {
    if (!senderThread) return;
    AcquireSRWLockExclusive(&senderLock);
    senderStopping = true;
    ReleaseSRWLockExclusive(&senderLock);
    WakeConditionVariable(&senderCall);
    joinThread(senderThread);
}

void signalUpstreamSender() {
    AcquireSRWLockExclusive(&senderLock);
    senderCalled = true;
    ReleaseSRWLockExclusive(&senderLock);
    WakeConditionVariable(&senderCall);
}

int upstreamEventOf(int networkEvent) {
    if (networkEvent == FD_READ) return kUpstreamReadable;
    if (networkEvent == FD_CLOSE) return kUpstreamClosed;
    return kUpstreamOtherEvent;
}
