// Upstream data sends. Every data send happens while its thread holds the
// upstream send lock: on the sender thread (what the readers hand over
// through the outbox), on the playback thread, or on a reader that took the
// lock without waiting and sends only what needs no wait (sendUpstreamAtOnce:
// one non-blocking send, or an append to the pending batch; never a retry, a
// sleep or a frame). The main thread and the handshake never take the lock
// (asserted in debug builds, as is the reader's rule). What a send has to
// tell the window it leaves as a notice for the main thread's next tick: a
// sender never waits for the main thread while it holds the lock. A piece
// that cannot be sent whole ends the connection: the rest of a torn line or
// frame must never be followed by more data, so the sender blocks the link's
// data at once and asks the main thread to break it; the next connection
// starts clean. A piece the reader's one send took only part of is not torn:
// its rest goes first, by the sender, and nothing else goes before it.
#include "upstream/send.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/main_loop.h"
#include "platform/os.h"
#include "receiver/display.h"
#include "upstream/frame.h"
#include "upstream/thread_rules.h"

namespace {

const uint32_t kSendLockWait = 5000;
const uint32_t kRestWaitPause = 1;   // other data looks again this often while a piece's rest waits
const int kSendTries = 16;
const uint32_t kRetryPause = 300;
const int kRestartLimit = 65535;   // a batch that would reach this many bytes is sent first

// The link no longer uses `socket` (broken or dropped meanwhile).
bool linkLeft(SocketId socket) { return socket != kNoSocket && app.link.socket.load() != socket; }

void reportUnsentPiece(SocketId socket) {
    if (socket == kNoSocket || app.link.socket.load() != socket) return;
    app.link.dataBlocked = 1;
    requestLinkBreak(socket, kBreakSendFailed);
}

void showCompressMessage(int before, int after) {
    char text[64];
    std::snprintf(text, sizeof text, "%d -> %d", before, after);
    postDisplayNotice(text);
}

// Takes the send lock for `gate`'s data within kSendLockWait. The rest of a
// piece the reader sent in part is the sender's, woken for it: anything else
// (a playback's bytes) lets it go first.
bool takeSendLock(SendGate gate) {
    uint32_t started = monotonicMilliseconds();
    for (;;) {
        uint32_t spent = monotonicMilliseconds() - started;
        if (spent >= kSendLockWait || !waitUpstreamSendLock(kSendLockWait - spent)) return false;
        if (gate == kSendRest || app.link.restPendingOn.load() == kNoSocket) return true;
        releaseUpstreamSendLock();
        sleepMilliseconds(kRestWaitPause);
    }
}

}  // namespace

int linkTakes(SendGate gate) {
    if (app.link.state.load() != kLinkUp || app.link.dataBlocked.load()) return 0;
    if (gate == kSendRest) return app.link.restPendingOn.load() == app.link.socket.load();
    return gate == kSendAlways || app.outputOriginal.load() == 0;
}

int sendUpstreamGuarded(const uint8_t* data, int length, SendGate gate) {
    assert(offMainThread() && outsideReaderSend());
    if (!takeSendLock(gate)) {
        // The first part of a line went out, and its rest cannot follow: the
        // connection must carry nothing more.
        if (gate == kSendRest) requestLinkBreak(app.link.restPendingOn.load(), kBreakSendFailed);
        return 0;
    }
    int sent = 0;
    if (linkTakes(gate)) {
        sendUpstream(app.link.socket.load(), data, length);
        countShared(app.counters.bytesUpstreamData, static_cast<uint64_t>(length));
        sent = 1;
    }
    releaseUpstreamSendLock();
    return sent;
}

int sendUpstreamAtOnce(SocketId socket, const uint8_t* data, int length) {
    BatchCompressor& batch = app.batch;
    int taken = 0;
    if (!app.link.announcedCompress.load()) {
        if (batch.batchLength > 0) return 0;   // a batch from compressed times goes first (sendPlain)
        taken = sendOnSocket(socket, data, length);
        if (taken <= 0) return 0;
        countShared(app.counters.bytesUpstream, static_cast<uint64_t>(taken));
    } else {
        // Below the restart and the period sendUpstream only appends.
        if (batch.batchLength + length >= kRestartLimit) return 0;
        if (batch.batchClock.load() > app.settings.compressPeriod.load()) return 0;
        std::memcpy(batch.batchBuffer + batch.batchLength, data, length);
        batch.batchLength += length;
        taken = length;
    }
    countShared(app.counters.bytesUpstreamData, static_cast<uint64_t>(taken));
    return taken;
}

int sendWithRetry(SocketId socket, const uint8_t* data, int length) {
    assert(outsideReaderSend());
    int count = 0;
    for (;;) {
        int result = sendOnSocket(socket, data, length);
        if (result > 0) countShared(app.counters.bytesUpstream, static_cast<uint64_t>(result));
        if (result == length) return count;
        if (result > 0 && result < length) {
            data += result;
            length -= result;
        }
        if (++count >= kSendTries) break;
        sleepMilliseconds(kRetryPause);
        if (socket == kNoSocket || linkLeft(socket)) break;
    }
    reportUnsentPiece(socket);
    return count;
}

void advanceBatchClock() {
    if (app.settings.compressEnabled.load(std::memory_order_relaxed) != 0) ++app.batch.batchClock;
}

int storeZlibStream(const uint8_t* data, int length, uint8_t* out, int capacity) {
    int blocks = length / 65535 + 1;
    int size = 2 + blocks * 5 + length + 4;
    if (length < 0 || size > capacity) return 0;
    uint8_t* p = out;
    *p++ = 0x78;   // deflate, 32K window
    *p++ = 0x01;   // no dictionary, fastest; check bits make 0x7801 a multiple of 31
    uint32_t a = 1, b = 0;
    for (int i = 0; i < length; ++i) {
        a = (a + data[i]) % 65521;
        b = (b + a) % 65521;
    }
    int offset = 0;
    for (int block = 0; block < blocks; ++block) {
        int chunk = length - offset > 65535 ? 65535 : length - offset;
        *p++ = block == blocks - 1 ? 1 : 0;   // final flag, stored type
        *p++ = static_cast<uint8_t>(chunk);
        *p++ = static_cast<uint8_t>(chunk >> 8);
        *p++ = static_cast<uint8_t>(~chunk);
        *p++ = static_cast<uint8_t>(~chunk >> 8);
        if (chunk > 0) std::memcpy(p, data + offset, chunk);
        p += chunk;
        offset += chunk;
    }
    uint32_t adler = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(adler >> shift);
    return static_cast<int>(p - out);
}

namespace {

// Compresses `length` bytes into frameBuffer; the payload length, or 0 when
// it would not fit a frame's length field. When zlib's compress fails the
// bytes go in a stored zlib stream instead: still a frame the server can
// inflate, so nothing unframed ever goes on a compressed connection.
int compressPayload(const uint8_t* data, int length) {
    unsigned long payload = kMaxFramePayload;
    int result = app.compress ? app.compress(app.batch.frameBuffer, &payload, data, length) : -2;
    if (result == 0) return static_cast<int>(payload);
    if (result != -5) postDisplayNotice("Error Compress");   // -5: Z_BUF_ERROR, no room
    if (result == -5) return 0;
    return storeZlibStream(data, length, app.batch.frameBuffer, kMaxFramePayload);
}

// Where a batch that must be framed in two parts is split: after the last
// line end in its first half, so lines stay whole within a frame.
int splitPoint(const uint8_t* data, int length) {
    for (int i = length / 2; i > 0; --i)
        if (data[i - 1] == '\n') return i;
    return length / 2;
}

// Frames `length` bytes (in two or more parts when they do not fit one
// frame) and sends each frame; the count of the last send. `restart` picks
// the message: the compressed length before a restart, the frame length
// at a period.
int sendFramed(SocketId socket, const uint8_t* data, int length, bool restart) {
    int payload = compressPayload(data, length);
    if (payload == 0 && length > 1) {
        int first = splitPoint(data, length);
        sendFramed(socket, data, first, restart);
        return sendFramed(socket, data + first, length - first, restart);
    }
    if (restart) showCompressMessage(length, payload);
    int frameLength = payload;
    if (payload == 0 || !buildFrame(kFrameType, app.batch.frameBuffer, &frameLength, kFrameBufferSize)) return 0;
    if (!restart) showCompressMessage(length, frameLength);
    countShared(app.counters.framesSent);
    return sendWithRetry(socket, app.batch.frameBuffer, frameLength);
}

// The pending batch would overflow: send it now, and start a new batch
// with the data of this call.
int restartBatch(SocketId socket, const uint8_t* data, int length) {
    BatchCompressor& batch = app.batch;
    int count = batch.batchLength > 0 ? sendFramed(socket, batch.batchBuffer, batch.batchLength, true) : 0;
    batch.batchLength = 0;
    batch.batchClock = 0;
    std::memcpy(batch.batchBuffer, data, length);
    batch.batchLength = length;
    postDisplayNotice("Compress");
    return count;
}

}  // namespace

// A plain connection with a batch still pending from compressed times (the
// user switched compression off): the pending bytes go first, plain, so
// nothing is held back indefinitely or sent out of order.
int sendPlain(SocketId socket, const uint8_t* data, int length) {
    BatchCompressor& batch = app.batch;
    if (batch.batchLength > 0) {
        int pending = batch.batchLength;
        batch.batchLength = 0;
        batch.batchClock = 0;
        sendWithRetry(socket, batch.batchBuffer, pending);
    }
    return sendWithRetry(socket, data, length);
}

int sendUpstream(SocketId socket, const uint8_t* data, int length) {
    assert(outsideReaderSend());   // it may frame, retry and sleep
    // The form is the one this connection announced: a switch of the
    // setting reaches the server with the next connection's handshake.
    if (!app.link.announcedCompress.load()) return sendPlain(socket, data, length);
    while (length >= kRestartLimit) {   // callers hand over a line or a byte; bound anything larger
        sendUpstream(socket, data, kRestartLimit / 2);
        data += kRestartLimit / 2;
        length -= kRestartLimit / 2;
    }
    BatchCompressor& batch = app.batch;
    int count = 0;
    if (batch.batchLength + length < kRestartLimit) {
        std::memcpy(batch.batchBuffer + batch.batchLength, data, length);
        batch.batchLength += length;
    } else {
        count = restartBatch(socket, data, length);
    }
    if (batch.batchClock.load() <= app.settings.compressPeriod.load()) return count;
    count = sendFramed(socket, batch.batchBuffer, batch.batchLength, false);
    batch.batchLength = 0;
    batch.batchClock = 0;
    return count;
}
