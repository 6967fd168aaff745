// The pipeline every receiver source feeds: a source (the serial reader, the
// TCP source) only opens, reads, writes and closes its device, then hands
// each read to handleReceivedBytes, which passes the bytes to their
// consumers: the feed server's clients, the raw forward upstream, the
// decoder with the window and the upstream sends of its lines, and the
// record file. What goes upstream is handed to the outbox and what goes to
// the clients is copied into their ring, so that the reader never waits for
// the server or a client. Played-back bytes have a road of their own,
// handlePlayedBytes: to the clients, the receiver and raw upstream, never
// through the decoder.
#pragma once

#include <cstdint>

// While bytes flow, a reader lets them gather this long after handling a
// read before it reads again, so that one wake (a read, a hand-over, a send)
// carries many records: each wake costs far more than its bytes under Wine.
// It bounds what gathering adds to a line's delay (half of it on average);
// the server matches receivers by the receiver's own timestamps.
const uint32_t kGatherMs = 16;

// Runs the steps for the bytes of one read from the receiver, in order: a
// copy for the feed server's clients, raw forward upstream (when the server
// asked for raw bytes; the bytes of one read go as one piece), then for each
// byte the decoder and its record line; the lines the read completed go to
// the outbox together at its end, in order, as one piece (which the sender
// thread sends under one wait for the send lock). Reader thread only.
void handleReceivedBytes(const uint8_t* data, int length);

// A source's reader begins a new stream (a new connection): whatever the
// decoder was collecting is dropped, so no line is ever made of bytes from
// two streams. Reader thread only.
void startSourceStream();

// Bytes read back from a record file: copied for the feed server's clients,
// written to the receiver through the open source, and upstream as they are
// while the link is up. Playback thread only.
void handlePlayedBytes(const uint8_t* data, int length);
