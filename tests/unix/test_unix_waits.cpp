// The Linux bodies of the TCP source's and the feed server's waits, on
// loopback sockets: a wait wakes for bytes and for the peer's end, a stop
// wins over news, nothing returns a wait while nothing happened (no spin),
// and a feed client whose socket was full is told when it has room again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/app_state.h"
#include "feed/feed_sockets.h"
#include "platform/os.h"
#include "platform/socket_io.h"
#include "tcpsource/tcp_source_socket.h"
#include "unix_test.h"

namespace {

const uint32_t kQuietMs = 200;   // how long "nothing happened" is watched

// A loopback connection: `mine` is the side under watch, `peer` the far end.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        char error[128];
        int port = 0;
        listener = listenOn("127.0.0.1", 0, &port, error, sizeof error);
        ASSERT_NE(listener, kNoSocket) << error;
        stop = createSignal();
        char dotted[64];
        ASSERT_EQ(connectStream("127.0.0.1", static_cast<uint16_t>(port), stop, &mine, dotted, sizeof dotted),
                  kConnectDone);
        peer = acceptNext();
        ASSERT_NE(peer, kNoSocket);
    }
    void TearDown() override {
        for (SocketId s : {mine, peer, listener})
            if (s != kNoSocket) closeSocket(s);
    }
    SocketId acceptNext() {
        char from[64];
        SocketId taken = kNoSocket;
        eventually([&] { return (taken = acceptOne(listener, from, sizeof from)) != kNoSocket; });
        return taken;
    }
    static void sends(SocketId s, const std::string& data) {
        ASSERT_EQ(sendSome(s, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size())),
                  static_cast<int>(data.size()));
    }
    // Reads what `s` holds now, waiting (with a deadline) for the first bytes.
    static std::string drain(SocketId s) {
        std::string got;
        uint8_t buffer[4096];
        eventually([&] {
            int n;
            while ((n = receiveSome(s, buffer, sizeof buffer)) > 0) got.append(reinterpret_cast<char*>(buffer), n);
            return !got.empty();
        });
        return got;
    }
    SocketId listener = kNoSocket;
    SocketId mine = kNoSocket;
    SocketId peer = kNoSocket;
    SignalId stop = nullptr;
};

// ---- The TCP source ------------------------------------------------------------

using SourceWait = Loopback;

TEST_F(SourceWait, ASleepingWaitWakesForBytesAndForThePeersEnd) {
    struct Case {
        const char* name;
        std::function<void(SocketId& peer)> event;
    } cases[] = {
        {"bytes", [](SocketId& p) { sends(p, "MSG,3\r\n"); }},
        {"the peer closes", [](SocketId& p) { closeGracefully(p); p = kNoSocket; }},
        {"the peer resets", [](SocketId& p) { closeWithReset(p); p = kNoSocket; }},
        {"the peer stops sending", [](SocketId& p) { shutdown(static_cast<int>(p), SHUT_WR); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SourceWatchId watch = watchSourceSocket(mine);
        ASSERT_NE(watch, nullptr);
        Background wait([&] { return waitSourceSocket(watch, stop); });
        letItSleep(wait);
        EXPECT_FALSE(wait.returned.load());
        c.event(peer);
        EXPECT_EQ(wait.finish(), 1);
        unwatchSourceSocket(watch);
    }
}

TEST_F(SourceWait, OnceWhatCameIsReadTheNextWaitSleeps) {
    SourceWatchId watch = watchSourceSocket(mine);
    sends(peer, "abc");
    EXPECT_EQ(waitSourceSocket(watch, stop), 1);
    EXPECT_EQ(drain(mine), "abc");
    Background wait([&] { return waitSourceSocket(watch, stop); });
    letItSleep(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_FALSE(wait.returned.load());
    raiseSignal(stop);   // lets it go
    EXPECT_EQ(wait.finish(), 0);
    unwatchSourceSocket(watch);
}

TEST_F(SourceWait, ARearmReturnsTheNextWaitAtOnceAndOnlyThatOne) {
    SourceWatchId watch = watchSourceSocket(mine);
    rearmSourceSocket(watch);
    EXPECT_EQ(waitSourceSocket(watch, stop), 1);
    Background wait([&] { return waitSourceSocket(watch, stop); });
    letItSleep(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
    EXPECT_FALSE(wait.returned.load());
    raiseSignal(stop);
    EXPECT_EQ(wait.finish(), 0);
    unwatchSourceSocket(watch);
}

TEST_F(SourceWait, TheStopWinsOverNews) {
    SourceWatchId watch = watchSourceSocket(mine);
    Background wait([&] { return waitSourceSocket(watch, stop); });
    letItSleep(wait);
    raiseSignal(stop);
    EXPECT_EQ(wait.finish(), 0);

    sends(peer, "abc");
    rearmSourceSocket(watch);
    EXPECT_TRUE(eventually([&] { return peekOnSocket(mine) == 1; }));
    EXPECT_EQ(waitSourceSocket(watch, stop), 0);       // bytes, a rearm and the stop: the stop
    EXPECT_EQ(waitSourceSocket(watch, nullptr), 0);    // no stop signal counts as a stop
    unwatchSourceSocket(watch);
}

// ---- The feed server ------------------------------------------------------------

// The feed thread's view: the listener and `mine`, an accepted client in
// app.feedServer's table; `peer` is the client program's end. The
// connection set up by Loopback goes the other way, so the feed tests make
// their own client.
class FeedWait : public Loopback {
protected:
    void SetUp() override {
        Loopback::SetUp();
        closeSocket(mine);
        closeSocket(peer);
        mine = peer = kNoSocket;
        ASSERT_EQ(createFeedWake(), 1);
        while (takeWakeLeftOver()) {
        }
        ASSERT_EQ(watchFeedListener(listener), 1);
        app.feedServer.clientCount = 0;
    }
    void TearDown() override {
        unwatchFeedSockets();
        app.feedServer.clientCount = 0;
        Loopback::TearDown();
    }
    // A wake raised by an earlier test of this process is not this one's.
    bool takeWakeLeftOver() { return waitFeedEvents(stop, 0) == kFeedWoken; }
    // A client program connects; the feed thread hears of it, accepts it
    // and watches it.
    void clientConnects() {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length);
        char dotted[64];
        ASSERT_EQ(connectStream("127.0.0.1", ntohs(address.sin_port), stop, &peer, dotted, sizeof dotted),
                  kConnectDone);
        ASSERT_EQ(waitFeedEvents(stop, 10000), kFeedNetwork);
        ASSERT_EQ(takeFeedNetworkEvent(), 1);
        EXPECT_EQ(takeFeedNetworkEvent(), 0);   // taken
        ASSERT_EQ(feedSocketEvents(listener), kFeedAccept);
        EXPECT_EQ(feedSocketEvents(listener), 0);   // told once
        mine = acceptNext();
        ASSERT_NE(mine, kNoSocket);
        ASSERT_EQ(watchFeedClient(mine), 1);
        app.feedServer.clients[0] = {mine, 0, 0};
        app.feedServer.clientCount = 1;
    }
    // The wait for `milliseconds` sees nothing, and takes its time.
    void expectQuiet(uint32_t milliseconds = kQuietMs) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(waitFeedEvents(stop, milliseconds), kFeedTimedOut);
        EXPECT_GE(millisecondsSince(started), milliseconds);
        EXPECT_EQ(takeFeedNetworkEvent(), 0);
    }
    // What woke the wait, with the client's events once the network did.
    int clientEventsAfterNews() {
        if (waitFeedEvents(stop, 10000) != kFeedNetwork || !takeFeedNetworkEvent()) return -1;
        return feedSocketEvents(mine);
    }
};

TEST_F(FeedWait, AnIdleServerWithAnIdleClientSleeps) {
    expectQuiet();
    clientConnects();
    expectQuiet();   // its socket has room, but nobody asked for it
}

TEST_F(FeedWait, AClientIsGivenAFixedSendBuffer) {
    clientConnects();
    int size = 0;
    socklen_t length = sizeof size;
    getsockopt(static_cast<int>(mine), SOL_SOCKET, SO_SNDBUF, &size, &length);
    EXPECT_EQ(size, 2 * 65536);   // Linux doubles what it is given
}

TEST_F(FeedWait, AClientsBytesAndItsEndAreNews) {
    struct Case {
        const char* name;
        std::function<void(SocketId& peer)> event;
        int events;
    } cases[] = {
        {"sends", [](SocketId& p) { sends(p, "?"); }, kFeedReadable},
        {"closes", [](SocketId& p) { closeGracefully(p); p = kNoSocket; }, kFeedReadable | kFeedClosed},
        {"stops sending", [](SocketId& p) { shutdown(static_cast<int>(p), SHUT_WR); }, kFeedReadable | kFeedClosed},
        {"resets", [](SocketId& p) { closeWithReset(p); p = kNoSocket; }, kFeedReadable | kFeedClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        clientConnects();
        c.event(peer);
        EXPECT_EQ(clientEventsAfterNews(), c.events);
        EXPECT_EQ(feedSocketEvents(mine), 0);   // told once
    }
}

TEST_F(FeedWait, TheWakeIsTakenByTheWaitItEnds) {
    raiseFeedWake();
    raiseFeedWake();
    EXPECT_EQ(waitFeedEvents(stop, 10000), kFeedWoken);
    expectQuiet();
    Background wait([&] { return waitFeedEvents(stop, kForever); });
    letItSleep(wait);
    EXPECT_FALSE(wait.returned.load());
    raiseFeedWake();
    EXPECT_EQ(wait.finish(), kFeedWoken);
}

TEST_F(FeedWait, TheStopWinsOverTheWakeAndTheNetwork) {
    clientConnects();
    sends(peer, "?");
    raiseFeedWake();
    raiseSignal(stop);
    EXPECT_EQ(waitFeedEvents(stop, 10000), kFeedStopped);
    EXPECT_EQ(waitFeedEvents(nullptr, 10000), kFeedStopped);
    clearSignal(stop);
    Background wait([&] { return waitFeedEvents(stop, kForever); });
    EXPECT_EQ(wait.finish(), kFeedWoken);   // the wake raised above
}

TEST_F(FeedWait, AStopEndsAWaitWithoutLimit) {
    Background wait([&] { return waitFeedEvents(stop, kForever); });
    letItSleep(wait);
    EXPECT_FALSE(wait.returned.load());
    raiseSignal(stop);
    EXPECT_EQ(wait.finish(), kFeedStopped);
}

// The feed thread's rule for a client its last send found full: the wait
// asks for room on that socket alone, sleeps while the client reads
// nothing, and wakes when the client has read enough to make room. The
// client's receive buffer is fixed (the kernel would otherwise grow it,
// and room would come back for a while without a read); sends go on
// until a wait finds no room coming, as the feed thread's rounds would.
TEST_F(FeedWait, AFullClientIsToldWhenItHasRoomAgain) {
    clientConnects();
    int fixed = 65536;
    setsockopt(static_cast<int>(peer), SOL_SOCKET, SO_RCVBUF, &fixed, sizeof fixed);
    const std::string chunk(16384, 'x');
    size_t sent = 0;
    int woken = kFeedNetwork;
    for (int round = 0; round < 100 && woken == kFeedNetwork; ++round) {
        for (;;) {
            int n = sendSome(mine, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int>(chunk.size()));
            ASSERT_GE(n, 0);
            sent += static_cast<size_t>(n);
            if (n < static_cast<int>(chunk.size())) break;
        }
        app.feedServer.clients[0].full = 1;
        woken = waitFeedEvents(stop, kQuietMs);
        if (woken == kFeedNetwork) {
            ASSERT_EQ(takeFeedNetworkEvent(), 1);
            ASSERT_EQ(feedSocketEvents(mine), kFeedWritable);
        }
    }
    ASSERT_EQ(woken, kFeedTimedOut);   // full, and the client reads nothing: asleep

    size_t taken = 0;
    uint8_t buffer[65536];
    EXPECT_TRUE(eventually([&] {
        int n;
        while ((n = receiveSome(peer, buffer, sizeof buffer)) > 0) taken += static_cast<size_t>(n);
        return taken == sent;
    }));
    EXPECT_EQ(clientEventsAfterNews(), kFeedWritable);
    app.feedServer.clients[0].full = 0;   // the round that follows sends all it has
    expectQuiet();
}

}  // namespace
