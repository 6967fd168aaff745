// Fuzzes what the upstream server sends: reads, closes and stale events in
// any order. The raw-output flag may change only on a read of the link's
// live socket whose text (up to its first NUL) is exactly one of the two
// commands; serverCommandOf is held to the same rule on its own.
#include <cstring>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "fuzz_input.h"
#include "platform/stub_seam.h"
#include "upstream/link.h"

namespace {

const SocketId kLinkSocket = 5;
const SocketId kStaleSocket = 7;
const size_t kReadLimit = 65535;   // one read takes at most this much

// The command a read's text is, by the rule stated plainly: 1, 0 or -1.
int expectedCommand(const std::string& read) {
    std::string text = read.substr(0, read.find('\0'));
    if (text == "#SET OUT DATE ORIGINAL\r\n") return 1;
    if (text == "#SET OUT DATE TEXT\r\n") return 0;
    return -1;
}

void checkCommandOf(const std::string& read) {
    // Exactly the read's size on the heap, no terminator: ASan sees any over-read.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[read.size() ? read.size() : 1]);
    std::memcpy(copy.get(), read.data(), read.size());
    FUZZ_CHECK(serverCommandOf(copy.get(), static_cast<int>(read.size())) == expectedCommand(read),
               "serverCommandOf disagrees with the exact-command rule");
}

void readEvent(SocketId socket, const std::string& chunk) {
    bool live = socket == app.link.socket.load();
    int before = app.outputOriginal.load();
    seam.received = chunk;
    onUpstreamEvent(socket, kUpstreamReadable);
    if (!live) {
        FUZZ_CHECK(seam.received == chunk, "a stale socket's event was read");
        FUZZ_CHECK(app.outputOriginal.load() == before, "a stale socket's event changed the output form");
        return;
    }
    std::string taken = chunk.substr(0, kReadLimit);
    int command = expectedCommand(taken);
    FUZZ_CHECK(app.outputOriginal.load() == (command >= 0 ? command : before),
               "the output form changed other than by an exact command");
    FUZZ_CHECK(seam.received == chunk.substr(taken.size()), "a read took other than its first 65535 bytes");
    seam.received.clear();
}

void closeEvent() {
    bool wasLive = app.link.socket.load() == kLinkSocket;
    int before = app.outputOriginal.load();
    onUpstreamEvent(kLinkSocket, kUpstreamClosed);
    FUZZ_CHECK(app.link.socket.load() == kNoSocket, "a close left the link its socket");
    if (wasLive)
        FUZZ_CHECK(app.link.state.load() == kLinkBroken && app.link.retiredSocket.load() == kLinkSocket,
                   "a close did not break and retire the link");
    FUZZ_CHECK(app.outputOriginal.load() == before, "a close changed the output form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setDefaultState();
    resetSeam();
    app.link.state = kLinkUp;
    app.link.socket = kLinkSocket;
    InputReader in(data, size);
    app.outputOriginal = in.takeByte() & 1;

    while (!in.empty()) {
        uint8_t op = in.takeByte();
        if (op % 8 == 0) {
            closeEvent();
            continue;
        }
        // Long reads repeat their bytes to pass the 65535-byte read limit.
        std::string chunk = in.takeBytes(in.takeUint(2));
        if (op & 0x80 && !chunk.empty())
            while (chunk.size() <= kReadLimit) chunk += chunk;
        checkCommandOf(chunk);
        readEvent(op % 8 == 1 ? kStaleSocket : kLinkSocket, chunk);
    }
    return 0;
}
