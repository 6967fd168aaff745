// The feed server: the thread that listens on the port and address of
// "server.ini", takes up to kMaxFeedClients clients, and sends each of them
// the receiver's bytes from the feed ring (feed/feed.h), dropping those that
// fall behind. Main thread, but for signalFeedServer.
#pragma once

// Starts the feed thread when a port is set (the server's line shows the
// outcome); nothing listens for port 0.
void startFeedServer();

// Closes the listener and every client and ends the feed thread (waiting a
// bounded time).
void stopFeedServer();

// The server dialog's OK: the old listener and its clients go, a new one
// listens on the port and address set now.
void restartFeedServer();

// Wakes the feed thread if it sleeps: the ring holds new bytes
// (wakeFeedServer's body); any thread.
void signalFeedServer();

// The feed thread posted a change: the server's line shows it.
void onServerChanged();
