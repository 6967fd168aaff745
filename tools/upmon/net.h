// The handful of socket, console and signal calls upmon makes, declared once
// for every platform. net_posix.cpp and net_winsock.cpp implement them; the
// build compiles exactly one, so the monitor's logic never sees an #ifdef.
#pragma once

#include <cstdint>

using Socket = intptr_t;
const Socket kNoSocket = -1;

// Negative results of the I/O calls; zero from receiveSome means the peer closed.
enum IoResult { kIoClosed = 0, kIoWait = -1, kIoReset = -2, kIoFailed = -3 };

bool startNetwork();

// Listens on a numeric address ("127.x.x.x" or "::1"); port 0 lets the
// system pick. Returns kNoSocket with `error` filled on failure.
Socket listenOn(const char* address, int port, int* boundPort, char* error, int errorSize);

// A waiting connection as a non-blocking socket with its peer as "a:p", or kNoSocket.
Socket acceptOne(Socket listener, char* peer, int peerSize);

int receiveSome(Socket s, uint8_t* buffer, int size);      // bytes, kIoClosed or <0
int sendSome(Socket s, const uint8_t* data, int length);   // bytes taken (maybe 0) or <0
void closeGracefully(Socket s);                            // FIN
void closeWithReset(Socket s);                             // RST: linger zero

struct WaitItem {
    Socket socket;
    bool wantRead;
    bool wantWrite;
    bool readable;   // out
    bool writable;   // out
};

// Sleeps until an item is ready, control input waits (when watched), a stop
// signal arrives or `timeoutMs` passes.
void waitForActivity(WaitItem* items, int count, bool watchControl, int timeoutMs, bool* controlReady);

void startControlInput();
int readControlInput(char* buffer, int size);   // bytes, 0 at end of input, kIoWait if none yet

void catchStopSignals();
bool stopRequested();
