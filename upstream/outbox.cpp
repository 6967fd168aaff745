// The upstream outbox, a ring of pieces with one writer and one reader.
// The writer fills a piece's header and bytes, then publishes it by moving
// head (release); the sender copies a piece out once head says it is there
// (acquire) and frees its room by moving tail (release). Positions run
// freely over 32 bits; the ring index is the position modulo the ring size.
#include "upstream/outbox.h"

#include <cassert>
#include <cstring>

#include "app/app_state.h"
#include "platform/main_loop.h"
#include "upstream/thread_rules.h"

namespace {

const uint32_t kHeaderSize = 8;
const uint32_t kRingMask = kOutboxSize - 1;
static_assert((kOutboxSize & (kOutboxSize - 1)) == 0, "the ring size is a power of two");

void copyIn(uint32_t position, const uint8_t* data, uint32_t length) {
    uint32_t start = position & kRingMask;
    uint32_t first = length < kOutboxSize - start ? length : kOutboxSize - start;
    std::memcpy(app.outbox.ring + start, data, first);
    std::memcpy(app.outbox.ring, data + first, length - first);
}

void copyOut(uint32_t position, uint8_t* out, uint32_t length) {
    uint32_t start = position & kRingMask;
    uint32_t first = length < kOutboxSize - start ? length : kOutboxSize - start;
    std::memcpy(out, app.outbox.ring + start, first);
    std::memcpy(out + first, app.outbox.ring, length - first);
}

int queuePiece(const uint8_t* data, uint32_t length, SendGate gate, uint32_t lines) {
    UpstreamOutbox& box = app.outbox;
    uint32_t head = box.head.load(std::memory_order_relaxed);
    uint32_t used = head - box.tail.load(std::memory_order_acquire);
    if (kOutboxSize - used < kHeaderSize + length) {
        box.droppedPieces.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    uint32_t header[2] = {length * 2 + (gate == kSendAlways ? 1 : 0), lines};
    uint8_t headerBytes[kHeaderSize];
    std::memcpy(headerBytes, header, kHeaderSize);
    copyIn(head, headerBytes, kHeaderSize);
    copyIn(head + kHeaderSize, data, length);
    box.head.store(head + kHeaderSize + length, std::memory_order_release);
    return 1;
}

}  // namespace

int queueUpstream(const uint8_t* data, int length, SendGate gate, int lines) {
    int whole = 1;
    while (length > 0) {
        int piece = length < kMaxOutboxPiece ? length : kMaxOutboxPiece;
        whole &= queuePiece(data, static_cast<uint32_t>(piece), gate, static_cast<uint32_t>(lines));
        lines = 0;
        data += piece;
        length -= piece;
    }
    wakeUpstreamSender();
    return whole;
}

int sendQueuedUpstream() {
    assert(onSenderThread());
    UpstreamOutbox& box = app.outbox;
    uint32_t tail = box.tail.load(std::memory_order_relaxed);
    int taken = 0;
    while (tail != box.head.load(std::memory_order_acquire)) {
        uint8_t headerBytes[kHeaderSize];
        copyOut(tail, headerBytes, kHeaderSize);
        uint32_t header[2];
        std::memcpy(header, headerBytes, kHeaderSize);
        uint32_t length = header[0] / 2;   // at most kMaxOutboxPiece: queuePiece never writes more
        copyOut(tail + kHeaderSize, box.piece, length);
        tail += kHeaderSize + length;
        box.tail.store(tail, std::memory_order_release);
        int sent = sendUpstreamGuarded(box.piece, static_cast<int>(length),
                                       (header[0] & 1) ? kSendAlways : kSendUnlessOriginal);
        countOwn(sent ? app.counters.linesSent : app.counters.linesUnsent, header[1]);
        ++taken;
    }
    return taken;
}
