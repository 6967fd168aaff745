// Fuzzes the receiver stream decoder, fed through the pipeline one byte per
// read, with the main thread's changes mixed in: mode, threshold, link,
// raw-output, relative-time and display switches land between bytes, as
// they can in the program, and so do a TCP source's new connections, a
// serial port lost and back, and moves between the serial port and TCP. Every line that goes upstream must
// be a well-formed line and never a keep-alive from TCP, raw output must be
// the bytes fed, and the collection index must stay in bounds.
#include <cstring>

#include "app/app_state.h"
#include "fuzz_input.h"
#include "platform/stub_seam.h"
#include "receiver/decoder.h"
#include "receiver/display.h"
#include "receiver/line_forms.h"
#include "serial/port_watch.h"
#include "source/pipeline.h"
#include "tcpsource/tcp_source.h"

namespace {

// In the byte stream, 0xFF starts a control pair; 0xFF 0xFF is a data 0xFF.
const uint8_t kControl = 0xFF;
const int kRefreshEvery = 64;   // the window's tick runs every so many bytes too

void toggle(std::atomic<int32_t>& flag) { flag = flag.load() ? 0 : 1; }

void setLink(bool up) {
    app.link.state = up ? kLinkUp : kLinkBroken;
    app.link.socket = up ? 5 : kNoSocket;
}

// The window's tick, as the main thread runs it between reader bytes.
void tickDisplay() {
    ::refreshDisplay();
    for (const std::string& line : seam.bottomLines)
        FUZZ_CHECK(line.size() < static_cast<size_t>(kDisplaySlotSize), "a shown line outgrew its slot");
    seam.bottomLines.clear();
}

void applyControl(uint8_t command, InputReader& in) {
    switch (command % 12) {
        case 0: toggle(app.settings.binaryMode); break;
        case 1: {
            // Mostly byte-sized thresholds, sometimes any 32-bit value (read unsigned).
            uint8_t size = in.takeByte();
            app.settings.levelThreshold = static_cast<int32_t>(size & 1 ? in.takeUint(4) : in.takeByte());
            break;
        }
        case 2: setLink(app.link.state.load() != kLinkUp); break;
        case 3: toggle(app.outputOriginal); break;
        case 4:
            app.settings.timerFrequency = static_cast<int32_t>(in.takeUint(4));
            toggle(app.showRelativeTime);
            tickDisplay();
            break;
        case 5: toggle(app.showRelativeTime); break;
        case 6: toggle(app.displayEnabled); break;
        case 7: app.relTimeBaseValid = 0; break;
        case 8:   // the TCP source's connection ends and a new one begins, wherever the stream is
            onSourceConnected("127.0.0.1");
            FUZZ_CHECK(app.decoder.lineIndex == 0, "a new connection kept bytes of the last one");
            break;
        case 9:   // the receiver moves between the serial port and TCP (keep-alives count on TCP only)
            app.source.kind = app.source.kind.load() == kSourceTcp ? kSourceSerial : kSourceTcp;
            break;
        case 10:   // the serial port's device is lost and comes back, wherever the stream is
            onSerialPortLost();
            onSerialPortReturned();
            FUZZ_CHECK(app.decoder.lineIndex == 0, "a returned port kept bytes from before its loss");
            break;
        default: seam.now = in.takeUint(4); break;   // calendar seconds, set forward or back
    }
}

// What went upstream for one byte: nothing while the link is down; the byte
// itself, as one piece, while the server wants raw bytes; otherwise whole,
// well-formed lines only.
void checkSends(bool linkUp, bool raw, uint8_t byte) {
    for (const std::string& line : seam.sends) {
        FUZZ_CHECK(linkUp, "something was sent with the link down");
        if (raw) {
            FUZZ_CHECK(line == std::string(1, static_cast<char>(byte)), "raw output is not the byte fed");
            continue;
        }
        int length = static_cast<int>(line.size());
        FUZZ_CHECK(length <= kLineBufferSize + 2, "an upstream line is longer than 1024 + CR LF");
        FUZZ_CHECK(length >= 2 && line.compare(length - 2, 2, "\r\n") == 0, "an upstream line lacks its CR LF");
        FUZZ_CHECK(classifyUpstreamLine(line.data(), length) != kLineMalformed, "a malformed line went upstream");
        FUZZ_CHECK(app.source.kind.load() != kSourceTcp || !isKeepAliveLine(line.c_str()),
                   "a TCP source's keep-alive went upstream");
    }
    seam.sends.clear();
}

void feedByte(uint8_t byte, int fed) {
    bool linkUp = app.link.state.load() == kLinkUp;
    bool raw = app.outputOriginal.load() != 0;
    handleReceivedBytes(&byte, 1);
    FUZZ_CHECK(app.decoder.lineIndex >= 0 && app.decoder.lineIndex < kLineBufferSize,
               "the decoder's line index left 0..1023");
    checkSends(linkUp, raw, byte);
    if (fed % kRefreshEvery == 0) tickDisplay();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setDefaultState();
    resetSeam();
    InputReader in(data, size);

    // First byte: the state the stream starts in.
    uint8_t start = in.takeByte();
    app.settings.binaryMode = start & 1;
    setLink(start & 2);
    app.outputOriginal = (start >> 2) & 1;
    app.showRelativeTime = (start >> 3) & 1;
    app.displayEnabled = ((start >> 4) & 1) == 0;
    if (start & 0x20) app.settings.levelThreshold = 0;

    int fed = 0;
    while (!in.empty()) {
        uint8_t byte = in.takeByte();
        if (byte == kControl) {
            uint8_t command = in.takeByte();
            if (command != kControl) {
                applyControl(command, in);
                continue;
            }
        }
        feedByte(byte, ++fed);
    }
    tickDisplay();
    return 0;
}
