// The event log's queue and its one file form. Other threads leave their
// events in a ring of fixed slots under a short text lock (held for a copy,
// never while waiting), so a reader thread's event never waits for the main
// thread; the main thread's tick empties it in order.
#include "stats/event_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "app/app_state.h"
#include "app/text_1251.h"
#include "app/texts.h"
#include "app/tick.h"
#include "platform/os.h"
#include "platform/status_sink.h"

namespace {

struct EventQueue {
    char text[kEventSlots][kEventSize];      // waiting events; writers under lock, then the main thread
    std::atomic<uint32_t> posted;            // events queued so far; writers, under lock
    std::atomic<uint32_t> taken;             // events shown so far; main thread
    std::atomic<uint32_t> lost;              // events the full queue could not take; writers, under lock
    uint32_t lostShown;                      // of those, already said; main thread
    TextLock lock;                           // one writer at a time
};

EventQueue queue;

const char* const kReasonTexts[kBreakReasonCount] = {kReasonServerClosed, kReasonReset, kReasonKeepAlive,
                                                     kReasonSendFailed, kReasonSettings};

void sayLostEvents() {
    uint32_t lost = queue.lost.load();
    if (lost == queue.lostShown) return;
    char line[kEventSize];
    std::snprintf(line, sizeof line, kEventLinesLost, static_cast<unsigned>(lost - queue.lostShown));
    queue.lostShown = lost;
    showEvent(line);
}

}  // namespace

void logEvent(const char* format, ...) {
    char line[kEventSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    showEvent(line);
}

void postEvent(const char* format, ...) {
    lockText(queue.lock);
    uint32_t posted = queue.posted.load();
    if (posted - queue.taken.load() >= static_cast<uint32_t>(kEventSlots)) {
        queue.lost.store(queue.lost.load() + 1);
        unlockText(queue.lock);
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(queue.text[posted % kEventSlots], kEventSize, format, args);
    va_end(args);
    queue.posted.store(posted + 1);
    unlockText(queue.lock);
    requestTick();
}

void takePostedEvents() {
    uint32_t taken = queue.taken.load();
    while (taken != queue.posted.load()) {
        char line[kEventSize];
        std::snprintf(line, sizeof line, "%s", queue.text[taken % kEventSlots]);
        queue.taken.store(++taken);
        showEvent(line);
    }
    sayLostEvents();
}

int postedEventsWaiting() {
    return queue.taken.load() != queue.posted.load() || queue.lost.load() != queue.lostShown;
}

void logLinkBreak(int reason) {
    if (reason < 0 || reason >= kBreakReasonCount) reason = kBreakReset;
    logEvent(kEventLinkBroken, kReasonTexts[reason]);
}

int appendLogFile(const char* path, const char* text, long limit) {
    std::FILE* file = std::fopen(path, "ab");
    if (!file) return 0;
    if (std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= limit) {
        std::fclose(file);
        char old[1100];
        std::snprintf(old, sizeof old, "%s.1", path);
        replaceFile(path, old);
        file = std::fopen(path, "ab");
        if (!file) return 0;
    }
    char utf8[kEventSize * 3];
    cp1251ToUtf8(text, utf8, sizeof utf8);
    std::time_t now = static_cast<std::time_t>(calendarSeconds());
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    int written = std::fprintf(file, "%s %s\r\n", stamp, utf8) > 0;
    return std::fclose(file) == 0 && written;
}
