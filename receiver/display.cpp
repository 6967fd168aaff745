// Message display logic. The ring has one writer, the reader thread
// (store), and one reader, the main thread's tick (refresh). Each slot is a
// small seqlock: the writer makes the slot's sequence odd, copies, makes it
// even again and only then publishes the slot as newest; the tick copies a
// slot and keeps the copy only when the sequence was even and unchanged, so
// a slot overwritten while it is read (the writer lapping the ring) is read
// again instead of being shown torn.
#include "receiver/display.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/tick.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "receiver/line_forms.h"

namespace {

const int kWordsPerSlot = kDisplaySlotSize / 4;
const int kAnnotatedSize = 256;

// "прм = " and "комп = " in code page 1251.
#define RECEIVER_LABEL "\xef\xf0\xec = "
#define COMPUTER_LABEL "\xea\xee\xec\xef = "

void storeInSlot(int slot, const char* text) {
    DisplayRing& ring = app.display;
    char bytes[kDisplaySlotSize] = {};
    size_t length = std::strlen(text);
    if (length > kDisplaySlotSize - 1) length = kDisplaySlotSize - 1;   // a slot holds 1023 characters
    std::memcpy(bytes, text, length);
    int words = static_cast<int>(length / 4 + 1);

    uint32_t sequence = ring.slotSequence[slot].load(std::memory_order_relaxed);
    ring.slotSequence[slot].store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int w = 0; w < words; ++w) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * w, 4);
        ring.slotWords[slot][w].store(word, std::memory_order_relaxed);
    }
    ring.slotSequence[slot].store(sequence + 2, std::memory_order_release);
}

// Copies the slot into `out`; 0 when the writer was in it meanwhile.
int copySlot(int slot, char* out) {
    DisplayRing& ring = app.display;
    uint32_t before = ring.slotSequence[slot].load(std::memory_order_acquire);
    if (before & 1) return 0;
    for (int w = 0; w < kWordsPerSlot; ++w) {
        uint32_t word = ring.slotWords[slot][w].load(std::memory_order_relaxed);
        std::memcpy(out + 4 * w, &word, 4);
        if (std::memchr(out + 4 * w, 0, 4)) break;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    out[kDisplaySlotSize - 1] = '\0';
    return ring.slotSequence[slot].load(std::memory_order_relaxed) == before;
}

void showWaitingNotices() {
    NoticeQueue& notices = app.notices;
    uint32_t taken = notices.taken.load(std::memory_order_relaxed);
    uint32_t posted = notices.posted.load(std::memory_order_acquire);
    for (; taken != posted; ++taken) {
        showNoticeLine(notices.text[taken % kNoticeSlots]);
        notices.taken.store(taken + 1, std::memory_order_release);
    }
}

void showNewestRingEntry() {
    char text[kDisplaySlotSize];
    for (int attempt = 0; attempt < 64; ++attempt) {
        int newest = app.display.newestSlot.load(std::memory_order_acquire);
        if (newest == app.display.shownSlot) return;
        if (copySlot(newest, text)) {
            app.display.shownSlot = newest;
            showOnBottomLine(text);
            return;
        }
    }
}

int32_t clampToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

int parseLineTimestamp(const char* line, int64_t* timestamp) {
    if (line[0] == '\0') return 0;
    int64_t value = 0;
    for (int i = 1; i <= 12; ++i) {
        int digit = hexDigitValue(line[i]);   // stops at the NUL of a short line
        if (digit < 0) return 0;
        value = value * 16 + digit;
    }
    *timestamp = value;
    return 1;
}

int formatRelativeTime(const char* line, int64_t timestamp, int64_t receiverBase,
                       int64_t computerElapsed, uint32_t timerFrequency, char* out, int size) {
    if (timerFrequency == 0) {   // no clock rate: the receiver's time cannot be told
        std::snprintf(out, size, RECEIVER_LABEL "?  " COMPUTER_LABEL "%.0f     %s",
                      static_cast<double>(computerElapsed), line);
        return 1;
    }
    int64_t elapsed = (timestamp - receiverBase) / static_cast<int64_t>(timerFrequency);
    int32_t r = clampToInt32(elapsed);
    int32_t c = clampToInt32(computerElapsed);
    if (elapsed >= 3600)
        std::snprintf(out, size, RECEIVER_LABEL "%d:%02d:%02d  " COMPUTER_LABEL "%d:%02d:%02d     %s", r / 3600,
                      (r % 3600) / 60, (r % 3600) % 60, c / 3600, (c % 3600) / 60, (c % 3600) % 60, line);
    else if (elapsed >= 60)
        std::snprintf(out, size, RECEIVER_LABEL "%02d:%02d  " COMPUTER_LABEL "%02d:%02d     %s", r / 60, r % 60,
                      c / 60, c % 60, line);
    else
        std::snprintf(out, size, RECEIVER_LABEL "%.0f  " COMPUTER_LABEL "%.0f     %s", static_cast<double>(elapsed),
                      static_cast<double>(computerElapsed), line);
    return 1;
}

void offerDisplayLine(const char* line) {
    if (app.displayEnabled.load(std::memory_order_relaxed) == 0) return;
    int64_t timestamp;
    if (line[0] != '@' || app.showRelativeTime.load(std::memory_order_relaxed) == 0 ||
        !parseLineTimestamp(line, &timestamp)) {
        storeDisplayText(line);
        return;
    }
    int64_t now = calendarSeconds();
    if (app.relTimeBaseValid.load() == 0) {
        app.computerBase = now;
        app.receiverBase = timestamp;
        app.relTimeBaseValid = 1;
    }
    char annotated[kAnnotatedSize];
    uint32_t frequency = static_cast<uint32_t>(app.settings.timerFrequency.load(std::memory_order_relaxed));
    formatRelativeTime(line, timestamp, app.receiverBase, now - app.computerBase, frequency, annotated,
                       sizeof annotated);
    storeDisplayText(annotated);
}

void storeDisplayText(const char* text) {
    int newest = app.display.newestSlot.load(std::memory_order_relaxed);
    int slot = newest >= kDisplaySlots - 1 ? 0 : newest + 1;
    storeInSlot(slot, text);
    app.display.newestSlot.store(slot, std::memory_order_release);
    requestTick();
}

int postDisplayNotice(const char* text) {
    NoticeQueue& notices = app.notices;
    uint32_t posted = notices.posted.load(std::memory_order_relaxed);
    if (posted - notices.taken.load(std::memory_order_acquire) >= static_cast<uint32_t>(kNoticeSlots)) return 0;
    std::snprintf(notices.text[posted % kNoticeSlots], kNoticeSize, "%s", text);
    notices.posted.store(posted + 1, std::memory_order_release);
    requestTick();
    return 1;
}

void refreshDisplay() {
    showWaitingNotices();
    showNewestRingEntry();
}
