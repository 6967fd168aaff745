// Message display: the ring of lines waiting for the window, the senders'
// notices, the refresh that moves them onto the bottom line at each tick,
// and the relative-time annotation of '@' lines.
#pragma once

#include <cstdint>

// Reader thread: offers one decoded line to the window, annotated with the
// elapsed times when relative time is on; nothing while the display is off.
void offerDisplayLine(const char* line);

// Reader thread: parks `text` in the ring; the next tick shows it if it is
// still the newest entry then.
void storeDisplayText(const char* text);

// A sender holding the upstream send lock: leaves a short text (cut to
// kNoticeSize - 1) for the next tick to show. 0 when kNoticeSlots notices
// already wait: the window is behind, and a notice is only a notice.
int postDisplayNotice(const char* text);

// Main thread, at each tick: shows the waiting notices in order, then the
// newest ring entry if it has not been shown yet.
void refreshDisplay();

// Formats the relative-time annotation of an '@' line into `out`; returns 0
// (and leaves `out` alone) when the line carries no readable timestamp.
// `receiverBase`, `computerBase` and `timerFrequency` are as in AppState.
int formatRelativeTime(const char* line, int64_t timestamp, int64_t receiverBase,
                       int64_t computerElapsed, uint32_t timerFrequency, char* out, int size);

// Reads the twelve timestamp digits after '@'; 0 when they are not all hex.
int parseLineTimestamp(const char* line, int64_t* timestamp);
