// The daemon's command line: skyrelayd [--config DIR] [--lines]
// [--record FILE] [--play FILE] [--stats FILE], --version, --help. What it means is the
// core's to read; the Linux front end acts on it.
#pragma once

const int kOptionPathSize = 1024;

struct DaemonOptions {
    char configDir[kOptionPathSize];    // the settings folder ("." when not given)
    int lines;                          // print every line the window would show
    char recordPath[kOptionPathSize];   // record the raw stream here from start to stop; empty: none
    char playPath[kOptionPathSize];     // play this record back once at start-up; empty: none
    char statsPath[kOptionPathSize];    // the stats file ("stats.json" in the working folder when not given)
    int showVersion;                    // --version: print it and end
    int showHelp;                       // --help: print the usage and end
};

// Reads the arguments (argv[1] on) into `options`; 1 when they make sense,
// else 0 with the reason in `error` (for standard error, with the usage).
int parseDaemonOptions(int argc, const char* const* argv, DaemonOptions* options, char* error, int errorSize);

// The usage text.
extern const char kDaemonUsage[];
