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

typedef int NativeSocket;
const NativeSocket kNoNativeSocket = -1;
const char kNonBlockingCall[] = "fcntl";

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

int lastSocketError() { return errno; }

// A listener restarted at once may take its port again (TIME_WAIT).
void reserveAddress(NativeSocket fd) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

void closeNow(SocketId s) { close(static_cast<int>(s)); }

void stopSending(SocketId s) { shutdown(static_cast<int>(s), SHUT_WR); }

void lingerNot(SocketId s) {
    linger hard{1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

#include "platform/socket_address.inc"

int receiveSome(SocketId s, uint8_t* buffer, int size) { return readResult(recv(static_cast<int>(s), buffer, size, 0)); }

int sendSome(SocketId s, const uint8_t* data, int length) {
    return sendResult(send(static_cast<int>(s), data, length, MSG_NOSIGNAL));
}
