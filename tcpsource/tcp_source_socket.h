// The TCP source's waits on its socket, the platform's part of the source
// thread: the thread sleeps until its connected socket has something to say
// (bytes, or the end) or its stop is raised. Windows: win_tcp_source.cpp;
// the unit tests script them (platform/stub_tcp_source_socket.cpp).
#pragma once

#include "platform/os.h"

typedef void* SourceWatchId;   // null: none

// Has the connected socket's arrivals and its close wake the source thread;
// null when the system refused (the connection is then given up).
SourceWatchId watchSourceSocket(SocketId socket);

// Waits until the watched socket has news or `stop` is raised; 1 for news,
// 0 when the stop came first (or the wait failed).
int waitSourceSocket(SourceWatchId watch, SignalId stop);

// Makes the next wait return at once: more bytes may be waiting after a
// full round of reads.
void rearmSourceSocket(SourceWatchId watch);

// Lets the watch go, once its socket is closed.
void unwatchSourceSocket(SourceWatchId watch);
