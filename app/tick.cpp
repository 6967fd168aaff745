// The 100 ms tick's work and sleep; the front end only starts and stops its
// timer. Only uiTick's readers could tell the tick slept, and they run only
// while a recording or a playback keeps it awake (both set uiTick to 0 when
// they start).
#include "app/tick.h"

#include "app/app_state.h"
#include "stats/event_log.h"
#include "platform/main_loop.h"
#include "receiver/display.h"
#include "source/receiver_commands.h"
#include "upstream/send.h"

namespace {

const int kIdleTicksBeforePause = 10;   // a second: lines that pause between reads keep it going

// The tick stops when it has nothing to do; a thread that gives it work
// clears tickAsleep and wakes it, and the main loop restarts it after any
// request that gave it work. Looking again after stopping closes the gap
// where work came meanwhile.
void pauseTick() {
    app.idleTicks = 0;
    app.tickAsleep = 1;
    stopTick();
    if (tickIsNeeded()) resumeTick();
}

}  // namespace

int tickIsNeeded() {
    if (app.settings.compressEnabled.load() || app.recordFile.load() || app.playbackFile.load()) return 1;
    if (app.receiverStartTicks > 0 || postedEventsWaiting()) return 1;
    if (app.display.newestSlot.load(std::memory_order_acquire) != app.display.shownSlot) return 1;
    return app.notices.posted.load(std::memory_order_acquire) != app.notices.taken.load(std::memory_order_relaxed);
}

void requestTick() {
    if (app.tickAsleep.load(std::memory_order_relaxed) && app.tickAsleep.exchange(0)) wakeTick();
}

void runTick() {
    bool hadWork = tickIsNeeded() != 0;   // looked at first: the refresh below takes the waiting line
    advanceBatchClock();
    advanceReceiverStart();
    refreshDisplay();
    takePostedEvents();
    ++app.uiTick;
    app.idleTicks = hadWork ? 0 : app.idleTicks + 1;
    if (app.idleTicks >= kIdleTicksBeforePause) pauseTick();
}

void resumeTick() {
    app.tickAsleep = 0;
    if (app.tickRunning) return;
    startTickTimer();
    app.tickRunning = 1;
}

void resumeTickIfNeeded() {
    if (!app.tickRunning && tickIsNeeded()) resumeTick();
}

void stopTick() {
    stopTickTimer();
    app.tickRunning = 0;
}
