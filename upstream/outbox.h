// The hand-over between the reader and the upstream sender: the reader
// queues what goes upstream and goes on reading, so that a slow or stalled
// server never holds it (a receiver's decoder drops a client that falls a
// few hundred kilobytes behind); the sender thread sends the queue in order.
#pragma once

#include <cstdint>

#include "upstream/send.h"

// Reader thread: queues `length` bytes for the sender, in pieces of at most
// kMaxOutboxPiece, and wakes it. A piece that does not fit the ring is
// dropped whole (counted in droppedPieces); returns 0 when anything was.
// `lines` is the count of decoded lines in the bytes (0 for raw bytes), for
// the counters; bytes that hold lines never exceed one piece.
int queueUpstream(const uint8_t* data, int length, SendGate gate, int lines = 0);

// Sender thread: sends every queued piece, in order, through
// sendUpstreamGuarded (the send-lock rule and the gates as for any send);
// counts the lines sent, and those no connection took; returns the count
// of pieces taken.
int sendQueuedUpstream();
