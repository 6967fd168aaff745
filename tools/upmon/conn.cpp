// Reading one connection: handshake checks, line forms through the
// project's own classifier, frames through its FrameReader, zlib inflation
// into one bounded buffer, raw byte batches, and the per-connection counts.
#include "tools/upmon/conn.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "receiver/line_forms.h"
#include "tools/upmon/events.h"

// emitLine indexes counts[] directly by the classifier's LineForm, so the first five CountIndex
// values must equal the LineForm values; if either enum is reordered, the build stops here instead
// of filing lines under the wrong count.
static_assert(int(kCountMalformed) == int(kLineMalformed) && int(kCountRecord1) == int(kLineRecord1) &&
                  int(kCountRecord2) == int(kLineRecord2) && int(kCountRecord3) == int(kLineRecord3) &&
                  int(kCountText) == int(kLineText),
              "line counts are indexed by LineForm");

namespace {

// Names for the close event, in CountIndex order; finishConn pairs counts[i] with kCountNames[i],
// so a new count kind needs its name at the same position.
const char* const kCountNames[kCountKinds] = {
    "malformed", "record1", "record2", "record3", "text",
    "frames", "frame_errors", "inflate_errors", "stray_bytes",
    "raw_bytes", "inflated_bytes", "wire_bytes",
};

// The program packs at most ~64 KiB of lines per frame; a payload that
// claims more is reported, not trusted.
const long kInflateLimit = 1L << 20;
// One inflate buffer shared by every connection; takeFrame fills it and consumes it before
// returning, so nothing in it outlives one frame, and being static keeps its 1 MiB off the stack.
uint8_t g_inflated[kInflateLimit];

// The only accepted fourth handshake lines, compared byte for byte with their CRLF, so "#text\r\n"
// or a trailing space fails the check.
const char* const kModeLines[] = {"#TEXT\r\n", "#BINARY\r\n", "#TEXT:COMPRESS\r\n", "#BINARY:COMPRESS\r\n"};

// Sums the five per-form counts, so malformed lines count as lines too; reportRate takes its line
// rate from this total.
long long countLines(const Conn* c) {
    long long total = 0;
    for (int i = kCountMalformed; i <= kCountText; ++i) total += c->counts[i];
    return total;
}

// "%.6f" of a latitude or longitude: optional '-', digits, '.', six digits.
bool isCoordinate(const char* body, int length, double limit) {
    // An optional minus sign is skipped before the digits are counted. For "-12.345678" (length
    // 10) the digit loop stops at i = 3, which equals length - 7 and holds '.', and six digits
    // follow.
    int i = body[0] == '-' ? 1 : 0;
    int digits = 0;
    while (i < length && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    // One to three integer digits, then the point exactly seven bytes from the end, which leaves
    // exactly six fraction digits.
    if (digits == 0 || digits > 3 || i != length - 7 || body[i] != '.') return false;
    for (++i; i < length; ++i)
        if (body[i] < '0' || body[i] > '9') return false;
    // The caller caps length at 15, so the bytes and their terminator fit in 16, and strtod sees
    // only the checked bytes and not the CR LF after them.
    char copy[16];
    std::memcpy(copy, body, length);
    copy[length] = '\0';
    double value = std::strtod(copy, nullptr);
    return value >= -limit && value <= limit;
}

bool isHandshakeLineOk(const Conn* c, int n) {
    const char* line = c->handshake[n];
    int length = c->handshakeLength[n];
    if (length < 3 || line[0] != '#' || line[length - 2] != '\r' || line[length - 1] != '\n') return false;
    for (int i = 0; i < length - 2; ++i)
        if (line[i] == '\r' || line[i] == '\n') return false;
    // length - 3 drops the '#' and the CRLF, and the 15-byte cap keeps isCoordinate's copy within
    // its buffer.
    if (n == 1 || n == 2) return length - 3 <= 15 && isCoordinate(line + 1, length - 3, n == 1 ? 90.0 : 180.0);
    if (n == 3) {
        for (const char* mode : kModeLines)
            if (length == static_cast<int>(std::strlen(mode)) && std::memcmp(line, mode, length) == 0) return true;
        return false;
    }
    return true;
}

// Bytes as one console-safe string: printable ASCII kept, the rest \xNN.
void makePrintable(const char* bytes, int length, char* out, int size) {
    // used + 5 < size leaves room for a four-character \xNN escape plus the terminator, so a full
    // buffer cuts the text short instead of overrunning; 0x0D becomes "\x0D".
    int used = 0;
    for (int i = 0; i < length && used + 5 < size; ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F) out[used++] = static_cast<char>(byte);
        else used += std::snprintf(out + used, size - used, "\\x%02X", byte);
    }
    out[used] = '\0';
}

void logHandshake(const Conn* c, bool ok) {
    Event event("handshake");
    event.number("conn", c->id).openList("lines");
    for (int n = 0; n < kHandshakeLines; ++n) event.item(c->handshake[n], c->handshakeLength[n]);
    event.closeList().flag("compress", c->compressed).flag("ok", ok);
}

void printHandshake(const Conn* c) {
    // Four output bytes per input byte, because every byte may expand to a \xNN escape.
    char shown[kHandshakeLines][kHandshakeLineMax * 4];
    for (int n = 0; n < kHandshakeLines; ++n)
        makePrintable(c->handshake[n], c->handshakeLength[n], shown[n], sizeof shown[n]);
    printChatter("conn %d handshake: %s | %s | %s | %s", c->id, shown[0], shown[1], shown[2], shown[3]);
}

// Each bad line gets its own error, numbered from 1, but the handshake is still logged and the
// mode still chosen.
void checkHandshake(Conn* c) {
    bool ok = true;
    for (int n = 0; n < kHandshakeLines; ++n) {
        if (isHandshakeLineOk(c, n)) continue;
        ok = false;
        Event("error").number("conn", c->id).text("what", "malformed handshake").number("line", n + 1);
        printAlways("conn %d: malformed handshake line %d", c->id, n + 1);
    }
    // Compression needs both the ":COMPRESS\r\n" ending and a valid mode line, so a malformed mode
    // line leaves the connection in plain line mode.
    c->compressed = std::strstr(c->handshake[3], ":COMPRESS\r\n") != nullptr && isHandshakeLineOk(c, 3);
    logHandshake(c, ok);
    printHandshake(c);
}

// Takes handshake bytes; returns how many of `data` it used.
int takeHandshake(Conn* c, const uint8_t* data, int length) {
    // A handshake line ends at LF, or once it reaches kHandshakeLineMax - 1 bytes, which leaves
    // room for the terminator. Reading stops after the fourth line, so the rest of the same chunk
    // reaches takeData in the mode just chosen.
    int used = 0;
    while (used < length && c->handshakeCount < kHandshakeLines) {
        int n = c->handshakeCount;
        char byte = static_cast<char>(data[used++]);
        c->handshake[n][c->handshakeLength[n]++] = byte;
        // An overlong line is cut where the buffer ends; the check then fails it.
        if (byte != '\n' && c->handshakeLength[n] < kHandshakeLineMax - 1) continue;
        c->handshake[n][c->handshakeLength[n]] = '\0';
        // The count reaches four exactly once, so checkHandshake runs exactly once per connection.
        if (++c->handshakeCount == kHandshakeLines) checkHandshake(c);
    }
    return used;
}

const char* labelForm(int form) {
    static const char* const kNames[] = {"malformed", "record1", "record2", "record3", "text"};
    // Any form outside the known range is labelled malformed, matching the clamp in emitLine.
    return form >= kLineMalformed && form <= kLineText ? kNames[form] : kNames[kLineMalformed];
}

void emitLine(Conn* c, const char* text, int length) {
    int form = classifyUpstreamLine(text, length);
    // Clamping keeps an unexpected classifier result from indexing past the five line counts.
    if (form < kLineMalformed || form > kLineText) form = kLineMalformed;
    c->counts[form]++;
    Event("line").number("conn", c->id).text("form", labelForm(form)).text("text", text, length);
}

void gatherLine(Conn* c, uint8_t byte) {
    c->line[c->lineLength++] = static_cast<char>(byte);
    // The byte is stored before the check, so lineLength reaches kLineMax exactly and never
    // beyond. An 8192-byte run without LF is emitted, and the bytes after it start a new line.
    if (byte != '\n' && c->lineLength < kLineMax) return;
    emitLine(c, c->line, c->lineLength);   // an overlong line goes out in pieces, each malformed
    c->lineLength = 0;
}

void takeRaw(Conn* c, const uint8_t* data, int length) {
    // Raw bytes are counted and logged as hex with no line splitting.
    c->counts[kCountRawBytes] += length;
    Event("raw").number("conn", c->id).hex("hex", data, length);
}

// One complete zlib stream into `out`; its length, or -1 with `why` set.
long inflatePayload(const uint8_t* in, int length, uint8_t* out, long capacity, const char** why) {
    // A single inflate call with Z_FINISH covers the whole payload. Success needs both
    // Z_STREAM_END and no input left over. Z_BUF_ERROR with the output full means the stream
    // wanted more room; with room left it means the input ran out.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *why = "inflateInit failed";
        return -1;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(capacity);
    int result = inflate(&z, Z_FINISH);
    // The produced length and leftover flags are read before inflateEnd, which releases the stream
    // on every path, failures included.
    long produced = capacity - static_cast<long>(z.avail_out);
    bool outputFull = z.avail_out == 0;
    bool inputLeft = z.avail_in != 0;
    inflateEnd(&z);
    if (result == Z_STREAM_END && !inputLeft) return produced;
    if (result == Z_STREAM_END) *why = "bytes after the end of the zlib stream";
    else if (result == Z_BUF_ERROR && outputFull) *why = "inflates past 1 MiB";
    else if (result == Z_BUF_ERROR) *why = "zlib stream cut short";
    else if (result == Z_NEED_DICT) *why = "zlib stream wants a dictionary";
    else if (result == Z_DATA_ERROR) *why = "corrupt zlib data";
    else *why = "inflate failed";
    return -1;
}

// Frames carry whole lines; a tail without LF means the sender split one.
void splitFrameLines(Conn* c, const uint8_t* data, long length) {
    // Each LF ends a line, and the line keeps its LF. An empty payload emits nothing, because
    // start and length are both 0.
    const char* text = reinterpret_cast<const char*>(data);
    long start = 0;
    for (long i = 0; i < length; ++i) {
        if (text[i] != '\n') continue;
        emitLine(c, text + start, static_cast<int>(i + 1 - start));
        start = i + 1;
    }
    if (start == length) return;
    emitLine(c, text + start, static_cast<int>(length - start));
    Event("error").number("conn", c->id).text("what", "line split across frames");
}

void takeFrame(Conn* c) {
    // frameWire is cleared first, so the next frame counts its bytes from zero whatever happens to
    // this one.
    int wire = c->frameWire;
    c->frameWire = 0;
    int payload = c->frames.payloadLength;
    // Frames of another type are counted only as frame errors, never as frames, and are not
    // inflated.
    if (c->frames.type != kFrameType) {
        char why[32];
        std::snprintf(why, sizeof why, "frame type 0x%02X", c->frames.type & 0xFF);
        c->counts[kCountFrameErrors]++;
        Event("frame-error").number("conn", c->id).text("what", why).number("wire", wire);
        return;
    }
    c->counts[kCountFrames]++;
    const char* why = "";
    long inflated = inflatePayload(c->frames.payload, payload, g_inflated, kInflateLimit, &why);
    if (inflated < 0) {
        c->counts[kCountInflateErrors]++;
        Event("inflate-error").number("conn", c->id).text("what", why).number("wire", wire).number("payload", payload);
        return;
    }
    c->counts[kCountInflatedBytes] += inflated;
    Event("frame").number("conn", c->id).number("wire", wire).number("payload", payload).number("inflated", inflated);
    // In raw mode the inflated bytes go out as hex; otherwise they are split into lines.
    if (c->raw) takeRaw(c, g_inflated, static_cast<int>(inflated));
    else splitFrameLines(c, g_inflated, inflated);
}

// What broke the frame, told from the reader's state just before the byte.
void describeFrameFailure(bool escaped, uint8_t byte, int lengthField, int payload, int wire, char* why, int size) {
    // The cases are tried in order on the state from before the byte. After a DLE, STX means a new
    // frame started inside this one, ETX means the length did not match, and any other byte is
    // reported as itself. Without an escape, a failure within the first two bytes means no STX
    // followed the DLE, a full payload means the frame is too long, and what remains is the
    // length's terminator.
    if (escaped && byte == kStx) std::snprintf(why, size, "cut short by a new DLE STX");
    else if (escaped && byte == kEtx) std::snprintf(why, size, "length field %d for %d payload bytes", lengthField, payload);
    else if (escaped) std::snprintf(why, size, "DLE followed by 0x%02X", byte);
    else if (wire <= 2) std::snprintf(why, size, "DLE not followed by STX");
    else if (payload >= static_cast<int>(sizeof(FrameReader::payload))) std::snprintf(why, size, "payload too long");
    else std::snprintf(why, size, "no zero byte after the length");
}

void noteStray(Conn* c) {
    c->counts[kCountStrayBytes]++;
    // Every stray byte is counted, but only the first of a run raises a frame error; feedFrames
    // clears the flag once a DLE arrives.
    if (c->straying) return;
    c->straying = true;   // one error per run of stray bytes
    c->counts[kCountFrameErrors]++;
    Event("frame-error").number("conn", c->id).text("what", "bytes outside a frame");
}

void feedFrames(Conn* c, uint8_t byte) {
    // idlePhase is the phase the reader had right after its reset in startConn.
    bool idle = c->frames.phase == c->idlePhase;
    // The reader skips anything but DLE between frames without a word; the
    // program never sends such bytes, so they are worth an error here.
    if (idle && byte != kDle) return noteStray(c);
    c->straying = false;
    // Snapshot of the reader's state before feedFrameByte changes it, for describeFrameFailure.
    bool escaped = c->frames.escaped;
    int lengthField = c->frames.lengthField;
    int payload = c->frames.payloadLength;
    // A byte taken while idle starts a new count at 1, so DLE STX counts 1, 2.
    c->frameWire = idle ? 1 : c->frameWire + 1;
    int event = feedFrameByte(&c->frames, byte);
    if (event == kFrameDone) return takeFrame(c);
    if (event != kFrameError) return;
    char why[64];
    describeFrameFailure(escaped, byte, lengthField, payload, c->frameWire, why, sizeof why);
    c->counts[kCountFrameErrors]++;
    Event("frame-error").number("conn", c->id).text("what", why).number("wire", c->frameWire);
    // The reader keeps a DLE (or DLE STX) that may open the next frame.
    c->frameWire = byte == kStx && escaped ? 2 : byte == kDle ? 1 : 0;
}

void takeData(Conn* c, const uint8_t* data, int length) {
    // Compressed mode takes precedence: in it, raw applies only after inflation, in takeFrame.
    if (c->compressed) {
        for (int i = 0; i < length; ++i) feedFrames(c, data[i]);
    } else if (c->raw) {
        takeRaw(c, data, length);
    } else {
        for (int i = 0; i < length; ++i) gatherLine(c, data[i]);
    }
}

void logLeftovers(Conn* c) {
    if (c->handshakeCount < kHandshakeLines) {
        Event event("error");
        event.number("conn", c->id).text("what", "handshake incomplete").openList("lines");
        // n <= handshakeCount also includes the partly read line; each line is passed with its
        // length, so a missing terminator does not matter.
        for (int n = 0; n <= c->handshakeCount && n < kHandshakeLines; ++n)
            event.item(c->handshake[n], c->handshakeLength[n]);
        event.closeList();
        return;
    }
    // Only a plain connection can hold a pending line; raw and compressed connections keep none.
    if (!c->compressed && !c->raw && c->lineLength > 0) emitLine(c, c->line, c->lineLength);
    if (c->compressed && (c->frames.phase != c->idlePhase || c->frameWire > 0)) {
        c->counts[kCountFrameErrors]++;
        Event("frame-error").number("conn", c->id).text("what", "closed inside a frame").number("wire", c->frameWire);
    }
}

}  // namespace

// Resets every per-connection field; idlePhase must be captured right after resetFrameReader,
// because feedFrames compares against it.
void startConn(Conn* c, int id, Socket socket, const char* peer, double now) {
    c->open = true;
    c->id = id;
    c->socket = socket;
    std::snprintf(c->peer, sizeof c->peer, "%s", peer);
    c->openedAt = now;
    c->stalledUntil = 0;
    for (long long& count : c->counts) count = 0;
    c->rateLines = 0;
    c->rateWire = 0;
    c->rateAt = now;
    c->handshakeCount = 0;
    for (int& length : c->handshakeLength) length = 0;
    c->compressed = false;
    c->raw = false;
    c->lineLength = 0;
    resetFrameReader(&c->frames);
    c->idlePhase = c->frames.phase;
    c->frameWire = 0;
    c->straying = false;
    // The outbox seed mixes the id, multiplied by 2654435761, with the time in milliseconds, so
    // connections opened together get different seeds.
    resetOutbox(&c->out, static_cast<uint32_t>(id) * 2654435761u ^ static_cast<uint32_t>(now * 1000));
    Event("connect").number("conn", id).text("peer", peer);
    printChatter("conn %d: connected from %s", id, peer);
}

void takeBytes(Conn* c, const uint8_t* data, int length) {
    // Wire bytes are counted before the chunk is split between handshake and data, so they include
    // the handshake.
    c->counts[kCountWireBytes] += length;
    int used = c->handshakeCount < kHandshakeLines ? takeHandshake(c, data, length) : 0;
    if (used < length) takeData(c, data + used, length - used);
}

void setRawMode(Conn* c, bool raw) {
    // Half a line when ORIGINAL went out belongs to no line any more.
    if (raw && !c->raw && !c->compressed && c->lineLength > 0)
        takeRaw(c, reinterpret_cast<const uint8_t*>(c->line), c->lineLength);
    c->lineLength = 0;
    c->raw = raw;
}

void reportRate(Conn* c, double now) {
    double span = now - c->rateAt;
    // An empty or backward span would divide by zero, so the baseline is left as it was; for
    // example, 500 more lines over 2 s reports 250 lines/s.
    if (span <= 0) return;
    long long lines = countLines(c);
    long long wire = c->counts[kCountWireBytes];
    double lineRate = (lines - c->rateLines) / span;
    double byteRate = (wire - c->rateWire) / span;
    c->rateLines = lines;
    c->rateWire = wire;
    c->rateAt = now;
    printChatter("conn %d: %.1f lines/s, %.0f bytes/s (%lld lines, %lld bytes in all)", c->id, lineRate, byteRate,
                 lines, wire);
    Event("rate").number("conn", c->id).real("lines_per_s", lineRate).real("bytes_per_s", byteRate);
}

void finishConn(Conn* c, const char* by, double now) {
    // Leftovers come first, so the lines and errors they add appear in the close event's counts
    // and in the summary.
    logLeftovers(c);
    double seconds = now - c->openedAt;
    {
        // The braces end the event's lifetime before the summary prints.
        Event event("close");
        event.number("conn", c->id).text("by", by).real("seconds", seconds).openObject("counts");
        for (int i = 0; i < kCountKinds; ++i) event.number(kCountNames[i], c->counts[i]);
        event.closeObject();
    }
    const long long* n = c->counts;
    printAlways("conn %d closed by %s after %.1f s: record1 %lld, record2 %lld, record3 %lld, text %lld, "
                "malformed %lld; frames %lld, frame errors %lld, inflate errors %lld; raw %lld B, wire %lld B",
                c->id, by, seconds, n[kCountRecord1], n[kCountRecord2], n[kCountRecord3], n[kCountText],
                n[kCountMalformed], n[kCountFrames], n[kCountFrameErrors], n[kCountInflateErrors],
                n[kCountRawBytes], n[kCountWireBytes]);
    c->open = false;
}
