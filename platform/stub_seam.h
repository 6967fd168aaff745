// Stand-ins for the three parts of the seam (platform/os.h,
// platform/status_sink.h, platform/main_loop.h), linked into the unit tests
// and fuzzers. They record what the core asked for so tests can check it.
#pragma once

#include <atomic>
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
    std::vector<std::string> calls;        // start-up and shutdown steps and other notable calls, in order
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
    StubSockets net;                       // the TCP source's and the feed server's sockets
};

extern SeamRecord seam;

// Clears the record and puts the stand-ins back to their defaults.
void resetSeam();

// Adds `call` to seam.calls (for the stand-ins of every part of the seam).
void noteCall(const std::string& call);
