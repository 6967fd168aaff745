// The operating system's calls with Win32 and Windows Sockets: time,
// threads, signals, wakes and locks, the upstream send lock, and the socket
// calls of the upstream link and the TCP source. Device bodies live with
// their subsystems (serial/win_serial.cpp, tcpsource/win_tcp_source.cpp,
// feed/win_feed_server.cpp), the compression library with the entry point
// (app/win_main.cpp) and the folder's claim in app/win_instance.cpp.
#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "platform/os.h"
#include "platform/win_net.h"

namespace {

// The send lock itself lives in the process: taken and released with no
// round to Wine's server while nobody else holds it, which is nearly always
// (the sender; playback and the connector's try now and then). A wait for a
// holder polls every millisecond. Before createUpstreamSendLock every wait
// fails, as the start-up order expects.
SRWLOCK sendLock = SRWLOCK_INIT;
std::atomic<bool> sendLockMade{false};   // set once at start-up (the reader may already run)
const DWORD kSendLockPollMs = 1;

// Keep-alive on an idle link: the first probe after 10 s of silence, then
// one every 2 s; Windows gives up after 10 unanswered probes (30 s), Linux
// under Wine after 9 (28 s) unless the count below is taken.
const ULONG kKeepAliveIdleMs = 10000;
const ULONG kKeepAliveIntervalMs = 2000;
const DWORD kKeepAliveProbes = 5;
const int kOptionKeepAliveCount = 16;   // TCP_KEEPCNT (Windows 10 1703 on); older headers lack the name

struct ThreadStart {
    ThreadBody body;
    void* argument;
};

DWORD WINAPI runThreadBody(LPVOID parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    start.body(start.argument);
    return 0;
}

// A wake is a condition variable, not an event: under Wine it wakes a
// thread without a round to the server.
struct Wake {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE call = CONDITION_VARIABLE_INIT;
    bool called = false;   // under lock
};

int receiveResult(int result) {
    if (result >= 0) return result;
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return kSocketWouldBlock;
    return error == WSAETIMEDOUT ? kSocketTimedOut : kSocketFailed;
}

// Waits for a non-blocking connect through the socket's own event and the
// stop signal; the connect's outcome.
int awaitConnect(SOCKET s, HANDLE network, HANDLE stop) {
    HANDLE handles[2] = {stop, network};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return kConnectStopped;
    WSANETWORKEVENTS events = {};
    if (WSAEnumNetworkEvents(s, network, &events) != 0) return kConnectFailed;
    if (!(events.lNetworkEvents & FD_CONNECT) || events.iErrorCode[FD_CONNECT_BIT] != 0) return kConnectFailed;
    return kConnectDone;
}

}  // namespace

// ---- Time ----------------------------------------------------------------

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t calendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

uint32_t monotonicMilliseconds() { return GetTickCount(); }

// In UTF-8, from the wide API: a folder named outside the system's code page
// has no narrow name.
void currentDirectory(char* out, int size) {
    const DWORD kChars = 1024;
    wchar_t wide[kChars];
    out[0] = '\0';
    DWORD length = GetCurrentDirectoryW(kChars, wide);
    if (length == 0 || length >= kChars || size <= 0) return;
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, nullptr, nullptr);
    if (written == 0) out[0] = '\0';
}

// ---- Threads, signals, wakes and locks ---------------------------------------

ThreadId startThread(ThreadBody body, void* argument, int priority) {
    auto* start = new ThreadStart{body, argument};   // once per thread, never per message
    HANDLE thread = CreateThread(nullptr, 0, runThreadBody, start, 0, nullptr);
    if (!thread) {
        delete start;
        return nullptr;
    }
    if (priority == kPriorityHigh) SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    return thread;
}

int joinThread(ThreadId thread, uint32_t milliseconds) {
    if (!thread) return 1;
    bool ended = WaitForSingleObject(static_cast<HANDLE>(thread), milliseconds) == WAIT_OBJECT_0;
    CloseHandle(static_cast<HANDLE>(thread));
    return ended ? 1 : 0;
}

uint64_t currentThreadId() { return GetCurrentThreadId(); }

SignalId createSignal() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void raiseSignal(SignalId signal) {
    if (signal) SetEvent(static_cast<HANDLE>(signal));
}

void clearSignal(SignalId signal) {
    if (signal) ResetEvent(static_cast<HANDLE>(signal));
}

int waitSignal(SignalId signal, uint32_t milliseconds) {
    if (!signal) return 1;
    // A wait that fails (a bad handle) counts as raised too: a loop stops
    // rather than spins.
    return WaitForSingleObject(static_cast<HANDLE>(signal), milliseconds) != WAIT_TIMEOUT ? 1 : 0;
}

WakeId createWake() { return new Wake(); }   // once per thread that sleeps on one

void raiseWake(WakeId wake) {
    auto* w = static_cast<Wake*>(wake);
    if (!w) return;
    AcquireSRWLockExclusive(&w->lock);
    w->called = true;
    ReleaseSRWLockExclusive(&w->lock);
    WakeConditionVariable(&w->call);
}

int waitWake(WakeId wake, uint32_t milliseconds) {
    auto* w = static_cast<Wake*>(wake);
    if (!w) return 0;
    AcquireSRWLockExclusive(&w->lock);
    if (!w->called) SleepConditionVariableSRW(&w->call, &w->lock, milliseconds, 0);
    bool called = w->called;
    w->called = false;
    ReleaseSRWLockExclusive(&w->lock);
    return called ? 1 : 0;
}

LockId createLock() { return CreateMutexA(nullptr, FALSE, nullptr); }

void takeLock(LockId lock) { WaitForSingleObject(static_cast<HANDLE>(lock), INFINITE); }

void dropLock(LockId lock) { ReleaseMutex(static_cast<HANDLE>(lock)); }

// ---- The upstream send lock ----------------------------------------------------

// The named semaphore "vftuupryrfag" marks that the lock exists; the lock
// itself is the SRW lock above.
int createUpstreamSendLock() {
    sendLockMade = CreateSemaphoreA(nullptr, 1, 1, "vftuupryrfag") != nullptr;   // held for the run
    return sendLockMade ? 1 : 0;
}

int waitUpstreamSendLock(uint32_t milliseconds) {
    if (!sendLockMade) return 0;
    if (TryAcquireSRWLockExclusive(&sendLock)) return 1;
    DWORD started = GetTickCount();
    while (GetTickCount() - started < milliseconds) {
        Sleep(kSendLockPollMs);
        if (TryAcquireSRWLockExclusive(&sendLock)) return 1;
    }
    return 0;
}

void releaseUpstreamSendLock() { ReleaseSRWLockExclusive(&sendLock); }

// ---- Sockets ---------------------------------------------------------------

int startNetwork() {
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        showMessageBox1251(nullptr, kTextWsaStartupFailed, "Error", MB_OK);
        return 0;
    }
    return 1;
}

void stopNetwork() { WSACleanup(); }

// The connect runs non-blocking under the socket's own event, so a stop
// ends it at once and this thread, the socket's one owner, closes it; no
// other thread ever closes a socket under an attempt.
int connectStream(const char* host, uint16_t port, SignalId stop, SocketId* socket, char* dotted, int dottedSize) {
    *socket = kNoSocket;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kConnectNoSocket;
    int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in address = {};
    if (!resolveHost(host, &address)) {
        closesocket(s);
        return kConnectNoHost;
    }
    address.sin_port = htons(port);
    HANDLE network = WSACreateEvent();
    if (network == WSA_INVALID_EVENT) {
        closesocket(s);
        return kConnectNoSocket;
    }
    int result = kConnectFailed;
    if (WSAEventSelect(s, network, FD_CONNECT) == 0) {
        bool started = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                       WSAGetLastError() == WSAEWOULDBLOCK;
        if (started) result = awaitConnect(s, network, static_cast<HANDLE>(stop));
        WSAEventSelect(s, nullptr, 0);   // the socket stays non-blocking
    }
    WSACloseEvent(network);
    if (result != kConnectDone) {
        closesocket(s);
        return result;
    }
    std::snprintf(dotted, dottedSize, "%s", inet_ntoa(address.sin_addr));
    *socket = static_cast<SocketId>(s);
    return kConnectDone;
}

void enableKeepAlive(SocketId socket) {
    auto s = static_cast<SOCKET>(socket);
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive timings = {1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    DWORD returned = 0;
    WSAIoctl(s, SIO_KEEPALIVE_VALS, &timings, sizeof timings, nullptr, 0, &returned, nullptr, nullptr);
    DWORD probes = kKeepAliveProbes;
    setsockopt(s, IPPROTO_TCP, kOptionKeepAliveCount, reinterpret_cast<const char*>(&probes), sizeof probes);
}

int sendOnSocket(SocketId socket, const uint8_t* data, int length) {
    if (socket == kNoSocket) return -1;
    return send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(data), length, 0);
}

int receiveOnSocket(SocketId socket, uint8_t* buffer, int size) {
    return receiveResult(recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), size, 0));
}

int peekOnSocket(SocketId socket) {
    char byte;
    return receiveResult(recv(static_cast<SOCKET>(socket), &byte, 1, MSG_PEEK));
}

void closeSocket(SocketId socket) { closesocket(static_cast<SOCKET>(socket)); }

// rename() will not replace a file on Windows; MoveFileEx does, in one step.
int replaceFile(const char* from, const char* to) { return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0; }

void shutdownSocket(SocketId socket) { shutdown(static_cast<SOCKET>(socket), SD_BOTH); }
