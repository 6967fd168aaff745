// The 100 ms tick's sleep without the OS: what keeps it awake, and a line
// or notice waking it exactly once.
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

}  // namespace
