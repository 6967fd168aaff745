// The status page's HTTP server: libmicrohttpd's daemon, with a thread of
// its own, answering GET / (the page), /stats.json and /metrics. Its body
// (status_server.cpp) serves both front ends; the unit tests link a
// stand-in that records the calls (platform/stub_status_server.cpp).
#pragma once

#include <cstdint>

// Listens on numeric address `host` at `port` and serves; 1 then, 0 when
// the address cannot be taken. Main thread.
int openStatusServer(const char* host, uint16_t port);

// Closes the listener and every connection and ends the server's thread.
// Main thread, only after an open that succeeded.
void closeStatusServer();
