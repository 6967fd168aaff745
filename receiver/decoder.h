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

// While the bytes of one read are decoded, the lines to send are queued and
// then sent together by sendQueuedLines: one wait for the send lock and one
// send for the read instead of one per line, which under Wine costs more
// than the decoding itself. Each line is still decided and sent whole, in
// order, under the send lock.
void queueDecodedLines(bool queue);
void sendQueuedLines();
