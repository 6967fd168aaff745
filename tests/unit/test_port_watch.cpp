// The serial port's loss rule without the OS: which passes of the reader
// count as failing, how long a run of them must last before the device is
// lost, and what a loss and a return do to the decoder, the further line,
// the tray icon and the start commands.
#include "fixture.h"
#include "serial/port_watch.h"
#include "tcpsource/tcp_source.h"

namespace {

class PortWatchTest : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        app.source.kind = kSourceSerial;
        app.source.state = kSourceConnected;
        std::snprintf(app.settings.comPortName, sizeof app.settings.comPortName, "%s", "COM7");
        startPortWatch();
    }
};

TEST(PortPass, WhatEachReadResultCountsAs) {
    struct { bool statusOk, readOk; uint32_t delivered, readMs; int pass; } cases[] = {
        {true, true, 5, 0, kPassDelivered},
        {true, true, 1, 139, kPassDelivered},
        {false, true, 3, 0, kPassDelivered},   // bytes arrived: the device works
        {true, true, 0, 500, kPassQuiet},      // the read waited out its time-out: a silent receiver
        {true, true, 0, 140, kPassQuiet},
        {true, true, 0, kReadWaitedMs, kPassQuiet},
        {true, true, 0, kReadWaitedMs - 1, kPassFailed},   // back empty at once
        {true, true, 0, 0, kPassFailed},
        {true, false, 0, 140, kPassFailed},    // the read failed
        {false, true, 0, 156, kPassFailed},    // the status query failed (Wine's pty with its other end gone)
        {false, false, 0, 0, kPassFailed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyPortPass(c.statusOk, c.readOk, c.delivered, c.readMs), c.pass)
            << c.statusOk << c.readOk << " " << c.delivered << " bytes in " << c.readMs << " ms";
}

// Each row is a run of passes, each `step` ms after the last; `lostAt` is the
// pass (from 0) that finds the device lost, -1 none.
TEST_F(PortWatchTest, OnlyARunOfFailuresLastingASecondIsALoss) {
    const int F = kPassFailed, Q = kPassQuiet, D = kPassDelivered;
    struct { const char* what; std::vector<int> passes; uint32_t step; int lostAt; } cases[] = {
        {"reads failing at once", std::vector<int>(120, F), 10, 100},
        {"status failing, reads waiting", std::vector<int>(10, F), 156, 7},
        {"a silent receiver", std::vector<int>(300, Q), 150, -1},
        {"failures broken by a quiet read", {F, F, F, F, F, Q, F, F, F, F, F}, 150, -1},
        {"failures broken by bytes", {F, F, F, F, F, F, D, F, F, F, F, F, F}, 150, -1},
        {"one slow failure after another", {F, F}, 1000, 1},
        {"bytes then a loss", {D, D, F, F, F, F, F, F, F, F}, 150, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startPortWatch();
        int lostAt = -1;
        for (size_t i = 0; i < c.passes.size() && lostAt < 0; ++i) {
            seam.nowMs += c.step;
            if (notePortPass(c.passes[i])) lostAt = static_cast<int>(i);
        }
        EXPECT_EQ(lostAt, c.lostAt);
    }
}

TEST_F(PortWatchTest, TheClockWrappingDoesNotHideALoss) {
    seam.nowMs = 0xFFFFFF00u;
    EXPECT_EQ(notePortPass(kPassFailed), 0);
    seam.nowMs += 600;   // past the wrap
    EXPECT_EQ(notePortPass(kPassFailed), 0);
    seam.nowMs += 400;
    EXPECT_EQ(notePortPass(kPassFailed), 1);
}

// "Источник: COM7  Порт потерян" in code page 1251.
const std::string kLostLine = "\xc8\xf1\xf2\xee\xf7\xed\xe8\xea: COM7  \xcf\xee\xf0\xf2 \xef\xee\xf2\xe5\xf0\xff\xed";

TEST_F(PortWatchTest, ALossShowsItselfAndNoLineJoinsBytesAcrossIt) {
    linkUp();
    EXPECT_EQ(sourceLine(), "");
    feedOneRead("*8D4840");   // the device goes in the middle of a line
    onSerialPortLost();
    EXPECT_EQ(sourceLine(), kLostLine);
    EXPECT_EQ(sourceTrayState(), kTraySourceDown);
    EXPECT_EQ(seam.sourceRefreshes, 1);   // posted to the main thread, never waited for
    uint32_t connections = app.source.connections;
    onSerialPortReturned();
    EXPECT_EQ(sourceLine(), "");
    EXPECT_EQ(sourceTrayState(), kTraySourceOpen);
    EXPECT_EQ(app.source.connections, connections + 1);   // the main thread greets a text-mode receiver once
    EXPECT_EQ(seam.sourceRefreshes, 2);
    feedOneRead("D6202CC3;\n*AB;\n");
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*AB;\r\n"});
}

TEST_F(PortWatchTest, AReturnStartsTheWatchAfresh) {
    for (int i = 0; i < 5; ++i) {
        seam.nowMs += 150;
        notePortPass(kPassFailed);
    }
    onSerialPortReturned();
    seam.nowMs += 150;
    EXPECT_EQ(notePortPass(kPassFailed), 0);   // a new run, not the old one's sixth pass
}

}  // namespace
