// The socket calls that servers of this project share: listening, taking
// a connection, reading and writing some bytes without waiting, closing.
// Used by the program's feed server and by the upstream monitor (tools/upmon);
// socket_io_winsock.cpp and socket_io_posix.cpp implement them, and each
// build compiles exactly one, so code above them never sees an #ifdef.
#pragma once

#include <cstdint>

// Socket handle as the program stores it; kNoSocket when there is none.
typedef intptr_t SocketId;
const SocketId kNoSocket = -1;

// Negative results of the I/O calls; zero from receiveSome means the peer closed.
enum IoResult { kIoClosed = 0, kIoWait = -1, kIoReset = -2, kIoFailed = -3 };

// Listens on a numeric address ("127.x.x.x", "0.0.0.0" or "::1"); port 0
// lets the system pick. The port is taken exclusively (on Windows, no other
// program may share it). Returns kNoSocket with `error` filled on failure.
SocketId listenOn(const char* address, int port, int* boundPort, char* error, int errorSize);

// A waiting connection as a non-blocking socket with its peer as "a:p", or kNoSocket.
SocketId acceptOne(SocketId listener, char* peer, int peerSize);

int receiveSome(SocketId s, uint8_t* buffer, int size);      // bytes, kIoClosed or <0
int sendSome(SocketId s, const uint8_t* data, int length);   // bytes taken (maybe 0) or <0
void closeGracefully(SocketId s);                            // FIN
void closeWithReset(SocketId s);                             // RST: linger zero
