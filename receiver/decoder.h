// Receiver stream decoder: turns the receiver's bytes, one per call, into
// text lines ending in CR LF, from accepted text lines or from escape-framed
// binary records. Runs only on the serial reader thread.
#pragma once

#include <cstdint>

// Longest text line the receiver may send, before its CR or LF.
const int kMaxTextLine = 1022;
// Room for any decoded line: the longest text line, CR, LF and NUL.
const int kDecodedLineSize = kMaxTextLine + 3;

// Processes one received byte in the mode `binaryMode` selects now.
void decodeReceiverByte(uint8_t byte);
