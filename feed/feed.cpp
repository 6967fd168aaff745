// The feed ring. Writers copy under the ring's write lock and publish by
// moving head (release); the feed thread reads head (acquire) and sends the
// bytes between a client's position and head. A client is dropped before it
// falls kFeedClientBacklog behind, half the ring, so the bytes it is still
// to get are never overwritten while the feed thread sends them.
#include "feed/feed.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "platform/main_loop.h"

namespace {

const uint64_t kRingMask = kFeedRingSize - 1;
static_assert((kFeedRingSize & (kFeedRingSize - 1)) == 0, "the ring size is a power of two");
static_assert(2 * kFeedClientBacklog <= kFeedRingSize, "a client's backlog fits half the ring");

void copyIntoRing(uint64_t position, const uint8_t* data, int length) {
    uint32_t start = static_cast<uint32_t>(position & kRingMask);
    uint32_t first = static_cast<uint32_t>(length) < kFeedRingSize - start ? length : kFeedRingSize - start;
    std::memcpy(app.feed.ring + start, data, first);
    std::memcpy(app.feed.ring, data + first, length - first);
}

}  // namespace

void copyToFeed(const uint8_t* data, int length) {
    if (app.feed.clients.load(std::memory_order_relaxed) == 0 || length <= 0) return;
    while (length > 0) {   // a piece longer than the backlog would only drop every client
        int piece = length < kFeedClientBacklog ? length : kFeedClientBacklog;
        lockText(app.feed.writeLock);
        uint64_t head = app.feed.head.load(std::memory_order_relaxed);
        copyIntoRing(head, data, piece);
        app.feed.head.store(head + piece, std::memory_order_release);
        unlockText(app.feed.writeLock);
        data += piece;
        length -= piece;
    }
    wakeFeedServer();
}

uint64_t feedHead() { return app.feed.head.load(std::memory_order_acquire); }

int feedBytesFor(uint64_t position, const uint8_t** data) {
    uint64_t behind = feedHead() - position;
    if (behind > static_cast<uint64_t>(kFeedClientBacklog)) return -1;
    uint32_t start = static_cast<uint32_t>(position & kRingMask);
    uint64_t contiguous = kFeedRingSize - start;
    *data = app.feed.ring + start;
    return static_cast<int>(behind < contiguous ? behind : contiguous);
}

bool feedBytesStillHeld(uint64_t position) {
    return feedHead() - position <= static_cast<uint64_t>(kFeedRingSize);
}

void setServerState(int state) {
    app.feed.state = state;
    requestServerRefresh();
}

void setFeedClients(int count) {
    app.feed.clients = count;
    requestServerRefresh();
}

int formatServerLine(char* out, int size) {
    int state = app.feed.state.load();
    if (state == kServerOff) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    char status[64];
    if (state == kServerBindFailed)
        std::snprintf(status, sizeof status, "%s", kTextServerBindFailed);
    else
        std::snprintf(status, sizeof status, kTextServerClientsFormat, static_cast<int>(app.feed.clients.load()));
    return std::snprintf(out, size, kTextServerStatusFormat, static_cast<int>(app.settings.serverPort.load()), status);
}
