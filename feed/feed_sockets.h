// The feed server's platform calls: the wake the writers raise, the one
// network event its listener and clients share, the wait on {stop, wake,
// network}, and what a socket's events say. Windows: feed/win_feed_server.cpp;
// the unit tests script them (platform/stub_feed_sockets.cpp).
#pragma once

#include <cstdint>

#include "platform/os.h"

// Makes the wake the writers raise after a copy, once for the run (never
// let go: a writer may raise it any time); 1 when it exists.
int createFeedWake();
// Raises the wake; any thread.
void raiseFeedWake();

// Makes the feed thread's network event and has the listener's waiting
// connections set it; 0 when the system refused (nothing is left made).
int watchFeedListener(SocketId listener);
// A client just accepted: gives it its fixed send buffer and has its
// arrivals, room to send and close set the network event; 0 when refused.
int watchFeedClient(SocketId client);
// Lets the network event go, once every socket on it is closed.
void unwatchFeedSockets();

// What ended a wait of the feed thread.
enum FeedWaitResult {
    kFeedStopped = 0,    // the stop was raised (or the wait failed)
    kFeedWoken = 1,      // the writers' wake
    kFeedNetwork = 2,    // a socket has news
    kFeedTimedOut = 3,
};
// Waits at most `milliseconds` (kForever: no limit) for the stop, the wake
// or the network event.
int waitFeedEvents(SignalId stop, uint32_t milliseconds);
// 1 when the network event is set, clearing it: then each socket is asked.
int takeFeedNetworkEvent();

// A socket's events since it was asked last, as flags.
const int kFeedAccept = 1;          // connections wait at the listener
const int kFeedReadable = 2;        // a client sent something
const int kFeedWritable = 4;        // a client's socket has room again
const int kFeedClosed = 8;          // a client closed, or its connection failed
const int kFeedEventsFailed = 16;   // the events could not be asked for
int feedSocketEvents(SocketId socket);
