// upmon: a stand-in for the upstream server, for testing skyrelay by hand or
// from tests. It listens on loopback, reads what the program sends, checks
// and logs it, and sends the server's commands when told on stdin.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/upmon/events.h"
#include "tools/upmon/monitor.h"

namespace {

// Goes to stderr after a usage problem and to stdout for --help.
const char kUsage[] =
    "usage: upmon --port N [--bind 127.0.0.1] [--log FILE] [--quiet] [--control-stdin]\n"
    "  --port N          port to listen on; 0 picks a free one\n"
    "  --bind ADDRESS    a loopback address only: 127.x.x.x or ::1\n"
    "  --log FILE        JSON lines event log, flushed after every event\n"
    "  --quiet           no per-connection chatter or rates; summaries only\n"
    "  --control-stdin   commands on stdin: original|text|close|reset [K], stall SECONDS [K],\n"
    "                    junk N [K], send HEX [K], quit\n";

// havePort tells an explicit --port 0 apart from no --port at all, since 0 is a valid request.
struct Options {
    MonitorOptions monitor;
    const char* log;
    bool havePort;
};

// Exit code 2 marks a usage problem; main uses 1 for failures at run time.
int failUsage(const char* problem) {
    std::fprintf(stderr, "upmon: %s\n%s", problem, kUsage);
    return 2;
}

// The whole text must be one number in 0..65535. "8080" passes; "" and "80x" fail the end check;
// "-1" and "70000" fail the range check.
bool parsePort(const char* text, int* port) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
    *port = static_cast<int>(value);
    return true;
}

// The monitor is a test tool: it never listens beyond this machine.
bool isLoopback(const char* address) {
    if (std::strcmp(address, "::1") == 0) return true;
    int parts[4];
    char tail;
    if (std::sscanf(address, "%3d.%3d.%3d.%3d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
    for (int part : parts)
        if (part < 0 || part > 255) return false;
    // %d also takes signs and leading spaces, so every character must be a digit or a dot;
    // "127.+0.0.1" fails here.
    for (const char* p = address; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    return parts[0] == 127;
}

// Returns 0 when the options are good, else the exit code to leave with.
int parseOptions(int argc, char** argv, Options* options) {
    options->monitor = {"127.0.0.1", 0, false, false};
    options->log = nullptr;
    options->havePort = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An option that needs a value but comes last falls through to "unknown or incomplete
        // option".
        bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--port") == 0 && hasValue) {
            if (!parsePort(argv[++i], &options->monitor.port)) return failUsage("bad port");
            options->havePort = true;
        } else if (std::strcmp(arg, "--bind") == 0 && hasValue) {
            options->monitor.address = argv[++i];
            if (!isLoopback(options->monitor.address)) return failUsage("only a loopback address may be bound: 127.x.x.x or ::1");
        } else if (std::strcmp(arg, "--log") == 0 && hasValue) {
            options->log = argv[++i];
        } else if (std::strcmp(arg, "--quiet") == 0) {
            options->monitor.quiet = true;
        } else if (std::strcmp(arg, "--control-stdin") == 0) {
            options->monitor.control = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            // -1 tells main to exit with 0 without starting the monitor.
            return -1;
        } else {
            return failUsage("unknown or incomplete option");
        }
    }
    if (!options->havePort) return failUsage("--port is required");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int problem = parseOptions(argc, argv, &options);
    // A negative result means help was printed; a positive one is the exit code to return.
    if (problem < 0) return 0;
    if (problem > 0) return problem;
    // The log is opened before the monitor starts, so the "listening" event is recorded.
    if (options.log && !openEventLog(options.log)) {
        std::fprintf(stderr, "upmon: cannot write %s\n", options.log);
        return 1;
    }
    if (!startMonitor(options.monitor)) return 1;
    return runMonitor();
}
