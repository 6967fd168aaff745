// The TCP source thread. Its socket is in event-select mode: the thread
// waits on the socket's event and its stop event together, so a stop ends
// an attempt in progress or an idle read at once, without another thread
// closing the socket under it. It alone connects and closes the socket; see
// SourceLink for how the writers (receiver commands, playback) share it.
// It never waits for the main thread: state changes are posted.
#include "tcpsource/win_tcp_source.h"

#include <winsock2.h>
#include <windows.h>

#include "app/app_state.h"
#include "platform/win_net.h"
#include "source/pipeline.h"
#include "tcpsource/tcp_source.h"

namespace {

const DWORD kRetryPauseMs = 1000;
const int kReadChunk = 16384;        // the most one read takes
const int kReadsPerWake = 16;        // reads before the stop event is looked at again
const DWORD kWritePollMs = 10;
const int kWriteTries = 100;         // about a second for a write the connection will not take

HANDLE sourceStop = nullptr;         // the running thread's stop event; main thread

struct Connection {
    SOCKET socket;
    HANDLE network;                  // the socket's event (auto-reset: a wake takes it)
    HANDLE stop;
};

bool stopRequested(HANDLE stop, DWORD milliseconds) { return WaitForSingleObject(stop, milliseconds) == WAIT_OBJECT_0; }

void lockWrites() { WaitForSingleObject(static_cast<HANDLE>(app.source.writeLock), INFINITE); }
void unlockWrites() { ReleaseMutex(static_cast<HANDLE>(app.source.writeLock)); }

void closeConnection(Connection& c) {
    lockWrites();
    app.source.socket = kNoSocket;
    unlockWrites();
    closesocket(c.socket);
    c.socket = INVALID_SOCKET;
}

// Waits for the socket's next events; 0 when the stop came first.
long waitForEvents(Connection& c) {
    HANDLE handles[2] = {c.stop, c.network};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
    WSANETWORKEVENTS events = {};
    if (WSAEnumNetworkEvents(c.socket, c.network, &events) != 0) return FD_CLOSE;
    if ((events.lNetworkEvents & FD_CONNECT) && events.iErrorCode[FD_CONNECT_BIT] != 0) return FD_CLOSE;
    return events.lNetworkEvents ? events.lNetworkEvents : FD_READ;
}

// One attempt; true when connected (the connection's state is shown).
bool connectSource(Connection& c) {
    char host[kTextSize];
    copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.tcpSourceHost);
    sockaddr_in address = {};
    if (!resolveHost(host, &address)) {
        onSourceNameFailed(host);
        return false;
    }
    address.sin_port = htons(app.settings.tcpSourcePort.load());
    c.socket = socket(AF_INET, SOCK_STREAM, 0);
    if (c.socket == INVALID_SOCKET) {
        onSourceConnectFailed();
        return false;
    }
    int noDelay = 1;   // the receiver's commands go at once
    setsockopt(c.socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    WSAEventSelect(c.socket, c.network, FD_CONNECT | FD_READ | FD_CLOSE);
    bool started = connect(c.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                   WSAGetLastError() == WSAEWOULDBLOCK;
    long events = started ? waitForEvents(c) : FD_CLOSE;
    if (!(events & FD_CONNECT) || (events & FD_CLOSE)) {
        closesocket(c.socket);
        c.socket = INVALID_SOCKET;
        if (events != 0) onSourceConnectFailed();
        return false;
    }
    lockWrites();
    app.source.socket = static_cast<SocketId>(c.socket);
    unlockWrites();
    ++app.source.connections;
    onSourceConnected(inet_ntoa(address.sin_addr));
    return true;
}

// Reads what the connection holds into the pipeline; false at its end (the
// server closed it, or it failed). A read shorter than the buffer took all
// there was: no further read just to hear "would block", since every call
// costs a round to Wine's server, and the recv re-arms the read event for
// whatever comes next.
bool readWhatArrived(Connection& c) {
    static uint8_t buffer[kReadChunk];   // the only source thread at any time
    for (int i = 0; i < kReadsPerWake; ++i) {
        int n = recv(c.socket, reinterpret_cast<char*>(buffer), kReadChunk, 0);
        if (n <= 0) return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
        handleReceivedBytes(buffer, n);
        if (n < kReadChunk) return true;
    }
    SetEvent(c.network);   // more may be waiting: look at the stop event, then read on
    return true;
}

// Reads the connection until it ends or a stop; true when it ended. Reads
// once before the first wait: bytes may have come with the connection. The
// end shows as a read of 0 (a close, after the bytes sent before it) or a
// failed read (a reset), so the events need not be asked for.
bool readConnection(Connection& c) {
    if (!readWhatArrived(c)) return true;
    HANDLE handles[2] = {c.stop, c.network};
    for (;;) {
        // Let the next bytes gather in the connection. A plain sleep, not a
        // wait on the stop event: under Wine a timed wait is a round to its
        // server and a wake by it; the wait below sees a stop at once.
        Sleep(kGatherMs);
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
        if (!readWhatArrived(c)) return true;
    }
}

DWORD WINAPI tcpSourceThread(LPVOID parameter) {
    Connection c = {INVALID_SOCKET, CreateEventA(nullptr, FALSE, FALSE, nullptr), static_cast<HANDLE>(parameter)};
    for (;;) {
        if (connectSource(c)) {
            bool ended = readConnection(c);
            closeConnection(c);
            if (ended) onSourceClosed();
        }
        if (stopRequested(c.stop, kRetryPauseMs)) break;
    }
    CloseHandle(c.network);
    CloseHandle(c.stop);
    app.readerRunning = 0;   // last act: a reopen may go ahead
    return 0;
}

}  // namespace

int openTcpSource() {
    if (!app.source.writeLock) app.source.writeLock = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stop) return 0;
    app.readerRunning = 1;
    HANDLE thread = CreateThread(nullptr, 0, tcpSourceThread, stop, 0, nullptr);
    if (!thread) {
        app.readerRunning = 0;
        CloseHandle(stop);
        return 0;
    }
    // Like the serial reader: above the GUI, so a busy machine costs the
    // connection less (a decoder drops a client that falls behind).
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    sourceStop = stop;
    return 1;
}

void closeTcpSource() {
    if (sourceStop) SetEvent(sourceStop);   // the thread closes the event as it ends
    sourceStop = nullptr;
}

int writeTcpSource(const uint8_t* data, int length) {
    if (!app.source.writeLock) return 0;
    lockWrites();
    SOCKET s = static_cast<SOCKET>(app.source.socket.load());
    int tries = 0;
    while (s != static_cast<SOCKET>(kNoSocket) && length > 0 && tries < kWriteTries) {
        int n = send(s, reinterpret_cast<const char*>(data), length, 0);
        if (n > 0) {
            data += n;
            length -= n;
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            ++tries;
            Sleep(kWritePollMs);
        } else {
            break;
        }
    }
    unlockWrites();
    return length == 0 && s != static_cast<SOCKET>(kNoSocket);
}
