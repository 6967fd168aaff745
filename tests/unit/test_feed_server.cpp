// The feed server thread at the seam: which clients it keeps and which it
// drops (too far behind, bytes overwritten, closed, failed), the 101st
// client refused, the gathering pause between rounds, the wake raised only
// while the thread sleeps, and the line its start and failures leave.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "feed/feed.h"
#include "feed/feed_server.h"
#include "feed/feed_sockets.h"
#include "fixture.h"

namespace {

// "Сервер:  30003  " in code page 1251 ("% 5d" gives the blank), and the line's two states.
const std::string kPrefix = "\xd1\xe5\xf0\xe2\xe5\xf0:  30003  ";
const std::string kBindError = kPrefix + "\xce\xf8\xe8\xe1\xea\xe0 bind";

std::string clientsLine(int n) {
    return kPrefix + "\xcf\xee\xf2\xf0\xe5\xe1\xe8\xf2\xe5\xeb\xe5\xe9: " + std::to_string(n);
}

class FeedServerThread : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        app.settings.serverPort = 30003;
        copyTextLocked(app.settings.textLock, app.settings.serverHost, kTextSize, "127.0.0.1");
    }
    // Starts the server and runs its thread: before each of the thread's
    // waits the next step runs and says what woke it; when they are used up
    // the stop does.
    void run(std::vector<std::function<int()>> steps) {
        startFeedServer();
        ASSERT_EQ(seam.threads.size(), 1u);
        size_t next = 0;
        seam.net.onFeedWait = [&] { return next < steps.size() ? steps[next++]() : kFeedStopped; };
        seam.threads[0].body(seam.threads[0].argument);
    }
    // A client connects (the listener's event); its socket.
    SocketId connect() {
        SocketId s = seam.net.nextId++;
        seam.net.waiting.push_back(s);
        seam.net.byId[seam.net.listener].events |= kFeedAccept;
        seam.net.networkEvent = true;
        return s;
    }
    // A client's socket has events to tell.
    static int tell(SocketId s, int events) {
        seam.net.byId[s].events |= events;
        seam.net.networkEvent = true;
        return kFeedNetwork;
    }
    static void copy(const std::string& data) {
        copyToFeed(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
    }
    static StubSocket& socket(SocketId s) { return seam.net.byId[s]; }
    static bool wasReset(SocketId s) {
        for (const std::string& c : seam.net.closes)
            if (c == "reset " + std::to_string(s)) return true;
        return false;
    }
};

TEST_F(FeedServerThread, AClientIsKeptOrDroppedByWhatItsSocketDoes) {
    const int half = kFeedClientBacklog / 2;
    struct Case {
        const char* name;
        std::function<void(SocketId)> script;   // the client's socket, once connected
        std::function<int(SocketId)> round;     // what wakes each of the two rounds that follow
        bool dropped;
    } cases[] = {
        {"takes its bytes", [](SocketId) {}, [](SocketId) { copy(std::string(1000, 'a')); return kFeedWoken; }, false},
        {"full socket, its whole backlog behind", [](SocketId s) { socket(s).room = 0; },
         [&](SocketId) { copy(std::string(half, 'a')); return kFeedWoken; }, false},
        {"full socket, further behind", [](SocketId s) { socket(s).room = 0; },
         [&](SocketId) { copy(std::string(half + 1, 'a')); return kFeedWoken; }, true},
        {"send failed", [](SocketId s) { socket(s).sendResults = {kIoReset}; },
         [](SocketId) { copy("abc"); return kFeedWoken; }, true},
        {"closed", [](SocketId) {}, [](SocketId s) { return tell(s, kFeedClosed); }, true},
        {"events not told", [](SocketId) {}, [](SocketId s) { return tell(s, kFeedEventsFailed); }, true},
        {"sends something", [](SocketId s) { socket(s).incoming = "?"; },
         [](SocketId s) { return tell(s, kFeedReadable); }, false},
        {"floods", [](SocketId s) { socket(s).incoming = std::string(1 << 20, '?'); },
         [](SocketId s) { return tell(s, kFeedReadable); }, false},
        {"sends, then closes",
         [](SocketId s) {
             socket(s).incoming = "?";
             socket(s).afterIncoming = kIoClosed;
         },
         [](SocketId s) { return tell(s, kFeedReadable); }, true},
        {"room again", [](SocketId) {}, [](SocketId s) { return tell(s, kFeedWritable); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        SocketId client = kNoSocket, other = kNoSocket;
        run({[&] {
                 client = connect();
                 other = connect();   // reads all it is sent: never dropped for the other's sake
                 c.script(client);
                 return kFeedNetwork;
             },
             [&] { return c.round(client); },
             [&] { return c.round(client); },
             [&] {
                 EXPECT_EQ(app.feed.clients.load(), c.dropped ? 1 : 2);
                 EXPECT_EQ(seam.net.closes,
                           c.dropped ? std::vector<std::string>{"reset " + std::to_string(client)}
                                     : std::vector<std::string>{});
                 EXPECT_EQ(socket(other).sent.size(), feedHead());
                 return kFeedStopped;
             }});
        EXPECT_EQ(socket(client).closes, 1);   // closed once, dropped or at the end
        EXPECT_EQ(socket(other).closes, 1);
        EXPECT_TRUE(seam.serial.written.empty());   // what clients send goes nowhere
    }
}

// A client's record says whether its last send found its socket full: a
// poll-based wait asks for room on that socket then, and only then (asked
// always, a socket with room would end every wait at once).
TEST_F(FeedServerThread, AClientIsMarkedFullWhileItsSocketTakesLessThanItIsOffered) {
    SocketId client = kNoSocket;
    auto full = [] { return app.feedServer.clients[0].full; };
    run({[&] {
             client = connect();
             return kFeedNetwork;
         },
         [&] {
             EXPECT_EQ(full(), 0);   // accepted: nothing offered yet
             socket(client).room = 10;
             copy(std::string(100, 'a'));
             return kFeedWoken;
         },
         [&] {
             EXPECT_EQ(full(), 1);   // took 10 of 100
             socket(client).room = 1 << 30;
             return tell(client, kFeedWritable);
         },
         [&] {
             EXPECT_EQ(full(), 0);   // took the other 90
             EXPECT_EQ(socket(client).sent.size(), 100u);
             socket(client).room = 0;
             copy("b");
             return kFeedWoken;
         },
         [&] {
             EXPECT_EQ(full(), 1);   // took nothing
             return kFeedStopped;
         }});
}

// A send that took so long that the writers went round the ring meanwhile:
// what was sent may not be what was meant, so the client goes at once,
// though its socket took only part and would otherwise wait for room.
TEST_F(FeedServerThread, AClientWhoseBytesWereOverwrittenDuringItsSendIsDropped) {
    SocketId client = kNoSocket;
    run({[&] {
             client = connect();
             socket(client).sendResults = {1};
             bool done = false;
             seam.net.onSend = [done](SocketId) mutable {
                 if (!done) copy(std::string(kFeedRingSize + 1, 'b'));
                 done = true;
             };
             return kFeedNetwork;
         },
         [&] {
             copy("abc");
             return kFeedWoken;
         },
         [&] {
             EXPECT_EQ(app.feed.clients.load(), 0);
             EXPECT_EQ(seam.net.closes, std::vector<std::string>{"reset " + std::to_string(client)});
             return kFeedStopped;
         }});
}

TEST_F(FeedServerThread, TheHundredAndFirstClientIsRefusedWithAReset) {
    std::vector<SocketId> clients;
    run({[&] {
             for (int i = 0; i <= kMaxFeedClients; ++i) clients.push_back(connect());
             return kFeedNetwork;
         },
         [&] {
             EXPECT_EQ(app.feed.clients.load(), kMaxFeedClients);
             EXPECT_EQ(seam.net.closes, std::vector<std::string>{"reset " + std::to_string(clients.back())});
             copy("after");
             return kFeedWoken;
         },
         [&] {
             for (int i = 0; i < kMaxFeedClients; ++i) EXPECT_EQ(socket(clients[i]).sent, "after");
             EXPECT_EQ(socket(clients.back()).sent, "");
             return kFeedStopped;
         }});
    EXPECT_EQ(socket(clients.back()).closes, 1);
}

// Connections wait but none can be taken (no descriptors left): the thread
// pauses before it looks again, where a listener that stays readable would
// have it spin.
TEST_F(FeedServerThread, ListenerThatCannotBeTakenFromPausesTheThread) {
    run({[&] {
             seam.net.byId[seam.net.listener].events |= kFeedAccept;
             seam.net.networkEvent = true;
             return kFeedNetwork;
         },
         [&] {
             EXPECT_EQ(app.feed.clients.load(), 0);
             EXPECT_NE(std::find(seam.signalWaits.begin(), seam.signalWaits.end(), 100u), seam.signalWaits.end());
             return kFeedStopped;
         }});
}

TEST_F(FeedServerThread, AClientWhoseEventsAreRefusedIsClosedAtOnce) {
    SocketId refused = seam.net.nextId + 1;
    seam.net.refusedWatches = {refused};
    run({[&] {
             connect();
             connect();
             connect();
             return kFeedNetwork;
         },
         [&] {
             EXPECT_EQ(app.feed.clients.load(), 2);
             EXPECT_EQ(seam.net.closes, std::vector<std::string>{"reset " + std::to_string(refused)});
             return kFeedStopped;
         }});
}

TEST_F(FeedServerThread, RoundsPauseToGatherUnlessOneFoundSixtyFourKilobytes) {
    struct Case {
        const char* name;
        int bytes;     // copied before the round
        bool pause;    // a 32 ms pause follows it
    } cases[] = {
        {"nothing new", 0, true},
        {"a little", 1000, true},
        {"just under", 65535, true},
        {"64 KB", 65536, false},
        {"more", 200000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        run({[&] {
                 connect();
                 return kFeedNetwork;
             },
             [&] {
                 seam.signalWaits.clear();
                 copy(std::string(c.bytes, 'x'));
                 return kFeedWoken;
             },
             [&] {
                 EXPECT_EQ(seam.signalWaits, c.pause ? std::vector<uint32_t>{32} : std::vector<uint32_t>{});
                 return kFeedStopped;
             }});
        EXPECT_EQ(seam.net.feedWaits, std::vector<uint32_t>(3, kForever));   // asleep until something happens
    }
}

TEST_F(FeedServerThread, AStopDuringThePauseClosesEverythingOnce) {
    seam.raiseAfterWaits = 1;   // the first gathering pause sees the stop
    SocketId a = kNoSocket, b = kNoSocket;
    run({[&] {
        a = connect();
        b = connect();
        return kFeedNetwork;
    }});
    EXPECT_EQ(seam.net.feedWaits.size(), 1u);
    EXPECT_EQ(seam.net.closes, (std::vector<std::string>{"reset " + std::to_string(b), "reset " + std::to_string(a),
                                                         "graceful " + std::to_string(seam.net.listener)}));
    EXPECT_FALSE(seam.net.networkEventHeld);
    EXPECT_EQ(app.feed.clients.load(), 0);
}

TEST_F(FeedServerThread, TheWakeIsRaisedOnlyWhileTheThreadSleeps) {
    run({[&] {
             connect();
             return kFeedNetwork;
         },
         [&] {
             copy("new");   // a writer while the thread waits, then its wake
             signalFeedServer();
             EXPECT_EQ(seam.net.wakeRaises, 1);
             return kFeedWoken;
         }});
    signalFeedServer();   // the thread is busy, or gone: it looks at the ring before it sleeps
    EXPECT_EQ(seam.net.wakeRaises, 1);
}

TEST_F(FeedServerThread, TheStartShowsItsOutcomeInTheServerLine) {
    struct Case {
        const char* name;
        uint16_t port;
        std::function<void()> fault;
        bool thread;          // a thread was started
        std::string shown;    // the line at the start
        int state;            // after the thread's run
        int listenerCloses;
    } cases[] = {
        {"no port", 0, [] {}, false, "", kServerOff, 0},
        {"listening", 30003, [] {}, true, "", kServerListening, 1},
        {"port taken", 30003, [] { seam.net.listenFails = true; }, true, "", kServerBindFailed, 0},
        {"listener's events refused", 30003, [] { seam.net.listenerWatchFails = true; }, true, "", kServerBindFailed, 1},
        {"no stop signal", 30003, [] { seam.failSignals = true; }, false, kBindError, kServerBindFailed, 0},
        {"no wake", 30003, [] { seam.net.wakeFails = true; }, false, kBindError, kServerBindFailed, 0},
        {"no thread", 30003, [] { seam.failThreads = true; }, false, kBindError, kServerBindFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app.settings.serverPort = c.port;
        c.fault();
        startFeedServer();
        EXPECT_EQ(seam.serverLines, std::vector<std::string>{c.shown});
        ASSERT_EQ(seam.threads.size(), c.thread ? 1u : 0u);
        if (c.thread) seam.threads[0].body(seam.threads[0].argument);
        EXPECT_EQ(app.feed.state.load(), c.state);
        onServerChanged();
        EXPECT_EQ(seam.serverLines.back(), c.state == kServerListening ? clientsLine(0)
                                           : c.state == kServerBindFailed ? kBindError : "");
        EXPECT_EQ(socket(seam.net.listener).closes, c.listenerCloses);   // once, by the thread
        EXPECT_FALSE(seam.net.networkEventHeld);
    }
}

TEST_F(FeedServerThread, AStopEndsTheThreadAndARestartListensAgain) {
    startFeedServer();
    app.feed.clients = 3;
    app.feed.state = kServerListening;
    stopFeedServer();
    EXPECT_TRUE(seam.signals.at(0).raised);
    EXPECT_EQ(seam.calls.back(), "joinThread 2000");   // a bounded wait
    EXPECT_EQ(app.feed.clients.load(), 0);
    EXPECT_EQ(app.feed.state.load(), kServerOff);
    stopFeedServer();   // no thread: nothing more to join
    EXPECT_EQ(seam.calls.back(), "joinThread 2000");
    EXPECT_EQ(seam.calls.size(), 2u);
    restartFeedServer();
    EXPECT_EQ(seam.threads.size(), 2u);
    EXPECT_EQ(seam.signals.size(), 1u);   // made once, cleared for the new thread
    EXPECT_FALSE(seam.signals[0].raised);
}

}  // namespace
