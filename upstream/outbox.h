// The hand-over between the reader and the upstream sender: the reader
// queues what goes upstream and goes on reading, so that a slow or stalled
// server never holds it (a receiver's decoder drops a client that falls a
// few hundred kilobytes behind); the sender thread sends the queue in order.
// When nothing waits in the queue and the send lock is free, the reader
// sends itself what needs no wait, and spares the sender's wake.
#pragma once

#include <cstdint>

#include "upstream/send.h"

// Reader thread: hands `length` bytes upstream. When the outbox is empty, no
// playback runs and the send lock can be taken at once, the reader makes
// sendUpstreamGuarded's decision itself and sends through
// sendUpstreamAtOnce: what it takes whole is done (the lines counted, no
// wake); the rest of a plain send taken in part is queued as the first
// piece, to be sent even in raw mode but only on the same connection, and
// the sender woken; data the link does not take now is counted unsent.
// Otherwise, or when sendUpstreamAtOnce takes nothing, as queueUpstream.
// Returns 0 when anything was dropped from a full ring.
int handUpstream(const uint8_t* data, int length, SendGate gate, int lines = 0);

// Reader thread: queues `length` bytes for the sender, in pieces of at most
// kMaxOutboxPiece, and wakes it. A piece that does not fit the ring is
// dropped whole (counted in droppedPieces); returns 0 when anything was.
// `lines` is the count of decoded lines in the bytes (0 for raw bytes), for
// the counters; bytes that hold lines never exceed one piece.
int queueUpstream(const uint8_t* data, int length, SendGate gate, int lines = 0);

// Sender thread: sends every queued piece, in order, through
// sendUpstreamGuarded (the send-lock rule and the gates as for any send);
// counts the lines sent, and those no connection took; returns the count
// of pieces taken. A piece leaves the ring (its room freed) only once its
// send is done, so an empty ring under the send lock means nothing is
// still on its way.
int sendQueuedUpstream();
