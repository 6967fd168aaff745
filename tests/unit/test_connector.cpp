// The upstream connector and sender threads at the seam: each connection
// attempt's outcome (status texts in order, link state, who closes which
// socket, the handshake), the passes and their pauses, the retired socket,
// start failures that must show rather than spin, the stop rules, and the
// debug builds' checks of which thread may do what.
#include <algorithm>
#include <cstdio>

#include "app/status_text.h"
#include "app/texts.h"
#include "fixture.h"
#include "upstream/connector.h"
#include "upstream/link.h"
#include "upstream/outbox.h"
#include "upstream/send.h"
#include "upstream/thread_rules.h"

namespace {

// The status line as the stub records it for a given status text.
std::string statusLine(const char* text) {
    char line[kTextSize + 64];
    std::snprintf(line, sizeof line, kTextStatusFormat, static_cast<int>(app.settings.upstreamPort.load()), text);
    return line;
}

std::string connectedLine(const char* address) {
    char text[kTextSize];
    formatConnectedText(address, text, sizeof text);
    return statusLine(text);
}

std::string hostErrorLine(const char* host) {
    char text[kTextSize];
    formatHostError(host, text, sizeof text);
    return statusLine(text);
}

void queueText(const std::string& text) {
    queueUpstream(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), kSendAlways);
}

class Connector : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        std::snprintf(app.settings.upstreamHost, sizeof app.settings.upstreamHost, "%s", "mlat.example");
        app.settings.upstreamPort = 31090;
    }
    // Both threads started as the program starts them; the connector's
    // stop signal is the last signal made.
    void startBoth() {
        ASSERT_EQ(startUpstreamSender(1), 1);
        ASSERT_EQ(startConnector(), 1);
    }
    // Runs the connector's body until its stop is raised at wait `waits`.
    void runConnectorFor(int waits) {
        seam.raiseAfterWaits = waits;
        runThread(1);
    }
};

// Every outcome of connectStream, from a link broken before: what the
// status line shows in order, the link's state and socket, and who closes
// the socket. Only a watch that fails leaves a connected socket to close,
// and the connector closes it; the others were closed by connectStream.
TEST_F(Connector, EachAttemptOutcomeShowsItsTextsAndOwnsItsSocket) {
    struct Case {
        const char* name;
        int result;
        int watch;
        std::vector<std::string> lines;
        int state;
        SocketId socket;
        std::vector<SocketId> closed;
        std::vector<SocketId> keepAlives;
        std::vector<SocketId> watched;
        size_t handshakeSends;
    };
    const Case cases[] = {
        {"done", kConnectDone, 1, {statusLine(kStatusConnecting), connectedLine("127.0.0.1")}, kLinkUp, 100, {},
         {100}, {100}, 4},
        {"no socket", kConnectNoSocket, 1, {statusLine(kStatusConnecting), statusLine(kStatusSocketError)},
         kLinkSocketFailed, kNoSocket, {}, {}, {}, 0},
        {"no host", kConnectNoHost, 1, {statusLine(kStatusConnecting), hostErrorLine("mlat.example")}, kLinkBroken,
         kNoSocket, {}, {}, {}, 0},
        {"failed", kConnectFailed, 1, {statusLine(kStatusConnecting), statusLine(kStatusConnectFailed)}, kLinkBroken,
         kNoSocket, {}, {}, {}, 0},
        {"stopped", kConnectStopped, 1, {statusLine(kStatusConnecting)}, kLinkBroken, kNoSocket, {}, {}, {}, 0},
        {"watch failed", kConnectDone, 0, {statusLine(kStatusConnecting), statusLine(kStatusSelectFailed)},
         kLinkBroken, kNoSocket, {100}, {100}, {100}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        app.link.state = kLinkBroken;
        app.link.dataBlocked = 1;
        seam.connectResults = {c.result};
        seam.watchResult = c.watch;
        SignalId stop = createSignal();
        connectUpstream("mlat.example", stop);
        EXPECT_EQ(seam.connects, std::vector<std::string>{"mlat.example:31090"});
        EXPECT_EQ(seam.statusLines, c.lines);
        EXPECT_EQ(app.link.state, c.state);
        EXPECT_EQ(app.link.socket, c.socket);
        EXPECT_EQ(seam.closedSockets, c.closed);
        EXPECT_EQ(seam.keepAlives, c.keepAlives);
        EXPECT_EQ(seam.watchedSockets, c.watched);
        EXPECT_EQ(seam.sends.size(), c.handshakeSends);
        EXPECT_EQ(app.link.dataBlocked, c.result == kConnectDone ? 0 : 1);   // a new connection starts clean
        EXPECT_TRUE(seam.breakRequests.empty());
    }
}

// On success the handshake goes out before the link is up (no data can
// come first), and the status line is shown once the link is up.
TEST_F(Connector, ConnectionIsAnnouncedBeforeTheLinkIsUp) {
    std::snprintf(app.settings.receiverName, sizeof app.settings.receiverName, "%s", "Station-Beta");
    seam.connectResults = {kConnectDone};
    std::vector<int> statesShown;
    std::vector<size_t> sendsShown;
    seam.onStatusLine = [&] {
        statesShown.push_back(app.link.state.load());
        sendsShown.push_back(seam.sends.size());
    };
    connectUpstream("mlat.example", createSignal());
    ASSERT_EQ(seam.sends.size(), 4u);
    EXPECT_EQ(seam.sends[0], "#Station-Beta\r\n");
    EXPECT_EQ(statesShown, (std::vector<int>{kLinkNeverConnected, kLinkUp}));
    EXPECT_EQ(sendsShown, (std::vector<size_t>{0, 4}));
    EXPECT_EQ(app.link.announcedCompress, app.settings.compressEnabled.load());
}

// The server closes while it is being announced: the main thread breaks the
// link in the middle of the handshake, and the link stays broken (its
// socket retired, reconnected at the next pass), never up with no socket.
TEST_F(Connector, CloseDuringTheHandshakeLeavesTheLinkBroken) {
    seam.connectResults = {kConnectDone, kConnectDone};
    bool closed = false;
    seam.onSend = [&] {
        if (closed) return;
        closed = true;
        onUpstreamEvent(100, kUpstreamClosed);   // as the main thread handles the close event
    };
    connectUpstream("mlat.example", createSignal());
    EXPECT_EQ(app.link.state, kLinkBroken);
    EXPECT_EQ(app.link.socket, kNoSocket);
    EXPECT_EQ(app.link.retiredSocket, 100);
    EXPECT_EQ(seam.statusLines.back(), statusLine(kStatusLinkBroken));
    seam.onSend = nullptr;
    runConnectorPass(createSignal());   // closes the retired socket, then connects anew
    EXPECT_EQ(seam.closedSockets, std::vector<SocketId>{100});
    EXPECT_EQ(app.link.state, kLinkUp);
    EXPECT_EQ(app.link.socket, 101);
}

// Passes: 500 ms before and after each; every pass with the link down is
// one attempt at the current host and port, with the link up one look.
TEST_F(Connector, PassesArePausedAndEndAtTheStop) {
    startBoth();
    runConnectorFor(5);   // pause, pass, pause, pause, pass, pause, stop
    EXPECT_EQ(seam.signalWaits, (std::vector<uint32_t>(5, 500)));
    EXPECT_EQ(seam.connects.size(), 2u);

    resetSeam();
    startBoth();
    runConnectorFor(1);   // a stop raised before the first pass
    EXPECT_EQ(seam.signalWaits.size(), 1u);
    EXPECT_TRUE(seam.connects.empty());
}

TEST_F(Connector, LinkUpIsLookedAtNotReconnected) {
    linkUp();
    seam.peekResult = 0;   // the server has closed it
    runConnectorPass(createSignal());
    EXPECT_TRUE(seam.connects.empty());
    EXPECT_EQ(seam.breakRequests, std::vector<SocketId>{5});
    EXPECT_TRUE(seam.closedSockets.empty());   // the main thread breaks it; the connector closes it later
}

// A retired socket is closed before the next attempt, under the send lock
// taken without waiting; while a sender holds the lock there is neither a
// close nor an attempt.
TEST_F(Connector, RetiredSocketIsClosedBeforeTheNextAttempt) {
    const struct { bool lockHeld; std::vector<SocketId> closed; size_t connects; SocketId retired; } cases[] = {
        {false, {7}, 1, kNoSocket},
        {true, {}, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lockHeld ? "lock held" : "lock free");
        resetSeam();
        app.link.state = kLinkBroken;
        app.link.retiredSocket = 7;
        seam.lockHeld = c.lockHeld;
        size_t closedAtConnect = 99;
        seam.onStatusLine = [&] {
            if (closedAtConnect == 99) closedAtConnect = seam.closedSockets.size();
        };
        runConnectorPass(createSignal());
        EXPECT_EQ(seam.closedSockets, c.closed);
        EXPECT_EQ(seam.connects.size(), c.connects);
        EXPECT_EQ(app.link.retiredSocket, c.retired);
        EXPECT_EQ(seam.lockHeld, c.lockHeld);   // released after the close, never taken while held
        if (c.connects) {
            EXPECT_EQ(closedAtConnect, 1u);
        }
    }
}

// Shutdown during an attempt: the stop is only raised; the attempt's socket
// is connectStream's to close, so the main thread closes nothing.
TEST_F(Connector, StopRaisesTheSignalAndClosesNothing) {
    startBoth();
    app.link.state = kLinkBroken;
    seam.connectResults = {kConnectStopped};
    seam.raiseAfterWaits = 2;   // the stop comes while the attempt runs
    runThread(1);
    stopConnector();
    EXPECT_TRUE(seam.signals.back().raised);
    EXPECT_TRUE(seam.closedSockets.empty());
    EXPECT_EQ(app.link.state, kLinkBroken);
    EXPECT_EQ(seam.statusLines, std::vector<std::string>{statusLine(kStatusConnecting)});
    EXPECT_EQ(seam.calls.back(), "joinThread 2000");
    stopConnector();   // a second stop does nothing
    EXPECT_EQ(seam.calls.back(), "joinThread 2000");
    EXPECT_EQ(std::count(seam.calls.begin(), seam.calls.end(), "joinThread 2000"), 1);
}

// A thread that cannot start says so in the status line, and nothing runs
// that could spin: no connector without its stop signal, no sender without
// its wake or the send lock, and no connector without a sender.
TEST_F(Connector, StartFailuresShowAndNothingSpins) {
    struct Case {
        const char* name;
        bool failSignals, failWakes, failThreads;
        int sendLockMade;
        const char* text;
    };
    const Case cases[] = {
        {"no stop signal", true, false, false, 1, kStatusConnectorFailed},
        {"no wake", false, true, false, 1, kStatusSenderFailed},
        {"no threads", false, false, true, 1, kStatusSenderFailed},
        {"no send lock", false, false, false, 0, kStatusSenderFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDefaultState();
        resetSeam();
        seam.failSignals = c.failSignals;
        seam.failWakes = c.failWakes;
        seam.failThreads = c.failThreads;
        int started = startUpstreamSender(c.sendLockMade) + startConnector();
        EXPECT_LT(started, 2);
        EXPECT_EQ(seam.statusLines, std::vector<std::string>{statusLine(c.text)});
        EXPECT_TRUE(seam.connects.empty());
        stopConnector();
        stopUpstreamSender();
    }
}

TEST_F(Connector, BodiesWithoutTheirSignalOrWakeEndAtOnce) {
    app.upstreamThreads.connectorStop = nullptr;
    runConnector(nullptr);   // a null stop counts as raised
    EXPECT_EQ(seam.signalWaits.size(), 1u);
    EXPECT_TRUE(seam.connects.empty());
    runSender(nullptr);
    EXPECT_TRUE(seam.wakeWaits.empty());
}

class Sender : public Connector {};

// The sender sends what was queued before it ran, sleeps, sends what was
// handed over while it slept when woken, and ends at the stop without
// another round.
TEST_F(Sender, SendsWhatIsQueuedWhenWokenAndEndsOnStop) {
    linkUp();
    seam.holdSender = true;   // the stub's wake leaves the outbox to the thread under test
    ASSERT_EQ(startUpstreamSender(1), 1);
    queueText("first\r\n");
    int round = 0;
    seam.onWakeWait = [&] {
        ++round;
        if (round == 1) {
            EXPECT_EQ(seam.sends, std::vector<std::string>{"first\r\n"});
            queueText("second\r\n");
            signalUpstreamSender();
        } else if (round == 2) {
            queueText("third\r\n");
            stopUpstreamSender();
        }
    };
    runThread(0);
    EXPECT_EQ(round, 2);
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"first\r\n", "second\r\n"}));
    EXPECT_EQ(seam.wakeWaits, (std::vector<uint32_t>{kForever, kForever}));
    EXPECT_EQ(seam.calls.back(), "joinThread 2000");
}

TEST_F(Sender, UnwokenWaitSendsNothingNew) {
    linkUp();
    seam.holdSender = true;
    ASSERT_EQ(startUpstreamSender(1), 1);
    int round = 0;
    seam.onWakeWait = [&] {
        if (++round == 3) stopUpstreamSender();
    };
    runThread(0);   // a wait that returns without a call loops back, harmlessly
    EXPECT_TRUE(seam.sends.empty());
    EXPECT_EQ(round, 3);
}

// The thread rules, checked in debug builds once the real threads have
// noted themselves: the main thread never waits for the send lock, the
// outbox is sent only by the sender thread, and a reader's own send neither
// waits for the lock nor sends anything that could retry or sleep.
#ifndef NDEBUG
class ThreadRules : public Connector {};

TEST_F(ThreadRules, HoldTriviallyUntilTheThreadsAreNoted) {
    EXPECT_EQ(offMainThread(), 1);
    EXPECT_EQ(onSenderThread(), 1);
    noteMainThread();
    EXPECT_EQ(offMainThread(), 0);
    EXPECT_EQ(onSenderThread(), 1);
}

TEST_F(ThreadRules, MainThreadNeverWaitsForTheSendLock) {
    linkUp();
    noteMainThread();
    uint8_t byte = 'x';
    EXPECT_DEATH(sendUpstreamGuarded(&byte, 1, kSendAlways), "offMainThread");
    app.link.retiredSocket = 7;
    EXPECT_DEATH(closeRetiredSocket(), "offMainThread");
}

TEST_F(ThreadRules, AReadersOwnSendWaitsForNothing) {
    linkUp();
    uint8_t byte = 'x';
    beginReaderSend();
    EXPECT_DEATH(sendUpstreamGuarded(&byte, 1, kSendAlways), "outsideReaderSend");
    EXPECT_DEATH(sendUpstream(5, &byte, 1), "outsideReaderSend");
    EXPECT_DEATH(sendWithRetry(5, &byte, 1), "outsideReaderSend");
    endReaderSend();
    EXPECT_EQ(handUpstream(&byte, 1, kSendAlways), 1);   // its own send passes the checks
    EXPECT_EQ(seam.sends, std::vector<std::string>{"x"});
    noteMainThread();
    EXPECT_DEATH(handUpstream(&byte, 1, kSendAlways), "offMainThread");
}

TEST_F(ThreadRules, OnlyTheSenderSendsTheOutbox) {
    linkUp();
    seam.holdSender = true;
    startBoth();
    seam.onWakeWait = [] { stopUpstreamSender(); };
    runThread(0);   // the sender notes itself and sends, off the main thread
    queueText("late\r\n");
    EXPECT_DEATH(sendQueuedUpstream(), "onSenderThread");
}
#endif

}  // namespace
