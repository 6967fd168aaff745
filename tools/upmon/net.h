// The handful of socket, console and signal calls upmon makes, declared once
// for every platform. net_posix.cpp and net_winsock.cpp implement them (with
// the shared socket calls of platform/socket_io.h); the build compiles
// exactly one of each, so the monitor's logic never sees an #ifdef.
#pragma once

#include <cstdint>

// Listening, accepting, reads, writes and closes are the project's shared
// socket calls; this header adds what only the monitor needs.
#include "platform/socket_io.h"

using Socket = SocketId;

bool startNetwork();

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
