// The seam between skyrelay's logic and the operating system.
// The logic asks the OS for everything through these few functions; the
// Windows half defines them all in platform/win_seam.cpp, and the unit tests
// link stand-ins that record the calls (platform/stub_seam.cpp).
#pragma once

#include <cstdint>

#include "app/app_state.h"

// Waits at most `milliseconds` for the upstream send lock; 1 when taken.
int waitUpstreamSendLock(uint32_t milliseconds);
// Releases the upstream send lock taken by waitUpstreamSendLock.
void releaseUpstreamSendLock();

// One send() on the socket: the count sent, or -1 on failure (a full
// buffer on the non-blocking socket included).
int sendOnSocket(SocketId socket, const uint8_t* data, int length);

// Sleeps the calling thread.
void sleepMilliseconds(uint32_t milliseconds);

// Scrolls the window's message lines up by one and puts `text` (code page
// 1251) on the bottom line. Main thread only (the tick's display refresh).
void showOnBottomLine(const char* text);

// Closes a socket.
void closeSocket(SocketId socket);

// Shuts a socket down both ways (its handle stays valid until closed).
void shutdownSocket(SocketId socket);

// Results of a read on a socket besides a count of bytes (0: the peer closed).
const int kSocketWouldBlock = -1;   // nothing to read now; the connection is fine
const int kSocketFailed = -2;       // the connection failed (reset, timed out, ...)

// One recv() into `buffer`: the count read, 0 at the peer's close,
// kSocketWouldBlock or kSocketFailed.
int receiveOnSocket(SocketId socket, uint8_t* buffer, int size);

// Looks at the socket without taking anything: the count waiting (at most
// one), 0 when the peer closed, kSocketWouldBlock or kSocketFailed.
int peekOnSocket(SocketId socket);

// Asks the main thread to break the link whose socket is `socket`
// (posted: returns at once).
void requestLinkBreak(SocketId socket);

// Puts `text` (code page 1251) in the status line; any thread. Synchronous:
// from another thread it completes when the main thread has handled it.
void showStatusLine(const char* text);

// Writes bytes to the receiver through whichever source is open (nothing
// when none is); 1 when they were written.
int writeReceiver(const uint8_t* data, int length);

// Wakes the upstream sender: the outbox holds something (returns at once).
void wakeUpstreamSender();

// Asks the main thread to show the TCP source's state in the further line
// and the tray icon (posted: returns at once).
void requestSourceRefresh();

// Wakes the feed thread: the ring holds new bytes for its clients (returns at once).
void wakeFeedServer();

// Asks the main thread to show the feed server's state in the second further
// line (posted: returns at once).
void requestServerRefresh();

// Asks the main thread to start the sleeping 100 ms tick (posted: returns at once).
void wakeTick();

// A playback ended: the title and the playback menu item are restored.
void showPlaybackEnded();

// Current calendar time in whole seconds.
int64_t calendarSeconds();

// A clock in milliseconds for measuring short spans (it wraps after 49 days).
uint32_t monotonicMilliseconds();

// Current directory of the process into `out` (empty on failure).
void currentDirectory(char* out, int size);
