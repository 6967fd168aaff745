// The status page's HTML: the station's name and version, the window's three
// lines, the counters and a plot of the last hour, built into the caller's
// buffer from facts gathered first (page_facts.h), so the building itself
// reads nothing shared and is the same on every platform. Any thread.
#pragma once

#include <cstdint>

#include "app/app_state.h"   // kTextSize
#include "stats/stats.h"     // kStatsHistorySamples, StatsHistory

// Room for the longest page the facts can make (the unit tests build it).
const int kStatusPageSize = 192 * 1024;
// Room for the counters' JSON the page is built from.
const int kPageJsonSize = 16384;
const int kPageLineSize = kTextSize + 64;

// One 10-second sample of the plot, copied out of the history.
struct PlotPoint {
    uint32_t messages;   // records and text lines received in it
    uint32_t linkUpMs;   // its milliseconds with the upstream link up
    uint32_t lengthMs;   // its length
    uint32_t breaks;     // upstream breaks within it
};

// What the page shows. Texts are code page 1251, as the window shows them,
// but for the JSON and the version, which are ASCII.
struct PageFacts {
    char name[kTextSize];                   // the station's name
    char version[32];                       // the program's version
    char statusLine[kPageLineSize];         // the upstream link's line
    char sourceLine[kPageLineSize];         // the receiver's source's line (empty: none shown)
    char serverLine[kPageLineSize];         // the feed server's line (empty: none shown)
    char statsJson[kPageJsonSize];          // the counters, one flat JSON object (the stats file's form)
    PlotPoint plot[kStatsHistorySamples];   // the last hour's samples, oldest first
    int plotCount;                          // samples in `plot`
};

// The page into `out`, in UTF-8: its length, or 0 when it would not fit
// `size`. Counters whose names speak of the station's position are left
// out even when the JSON has them, and every text is escaped.
int formatStatusPage(const PageFacts& facts, char* out, int size);

// The history's samples of the last hour into `plot`, oldest first; their
// count. Each word is read as it is now: the sample being written may be
// read half old and half new, which the plot bears.
int copyPlotPoints(const StatsHistory& history, PlotPoint* plot);
