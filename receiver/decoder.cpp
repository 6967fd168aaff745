// Receiver stream decoder. State lives in app.decoder and is touched only by
// the reader thread; settings are read per byte, so a change made on the
// main thread applies from the next byte on.
//
// Text lines are passed on whole up to the receiver's 1022-character limit:
// a cut line would still look valid to the server, so nothing is ever cut.
#include "receiver/decoder.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "receiver/line_forms.h"

namespace {

const uint8_t kEscape = 0x1A;

void resetLine() {
    std::memset(app.decoder.lineBuffer, 0, sizeof app.decoder.lineBuffer);
    app.decoder.lineIndex = 0;
}

int completeRecordIfWhole(DecodedLine* line) {
    const uint8_t* buf = app.decoder.lineBuffer;
    int length = recordLength(buf[1]);
    if (buf[0] != kEscape || length == 0 || app.decoder.lineIndex != length) return kNoLine;
    line->length = formatRecordLine(buf, line->text, sizeof line->text);
    line->kind = buf[1];
    line->streamBytes = app.decoder.streamBytes;
    uint32_t threshold = static_cast<uint32_t>(app.settings.levelThreshold.load(std::memory_order_relaxed));
    int result = buf[8] >= threshold ? kLineToSend : kLineBelowThreshold;
    resetLine();
    return result;
}

int decodeBinaryByte(uint8_t b, DecodedLine* line) {
    DecoderState& d = app.decoder;
    uint8_t previous = d.lastByte;
    d.lastByte = b;
    ++d.streamBytes;
    if (previous == kEscape && b == kEscape) {   // second half of a doubled escape
        d.lastByte = 0;
        return kNoLine;
    }
    if (previous == kEscape && recordLength(b) != 0) {   // a new record begins
        d.lineBuffer[0] = kEscape;
        d.lineBuffer[1] = b;
        d.lineIndex = 2;
        d.streamBytes = 2;
        return kNoLine;
    }
    d.lineBuffer[d.lineIndex] = b;
    if (d.lineIndex < kLineBufferSize - 1) ++d.lineIndex;
    return completeRecordIfWhole(line);
}

// A text line that holds a CR or LF was put together across a switch of
// the receiver mode (binary mode stores any byte): it is not a line the
// receiver sent, and passing it on would send the server a broken line.
bool isWholeTextLine(const char* text) { return std::strpbrk(text, "\r\n") == nullptr; }

int endTextLine(DecodedLine* line) {
    const char* text = reinterpret_cast<const char*>(app.decoder.lineBuffer);
    int result = kNoLine;
    // The LF of a CR LF ends an empty line: a line end, not junk.
    if (text[0] == '\0') {
        countOwn(app.counters.recordBytes);
    } else if (isAcceptedTextLine(text) && isWholeTextLine(text)) {
        line->length = std::snprintf(line->text, sizeof line->text, "%s\r\n", text);
        line->kind = 0;
        line->streamBytes = app.decoder.lineIndex + 1;
        result = kLineToSend;
    }
    resetLine();
    return result;
}

int decodeTextByte(uint8_t b, DecodedLine* line) {
    DecoderState& d = app.decoder;
    d.lineBuffer[d.lineIndex] = b;
    if (b == '\r' || b == '\n') {
        d.lineBuffer[d.lineIndex] = '\0';
        return endTextLine(line);
    }
    // A partial binary record carried over by a mode switch may leave the
    // index at the last position; that too counts as too long.
    if (++d.lineIndex >= kLineBufferSize - 1) resetLine();
    return kNoLine;
}

}  // namespace

int decodeReceiverByte(uint8_t byte, DecodedLine* line) {
    if (app.settings.binaryMode.load(std::memory_order_relaxed) != 0) return decodeBinaryByte(byte, line);
    return decodeTextByte(byte, line);
}

void resetDecoder() {
    resetLine();
    app.decoder.lastByte = 0;
    app.decoder.streamBytes = 0;
}
