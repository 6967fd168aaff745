// The statistics window (menu item 203): the station's counters, a line
// each, refreshed once a second, over the plot of the last hour's messages
// a second and the upstream link's strip. Main thread only.
#pragma once

// The lines' controls: line i's label is a STATIC with id kStatsLabelIdFirst
// + i, its value (none for a heading) one with id kStatsValueIdFirst + i;
// the UI driver pairs them by these ids.
const int kStatsLabelIdFirst = 1000;
const int kStatsValueIdFirst = 1100;

// Opens the statistics window, or brings it forward when it is open.
void openStatsWindow();
