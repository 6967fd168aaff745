// The 100 ms tick's sleep, the part that needs no OS. Only uiTick's readers
// could tell the tick slept, and they run only while a recording or a
// playback keeps it awake (both set uiTick to 0 when they start).
#include "app/tick.h"

#include "app/app_state.h"
#include "platform/main_loop.h"

int tickIsNeeded() {
    if (app.settings.compressEnabled.load() || app.recordFile.load() || app.playbackFile.load()) return 1;
    if (app.receiverStartTicks > 0) return 1;
    if (app.display.newestSlot.load(std::memory_order_acquire) != app.display.shownSlot) return 1;
    return app.notices.posted.load(std::memory_order_acquire) != app.notices.taken.load(std::memory_order_relaxed);
}

void requestTick() {
    if (app.tickAsleep.load(std::memory_order_relaxed) && app.tickAsleep.exchange(0)) wakeTick();
}
