// Sending receiver data upstream: the plain send with retries, the send
// operation every data sender uses, and the send-lock rule around it.
#pragma once

#include <cstdint>

#include "app/app_state.h"

// Which data a guarded send carries.
enum SendGate {
    kSendAlways,          // raw bytes: sent whenever the link is up
    kSendUnlessOriginal,  // decoded lines: held back while the server wants raw bytes
    kSendRest,            // the rest of a piece the reader sent in part (app.link.restPendingOn): sent
                          //   even while the server wants raw bytes, so that no line is torn, but only
                          //   on the connection that took the first part
};

// Takes the upstream send lock (at most 5000 ms), sends through sendUpstream
// when the link takes the data (linkTakes), and releases the lock. When the
// wait runs out nothing is sent. While the rest of a piece the reader sent
// in part waits for the sender, other data waits for it within the same
// limit: nothing may go on the link between a piece's two parts. Returns 1
// when the data was handed on.
int sendUpstreamGuarded(const uint8_t* data, int length, SendGate gate);

// The decision of every data send, made under the send lock: 1 when the
// link is up, its data not blocked, and `gate` lets the data go now.
int linkTakes(SendGate gate);

// The reader's own send, under the send lock it took without waiting, when
// the link takes the data and nothing waits in the outbox before it: what
// sendUpstream would do, as far as it needs no wait, no retry and no sleep.
// On a plain connection one send on the non-blocking socket; on a compressed
// one an append to the pending batch when it neither restarts the batch nor
// reaches the period (no frame is made or sent). Returns the count of bytes
// taken: all of them; on a plain connection possibly part, whose rest must
// go before anything else; or 0, nothing done: the sender's way.
int sendUpstreamAtOnce(SocketId socket, const uint8_t* data, int length);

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
