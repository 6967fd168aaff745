// What the Windows program's statistics window shows, worked out apart from
// the window so that it is tested natively: its lines (a label and the
// value of a figure of the stats file, as collectStatsFigures has it) and
// the plot of the last hour's messages a second, with the upstream link's
// strip, scaled into the plot's box. Both read only atomics and locked
// texts: the window's refresh (main thread) and the status page's thread
// use them alike.
#pragma once

#include <cstdint>

#include "stats/stats.h"

// How a line shows its figure.
enum StatsViewForm : int32_t {
    kViewHeading = 0,    // a group's heading: no figure
    kViewNumber = 1,     // a whole number, as the stats file writes it
    kViewDuration = 2,   // seconds as hours:minutes:seconds ("25:01:01")
    kViewRate = 3,       // thousandths as the stats file writes them ("12.345")
};

const int kStatsViewLines = 39;
const int kStatsViewValueSize = 32;

struct StatsViewLine {
    const char* label;                  // code page 1251, from app/texts.h
    const char* key;                    // the stats file's key of its figure; null for a heading
    int32_t form;                       // a StatsViewForm
    int32_t indented;                   // 1: a part of the figure above (a kind, a reason)
    char value[kStatsViewValueSize];    // the figure as shown; empty for a heading
};

// The window's lines, kStatsViewLines of them in `lines`, as of the last
// look (the window calls lookAtStats first); the counters are read live.
void listStatsView(StatsViewLine* lines);

// How the upstream link fared in a sample: the strip's colour.
enum LinkStripState : int32_t {
    kStripDown = 0,     // down all through the sample
    kStripPartly = 1,   // up for part of it
    kStripUp = 2,       // up all through it
};

// One sample in the plot's box (columns and rows from its top left).
struct StatsPlotCell {
    int32_t left;       // the sample's first column
    int32_t right;      // the column after its last; at least left + 1
    int32_t y;          // the row of its rate: 0 at the scale's top, height - 1 for none
    int32_t strip;      // a LinkStripState
    int32_t breaks;     // upstream breaks within it: the strip marks them
};

struct StatsPlot {
    int32_t cells;                              // samples plotted, oldest first
    StatsPlotCell cell[kStatsHistorySamples];
    uint32_t scaleTop;                          // messages a second at the box's top: 1, 2 or 5 times a
                                                //   power of ten, the least at or above the highest rate
};

// The last hour of app.stats in a `width` x `height` box: the time axis is
// the hour, each sample a 360th of the width, the newest at the right edge
// (an hour not yet full leaves the left empty). A sample's rate is its
// messages * 1000 / lengthMs a second.
void plotStatsHistory(int width, int height, StatsPlot* plot);
