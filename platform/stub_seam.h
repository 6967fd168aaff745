// Stand-ins for the three parts of the seam (platform/os.h,
// platform/status_sink.h, platform/main_loop.h), linked into the unit tests
// and fuzzers. They record what the core asked for so tests can check it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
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

struct SeamRecord {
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
    int compressionExit = -1;              // -1: the library loads; else loading fails with this exit code
    int mainLoopExit = 0;                  // what runMainLoop returns
    std::vector<std::string> notices;      // texts of notices and port failures shown, in order
    int portFailureWithdrawals = 0;        // withdrawPortFailure calls
    FILE* fileToGive = nullptr;            // what askRecordFile and askPlaybackFile return
    int mainLoopServes = 0;                // serveMainLoopFor calls
    int readerEndsAfterServes = 1;         // app.readerRunning is cleared at this serve
    std::vector<std::string> sends;        // bytes of every sendOnSocket call, in order
    std::vector<std::string> bottomLines;  // texts put on the bottom line, in order
    std::vector<uint32_t> sleeps;          // every sleep asked for
    std::vector<SocketId> closedSockets;   // every socket closed
    std::vector<SocketId> shutSockets;     // every socket shut down
    std::vector<SocketId> breakRequests;   // every link break asked of the main thread
    std::string toReceiver;                // bytes written to the receiver
    std::atomic<int> receiverWrites{0};    // count of writes, safe to watch from another thread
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
    uint64_t threadId = 1;                 // what currentThreadId returns; runThread sets another while a body runs
};

extern SeamRecord seam;

// Clears the record and puts the stand-ins back to their defaults.
void resetSeam();

// Runs the body of the `index`-th thread started, as a thread of its own:
// currentThreadId gives another identity until the body returns.
void runThread(size_t index);

// Adds `call` to seam.calls (for the stand-ins of every part of the seam).
void noteCall(const std::string& call);
