// Building and reading compressed frames. Building works through a scratch
// copy so the payload can be framed over itself; nothing is written past
// the caller's capacity.
#include "upstream/frame.h"

#include <cstring>

namespace {

// A DLE byte is doubled on the wire, so it counts as 2 and every other byte as 1.
int stuffedSize(uint8_t byte) { return byte == kDle ? 2 : 1; }

// Moves `out` past what it writes, which can be two bytes, so the caller must leave room for both.
void putStuffed(uint8_t*& out, uint8_t byte) {
    *out++ = byte;
    if (byte == kDle) *out++ = byte;
}

enum Phase { kSeekDle, kSeekStx, kType, kLength, kZero, kPayload };

}  // namespace

// Adds the opening pair, the stuffed type and two length bytes, the zero byte, the closing pair
// and the stuffed payload; e.g. type 101 with the one-byte payload 0x10 gives 2+1+1+1+1+2+2 = 10.
int frameSize(int type, const uint8_t* payload, int length) {
    int value = length + 4;
    int size = 2 + stuffedSize(static_cast<uint8_t>(type)) + stuffedSize(static_cast<uint8_t>(value >> 8)) +
               stuffedSize(static_cast<uint8_t>(value)) + 1 + 2;
    for (int i = 0; i < length; ++i) size += stuffedSize(payload[i]);
    return size;
}

int buildFrame(int type, uint8_t* buffer, int* length, int capacity) {
    int payloadLength = *length;
    // Both checks come before anything is written, so on failure the buffer and `*length` stay as
    // the caller gave them.
    if (payloadLength < 0 || payloadLength > kMaxFramePayload) return 0;
    if (frameSize(type, buffer, payloadLength) > capacity) return 0;
    // The frame is written over the payload and runs ahead of it once bytes are doubled, so the
    // payload is read from this copy; 65536 bytes holds the largest payload allowed.
    static thread_local uint8_t payload[65536];
    std::memcpy(payload, buffer, payloadLength);
    uint8_t* out = buffer;
    *out++ = kDle;
    *out++ = kStx;
    putStuffed(out, static_cast<uint8_t>(type));
    int value = payloadLength + 4;
    putStuffed(out, static_cast<uint8_t>(value >> 8));
    putStuffed(out, static_cast<uint8_t>(value));
    *out++ = 0x00;
    for (int i = 0; i < payloadLength; ++i) putStuffed(out, payload[i]);
    *out++ = kDle;
    *out++ = kEtx;
    *length = static_cast<int>(out - buffer);
    return 1;
}

// Clears the header and the counts; the payload bytes themselves are left as they were.
void resetFrameReader(FrameReader* reader) {
    reader->phase = kSeekDle;
    reader->escaped = false;
    reader->type = 0;
    reader->lengthField = 0;
    reader->headerBytes = 0;
    reader->payloadLength = 0;
}

namespace {

// A DLE that broke the frame may start the next one, so the hunt resumes at STX instead of DLE.
int failFrame(FrameReader* reader, uint8_t byte) {
    resetFrameReader(reader);
    if (byte == kDle) reader->phase = kSeekStx;   // this DLE may open the next frame
    return kFrameError;
}

// One unstuffed byte inside the frame, placed by the phase.
int takeFrameByte(FrameReader* reader, uint8_t byte) {
    switch (reader->phase) {
        case kType:
            reader->type = byte;
            reader->phase = kLength;
            return kFrameNone;
        case kLength:
            // The two length bytes arrive high byte first; e.g. 0x00 then 0x09 gives 9, which
            // means a 5-byte payload.
            reader->lengthField = (reader->lengthField << 8) | byte;
            if (++reader->headerBytes == 2) reader->phase = kZero;
            return kFrameNone;
        case kZero:
            if (byte != 0) return failFrame(reader, byte);
            reader->phase = kPayload;
            return kFrameNone;
        default:
            // A payload longer than the buffer breaks the frame instead of overrunning the buffer.
            if (reader->payloadLength >= static_cast<int>(sizeof reader->payload)) return failFrame(reader, byte);
            reader->payload[reader->payloadLength++] = byte;
            return kFrameNone;
    }
}

}  // namespace

int feedFrameByte(FrameReader* reader, uint8_t byte) {
    if (reader->phase == kSeekDle) {
        if (byte == kDle) reader->phase = kSeekStx;
        return kFrameNone;
    }
    if (reader->phase == kSeekStx) {
        if (byte == kStx) {   // a frame opens: start from a clean header
            resetFrameReader(reader);
            reader->phase = kType;
            return kFrameNone;
        }
        // Any byte other than STX after a DLE is an error; a further DLE keeps waiting for STX.
        reader->phase = byte == kDle ? kSeekStx : kSeekDle;
        return kFrameError;
    }
    if (!reader->escaped) {
        if (byte == kDle) {
            reader->escaped = true;
            return kFrameNone;
        }
        return takeFrameByte(reader, byte);
    }
    reader->escaped = false;
    // A doubled DLE is one literal 0x10 data byte.
    if (byte == kDle) return takeFrameByte(reader, byte);
    if (byte == kStx) {   // a new frame opens inside this one
        resetFrameReader(reader);
        reader->phase = kType;
        return kFrameError;
    }
    // A frame ends only in the payload phase, and only when the length field equals the payload
    // count plus 4; otherwise its DLE ETX breaks it.
    if (byte == kEtx && reader->phase == kPayload && reader->lengthField == reader->payloadLength + 4) {
        reader->phase = kSeekDle;
        return kFrameDone;
    }
    return failFrame(reader, byte);
}
