// Stand-in for the status page's server (tests and fuzzers only): records
// each open with its address and each close, and fails an open when the
// test says the port is taken.
#include <string>

#include "http/status_server.h"
#include "platform/stub_seam.h"

int openStatusServer(const char* host, uint16_t port) {
    noteCall("openStatusServer " + std::string(host) + ":" + std::to_string(port));
    return seam.statusServerFails ? 0 : 1;
}

void closeStatusServer() { noteCall("closeStatusServer"); }
