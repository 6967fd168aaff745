// The 100 ms tick without the OS: what keeps it awake, a line or notice
// waking it exactly once, and its timer stopped after a second with nothing
// to do and started again by work.
#include "app/tick.h"
#include "fixture.h"
#include "receiver/display.h"

namespace {

class Tick : public FreshState {};

TEST_F(Tick, WhatKeepsItAwake) {
    struct { const char* what; void (*set)(); } cases[] = {
        {"compression's batch clock", [] { app.settings.compressEnabled = 1; }},
        {"a recording", [] { app.recordFile = &app; }},
        {"a playback", [] { app.playbackFile = &app; }},
        {"a receiver's start command to come", [] { app.receiverStartTicks = 3; }},
        {"a line to show", [] { storeDisplayText("@0001"); }},
        {"a notice to show", [] { postDisplayNotice("Compress"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setDefaultState();
        resetSeam();
        EXPECT_EQ(tickIsNeeded(), 0);
        c.set();
        EXPECT_EQ(tickIsNeeded(), 1);
        app.recordFile = nullptr;
        app.playbackFile = nullptr;
    }
    setDefaultState();
    storeDisplayText("@0001");
    postDisplayNotice("Compress");
    refreshDisplay();   // the tick shows them: nothing left
    EXPECT_EQ(tickIsNeeded(), 0);
}

TEST_F(Tick, ASleepingTickIsWokenOnceByManyLines) {
    storeDisplayText("@0001");
    EXPECT_EQ(seam.tickWakes, 0);   // awake: nothing to post
    app.tickAsleep = 1;
    storeDisplayText("@0002");
    postDisplayNotice("Compress");
    storeDisplayText("@0003");
    EXPECT_EQ(seam.tickWakes, 1);
    EXPECT_EQ(app.tickAsleep, 0);
}

TEST_F(Tick, SleepsAfterASecondIdleAndRunsAgainWhenGivenWork) {
    resumeTick();
    resumeTick();   // already running: one timer
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"startTickTimer"}));
    for (int i = 0; i < 9; ++i) runTick();
    EXPECT_EQ(app.tickAsleep, 0);
    storeDisplayText("@0001");   // work at the ninth idle tick starts the count again
    runTick();
    EXPECT_EQ(seam.bottomLines, (std::vector<std::string>{"@0001"}));
    for (int i = 0; i < 9; ++i) runTick();
    EXPECT_EQ(app.tickAsleep, 0);
    runTick();   // the tenth idle tick in a row
    EXPECT_EQ(app.tickAsleep, 1);
    EXPECT_EQ(app.tickRunning, 0);
    EXPECT_EQ(seam.calls.back(), "stopTickTimer");
    EXPECT_EQ(app.uiTick, 20u);

    resumeTickIfNeeded();   // nothing to do: it stays asleep
    EXPECT_EQ(app.tickRunning, 0);
    app.settings.compressEnabled = 1;   // a menu command gave it work
    resumeTickIfNeeded();
    EXPECT_EQ(app.tickRunning, 1);
    EXPECT_EQ(app.tickAsleep, 0);
    EXPECT_EQ(seam.calls.back(), "startTickTimer");
}

TEST_F(Tick, WorkArrivingAsItStopsKeepsItRunning) {
    resumeTick();
    app.receiverStartTicks = 0;
    for (int i = 0; i < 9; ++i) runTick();
    app.settings.compressEnabled = 1;   // seen by the look after the stop
    app.idleTicks = 9;
    runTick();   // had work: no pause
    EXPECT_EQ(app.tickRunning, 1);
    app.settings.compressEnabled = 0;
    for (int i = 0; i < 10; ++i) runTick();
    EXPECT_EQ(app.tickRunning, 0);
}

}  // namespace
