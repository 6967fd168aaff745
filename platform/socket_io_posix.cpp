// The shared socket calls with BSD sockets (the native build of the
// upstream monitor). A peer gone mid-send is an error code: sends pass
// MSG_NOSIGNAL.
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

SocketId failListen(int fd, const char* step, char* error, int errorSize) {
    std::snprintf(error, errorSize, "%s: %s", step, std::strerror(errno));
    if (fd >= 0) close(fd);
    return kNoSocket;
}

int ioError(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return kIoWait;
    if (error == ECONNRESET || error == EPIPE) return kIoReset;
    return kIoFailed;
}

void formatPeer(const sockaddr_storage& address, char* peer, int peerSize) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        std::snprintf(peer, peerSize, "[%s]:%d", host, port);
        return;
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    std::snprintf(peer, peerSize, "%s:%d", host, ntohs(a->sin_port));
}

}  // namespace

SocketId listenOn(const char* address, int port, int* boundPort, char* error, int errorSize) {
    sockaddr_storage storage{};
    socklen_t length;
    bool v6 = std::strchr(address, ':') != nullptr;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET6, address, &a->sin6_addr) != 1) return failListen(-1, "address", error, errorSize);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address, &a->sin_addr) != 1) return failListen(-1, "address", error, errorSize);
        length = sizeof *a;
    }
    int fd = socket(storage.ss_family, SOCK_STREAM, 0);
    if (fd < 0) return failListen(fd, "socket", error, errorSize);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) return failListen(fd, "bind", error, errorSize);
    if (listen(fd, 16) != 0) return failListen(fd, "listen", error, errorSize);
    if (!makeNonBlocking(fd)) return failListen(fd, "fcntl", error, errorSize);
    length = sizeof storage;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return failListen(fd, "getsockname", error, errorSize);
    *boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

SocketId acceptOne(SocketId listener, char* peer, int peerSize) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd = accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length);
    if (fd < 0) return kNoSocket;
    if (!makeNonBlocking(fd)) {
        close(fd);
        return kNoSocket;
    }
    formatPeer(address, peer, peerSize);
    return fd;
}

int receiveSome(SocketId s, uint8_t* buffer, int size) {
    ssize_t n = recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0) return static_cast<int>(n);
    return ioError(errno);
}

int sendSome(SocketId s, const uint8_t* data, int length) {
    ssize_t n = send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    int result = ioError(errno);
    return result == kIoWait ? 0 : result;
}

void closeGracefully(SocketId s) {
    shutdown(static_cast<int>(s), SHUT_WR);
    close(static_cast<int>(s));
}

void closeWithReset(SocketId s) {
    linger hard{1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(static_cast<int>(s));
}
