// The operating system's calls, the first of the three parts of the seam
// between the core and a platform (with platform/status_sink.h, what the
// user is shown, and platform/main_loop.h, requests to the main loop and
// the program's threads). The core decides; these only do. Each front end
// gives every body (Windows: platform/win_os.cpp and the win_* device
// files); the unit tests link recording stand-ins (platform/stub_os.cpp).
#pragma once

#include <cstdint>

#include "platform/socket_io.h"   // SocketId and kNoSocket

const uint32_t kForever = 0xFFFFFFFFu;   // a wait without a time limit

// ---- Time -------------------------------------------------------------

// Sleeps the calling thread.
void sleepMilliseconds(uint32_t milliseconds);
// Current calendar time in whole seconds.
int64_t calendarSeconds();
// A clock in milliseconds for measuring short spans (it wraps after 49 days).
uint32_t monotonicMilliseconds();
// Current directory of the process into `out`, UTF-8 (empty on failure).
void currentDirectory(char* out, int size);

// ---- The program's start -------------------------------------------------

// Claims the folder of this run's settings; 0 when a copy already runs
// there, with the exit code this start ends with at once, before anything
// else (Windows: 0, the running copy's window brought forward; Linux: 1,
// the running copy's process id told).
int claimWorkingFolder(int* exitCode);
// Makes zlib's compress available in app.compress; 1, or 0 with the exit
// code the program must end with (a missing library has been shown).
int loadCompressionLibrary(int* exitCode);
// Lets the library go at the very end.
void freeCompressionLibrary();

// ---- Threads, signals, wakes and locks ---------------------------------
// Each is made once for the run (never per message) and never destroyed
// while a thread may use it.

typedef void (*ThreadBody)(void* argument);
typedef void* ThreadId;   // null: none
enum ThreadPriority {
    kPriorityNormal = 0,
    kPriorityHigh = 1,    // readers: above the front end, so a busy machine costs the receiver less
};
// Starts `body(argument)` on a thread of its own; null when it could not.
ThreadId startThread(ThreadBody body, void* argument, int priority);
// Waits at most `milliseconds` for the thread to end, then lets its id go
// either way; 1 when it ended.
int joinThread(ThreadId thread, uint32_t milliseconds);

// An identity of the calling thread, never 0, for debug builds' checks of
// which thread does what.
uint64_t currentThreadId();

// A signal: a flag raised by one thread and waited for by another, staying
// raised until cleared (a stop request).
typedef void* SignalId;   // null: could not be made
SignalId createSignal();
void raiseSignal(SignalId signal);
void clearSignal(SignalId signal);
// Waits at most `milliseconds` (kForever: no limit) for the signal; 1 when
// it is raised. A null signal counts as raised: a loop that could not make
// its stop signal stops instead of spinning.
int waitSignal(SignalId signal, uint32_t milliseconds);

// A wake: the cheapest call from one thread to another that sleeps until
// called; each wait takes the calls made since the last one.
typedef void* WakeId;   // null: could not be made
WakeId createWake();
void raiseWake(WakeId wake);
// Waits at most `milliseconds` for a call; 1 when there was one.
int waitWake(WakeId wake, uint32_t milliseconds);

// A lock held across a device write and the device's close.
typedef void* LockId;     // null: could not be made
LockId createLock();
void takeLock(LockId lock);
void dropLock(LockId lock);

// ---- The upstream send lock --------------------------------------------

// Makes the send lock; 0 when it could not be (every wait then fails).
int createUpstreamSendLock();
// Waits at most `milliseconds` for the upstream send lock; 1 when taken.
int waitUpstreamSendLock(uint32_t milliseconds);
// Releases the upstream send lock taken by waitUpstreamSendLock.
void releaseUpstreamSendLock();

// ---- Sockets -----------------------------------------------------------

// Starts the system's sockets; 0 when it could not (shown by the body).
int startNetwork();
// Stops them, after the last socket of the run.
void stopNetwork();

// Results of connectStream.
enum ConnectResult {
    kConnectDone = 0,       // connected: the socket is the caller's to close
    kConnectNoSocket = 1,   // no socket could be made
    kConnectNoHost = 2,     // the host is neither a name that resolves nor a dotted address
    kConnectFailed = 3,     // the server could not be reached
    kConnectStopped = 4,    // `stop` was raised first
};
// Connects a TCP stream (no delay, non-blocking once connected) to `host`
// at `port`, waiting until done or until `stop` is raised; the peer's dotted
// address goes into `dotted`. Every socket it made and did not hand over is
// closed by it: the caller owns, and closes, only a connected one.
int connectStream(const char* host, uint16_t port, SignalId stop, SocketId* socket, char* dotted, int dottedSize);

// Keep-alive on an idle link: a peer that vanished is noticed within about
// half a minute. Refused settings leave the system's own.
void enableKeepAlive(SocketId socket);

// One send() on the socket: the count sent, or -1 on failure (a full
// buffer on the non-blocking socket included).
int sendOnSocket(SocketId socket, const uint8_t* data, int length);

// Results of a read on a socket besides a count of bytes (0: the peer closed).
const int kSocketWouldBlock = -1;   // nothing to read now; the connection is fine
const int kSocketFailed = -2;       // the connection failed (reset, refused, ...)
const int kSocketTimedOut = -3;     // the connection timed out: its keep-alive probes went unanswered

// One recv() into `buffer`: the count read, 0 at the peer's close,
// kSocketWouldBlock, kSocketFailed or kSocketTimedOut.
int receiveOnSocket(SocketId socket, uint8_t* buffer, int size);

// Looks at the socket without taking anything: the count waiting (at most
// one), 0 when the peer closed, kSocketWouldBlock, kSocketFailed or
// kSocketTimedOut.
int peekOnSocket(SocketId socket);

// Renames file `from` to `to`, replacing `to` if it is there, in one step
// (a reader sees the old file or the new one, whole); 1 on success.
int replaceFile(const char* from, const char* to);

// Closes a socket. Each socket has one owner, who closes it once.
void closeSocket(SocketId socket);

// Shuts a socket down both ways (its handle stays valid until closed).
void shutdownSocket(SocketId socket);
