// Sending receiver data upstream: the plain send with retries, the send
// operation every data sender uses, and the send-lock rule around it.
#pragma once

#include <cstdint>

#include "app/app_state.h"

// Which data a guarded send carries.
enum SendGate {
    kSendAlways,          // raw bytes: sent whenever the link is up
    kSendUnlessOriginal,  // decoded lines: held back while the server wants raw bytes
};

// Takes the upstream send lock (at most 5000 ms), sends through sendUpstream
// when the link is up and the gate allows, and releases the lock. When the
// wait runs out nothing is sent. Returns 1 when the data was handed on.
int sendUpstreamGuarded(const uint8_t* data, int length, SendGate gate);

// Sends data bound upstream: at once on a plain connection, gathered into
// batches sent as compressed frames once per period on a compressed one.
// Caller holds the send lock and has found the link up.
int sendUpstream(SocketId socket, const uint8_t* data, int length);

// One piece of data, tried at most 16 times 300 ms apart; returns the count
// of failed tries. A piece it gives up on (or whose link went meanwhile)
// blocks the link's data and asks the main thread to break the link.
int sendWithRetry(SocketId socket, const uint8_t* data, int length);

// A zlib stream of `length` bytes in stored (uncompressed) blocks, for when
// compress fails; its length, or 0 when it does not fit `capacity`.
int storeZlibStream(const uint8_t* data, int length, uint8_t* out, int capacity);

// Counts one 100 ms tick towards the batch period while compression is on;
// main thread.
void advanceBatchClock();
