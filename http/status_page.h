// The status page's HTML: the station's name and version, the window's three
// lines, the counters and a plot of the last hour, built into the caller's
// buffer from facts gathered first (page_facts.h), so the building itself
// reads nothing shared and is the same on every platform. Any thread.
#pragma once

#include <cstdint>

#include "app/app_state.h"       // kTextSize
#include "stats/stats_view.h"   // StatsPlot

// Room for the longest page the facts can make (the unit tests build it).
const int kStatusPageSize = 192 * 1024;
// Room for the counters' JSON the page is built from.
const int kPageJsonSize = 16384;
const int kPageLineSize = kTextSize + 64;

// The plot's box in the SVG's units (columns across the hour, rows up).
const int kPlotWidth = 504;   // 1.4 columns a sample
const int kPlotHeight = 156;

// What the page shows. Texts are code page 1251, as the window shows them,
// but for the JSON and the version, which are ASCII.
struct PageFacts {
    char name[kTextSize];                   // the station's name
    char version[32];                       // the program's version
    char statusLine[kPageLineSize];         // the upstream link's line
    char sourceLine[kPageLineSize];         // the receiver's source's line (empty: none shown)
    char serverLine[kPageLineSize];         // the feed server's line (empty: none shown)
    char statsJson[kPageJsonSize];          // the counters, one flat JSON object (the stats file's form)
    StatsPlot plot;                         // the last hour laid out in a kPlotWidth x kPlotHeight box
};

// The page into `out`, in UTF-8: its length, or 0 when it would not fit
// `size`. Counters whose names speak of the station's position are left
// out even when the JSON has them, and every text is escaped.
int formatStatusPage(const PageFacts& facts, char* out, int size);
