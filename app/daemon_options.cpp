// The daemon's command line. Each option that takes a value takes the next
// argument whole (a path may start with '-'); an option given twice keeps
// the last; a recording and a playback exclude each other, as their menu
// commands do.
#include "app/daemon_options.h"

#include <cstdio>
#include <cstring>

const char kDaemonUsage[] =
    "usage: skyrelayd [--config DIR] [--lines] [--record FILE] [--play FILE] [--stats FILE]\n"
    "       skyrelayd --version | --help\n"
    "  --config DIR   the folder of the settings files (default: the current directory)\n"
    "  --lines        also print every line the window would show\n"
    "  --record FILE  record the receiver's raw stream into FILE from start to stop\n"
    "  --play FILE    play the record FILE back once, to the receiver and upstream\n"
    "  --stats FILE   write the stats every 10 seconds into FILE (default: stats.json),\n"
    "                 and the same in Prometheus' text format into skyrelay.prom beside it\n";

namespace {

// Copies the value of option `name` (the argument after it) into `out`; 0
// with the reason when it is missing, empty or too long.
int takeValue(int argc, const char* const* argv, int* i, char* out, char* error, int errorSize) {
    const char* name = argv[*i];
    if (*i + 1 >= argc || argv[*i + 1][0] == '\0') {
        std::snprintf(error, errorSize, "%s needs a value", name);
        return 0;
    }
    const char* value = argv[++*i];
    if (std::strlen(value) >= static_cast<size_t>(kOptionPathSize)) {
        std::snprintf(error, errorSize, "%s: the path is too long", name);
        return 0;
    }
    std::snprintf(out, kOptionPathSize, "%s", value);
    return 1;
}

}  // namespace

int parseDaemonOptions(int argc, const char* const* argv, DaemonOptions* options, char* error, int errorSize) {
    std::memset(options, 0, sizeof *options);
    std::snprintf(options->configDir, kOptionPathSize, "%s", ".");
    error[0] = '\0';
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        int ok = 1;
        if (std::strcmp(arg, "--config") == 0)
            ok = takeValue(argc, argv, &i, options->configDir, error, errorSize);
        else if (std::strcmp(arg, "--record") == 0)
            ok = takeValue(argc, argv, &i, options->recordPath, error, errorSize);
        else if (std::strcmp(arg, "--play") == 0)
            ok = takeValue(argc, argv, &i, options->playPath, error, errorSize);
        else if (std::strcmp(arg, "--stats") == 0)
            ok = takeValue(argc, argv, &i, options->statsPath, error, errorSize);
        else if (std::strcmp(arg, "--lines") == 0)
            options->lines = 1;
        else if (std::strcmp(arg, "--version") == 0)
            options->showVersion = 1;
        else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
            options->showHelp = 1;
        else {
            std::snprintf(error, errorSize, "unknown argument '%s'", arg);
            ok = 0;
        }
        if (!ok) return 0;
    }
    if (options->recordPath[0] && options->playPath[0]) {
        std::snprintf(error, errorSize, "--record and --play cannot run at once");
        return 0;
    }
    return 1;
}
