// Receiver stream decoder: turns the receiver's bytes, one per call, into
// text lines ending in CR LF, from accepted text lines or from escape-framed
// binary records. It writes each line into a buffer its caller owns and says
// whether the line may go upstream; it knows nothing of sockets or windows.
// Its state lives in app.decoder and is touched only by the thread that
// reads the receiver.
#pragma once

#include <cstdint>

// Longest text line the receiver may send, before its CR or LF.
const int kMaxTextLine = 1022;
// Room for any decoded line: the longest text line, CR, LF and NUL.
const int kDecodedLineSize = kMaxTextLine + 3;

// One decoded line: NUL-terminated, CR LF included in `length`.
struct DecodedLine {
    char text[kDecodedLineSize];
    int length;
    int kind;          // the binary record's type ('1', '2' or '3'), or 0 for a text line
    int streamBytes;   // the receiver's bytes it was made of, escapes and line end included
};

// What one byte completed.
enum DecodeResult {
    kNoLine = 0,              // the line or record is not complete yet (or was dropped)
    kLineToSend = 1,          // a line for the window and for the server
    kLineBelowThreshold = 2,  // a record whose signal level is below the threshold: for the window only
};

// Processes one received byte in the mode `binaryMode` selects now; when it
// completes a line, the line is in `line` and the result says what it is for.
int decodeReceiverByte(uint8_t byte, DecodedLine* line);

// Drops whatever the decoder was collecting; the next byte starts afresh.
// Reader thread only.
void resetDecoder();
