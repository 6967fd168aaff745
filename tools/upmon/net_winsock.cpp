// Windows side of upmon's platform calls: Winsock, select(), and stdin read
// by a small thread, since select() on Windows takes sockets only. Console
// Ctrl-C / Ctrl-Break / close become the stop flag.
#include "tools/upmon/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

volatile LONG g_stop = 0;

// Control input: the reader thread appends, the loop takes.
const int kControlBuffer = 16384;
CRITICAL_SECTION g_controlLock;
char g_control[kControlBuffer];
int g_controlLength = 0;
bool g_controlEnded = false;

BOOL WINAPI onConsoleEvent(DWORD) {
    InterlockedExchange(&g_stop, 1);
    return TRUE;
}

DWORD WINAPI readStdin(LPVOID) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char chunk[512];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
        DWORD placed = 0;
        while (placed < got) {   // wait for room rather than drop commands
            EnterCriticalSection(&g_controlLock);
            int room = kControlBuffer - g_controlLength;
            int take = static_cast<int>(got - placed) < room ? static_cast<int>(got - placed) : room;
            std::memcpy(g_control + g_controlLength, chunk + placed, take);
            g_controlLength += take;
            LeaveCriticalSection(&g_controlLock);
            placed += take;
            if (placed < got) Sleep(10);
        }
    }
    EnterCriticalSection(&g_controlLock);
    g_controlEnded = true;
    LeaveCriticalSection(&g_controlLock);
    return 0;
}

bool controlWaiting() {
    EnterCriticalSection(&g_controlLock);
    bool waiting = g_controlLength > 0 || g_controlEnded;
    LeaveCriticalSection(&g_controlLock);
    return waiting;
}

Socket failListen(SOCKET s, const char* step, char* error, int errorSize) {
    std::snprintf(error, errorSize, "%s: Winsock error %d", step, WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return kNoSocket;
}

int ioError(int error) {
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return kIoWait;
    if (error == WSAECONNRESET || error == WSAECONNABORTED) return kIoReset;
    return kIoFailed;
}

bool makeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

void formatPeer(const sockaddr_storage& address, char* peer, int peerSize) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, const_cast<in6_addr*>(&a->sin6_addr), host, sizeof host);
        std::snprintf(peer, peerSize, "[%s]:%d", host, ntohs(a->sin6_port));
        return;
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, const_cast<in_addr*>(&a->sin_addr), host, sizeof host);
    std::snprintf(peer, peerSize, "%s:%d", host, ntohs(a->sin_port));
}

}  // namespace

bool startNetwork() {
    WSADATA data;
    InitializeCriticalSection(&g_controlLock);
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Socket listenOn(const char* address, int port, int* boundPort, char* error, int errorSize) {
    sockaddr_storage storage{};
    int length;
    bool v6 = std::strchr(address, ':') != nullptr;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<u_short>(port));
        if (inet_pton(AF_INET6, address, &a->sin6_addr) != 1) return failListen(INVALID_SOCKET, "address", error, errorSize);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<u_short>(port));
        if (inet_pton(AF_INET, address, &a->sin_addr) != 1) return failListen(INVALID_SOCKET, "address", error, errorSize);
        length = sizeof *a;
    }
    SOCKET s = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return failListen(s, "socket", error, errorSize);
    // Not SO_REUSEADDR: on Windows it would let another process share the port.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (bind(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) return failListen(s, "bind", error, errorSize);
    if (listen(s, 16) != 0) return failListen(s, "listen", error, errorSize);
    if (!makeNonBlocking(s)) return failListen(s, "ioctlsocket", error, errorSize);
    length = sizeof storage;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return failListen(s, "getsockname", error, errorSize);
    *boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return static_cast<Socket>(s);
}

Socket acceptOne(Socket listener, char* peer, int peerSize) {
    sockaddr_storage address{};
    int length = sizeof address;
    SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) return kNoSocket;
    if (!makeNonBlocking(s)) {
        closesocket(s);
        return kNoSocket;
    }
    formatPeer(address, peer, peerSize);
    return static_cast<Socket>(s);
}

int receiveSome(Socket s, uint8_t* buffer, int size) {
    int n = recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buffer), size, 0);
    if (n >= 0) return n;
    return ioError(WSAGetLastError());
}

int sendSome(Socket s, const uint8_t* data, int length) {
    int n = send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), length, 0);
    if (n >= 0) return n;
    int result = ioError(WSAGetLastError());
    return result == kIoWait ? 0 : result;
}

void closeGracefully(Socket s) {
    shutdown(static_cast<SOCKET>(s), SD_SEND);
    closesocket(static_cast<SOCKET>(s));
}

void closeWithReset(Socket s) {
    linger hard{1, 0};
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(static_cast<SOCKET>(s));
}

void waitForActivity(WaitItem* items, int count, bool watchControl, int timeoutMs, bool* controlReady) {
    fd_set reads, writes, errors;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    FD_ZERO(&errors);
    for (int i = 0; i < count; ++i) {
        SOCKET s = static_cast<SOCKET>(items[i].socket);
        if (items[i].wantRead) FD_SET(s, &reads);
        if (items[i].wantWrite) FD_SET(s, &writes);
        FD_SET(s, &errors);
    }
    // The stdin thread cannot wake select(), so poll its buffer briskly.
    if (watchControl && controlWaiting()) timeoutMs = 0;
    if (watchControl && timeoutMs > 20) timeoutMs = 20;
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int ready = select(0, &reads, &writes, &errors, &timeout);
    for (int i = 0; i < count; ++i) {
        SOCKET s = static_cast<SOCKET>(items[i].socket);
        bool failed = ready > 0 && FD_ISSET(s, &errors);
        items[i].readable = items[i].wantRead && ready > 0 && (FD_ISSET(s, &reads) || failed);
        items[i].writable = items[i].wantWrite && ready > 0 && (FD_ISSET(s, &writes) || failed);
    }
    *controlReady = watchControl && controlWaiting();
}

void startControlInput() {
    HANDLE thread = CreateThread(nullptr, 0, readStdin, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}

int readControlInput(char* buffer, int size) {
    EnterCriticalSection(&g_controlLock);
    int take = g_controlLength < size ? g_controlLength : size;
    std::memcpy(buffer, g_control, take);
    std::memmove(g_control, g_control + take, g_controlLength - take);
    g_controlLength -= take;
    bool ended = g_controlEnded;
    LeaveCriticalSection(&g_controlLock);
    if (take > 0) return take;
    return ended ? 0 : kIoWait;
}

void catchStopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool stopRequested() { return g_stop != 0; }
