// Stand-ins for the three parts of the seam (platform/os.h,
// platform/status_sink.h, platform/main_loop.h), linked into the unit tests
// and fuzzers. They record what the core asked for so tests can check it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "platform/os.h"

// A stand-in signal or wake: a flag.
struct StubSignal {
    bool raised = false;
};

// A thread the core started: the test runs its body itself when it wants.
struct StubThread {
    ThreadBody body;
    void* argument;
};

// ---- The serial device (platform/stub_serial_device.cpp) ----------------

// What the device does in one pass of the reader (taken at the pass's status
// query, `repeat` passes in a row).
enum StubSerialKind {
    kSerialBytes = 0,       // the driver holds `bytes`: read in one read of what it holds
    kSerialFirstByte = 1,   // nothing held: the one-byte read gets bytes[0] after `ms`, the rest arrive behind it
    kSerialSilent = 2,      // nothing held: the one-byte read waits out its 500 ms and comes back empty
    kSerialGone = 3,        // the status query fails (a device that is gone)
    kSerialReadFails = 4,   // nothing held, and the read fails at once
};

struct StubSerialStep {
    int kind;
    std::string bytes;
    int repeat = 1;
    uint32_t ms = 0;
};

// Outcomes of successive opens (then kStubOpenOk).
enum StubSerialOpen {
    kStubOpenOk = 0,
    kStubOpenFails = 1,          // no such device
    kStubOpenQueueRefused = 2,   // open, but the driver kept its own queue size
    kStubOpenCloseFirst = 3,     // open, but the main thread's close came while it opened
};

struct StubSerialDevice {
    std::deque<StubSerialStep> steps;      // what the device does, pass by pass; at their end the port is closed
                                           //   as the main thread would (closeSerialPort), so a reader under test ends
    std::deque<int> openResults;           // outcomes of successive opens
    std::vector<std::string> opens;        // every open's "name baud", in order
    int opened = 0;                        // devices opened (their ids are 1, 2, ...)
    std::vector<int> openIds;              // devices open now
    std::vector<int> closed;               // every device closed, in order
    int misuse = 0;                        // calls on a device not open (closed, or never opened)
    std::vector<uint32_t> reads;           // every read's wanted count, in order
    std::string written;                   // bytes the driver took
    int writeTakes = -1;                   // bytes a write takes (-1: all)
    bool writeFails = false;               // true: every write fails
    std::string held;                      // bytes the driver holds now
    std::string arriving;                  // a first-byte step's bytes, still to come
    uint32_t arrivingMs = 0;               // how long the one-byte read waits for them
    int kind = kSerialSilent;              // what the current pass's reads do
    bool gathering = false;                // a first byte was read: the next status query is its pass's
    bool scriptEnded = false;              // the steps ran out and the port was closed
    int passesAfterEnd = 0;                // passes the reader made after that (a reader that never ends aborts)
};

// ---- The sockets of the TCP source and the feed server -------------------
// (platform/stub_socket_io.cpp, stub_tcp_source_socket.cpp,
// stub_feed_sockets.cpp): each socket's script and what was done to it.

// A socket's script and record.
struct StubSocket {
    std::string incoming;                  // what receiveSome reads next
    int afterIncoming = kIoWait;           // what receiveSome returns once `incoming` is read
    std::vector<int> readSizes;            // the size each receiveSome asked for
    std::string sent;                      // what sendSome took
    std::deque<int> sendResults;           // results of successive sendSomes (> 0: takes that many; 0: full;
                                           //   < 0: fails), then `room` rules
    int room = 1 << 30;                    // bytes sendSome takes before the socket is full (0 then)
    int events = 0;                        // what feedSocketEvents gives next (then 0)
    int closes = 0;                        // closes of either kind
};

struct StubSockets {
    std::map<SocketId, StubSocket> byId;   // every socket the stand-ins know
    std::vector<std::string> closes;       // "reset <id>" or "graceful <id>", in order
    std::deque<SocketId> waiting;          // connections waiting at a listener, in order
    SocketId nextId = 500;                 // the next connection a test makes
    SocketId listener = 50;                // the socket listenOn gives
    std::vector<std::string> listens;      // every listenOn's "address:port"
    bool listenFails = false;              // true: listenOn fails (a taken port)
    // The feed thread's events.
    bool wakeFails = false;                // true: createFeedWake fails
    int wakeRaises = 0;                    // raiseFeedWake calls
    bool listenerWatchFails = false;       // true: watchFeedListener fails
    std::vector<SocketId> refusedWatches;  // clients whose watchFeedClient fails
    bool networkEventHeld = false;         // the network event is made and not yet let go
    bool networkEvent = false;             // what takeFeedNetworkEvent gives next (then false)
    std::vector<uint32_t> feedWaits;       // every waitFeedEvents' time limit, in order
    std::function<int()> onFeedWait;       // runs at each waitFeedEvents and gives its result
                                           //   (unset: kFeedStopped)
    std::function<void(SocketId)> onSend;  // runs inside each sendSome before it takes bytes
    // The TCP source's socket.
    bool sourceWatchFails = false;         // true: watchSourceSocket fails
    int sourceWatches = 0;                 // watches made
    std::vector<int> runningAtUnwatch;     // app.readerRunning at each unwatchSourceSocket
    int sourceRearms = 0;                  // rearmSourceSocket calls
    std::function<int()> onSourceWait;     // each waitSourceSocket's result (unset: news while the
                                           //   socket has bytes or an end to give, else the stop)
};

struct SeamRecord {
    StubSerialDevice serial;               // the serial device's script and record
    std::vector<std::string> calls;        // start-up and shutdown steps and other notable calls, in order
    std::function<void()> onSleep;         // run at each sleep: what another thread does meanwhile
    std::deque<StubThread> threads;        // threads started, in order
    bool failThreads = false;              // true: startThread fails
    std::deque<StubSignal> signals;        // signals made (stable addresses)
    bool failSignals = false;              // true: createSignal fails
    std::deque<StubSignal> wakes;          // wakes made
    std::vector<uint32_t> signalWaits;     // every waitSignal's time limit, in order
    int raiseAfterWaits = 0;               // the signal waited for is raised at this wait (0: never)
    int lockTakes = 0;                     // takeLock calls
    int lockDrops = 0;                     // dropLock calls
    bool networkStarts = true;             // false: startNetwork fails
    bool sendLockMade = true;              // false: createUpstreamSendLock fails
    std::vector<std::string> connects;     // every connectStream's "host:port", in order
    std::vector<int> connectResults;       // results for successive connects (then kConnectFailed)
    SocketId nextSocket = 100;             // the socket a successful connect gets (then counts up)
    std::vector<SocketId> keepAlives;      // sockets given keep-alive
    std::vector<SocketId> watchedSockets;  // sockets whose events the main loop was asked to watch
    int watchResult = 1;                   // what watchUpstreamSocket returns
    std::vector<std::string> sourceLines;  // texts put in the source's line, in order
    std::vector<std::string> serverLines;  // texts put in the feed server's line, in order
    std::vector<int> trayStates;           // tray states shown, in order
    bool frontEndOpens = true;             // what openFrontEnd returns
    bool folderClaimed = true;             // what claimWorkingFolder returns
    int claimExit = 0;                     // the exit code a refused claim gives
    int compressionExit = -1;              // -1: the library loads; else loading fails with this exit code
    int mainLoopExit = 0;                  // what runMainLoop returns
    std::vector<std::string> notices;      // texts of notices and port failures shown, in order
    int portFailureWithdrawals = 0;        // withdrawPortFailure calls
    std::vector<std::string> events;       // lines of the program's log, in order
    std::vector<std::string> statsLines;   // the statistics lines shown
    std::vector<std::string> settingsProblems;  // settings the front end was told it could not take
    FILE* fileToGive = nullptr;            // what askRecordFile and askPlaybackFile return
    int mainLoopServes = 0;                // serveMainLoopFor calls
    int readerEndsAfterServes = 1;         // app.readerRunning is cleared at this serve
    std::vector<std::string> sends;        // bytes of every sendOnSocket call, in order
    std::vector<std::string> bottomLines;  // texts put on the bottom line, in order
    std::vector<uint32_t> sleeps;          // every sleep asked for
    std::vector<SocketId> closedSockets;   // every socket closed
    std::vector<SocketId> shutSockets;     // every socket shut down
    std::vector<SocketId> breakRequests;   // every link break asked of the main thread
    std::vector<int> breakReasons;         // the reason of each
    std::atomic<int> sleepCount{0};        // count of sleeps, likewise
    int playbackEndings = 0;               // showPlaybackEnded calls
    int senderWakes = 0;                   // wakeUpstreamSender calls (each sends the outbox at once)
    bool holdSender = false;               // true: a wake leaves the outbox as it is (a busy sender)
    int sourceRefreshes = 0;               // requestSourceRefresh calls
    int feedWakes = 0;                     // wakeFeedServer calls
    int serverRefreshes = 0;               // requestServerRefresh calls
    int tickWakes = 0;                     // wakeTick calls
    uint32_t ticksPerSleep = 0;            // each sleep advances app.uiTick by this much
    int stopPlaybackAfterSleeps = 0;       // when reached, a sleep asks the playback to stop (0: never)
    std::string received;                  // what receiveOnSocket returns next
    int receiveResult = kSocketWouldBlock; // what it returns once `received` is used up
    int peekResult = kSocketWouldBlock;    // what peekOnSocket returns
    std::vector<std::string> statusLines;  // every text put in the status line
    int lockWaits = 0;                     // waits for the send lock
    std::function<void()> onLockWait;      // run at each wait for the send lock before it looks at the lock
                                           //   (what another thread does meanwhile)
    int lockReleases = 0;                  // releases of the send lock
    bool lockAvailable = true;             // false: every wait runs out
    bool lockHeld = false;                 // the lock is taken now
    int64_t now = 1000000;                 // calendar seconds returned
    uint32_t nowMs = 5000;                 // milliseconds returned by monotonicMilliseconds
    // Results for successive sendOnSocket calls; when used up, sends succeed whole.
    std::vector<int> sendResults;

    // ---- The upstream connector and sender ----
    bool failWakes = false;                // true: createWake fails
    std::vector<uint32_t> wakeWaits;       // every waitWake's time limit, in order
    std::function<void()> onWakeWait;      // run at each waitWake before it looks at the wake (other threads' doings)
    std::function<void()> onStatusLine;    // run at each showStatusLine, after it is recorded
    std::function<void()> onSend;          // run at each sendOnSocket, after it is recorded
    uint64_t threadId = 1;                 // what currentThreadId returns; runThread sets another while a body runs
    StubSockets net;                       // the TCP source's and the feed server's sockets
    bool statusServerFails = false;        // true: openStatusServer fails (a taken port)
};

extern SeamRecord seam;

// Clears the record and puts the stand-ins back to their defaults.
void resetSeam();

// Runs the body of the `index`-th thread started, as a thread of its own:
// currentThreadId gives another identity until the body returns.
void runThread(size_t index);

// Adds `call` to seam.calls (for the stand-ins of every part of the seam).
void noteCall(const std::string& call);
