// POSIX side of upmon's platform calls: BSD sockets, poll() over the sockets
// and stdin, and SIGINT/SIGTERM turned into a flag (no SA_RESTART, so a
// signal also wakes poll()).
#include "tools/upmon/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) { g_stop = 1; }

bool makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Socket failListen(int fd, const char* step, char* error, int errorSize) {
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

bool startNetwork() {
    signal(SIGPIPE, SIG_IGN);   // a peer gone mid-send is an error code, not death
    return true;
}

Socket listenOn(const char* address, int port, int* boundPort, char* error, int errorSize) {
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

Socket acceptOne(Socket listener, char* peer, int peerSize) {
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

int receiveSome(Socket s, uint8_t* buffer, int size) {
    ssize_t n = recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0) return static_cast<int>(n);
    return ioError(errno);
}

int sendSome(Socket s, const uint8_t* data, int length) {
    ssize_t n = send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    int result = ioError(errno);
    return result == kIoWait ? 0 : result;
}

void closeGracefully(Socket s) {
    shutdown(static_cast<int>(s), SHUT_WR);
    close(static_cast<int>(s));
}

void closeWithReset(Socket s) {
    linger hard{1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(static_cast<int>(s));
}

void waitForActivity(WaitItem* items, int count, bool watchControl, int timeoutMs, bool* controlReady) {
    const int kMaxPoll = 80;
    pollfd polls[kMaxPoll];
    int used = 0;
    for (int i = 0; i < count && used < kMaxPoll - 1; ++i) {
        short events = static_cast<short>((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
        // A negative fd is skipped: a stalled socket's hang-up must not spin the loop.
        polls[used++] = {events ? static_cast<int>(items[i].socket) : -1, events, 0};
    }
    if (watchControl) polls[used++] = {0, POLLIN, 0};
    int ready = poll(polls, used, timeoutMs);
    *controlReady = false;
    for (int i = 0; i < count && i < used; ++i) {
        short got = ready > 0 ? polls[i].revents : 0;
        // Errors and hang-ups show up as readable so the reader sees them.
        items[i].readable = items[i].wantRead && (got & (POLLIN | POLLHUP | POLLERR));
        items[i].writable = items[i].wantWrite && (got & (POLLOUT | POLLHUP | POLLERR));
    }
    if (watchControl && ready > 0) *controlReady = polls[used - 1].revents != 0;
}

void startControlInput() {}

int readControlInput(char* buffer, int size) {
    ssize_t n = read(0, buffer, size);
    if (n >= 0) return static_cast<int>(n);
    return errno == EINTR || errno == EAGAIN ? kIoWait : 0;
}

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return g_stop != 0; }
