// Message display: the ring of lines waiting for the window, the refresh
// that moves the newest one onto the bottom line at each tick, and the
// relative-time annotation of '@' lines.
#pragma once

#include <cstdint>

enum DisplayMode {
    kDisplayStore = 0,    // park the text in the ring (reader thread)
    kDisplayShowNow = 1,  // put the text on the bottom line at once
    kDisplayRefresh = 3,  // show the newest ring entry if not shown yet (main thread tick)
};

// Offers one decoded line to the window; reader thread.
void offerDisplayLine(const char* line);

// Stores, shows or refreshes as `mode` says; see DisplayMode.
void displayText(const char* text, int mode);

// Formats the relative-time annotation of an '@' line into `out`; returns 0
// (and leaves `out` alone) when the line carries no readable timestamp.
// `receiverBase`, `computerBase` and `timerFrequency` are as in AppState.
int formatRelativeTime(const char* line, int64_t timestamp, int64_t receiverBase,
                       int64_t computerElapsed, uint32_t timerFrequency, char* out, int size);

// Reads the twelve timestamp digits after '@'; 0 when they are not all hex.
int parseLineTimestamp(const char* line, int64_t* timestamp);
