// The shared socket calls with Windows Sockets (the program's feed server
// and upmon.exe). The caller has started Windows Sockets.
#include "platform/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

namespace {

// The names and the no-socket value the included socket_address.inc is compiled with on Windows.
typedef SOCKET NativeSocket;
const NativeSocket kNoNativeSocket = INVALID_SOCKET;
const char kNonBlockingCall[] = "ioctlsocket";

// Writes "step: Winsock error N" into `error`, closes the half-made socket if there is one, and
// returns kNoSocket so a failing listen step can return this call directly.
SocketId failListen(SOCKET s, const char* step, char* error, int errorSize) {
    std::snprintf(error, errorSize, "%s: Winsock error %d", step, WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return kNoSocket;
}

// Sorts a Winsock code into three outcomes: would-block or interrupted means try again (kIoWait),
// reset or aborted by the peer means kIoReset, and any other code means kIoFailed.
int ioError(int error) {
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return kIoWait;
    if (error == WSAECONNRESET || error == WSAECONNABORTED) return kIoReset;
    return kIoFailed;
}

// FIONBIO with a nonzero value turns blocking off; this is true only when ioctlsocket gives 0.
bool makeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

int lastSocketError() { return WSAGetLastError(); }

// Not SO_REUSEADDR: on Windows it would let another process share the port.
void reserveAddress(NativeSocket s) {
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
}

void closeNow(SocketId s) { closesocket(static_cast<SOCKET>(s)); }

void stopSending(SocketId s) { shutdown(static_cast<SOCKET>(s), SD_SEND); }

// Linger on with a zero timeout makes the next close drop unsent data and reset the connection
// instead of closing it gracefully.
void lingerNot(SocketId s) {
    linger hard{1, 0};
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

}  // namespace

#include "platform/socket_address.inc"

int receiveSome(SocketId s, uint8_t* buffer, int size) {
    return readResult(recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buffer), size, 0));
}

int sendSome(SocketId s, const uint8_t* data, int length) {
    // No MSG_NOSIGNAL here: Winsock raises no signal when the peer is gone, so a dead peer comes
    // back as an error code.
    return sendResult(send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), length, 0));
}
