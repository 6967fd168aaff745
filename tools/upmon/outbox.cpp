// The per-connection send queue. Junk is made a chunk at a time as the
// socket takes it, so "junk 100000000" needs no more than one chunk of memory.
#include "tools/upmon/outbox.h"

#include <cstdio>
#include <cstring>

namespace {

// Appends at (head + count) % kOutQueue and returns nullptr when the queue is full. what and
// command are cut to the size of their arrays.
OutItem* pushItem(Outbox* box, int kind, const char* what, const char* command) {
    if (box->count == kOutQueue) return nullptr;
    OutItem* item = &box->items[(box->head + box->count++) % kOutQueue];
    item->kind = kind;
    std::snprintf(item->what, sizeof item->what, "%s", what);
    std::snprintf(item->command, sizeof item->command, "%s", command);
    item->length = 0;
    item->offset = 0;
    item->junkLeft = 0;
    item->total = 0;
    return item;
}

// Xorshift32 with shifts 13, 17 and 5. Each byte returned is the top eight bits of the new state.
uint8_t nextJunkByte(Outbox* box) {
    uint32_t x = box->junkState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    box->junkState = x;
    return static_cast<uint8_t>(x >> 24);
}

// Fills one chunk of the lesser of junkLeft and kOutChunk bytes and rewinds offset so writeItem
// sends it from the start.
void makeJunk(Outbox* box, OutItem* item) {
    int size = item->junkLeft < kOutChunk ? static_cast<int>(item->junkLeft) : kOutChunk;
    for (int i = 0; i < size; ++i) item->data[i] = nextJunkByte(box);
    item->length = size;
    item->offset = 0;
    item->junkLeft -= size;
}

}  // namespace

void resetOutbox(Outbox* box, uint32_t seed) {
    box->head = 0;
    box->count = 0;
    box->junkState = seed ? seed : 0x9E3779B9u;   // xorshift must not start at zero
}

// A zero length is allowed. A length over kOutChunk is refused, and so is a full queue.
bool queueBytes(Outbox* box, const char* what, const char* command, const uint8_t* data, int length) {
    if (length < 0 || length > kOutChunk) return false;
    OutItem* item = pushItem(box, kOutBytes, what, command);
    if (!item) return false;
    std::memcpy(item->data, data, length);
    item->length = length;
    item->total = length;
    return true;
}

// No bytes are made here. writeItem fills a chunk each time offset reaches length.
bool queueJunk(Outbox* box, const char* command, long long count) {
    OutItem* item = pushItem(box, kOutJunk, "junk", command);
    if (!item) return false;
    item->junkLeft = count;
    item->total = count;
    return true;
}

bool queueEnding(Outbox* box, int kind, const char* command) {
    return pushItem(box, kind, kind == kOutReset ? "reset" : "close", command) != nullptr;
}

OutItem* peekItem(Outbox* box) { return box->count ? &box->items[box->head] : nullptr; }

// Does nothing on an empty queue.
void popItem(Outbox* box) {
    if (box->count == 0) return;
    box->head = (box->head + 1) % kOutQueue;
    --box->count;
}

// Only data at the head asks for writability; a close or reset at the head does not.
bool wantsToWrite(const Outbox* box) {
    if (box->count == 0) return false;
    int kind = box->items[box->head].kind;
    return kind == kOutBytes || kind == kOutJunk;
}

// Returns 1 when the item is fully sent, 0 when sendSome takes nothing for now, or sendSome's
// negative result. offset persists, so the next call resumes in the middle of the chunk.
int writeItem(Outbox* box, OutItem* item, Socket socket) {
    for (;;) {
        if (item->offset == item->length) {
            if (item->junkLeft == 0) return 1;
            makeJunk(box, item);
        }
        int sent = sendSome(socket, item->data + item->offset, item->length - item->offset);
        if (sent < 0) return sent;
        if (sent == 0) return 0;
        item->offset += sent;
    }
}
