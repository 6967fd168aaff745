// The upstream outbox, a ring of pieces with one writer and one reader.
// The writer fills a piece's header and bytes, then publishes it by moving
// head (release); the sender copies a piece out once head says it is there
// (acquire), sends it, and only then frees its room by moving tail
// (release). Positions run freely over 32 bits; the ring index is the
// position modulo the ring size.
//
// A page of the ring once written stays resident for the run, so an empty
// ring starts its next piece at its first byte again (after a skip piece,
// whose gap is neither written nor sent): a ring that only ever holds a
// send's rest or a short spell's backlog keeps to its first pages, and the
// rest of its megabyte costs memory only when a backlog needs it.
//
// The reader's own send keeps the order of everything it hands over: it
// sends only under the send lock, and only when head equals tail, which then
// means every earlier piece has been sent (the sender moves tail after its
// send, and sends only under the lock). A piece its send took only part of
// leaves its rest as the first piece, queued under the same hold of the
// lock, so the sender's next send is that rest; the link's restPendingOn
// keeps anyone else (a playback) off the link until it has gone.
#include "upstream/outbox.h"

#include <cassert>
#include <cstring>

#include "app/app_state.h"
#include "platform/main_loop.h"
#include "platform/os.h"
#include "upstream/thread_rules.h"

namespace {

const uint32_t kHeaderSize = 8;
const uint32_t kRingMask = kOutboxSize - 1;
static_assert((kOutboxSize & (kOutboxSize - 1)) == 0, "the ring size is a power of two");
// An empty ring whose head is this far in starts over at its first byte; the
// skip and the largest piece behind it then fit in the empty ring.
const uint32_t kStartOverFrom = 2 * kMaxOutboxPiece;
static_assert(kStartOverFrom >= kMaxOutboxPiece + 2 * kHeaderSize, "a skip and a piece fit an empty ring");
const uint32_t kSkipGap = 3;   // the gate of a skip piece, beside the SendGates
static_assert(kSendRest < kSkipGap && kSkipGap < 4, "gates fit a header's two low bits");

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

// A piece's header: its length times 4 plus its gate, then its lines.
void writeHeader(uint32_t position, uint32_t length, uint32_t gate, uint32_t lines) {
    uint32_t header[2] = {length * 4 + gate, lines};
    uint8_t headerBytes[kHeaderSize];
    std::memcpy(headerBytes, header, kHeaderSize);
    copyIn(position, headerBytes, kHeaderSize);
}

// The position of the next piece: head, or, in an empty ring far enough in,
// the ring's start, with a skip piece over the gap written at head.
uint32_t placePiece(uint32_t head, uint32_t used) {
    uint32_t offset = head & kRingMask;
    if (used != 0 || offset < kStartOverFrom) return head;
    uint32_t gap = kOutboxSize - offset;
    writeHeader(head, gap - kHeaderSize, kSkipGap, 0);
    return head + gap;
}

int queuePiece(const uint8_t* data, uint32_t length, SendGate gate, uint32_t lines) {
    UpstreamOutbox& box = app.outbox;
    uint32_t head = box.head.load(std::memory_order_relaxed);
    uint32_t used = head - box.tail.load(std::memory_order_acquire);
    if (kOutboxSize - used < kHeaderSize + length) {
        box.droppedPieces.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    head = placePiece(head, used);
    writeHeader(head, length, static_cast<uint32_t>(gate), lines);
    copyIn(head + kHeaderSize, data, length);
    box.head.store(head + kHeaderSize + length, std::memory_order_release);
    return 1;
}

bool outboxEmpty() {
    return app.outbox.head.load(std::memory_order_relaxed) == app.outbox.tail.load(std::memory_order_acquire);
}

// How the reader's own send went.
enum Handed {
    kNotHanded,    // nothing done: the piece goes to the outbox
    kHandedWhole,  // sent, appended, or counted unsent: done
    kHandedPart,   // sent in part: the rest waits in the outbox for the sender
};

// Under the send lock, taken without waiting: the piece goes on by the
// reader when nothing waits before it and no playback shares the link.
int handDirectly(const uint8_t* data, int length, SendGate gate, int lines) {
    if (!outboxEmpty() || app.playbackFile.load() != nullptr) return kNotHanded;
    uint64_t count = static_cast<uint64_t>(lines);
    if (!linkTakes(gate)) {
        countShared(app.counters.linesUnsent, count);
        return kHandedWhole;
    }
    SocketId socket = app.link.socket.load();
    int taken = sendUpstreamAtOnce(socket, data, length);
    if (taken == 0) return kNotHanded;
    if (taken == length) {
        countShared(app.counters.linesSent, count);
        return kHandedWhole;
    }
    // The rest must follow on this connection before anything else, even
    // if the server asks for raw bytes meanwhile: a line is never torn.
    app.link.restPendingOn = socket;
    queuePiece(data + taken, static_cast<uint32_t>(length - taken), kSendRest, static_cast<uint32_t>(lines));
    return kHandedPart;
}

// The sender's send of the piece at `position` (its header's length, gate
// and count of lines).
void sendPiece(uint32_t position, uint32_t length, SendGate gate, uint32_t lines) {
    copyOut(position + kHeaderSize, app.outbox.piece, length);
    int sent = sendUpstreamGuarded(app.outbox.piece, static_cast<int>(length), gate);
    if (gate == kSendRest) app.link.restPendingOn = kNoSocket;   // sent or given up: the link is free
    countShared(sent ? app.counters.linesSent : app.counters.linesUnsent, lines);
}

}  // namespace

int handUpstream(const uint8_t* data, int length, SendGate gate, int lines) {
    assert(offMainThread());
    if (length > kMaxOutboxPiece || !outboxEmpty() || !waitUpstreamSendLock(0))
        return queueUpstream(data, length, gate, lines);
    beginReaderSend();
    int handed = handDirectly(data, length, gate, lines);
    endReaderSend();
    releaseUpstreamSendLock();
    if (handed == kNotHanded) return queueUpstream(data, length, gate, lines);
    if (handed == kHandedPart) wakeUpstreamSender();
    return 1;
}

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
        uint32_t length = header[0] / 4;   // at most kMaxOutboxPiece, but for a skip
        if (header[0] % 4 != kSkipGap) {
            sendPiece(tail, length, static_cast<SendGate>(header[0] % 4), header[1]);
            ++taken;
        }
        tail += kHeaderSize + length;
        box.tail.store(tail, std::memory_order_release);   // after the send: see the file's comment
    }
    return taken;
}
