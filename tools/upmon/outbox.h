// What upmon sends to one connection. Control commands queue here and go out
// in order at the pace the peer reads; a close or reset waits its turn
// behind the sends before it, so "original" then "close" delivers both.
#pragma once

#include <cstdint>

#include "tools/upmon/net.h"

enum OutKind { kOutBytes, kOutJunk, kOutClose, kOutReset };

const int kOutChunk = 4096;    // largest "send HEX"; junk is made in chunks this size
const int kOutQueue = 8;       // commands waiting per connection
const int kCommandMax = 2 * kOutChunk + 256;   // a command line: "send" of a full chunk in hex fits

struct OutItem {
    int kind;
    char what[12];            // "original", "text", "junk", "bytes"
    char command[kCommandMax];
    uint8_t data[kOutChunk];
    int length;               // bytes in data
    int offset;               // of them already sent
    long long junkLeft;       // junk not yet made
    long long total;          // bytes the item sends in all
};

struct Outbox {
    OutItem items[kOutQueue];
    int head;
    int count;
    uint32_t junkState;       // xorshift state for junk bytes
};

void resetOutbox(Outbox* box, uint32_t seed);

// Each returns false when the queue is full (nothing queued then).
bool queueBytes(Outbox* box, const char* what, const char* command, const uint8_t* data, int length);
bool queueJunk(Outbox* box, const char* command, long long count);
bool queueEnding(Outbox* box, int kind, const char* command);

OutItem* peekItem(Outbox* box);      // next item, or nullptr
void popItem(Outbox* box);
bool wantsToWrite(const Outbox* box);  // the front item has bytes to send

// Sends what the socket takes of a bytes or junk item: 1 when it is all
// out, 0 when the socket is full, or a negative IoResult.
int writeItem(Outbox* box, OutItem* item, Socket socket);
