// Receiver stream decoder. State lives in app.decoder and is touched only by
// the serial reader thread; settings and link flags are read per byte, so a
// change made on the main thread applies from the next byte on.
//
// Text lines are passed on whole up to the receiver's 1022-character limit:
// a cut line would still look valid to the server, so nothing is ever cut.
#include "receiver/decoder.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "receiver/display.h"
#include "receiver/line_forms.h"
#include "upstream/send.h"

namespace {

const uint8_t kEscape = 0x1A;

void resetLine() {
    std::memset(app.decoder.lineBuffer, 0, sizeof app.decoder.lineBuffer);
    app.decoder.lineIndex = 0;
}

void sendLine(const char* line, int length) {
    DecoderState& d = app.decoder;
    if (!d.queueLines) {
        sendUpstreamGuarded(reinterpret_cast<const uint8_t*>(line), length, kSendUnlessOriginal);
        return;
    }
    if (d.queuedLength + length > kQueuedLinesSize) sendQueuedLines();
    std::memcpy(d.queuedLines + d.queuedLength, line, length);
    d.queuedLength += length;
}

// A produced line goes upstream (unless held back) and then to the window.
void deliverLine(const char* line, int length, bool sendIt) {
    if (sendIt) sendLine(line, length);
    offerDisplayLine(line);
}

void completeRecordIfWhole() {
    const uint8_t* buf = app.decoder.lineBuffer;
    int length = recordLength(buf[1]);
    if (buf[0] != kEscape || length == 0 || app.decoder.lineIndex != length) return;
    char line[kDecodedLineSize];
    int lineLength = formatRecordLine(buf, line, sizeof line);
    uint32_t threshold = static_cast<uint32_t>(app.settings.levelThreshold.load(std::memory_order_relaxed));
    deliverLine(line, lineLength, buf[8] >= threshold);
    resetLine();
}

void decodeBinaryByte(uint8_t b) {
    DecoderState& d = app.decoder;
    uint8_t previous = d.lastByte;
    d.lastByte = b;
    if (previous == kEscape && b == kEscape) {   // second half of a doubled escape
        d.lastByte = 0;
        return;
    }
    if (previous == kEscape && recordLength(b) != 0) {   // a new record begins
        d.lineBuffer[0] = kEscape;
        d.lineBuffer[1] = b;
        d.lineIndex = 2;
        return;
    }
    d.lineBuffer[d.lineIndex] = b;
    if (d.lineIndex < kLineBufferSize - 1) ++d.lineIndex;
    completeRecordIfWhole();
}

bool isAcceptedTextLine(const char* line) {
    return line[0] == '*' || line[0] == '@' || std::strncmp(line, "MSG", 3) == 0;
}

// A text line that holds a CR or LF was put together across a switch of
// the receiver mode (binary mode stores any byte): it is not a line the
// receiver sent, and passing it on would send the server a broken line.
bool isWholeTextLine(const char* text) { return std::strpbrk(text, "\r\n") == nullptr; }

void endTextLine() {
    const char* text = reinterpret_cast<const char*>(app.decoder.lineBuffer);
    if (text[0] != '\0' && isAcceptedTextLine(text) && isWholeTextLine(text)) {
        char line[kDecodedLineSize];
        int length = std::snprintf(line, sizeof line, "%s\r\n", text);
        deliverLine(line, length, true);
    }
    resetLine();
}

void decodeTextByte(uint8_t b) {
    DecoderState& d = app.decoder;
    d.lineBuffer[d.lineIndex] = b;
    if (b == '\r' || b == '\n') {
        d.lineBuffer[d.lineIndex] = '\0';
        endTextLine();
        return;
    }
    // A partial binary record carried over by a mode switch may leave the
    // index at the last position; that too counts as too long.
    if (++d.lineIndex >= kLineBufferSize - 1) resetLine();
}

}  // namespace

void queueDecodedLines(bool queue) { app.decoder.queueLines = queue; }

void sendQueuedLines() {
    DecoderState& d = app.decoder;
    if (d.queuedLength == 0) return;
    sendUpstreamGuarded(d.queuedLines, d.queuedLength, kSendUnlessOriginal);
    d.queuedLength = 0;
}

void decodeReceiverByte(uint8_t byte) {
    if (app.settings.binaryMode.load(std::memory_order_relaxed) != 0)
        decodeBinaryByte(byte);
    else
        decodeTextByte(byte);
}
