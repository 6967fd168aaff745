// The stats files other tools read, rewritten every 10 seconds by the main
// thread's stats timer: "stats.json" (one flat JSON object) and, beside it,
// "skyrelay.prom" (Prometheus' text format, for node_exporter's textfile
// collector). Each is written whole under a temporary name, then renamed
// over the old one, so a reader never sees half a file.
#pragma once

const int kStatsPathSize = 1024;
const int kStatsLineSamples = 90;   // the daemon's statistics line: every 15 minutes

// Where the JSON file goes ("stats.json" in the working folder unless the
// front end says otherwise); the Prometheus file goes beside it. Main
// thread, at entry.
void setStatsPath(const char* path);

// The stats timer's tick: the sample, both files, and every 15 minutes the
// statistics line. Main thread.
void runStatsTimer();

// Rewrites both files now (the timer, and once more at shutdown); a folder
// that cannot take them is said once a run. Main thread.
void writeStatsFiles();
