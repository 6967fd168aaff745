// The TCP source thread at the seam: each attempt's outcome and the line it
// leaves, attempts a second apart, a stop that ends the thread at once, the
// socket closed once by the thread with readerRunning cleared after it, the
// bytes read handed on whole and in order, and the writers' tries on a full
// connection.
#include <string>
#include <vector>

#include "feed/feed.h"
#include "fixture.h"
#include "tcpsource/tcp_source.h"

namespace {

// "Источник:  30005  " and the state texts, in code page 1251.
const std::string kPrefix = "\xc8\xf1\xf2\xee\xf7\xed\xe8\xea:  30005  ";
const std::string kConnected = "\xd1\xee\xe5\xe4\xe8\xed\xe5\xed\xe8\xe5 127.0.0.1";
const std::string kConnectError = "\xce\xf8\xe8\xe1\xea\xe0 connect";
const std::string kNameError = "\xce\xf8\xe8\xe1\xea\xe0 decoder.invalid";
const std::string kBroken = "\xd1\xe2\xff\xe7\xfc \xf0\xe0\xe7\xee\xf0\xe2\xe0\xed\xe0";

const SocketId kFirstSocket = 100;   // the stand-in's first connected socket

class TcpSourceThread : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        app.source.kind = kSourceTcp;
        app.settings.tcpSourcePort = 30005;
        copyTextLocked(app.settings.textLock, app.settings.tcpSourceHost, kTextSize, "decoder.invalid");
    }
    // Opens the source and runs its thread's body to its end.
    void run() {
        ASSERT_EQ(openTcpSource(), 1);
        ASSERT_EQ(seam.threads.size(), 1u);
        EXPECT_EQ(app.readerRunning.load(), 1);
        seam.threads[0].body(seam.threads[0].argument);
    }
    StubSocket& socket(SocketId id = kFirstSocket) { return seam.net.byId[id]; }
    // Closes of the connected sockets (connectStream closes the others itself).
    int closesOf(SocketId id) {
        int n = 0;
        for (SocketId s : seam.closedSockets) n += s == id;
        return n;
    }
};

TEST_F(TcpSourceThread, EachOutcomeOfAnAttemptLeavesItsStateAndLine) {
    struct Case {
        const char* name;
        int result;              // connectStream's
        int end;                 // the connection's end: what the read after its bytes gives
        bool watchFails;         // the system will not wake the thread for the socket
        int state;
        std::string line;
        int closes;              // closes of the connected socket
    } cases[] = {
        {"name not found", kConnectNoHost, kIoWait, false, kSourceDown, kNameError, 0},
        {"no socket", kConnectNoSocket, kIoWait, false, kSourceDown, kConnectError, 0},
        {"refused", kConnectFailed, kIoWait, false, kSourceDown, kConnectError, 0},
        {"stopped while connecting", kConnectStopped, kIoWait, false, kSourceNotTried, "", 0},
        {"closed by the server", kConnectDone, kIoClosed, false, kSourceDown, kBroken, 1},
        {"reset", kConnectDone, kIoReset, false, kSourceDown, kBroken, 1},
        {"wake refused", kConnectDone, kIoClosed, true, kSourceDown, kConnectError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        seam.connectResults = {c.result};
        seam.raiseAfterWaits = 1;   // the stop comes during the first pause
        seam.net.sourceWatchFails = c.watchFails;
        socket().incoming = "*8D4840D6202CC3;\n";
        socket().afterIncoming = c.end;
        run();
        EXPECT_EQ(seam.connects, std::vector<std::string>{"decoder.invalid:30005"});
        EXPECT_EQ(app.source.state.load(), c.state);
        EXPECT_EQ(sourceLine(), kPrefix + c.line);
        EXPECT_EQ(closesOf(kFirstSocket), c.closes);
        EXPECT_EQ(app.source.socket.load(), kNoSocket);   // no writer is left a closed socket
        EXPECT_EQ(app.readerRunning.load(), 0);
    }
}

TEST_F(TcpSourceThread, AConnectionIsShownUpWhileItLastsThenBroken) {
    seam.connectResults = {kConnectDone};
    seam.raiseAfterWaits = 1;
    std::vector<std::string> linesWhileUp;
    seam.net.onSourceWait = [&] {
        linesWhileUp.push_back(sourceLine());
        EXPECT_EQ(app.source.socket.load(), kFirstSocket);   // the writers have it
        socket().afterIncoming = kIoClosed;                   // the server closes
        return 1;
    };
    run();
    EXPECT_EQ(linesWhileUp, std::vector<std::string>{kPrefix + kConnected});
    EXPECT_EQ(sourceLine(), kPrefix + kBroken);
    EXPECT_EQ(sourceTrayState(), kTraySourceDown);
    EXPECT_EQ(app.source.connections.load(), 1u);
    EXPECT_EQ(seam.sourceRefreshes, 2);   // each state posted to the main thread, never waited for
    EXPECT_EQ(seam.net.runningAtUnwatch, std::vector<int>{1});   // let go before the thread's end
}

TEST_F(TcpSourceThread, AttemptsComeASecondApartUntilTheStop) {
    seam.connectResults = {kConnectFailed, kConnectNoHost, kConnectDone, kConnectFailed};
    socket().afterIncoming = kIoClosed;   // the third attempt connects, and the server closes
    seam.raiseAfterWaits = 4;
    uint32_t started = seam.nowMs;
    run();
    EXPECT_EQ(seam.connects.size(), 4u);
    EXPECT_EQ(seam.signalWaits, (std::vector<uint32_t>{1000, 1000, 1000, 1000}));
    EXPECT_EQ(seam.nowMs - started, 3000u);   // the fourth pause was cut short by the stop
    EXPECT_EQ(seam.closedSockets, std::vector<SocketId>{kFirstSocket});
    EXPECT_EQ(app.readerRunning.load(), 0);
}

TEST_F(TcpSourceThread, AStopWhileReadingEndsTheThreadAtOnce) {
    seam.connectResults = {kConnectDone, kConnectDone};
    socket().incoming = "abc";
    int waits = 0;
    seam.net.onSourceWait = [&] {   // the main thread closes the source while the thread waits
        ++waits;
        closeTcpSource();
        return 0;
    };
    run();
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(seam.connects.size(), 1u);   // no further attempt
    EXPECT_EQ(seam.signalWaits, std::vector<uint32_t>{1000});   // the pause saw the stop: no time passed in it
    EXPECT_EQ(seam.closedSockets, std::vector<SocketId>{kFirstSocket});
    EXPECT_EQ(seam.net.runningAtUnwatch, std::vector<int>{1});
    EXPECT_EQ(app.source.state.load(), kSourceConnected);   // a stop is no break: nothing more is shown
    EXPECT_EQ(app.readerRunning.load(), 0);
}

TEST_F(TcpSourceThread, BytesReadGoOnWholeAndInOrderSixteenReadsAWake) {
    app.feed.clients = 1;   // the ring shows what the pipeline was handed
    std::string sent;
    for (int i = 0; sent.size() < 17u * 16384 + 5; ++i) sent += "*8D4840D6202CC3" + std::to_string(i % 10) + ";\n";
    sent.resize(17u * 16384 + 5);
    seam.connectResults = {kConnectDone};
    seam.raiseAfterWaits = 1;
    socket().incoming = sent;
    socket().afterIncoming = kIoClosed;
    run();
    std::string got(reinterpret_cast<const char*>(app.feed.ring), feedHead());
    EXPECT_TRUE(got == sent);
    // Sixteen full reads, then the stop is looked at again (a re-armed wake)
    // after the bytes were let gather; the short read took all there was.
    EXPECT_EQ(seam.net.sourceRearms, 1);
    EXPECT_EQ(socket().readSizes.size(), 19u);   // 17 full, the last 5 bytes, the close
    EXPECT_EQ(seam.sleeps, (std::vector<uint32_t>{kGatherMs, kGatherMs}));
    EXPECT_EQ(sourceLine(), kPrefix + kBroken);
}

TEST_F(TcpSourceThread, OpenAndCloseMakeTheirSignalOnce) {
    seam.raiseAfterWaits = 1;
    run();
    EXPECT_EQ(seam.calls.front(), "startThread high");   // above the front end, like the serial reader
    ASSERT_EQ(seam.signals.size(), 1u);
    closeTcpSource();
    EXPECT_TRUE(seam.signals[0].raised);
    ASSERT_EQ(openTcpSource(), 1);   // a reopen, after the thread ended
    EXPECT_EQ(seam.signals.size(), 1u);
    EXPECT_FALSE(seam.signals[0].raised);
}

TEST_F(TcpSourceThread, AnOpenThatCannotStartItsThreadSaysSo) {
    struct Case {
        bool failSignals, failThreads;
    } cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SetUp();
        seam.failSignals = c.failSignals;
        seam.failThreads = c.failThreads;
        EXPECT_EQ(openTcpSource(), 0);
        EXPECT_EQ(app.readerRunning.load(), 0);   // a reopen is not held back
        EXPECT_EQ(sourceLine(), kPrefix + kConnectError);
    }
}

TEST_F(TcpSourceThread, AWriteIsTriedEveryTenMillisecondsForAboutASecond) {
    struct Case {
        const char* name;
        std::deque<int> results;   // successive sends' outcomes
        int room;                  // then: what the socket takes
        int written;
        size_t sleeps;
        std::string sent;
    } cases[] = {
        {"taken at once", {}, 1 << 30, 1, 0, "command"},
        {"full three times", {0, 0, 0}, 1 << 30, 1, 3, "command"},
        {"in pieces", {3, 0, 2}, 1 << 30, 1, 1, "command"},
        {"full for good", {}, 0, 0, 100, ""},
        {"failed", {3, kIoReset}, 1 << 30, 0, 0, "com"},
    };
    const std::string command = "command";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(openTcpSource(), 1);
        app.source.socket = kFirstSocket;
        socket().sendResults = c.results;
        socket().room = c.room;
        EXPECT_EQ(writeTcpSource(reinterpret_cast<const uint8_t*>(command.data()), 7), c.written);
        EXPECT_EQ(socket().sent, c.sent);
        EXPECT_EQ(seam.sleeps, std::vector<uint32_t>(c.sleeps, 10));
        EXPECT_EQ(seam.lockTakes, 1);   // the whole write under the lock the close takes too
        EXPECT_EQ(seam.lockDrops, 1);
    }
}

TEST_F(TcpSourceThread, NoWriteWithoutAConnection) {
    const uint8_t byte = 'x';
    EXPECT_EQ(writeTcpSource(&byte, 1), 0);   // never opened: no lock yet
    ASSERT_EQ(openTcpSource(), 1);
    EXPECT_EQ(writeTcpSource(&byte, 1), 0);   // opened, not connected
    EXPECT_TRUE(seam.net.byId.empty());
}

}  // namespace
