// The upstream link: the one TCP connection to the MLAT server. The
// handshake, the server's two commands, the link's break and drop, and the
// status line. Connecting, and the threads, are the connector's (connector.h).
#pragma once

#include <cstdint>

#include "app/app_state.h"

// What happened on the link's socket, as the platform reports it.
enum UpstreamEvent {
    kUpstreamOtherEvent = 0,   // nothing the link acts on
    kUpstreamReadable = 1,     // the server sent something
    kUpstreamClosed = 2,       // the server closed the connection, or it failed (a look tells which)
    kUpstreamReset = 3,        // the platform said the connection was reset
    kUpstreamTimedOut = 4,     // the platform said the connection timed out (keep-alive gave up)
};

// Formats handshake line `index` (0 to 3) from the current settings into
// `out` ("#name", "#latitude", "#longitude", "#TEXT"/"#BINARY" and
// ":COMPRESS", each with CR LF); returns its length. A name too long for the
// 256-byte line is cut so that the line keeps its CR LF.
int formatHandshakeLine(int index, char* out, int size);

// Sends the four handshake lines on a new connection; connector thread.
void announceUpstream(SocketId socket);

// What one read from the server asks for: 1 raw bytes, 0 lines, -1 nothing.
int serverCommandOf(const uint8_t* data, int length);

// An UpstreamEvent for `socket`; main thread. Events of a socket that is no
// longer the link's (queued before it was broken) are ignored.
void onUpstreamEvent(SocketId socket, int event);

// Connector thread, about once a second: looks at the link's socket and,
// when the server has closed or reset it, asks the main thread to break
// the link. This is what notices a reset that brought no close event, and a
// server that vanished once the keep-alive probes have given up on it.
// Only the connector closes sockets, so the one it looks at is still open.
void checkUpstreamLink();

// Closes the link when it is up, so that the connector reconnects with the
// current settings and announces them; main thread.
void dropUpstreamLink();

// A sender could not send a piece whole on `socket`, or the connector found
// its connection closed: break that link; main thread (asked through
// requestLinkBreak). A socket no longer the link's is ignored.
void breakFailedLink(SocketId socket, int reason);

// Connector thread: closes a retired socket when no sender can be using it
// (the send lock is free at once); 1 when none is left waiting.
int closeRetiredSocket();

// Sets the link's status text (code page 1251), cut to its buffer.
void setStatusText(const char* text);

// The status line: "Клиент: % 5d  %s" with the upstream port and the status
// text (copied under its lock); returns its length.
int formatStatusLine(char* out, int size);

// Shows the status line as it is now; any thread (synchronous: from another
// thread it completes when the main thread has shown it).
void refreshStatusLine();
