// The shared socket calls with Windows Sockets (the program's feed server
// and upmon.exe). The caller has started Windows Sockets.
#include "platform/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

namespace {

SocketId failListen(SOCKET s, const char* step, char* error, int errorSize) {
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

SocketId listenOn(const char* address, int port, int* boundPort, char* error, int errorSize) {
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
    return static_cast<SocketId>(s);
}

SocketId acceptOne(SocketId listener, char* peer, int peerSize) {
    sockaddr_storage address{};
    int length = sizeof address;
    SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (s == INVALID_SOCKET) return kNoSocket;
    if (!makeNonBlocking(s)) {
        closesocket(s);
        return kNoSocket;
    }
    formatPeer(address, peer, peerSize);
    return static_cast<SocketId>(s);
}

int receiveSome(SocketId s, uint8_t* buffer, int size) {
    int n = recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buffer), size, 0);
    if (n >= 0) return n;
    return ioError(WSAGetLastError());
}

int sendSome(SocketId s, const uint8_t* data, int length) {
    int n = send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), length, 0);
    if (n >= 0) return n;
    int result = ioError(WSAGetLastError());
    return result == kIoWait ? 0 : result;
}

void closeGracefully(SocketId s) {
    shutdown(static_cast<SOCKET>(s), SD_SEND);
    closesocket(static_cast<SOCKET>(s));
}

void closeWithReset(SocketId s) {
    linger hard{1, 0};
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(static_cast<SOCKET>(s));
}
