// The feed server's part that needs no OS: the ring every byte from the
// receiver (and from a playback) is copied into for the clients, what each
// client is to be sent next from it, and the server's line in the window.
// The listener and the clients are the feed thread's (feed_server.cpp).
#pragma once

#include <cstdint>

// Reader or playback thread: copies the bytes for the clients and wakes the
// feed thread; nothing while no client is connected. Never waits for a
// client: a copy into the ring is all it costs.
void copyToFeed(const uint8_t* data, int length);

// Feed thread: the position a client connecting now starts from.
uint64_t feedHead();

// Feed thread: the bytes a client at `position` is sent next, contiguous in
// the ring: their count (0 when it has them all) with `*data` at them, or
// -1 when the client has fallen more than kFeedClientBacklog behind.
int feedBytesFor(uint64_t position, const uint8_t** data);

// Feed thread, after a send out of the ring from `position`: false when the
// writers may have overwritten those bytes meanwhile (a send that took as
// long as half the ring), so the client's stream can no longer be trusted.
bool feedBytesStillHeld(uint64_t position);

// Feed thread: the server's state and its client count change; the main
// thread is asked to show them (posted).
void setServerState(int state);
void setFeedClients(int count);

// The second further line: empty while no server is set, else
// "Сервер: % 5d  Потребителей: <n>" or "Сервер: % 5d  Ошибка bind".
int formatServerLine(char* out, int size);
