// The compressed frame on the upstream wire: DLE STX, type 101, the payload
// length plus 4 (16 bits, high byte first), a zero byte, the zlib payload,
// DLE ETX; every 0x10 between the opening and closing pairs is doubled.
// buildFrame writes it; FrameReader reads it back (monitor and tests).
#pragma once

#include <cstdint>

const int kFrameType = 101;
const uint8_t kDle = 0x10;
const uint8_t kStx = 0x02;
const uint8_t kEtx = 0x03;
// Largest payload whose length field (payload + 4) fits 16 bits.
const int kMaxFramePayload = 0xFFFF - 4;

// Size of the frame of `payload` (with its doubled bytes).
int frameSize(int type, const uint8_t* payload, int length);

// Builds the frame of the payload held in `buffer` over it. In: `*length` is
// the payload length; out: the frame length. Returns 1, or 0 (buffer and
// length untouched) when the payload is too long for the length field or
// the frame would not fit `capacity` bytes.
int buildFrame(int type, uint8_t* buffer, int* length, int capacity);

// Reads frames back from a byte stream, one byte at a time.
struct FrameReader {
    int phase;               // where in the frame the next byte belongs
    bool escaped;            // the previous byte inside the frame was a DLE
    int type;                // type byte of the frame being read
    int lengthField;         // its length field
    int headerBytes;         // length bytes read so far
    int payloadLength;       // payload bytes read so far
    uint8_t payload[65536];  // the payload, unstuffed
};

enum FrameEvent {
    kFrameNone = 0,    // nothing complete yet
    kFrameDone = 1,    // a frame ended: type, lengthField and payload are valid
    kFrameError = -1,  // the bytes broke the frame format; the reader resynchronises on DLE STX
};

void resetFrameReader(FrameReader* reader);
int feedFrameByte(FrameReader* reader, uint8_t byte);
