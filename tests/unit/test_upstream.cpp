// Upstream link and batches: handshake lines, the server's commands, socket
// events and breaks, and the compressed batch rules with real zlib.
#include <zlib.h>

#include <cstring>
#include <functional>

#include "fixture.h"
#include "receiver/display.h"
#include "upstream/frame.h"
#include "upstream/link.h"
#include "upstream/outbox.h"
#include "upstream/send.h"

namespace {

class Handshake : public FreshState {};

std::string handshakeLine(int index) {
    char line[300];
    int length = formatHandshakeLine(index, line, sizeof line);
    return std::string(line, length);
}

TEST_F(Handshake, LinesFromTheSettings) {
    app.settings.latitudeSec = 180000;
    app.settings.longitudeSec = 135000;
    EXPECT_EQ(handshakeLine(0), "#Station-Alpha\r\n");
    EXPECT_EQ(handshakeLine(1), "#50.000000\r\n");
    EXPECT_EQ(handshakeLine(2), "#37.500000\r\n");
    const struct { int binary, compress; const char* line; } forms[] = {
        {0, 0, "#TEXT\r\n"}, {1, 0, "#BINARY\r\n"}, {0, 1, "#TEXT:COMPRESS\r\n"}, {1, 1, "#BINARY:COMPRESS\r\n"}};
    for (auto& f : forms) {
        app.settings.binaryMode = f.binary;
        app.settings.compressEnabled = f.compress;
        EXPECT_EQ(handshakeLine(3), f.line);
    }
}

TEST_F(Handshake, LongNameIsCutAndTheLineKeepsItsEnd) {
    std::string name(255, 'N');
    std::snprintf(app.settings.receiverName, kTextSize, "%s", name.c_str());
    std::string line = handshakeLine(0);
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line, "#" + std::string(252, 'N') + "\r\n");
}

TEST_F(Handshake, AnnounceSendsFourLinesAndRecordsTheForm) {
    linkUp();
    app.settings.compressEnabled = 1;
    announceUpstream(5);
    ASSERT_EQ(seam.sends.size(), 4u);
    EXPECT_EQ(seam.sends[3], "#TEXT:COMPRESS\r\n");
    EXPECT_EQ(app.link.announcedCompress, 1);
    EXPECT_EQ(seam.lockWaits, 0);   // the handshake never takes the send lock
}

TEST(ServerCommands, OnlyAWholeExactReadCounts) {
    const struct { std::string read; int command; } cases[] = {
        {"#SET OUT DATE ORIGINAL\r\n", 1},
        {std::string("#SET OUT DATE ORIGINAL\r\n\0junk", 29), 1},   // the text ends at its NUL
        {"#SET OUT DATE TEXT\r\n", 0},
        {"#SET OUT DATE ORIGINAL\r\nX", -1},
        {"X#SET OUT DATE ORIGINAL\r\n", -1},
        {"#SET OUT DATE ORIGINAL\n", -1},
        {"#SET OUT DATE", -1},
        {"", -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(serverCommandOf(reinterpret_cast<const uint8_t*>(c.read.data()), static_cast<int>(c.read.size())),
                  c.command)
            << c.read;
}

class LinkEvents : public FreshState {};

TEST_F(LinkEvents, ReadSetsAndClearsRawOutput) {
    linkUp();
    seam.received = "#SET OUT DATE ORIGINAL\r\n";
    onUpstreamEvent(5, kUpstreamReadable);
    EXPECT_EQ(app.outputOriginal, 1);
    seam.received = std::string(70000, '#');   // a flood: read in one bounded piece, ignored
    onUpstreamEvent(5, kUpstreamReadable);
    EXPECT_EQ(app.outputOriginal, 1);
    seam.received = "#SET OUT DATE TEXT\r\n";
    onUpstreamEvent(5, kUpstreamReadable);
    EXPECT_EQ(app.outputOriginal, 0);
}

TEST_F(LinkEvents, CloseBreaksTheLinkAndRetiresItsSocket) {
    linkUp();
    onUpstreamEvent(5, kUpstreamClosed);
    EXPECT_EQ(app.link.state, kLinkBroken);
    EXPECT_EQ(app.link.socket, kNoSocket);
    EXPECT_EQ(seam.shutSockets, std::vector<SocketId>{5});
    EXPECT_TRUE(seam.closedSockets.empty());   // closed later by the connector
    EXPECT_EQ(app.link.retiredSocket, 5);
    // "Клиент:  8888  Связь разорвана"
    EXPECT_EQ(seam.statusLines, std::vector<std::string>{"\xca\xeb\xe8\xe5\xed\xf2:  8888  "
                                                         "\xd1\xe2\xff\xe7\xfc \xf0\xe0\xe7\xee\xf0\xe2\xe0\xed\xe0"});
    EXPECT_EQ(closeRetiredSocket(), 1);
    EXPECT_EQ(seam.closedSockets, std::vector<SocketId>{5});
    EXPECT_EQ(app.link.retiredSocket, kNoSocket);
}

// A read or a look at the socket that finds it closed or failed breaks the
// link as the close event does; "would block" and data leave it up.
TEST_F(LinkEvents, ClosedOrFailedReadsAndLooksBreakTheLink) {
    struct { int result; bool breaks; } cases[] = {
        {0, true}, {kSocketFailed, true}, {kSocketWouldBlock, false}, {1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        setDefaultState();
        resetSeam();
        linkUp();
        seam.receiveResult = c.result == 1 ? kSocketWouldBlock : c.result;
        if (c.result == 1) seam.received = "x";
        onUpstreamEvent(5, kUpstreamReadable);
        EXPECT_EQ(app.link.state, c.breaks ? kLinkBroken : kLinkUp);
        EXPECT_EQ(app.link.retiredSocket, c.breaks ? 5 : kNoSocket);

        resetSeam();
        linkUp();
        seam.peekResult = c.result;
        checkUpstreamLink();   // connector thread: asks the main thread
        EXPECT_EQ(seam.breakRequests, c.breaks ? std::vector<SocketId>{5} : std::vector<SocketId>{});
    }
    resetSeam();
    app.link.state = kLinkBroken;   // nothing to look at while the link is down
    seam.peekResult = 0;
    checkUpstreamLink();
    EXPECT_TRUE(seam.breakRequests.empty());
}

TEST_F(LinkEvents, StaleEventsOfAnOldSocketAreIgnored) {
    linkUp();
    app.link.socket = 9;   // the link has a new socket now
    seam.received = "#SET OUT DATE ORIGINAL\r\n";
    onUpstreamEvent(5, kUpstreamReadable);
    onUpstreamEvent(5, kUpstreamClosed);
    EXPECT_EQ(app.outputOriginal, 0);
    EXPECT_EQ(app.link.state, kLinkUp);
    EXPECT_TRUE(seam.shutSockets.empty());
}

TEST_F(LinkEvents, DropOnlyActsOnALiveLink) {
    dropUpstreamLink();
    EXPECT_TRUE(seam.statusLines.empty());
    linkUp();
    dropUpstreamLink();
    EXPECT_EQ(app.link.state, kLinkBroken);
    EXPECT_EQ(app.link.retiredSocket, 5);
}

TEST_F(LinkEvents, RetiredSocketWaitsWhileASenderHoldsTheLock) {
    app.link.retiredSocket = 5;
    seam.lockHeld = true;
    EXPECT_EQ(closeRetiredSocket(), 0);
    EXPECT_TRUE(seam.closedSockets.empty());
}

// ---- batches

class Batches : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        linkUp();
        app.compress = [](unsigned char* d, unsigned long* dl, const unsigned char* s, unsigned long sl) {
            uLongf out = *dl;
            int r = ::compress(d, &out, s, sl);
            *dl = out;
            return r;
        };
        app.settings.compressEnabled = 1;
        app.link.announcedCompress = 1;
        app.settings.compressPeriod = 50;
    }
    void send(const std::string& data) {
        sendUpstream(5, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) advanceBatchClock();
    }
    // Unframes and inflates everything sent so far.
    std::string inflated(int* frames = nullptr) {
        std::string all;
        for (const std::string& s : seam.sends) all += s;
        static FrameReader reader;
        resetFrameReader(&reader);
        std::string out;
        int count = 0;
        for (char c : all) {
            int event = feedFrameByte(&reader, static_cast<uint8_t>(c));
            EXPECT_NE(event, kFrameError);
            if (event != kFrameDone) continue;
            ++count;
            EXPECT_EQ(reader.type, kFrameType);
            std::vector<uint8_t> plain(1 << 20);
            uLongf length = plain.size();
            EXPECT_EQ(::uncompress(plain.data(), &length, reader.payload, reader.payloadLength), Z_OK);
            out.append(reinterpret_cast<char*>(plain.data()), length);
        }
        if (frames) *frames = count;
        return out;
    }
};

TEST_F(Batches, OneFramePerPeriodHoldingEveryLine) {
    const std::string line = "@001A2B3C4D5E5D4840D6202CC3;\r\n";
    send(line);   // the clock starts at 0: waits
    EXPECT_TRUE(seam.sends.empty());
    ticks(50);
    send(line);   // 50 ticks is not past the period yet
    EXPECT_TRUE(seam.sends.empty());
    ticks(1);
    send(line);   // the 51st tick: everything pending goes, this line too
    int frames;
    EXPECT_EQ(inflated(&frames), line + line + line);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(app.batch.batchLength, 0);
    EXPECT_EQ(app.batch.batchClock, 0);
    refreshDisplay();   // the sender left its notice for the window's tick
    ASSERT_EQ(seam.bottomLines.size(), 1u);
    EXPECT_EQ(seam.bottomLines[0], "90 -> " + std::to_string(seam.sends[0].size()));
}

TEST_F(Batches, ZeroAndNegativePeriods) {
    app.settings.compressPeriod = 0;
    send("a\r\n");
    EXPECT_TRUE(seam.sends.empty());
    ticks(1);
    send("b\r\n");
    EXPECT_EQ(inflated(), "a\r\nb\r\n");
    seam.sends.clear();
    app.settings.compressPeriod = -1;
    send("c\r\n");
    send("d\r\n");
    int frames;
    EXPECT_EQ(inflated(&frames), "c\r\nd\r\n");
    EXPECT_EQ(frames, 2);
}

TEST_F(Batches, RestartBoundary) {
    const std::string line(40, 'L');
    app.batch.batchLength = 65494;
    std::memset(app.batch.batchBuffer, 'P', 65494);
    send(line);
    EXPECT_EQ(app.batch.batchLength, 65534);
    EXPECT_TRUE(seam.sends.empty());

    app.batch.batchLength = 65500;
    std::memset(app.batch.batchBuffer, 'P', 65500);
    app.batch.batchClock = 7;
    send(line);
    EXPECT_EQ(inflated(), std::string(65500, 'P'));
    EXPECT_EQ(app.batch.batchLength, 40);
    EXPECT_EQ(app.batch.batchClock, 0);
    refreshDisplay();
    ASSERT_EQ(seam.bottomLines.size(), 2u);
    EXPECT_EQ(seam.bottomLines[0].rfind("65500 -> ", 0), 0u);
    EXPECT_EQ(seam.bottomLines[1], "Compress");
}

TEST_F(Batches, PlainConnectionSendsAPendingBatchFirstInOrder) {
    send("pending\r\n");
    app.link.announcedCompress = 0;   // compression switched off: the next connection is plain
    app.settings.compressEnabled = 0;
    ticks(100);
    EXPECT_EQ(app.batch.batchClock, 0);   // the clock does not run while compression is off
    send("plain\r\n");
    send("more\r\n");
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"pending\r\n", "plain\r\n", "more\r\n"}));
    EXPECT_EQ(app.batch.batchLength, 0);
}

TEST_F(Batches, IncompressibleBatchIsSplitIntoFramesNotLost) {
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 65000; ++i) {
        x = x * 1103515245 + 12345;
        noise.push_back(static_cast<char>(x >> 24));
    }
    for (int i = 0; i < 65000; i += 1000) send(noise.substr(i, 1000));
    ticks(51);
    send("end");
    int frames;
    EXPECT_EQ(inflated(&frames), noise + "end");
    EXPECT_GE(frames, 1);
}

TEST_F(Batches, FailingCompressStillSendsFramesOnly) {
    app.compress = [](unsigned char*, unsigned long*, const unsigned char*, unsigned long) { return -4; };
    app.settings.compressPeriod = -1;
    send("line one\r\n");
    EXPECT_EQ(inflated(), "line one\r\n");
    refreshDisplay();
    EXPECT_EQ(seam.bottomLines.front(), "Error Compress");
}

class Outbox : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        linkUp();
        seam.holdSender = true;   // the sender is busy: pieces wait in the ring
    }
    int queue(const std::string& piece, SendGate gate = kSendUnlessOriginal) {
        return queueUpstream(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<int>(piece.size()), gate);
    }
};

TEST_F(Outbox, PiecesGoInOrderWithTheirGatesDecidedWhenSent) {
    queue("line 1\r\n");
    queue("raw", kSendAlways);
    queue("line 2\r\n");
    EXPECT_TRUE(seam.sends.empty());   // the reader has gone on; nothing was sent on its time
    EXPECT_EQ(seam.senderWakes, 3);
    app.outputOriginal = 1;            // the server asked for raw bytes before the sender ran
    EXPECT_EQ(sendQueuedUpstream(), 3);
    EXPECT_EQ(seam.sends, std::vector<std::string>{"raw"});
    EXPECT_EQ(seam.lockWaits, 3);      // each piece decided under the send lock
    EXPECT_EQ(sendQueuedUpstream(), 0);
}

TEST_F(Outbox, AFullRingDropsWholePiecesAndWrapsIntact) {
    const std::string piece(60000, 'p');
    int fitted = 0;
    while (queue(piece + std::to_string(fitted % 10))) ++fitted;
    EXPECT_EQ(fitted, kOutboxSize / (60001 + 8));   // a piece and its header
    EXPECT_EQ(app.outbox.droppedPieces, 1u);
    EXPECT_EQ(queue("small"), 1);      // room is left for a small one
    EXPECT_EQ(sendQueuedUpstream(), fitted + 1);
    ASSERT_EQ(seam.sends.size(), static_cast<size_t>(fitted + 1));
    for (int i = 0; i < fitted; ++i) EXPECT_EQ(seam.sends[i], piece + std::to_string(i % 10));
    EXPECT_EQ(seam.sends.back(), "small");
    // The ring's positions now wrap: the reader queues each next piece while
    // the sender sends the one before, so the ring is never empty and pieces
    // go on across its end, and come out whole.
    seam.sends.clear();
    int queued = 0;
    seam.onSend = [&] {
        if (queued < 41) {
            ASSERT_EQ(queue(piece + std::to_string(queued++)), 1);
        }
    };
    ASSERT_EQ(queue(piece + std::to_string(queued++)), 1);
    EXPECT_EQ(sendQueuedUpstream(), 41);
    for (int i = 0; i < 41; ++i) ASSERT_EQ(seam.sends[i], piece + std::to_string(i));
}

// A ring drained as it goes starts over at its first byte whenever it is
// empty, so the pages far into it are never written (a written page stays
// resident), and what goes through comes out whole and in order; a ring
// with a backlog still uses all of it.
TEST_F(Outbox, AnEmptiedRingStartsOverAndKeepsToItsFirstPages) {
    const uint32_t farIn = 3 * kMaxOutboxPiece;
    std::memset(app.outbox.ring + farIn, 0xEE, kOutboxSize - farIn);
    for (int round = 0; round < 200; ++round) {   // some 12 MB, many times the ring
        std::string piece(50000 + round, static_cast<char>('a' + round % 26));
        ASSERT_EQ(queue(piece), 1);
        ASSERT_EQ(sendQueuedUpstream(), 1);
        ASSERT_EQ(seam.sends.back(), piece);
    }
    for (uint32_t i = farIn; i < kOutboxSize; ++i) ASSERT_EQ(app.outbox.ring[i], 0xEE) << i;
    const std::string piece(60000, 'b');
    while (queue(piece)) {
    }
    EXPECT_EQ(app.outbox.ring[kOutboxSize - 1], 'b');
}

TEST_F(Outbox, PiecesLongerThanTheLargestAreSplitInOrder) {
    std::string big;
    for (int i = 0; i < kMaxOutboxPiece + 1000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(queue(big, kSendAlways), 1);
    sendQueuedUpstream();
    ASSERT_EQ(seam.sends.size(), 2u);
    EXPECT_EQ(seam.sends[0] + seam.sends[1], big);
}

// The reader's own send (handUpstream): what needs no wait goes at once,
// everything else through the outbox, and the order and whole lines hold
// either way. The sender is held, so what waits in the ring can be seen.
class ReaderSend : public Outbox {
protected:
    int hand(const std::string& piece, int lines, SendGate gate = kSendUnlessOriginal) {
        return handUpstream(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<int>(piece.size()), gate,
                            lines);
    }
    bool ringEmpty() { return app.outbox.head.load() == app.outbox.tail.load(); }
    std::string allSent() {
        std::string all;
        for (const std::string& s : seam.sends) all += s;
        return all;
    }
};

// The one send takes all, part or nothing of a read's two lines; then the
// server asks for raw bytes and a third line is handed over. A part's rest
// still goes, first and whole, so no line is torn; whole lines queued before
// the switch are held back as ever.
TEST_F(ReaderSend, WhatTheOneSendTakesDecidesWhatTheSenderFinishes) {
    const std::string read = "line 1\r\nline 2\r\n";
    const struct {
        int sendResult;            // what the reader's send returns
        const char* atOnce;        // what went out on the reader's time
        int wakes;                 // sender wakes for the read
        std::vector<std::string> sends;  // everything sent once the sender has run
        uint64_t sent, unsent;     // lines
    } cases[] = {
        {16, "line 1\r\nline 2\r\n", 0, {"line 1\r\nline 2\r\n"}, 2, 1},
        {4, "line", 1, {"line", " 1\r\nline 2\r\n"}, 2, 1},
        {-1, "", 1, {}, 0, 3},   // would block: the whole read waits in the ring, a piece like any
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.sendResult);
        SetUp();   // fresh for each case
        seam.sendResults = {c.sendResult};
        EXPECT_EQ(hand(read, 2), 1);
        EXPECT_EQ(allSent(), c.atOnce);
        EXPECT_EQ(seam.senderWakes, c.wakes);
        EXPECT_EQ(ringEmpty(), c.wakes == 0);
        EXPECT_EQ(seam.lockWaits, 1);      // tried once, without waiting
        EXPECT_EQ(seam.lockReleases, 1);
        app.outputOriginal = 1;
        EXPECT_EQ(hand("line 3\r\n", 1), 1);
        sendQueuedUpstream();
        EXPECT_EQ(seam.sends, c.sends);
        EXPECT_EQ(counted(app.counters.linesSent), c.sent);
        EXPECT_EQ(counted(app.counters.linesUnsent), c.unsent);
        EXPECT_EQ(counted(app.counters.bytesUpstreamData), allSent().size());
        EXPECT_EQ(app.link.restPendingOn, kNoSocket);
        EXPECT_TRUE(ringEmpty());
    }
}

// While something else holds the lock, a piece waits in the ring, or a
// playback shares the link, the read goes through the outbox as before,
// and what follows it keeps its place even once the way is free again.
TEST_F(ReaderSend, AnythingBeforeItKeepsTheOutboxAndTheOrder) {
    static int playback;
    const struct {
        const char* what;
        std::function<void()> before, after;
    } cases[] = {
        {"lock held", [] { seam.lockHeld = true; }, [] { seam.lockHeld = false; }},
        {"piece waiting", [] { queueUpstream(reinterpret_cast<const uint8_t*>("q\r\n"), 3, kSendUnlessOriginal); },
         [] {}},
        {"playback", [] { app.playbackFile = &playback; }, [] {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();   // fresh for each case
        c.before();
        int queuedBefore = seam.senderWakes;
        hand("a\r\n", 1);
        c.after();
        hand("b\r\n", 1);
        std::string atOnce = allSent();
        EXPECT_EQ(atOnce, "");
        EXPECT_EQ(seam.senderWakes - queuedBefore, 2);
        seam.holdSender = false;
        app.playbackFile = nullptr;
        sendQueuedUpstream();
        hand("c\r\n", 1);   // the ring is empty again: at once
        std::vector<std::string> tail(seam.sends.end() - 3, seam.sends.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"a\r\n", "b\r\n", "c\r\n"}));
    }
}

// A piece the sender has taken out of the ring but not yet sent is still
// ahead of whatever the reader hands over meanwhile.
TEST_F(ReaderSend, APieceOnItsWayKeepsItsPlace) {
    hand("a\r\n", 1);
    seam.sends.clear();
    seam.sendResults = {-1};
    hand("b\r\n", 1);   // would block: queued
    seam.onLockWait = [this] {   // the sender has copied "b" out and waits for the lock
        seam.onLockWait = nullptr;
        hand("c\r\n", 1);
    };
    sendQueuedUpstream();
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"b\r\n", "c\r\n"}));
}

// With the link down, or lines held back for raw bytes, the reader decides
// as the sender would and counts the lines unsent, waking nobody.
TEST_F(ReaderSend, DataTheLinkDoesNotTakeIsCountedUnsentAtOnce) {
    const struct {
        const char* what;
        std::function<void()> set;
        SendGate gate;
    } cases[] = {
        {"link down", [] { app.link.state = kLinkBroken; }, kSendAlways},
        {"blocked", [] { app.link.dataBlocked = 1; }, kSendUnlessOriginal},
        {"raw wanted", [] { app.outputOriginal = 1; }, kSendUnlessOriginal},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();   // fresh for each case
        c.set();
        EXPECT_EQ(hand("x\r\ny\r\n", 2, c.gate), 1);
        EXPECT_TRUE(seam.sends.empty());
        EXPECT_EQ(seam.senderWakes, 0);
        EXPECT_EQ(counted(app.counters.linesUnsent), 2u);
        EXPECT_TRUE(ringEmpty());
    }
}

// A rest goes only on the connection that took its first part; one that
// cannot get the lock in time ends that connection. A playback's bytes wait
// for the rest, so nothing comes between a line's two parts.
TEST_F(ReaderSend, ARestGoesFirstAndOnlyOnItsConnection) {
    const struct {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> sends;
        std::vector<SocketId> breaks;
    } cases[] = {
        {"same connection", [] {}, {"li", "ne\r\n"}, {}},
        {"new connection", [] { app.link.socket = 6; }, {"li"}, {}},
        {"lock never free", [] { seam.lockAvailable = false; }, {"li"}, {5}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();   // fresh for each case
        seam.sendResults = {2};
        hand("line\r\n", 1);
        EXPECT_EQ(app.link.restPendingOn, 5);
        c.before();
        sendQueuedUpstream();
        EXPECT_EQ(seam.sends, c.sends);
        EXPECT_EQ(seam.breakRequests, c.breaks);
        EXPECT_EQ(counted(app.counters.linesSent) + counted(app.counters.linesUnsent), 1u);
        EXPECT_EQ(app.link.restPendingOn, kNoSocket);
    }
}

TEST_F(ReaderSend, APlayedByteWaitsForTheRest) {
    seam.sendResults = {2};
    hand("line\r\n", 1);
    seam.onSleep = [] { sendQueuedUpstream(); };   // the sender runs while the playback waits
    const uint8_t played = 'P';
    EXPECT_EQ(sendUpstreamGuarded(&played, 1, kSendAlways), 1);
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"li", "ne\r\n", "P"}));
    EXPECT_EQ(seam.sleeps.size(), 1u);
}

// On a compressed connection the reader only appends to the batch, below
// the batch's restart and its period; a read that would restart the batch
// or send its frame goes to the sender, which does both.
class ReaderBatches : public Batches {
protected:
    int hand(const std::string& piece) {
        return handUpstream(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<int>(piece.size()),
                            kSendUnlessOriginal, 1);
    }
};

TEST_F(ReaderBatches, AppendedAtOnceOnlyBelowTheRestartAndThePeriod) {
    const struct {
        const char* what;
        int pending;       // bytes already in the batch
        int clock;         // ticks since the last frame (period 50)
        int length;        // the read's bytes
        bool atOnce;
    } cases[] = {
        {"below both", 100, 50, 1000, true},
        {"period passed", 100, 51, 1000, false},
        {"restart", 65000, 0, 535, false},
        {"just below the restart", 65000, 0, 534, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        seam.sends.clear();
        seam.senderWakes = 0;
        app.batch.batchLength = 0;
        std::string pending(c.pending, 'p'), read(c.length, 'r');
        send(pending);
        app.batch.batchClock = c.clock;
        seam.holdSender = true;
        EXPECT_EQ(hand(read), 1);
        EXPECT_TRUE(seam.sends.empty());
        EXPECT_EQ(seam.senderWakes, c.atOnce ? 0 : 1);
        EXPECT_EQ(app.batch.batchLength, c.atOnce ? c.pending + c.length : c.pending);
        sendQueuedUpstream();   // the sender's turn: a frame for the read, or nothing
        EXPECT_EQ(seam.sends.empty(), c.atOnce);
        if (!c.atOnce) {
            EXPECT_EQ(inflated(), pending + (c.clock > 50 ? read : ""));
            app.batch.batchLength = 0;
        }
    }
}

TEST(StoredZlib, InflatesToTheData) {
    for (int length : {0, 1, 1000, 65535, 70000}) {
        std::vector<uint8_t> data(length);
        for (int i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 31);
        std::vector<uint8_t> stream(length + 64);
        int size = storeZlibStream(data.data(), length, stream.data(), static_cast<int>(stream.size()));
        ASSERT_GT(size, 0);
        std::vector<uint8_t> back(length + 1);
        uLongf backLength = back.size();
        ASSERT_EQ(::uncompress(back.data(), &backLength, stream.data(), size), Z_OK) << length;
        back.resize(backLength);
        EXPECT_EQ(back, data);
    }
}

TEST_F(Batches, BlockedLinkSendsNothing) {
    app.link.dataBlocked = 1;
    const uint8_t byte = 'x';
    EXPECT_EQ(sendUpstreamGuarded(&byte, 1, kSendAlways), 0);
    EXPECT_TRUE(seam.sends.empty());
    EXPECT_EQ(seam.lockReleases, 1);
}

}  // namespace
