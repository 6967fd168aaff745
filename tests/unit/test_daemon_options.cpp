// The daemon's command line: what each form means, and the mistakes it
// refuses with a reason.
#include <string>
#include <vector>

#include "app/daemon_options.h"
#include "fixture.h"

namespace {

// Holds the flag the parser returned, the options it filled in and the error text it wrote into
// the caller's buffer.
struct Parsed {
    int ok;
    DaemonOptions options;
    std::string error;
};

// The cases list only the arguments, so the helper puts a program name in front as argv[0]. The
// parser writes any error into a 256-byte local buffer and is given that buffer's size.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "skyrelayd");
    Parsed p;
    char error[256];
    p.ok = parseDaemonOptions(static_cast<int>(args.size()), args.data(), &p.options, error, sizeof error);
    p.error = error;
    return p;
}

TEST(DaemonOptions, Forms) {
    Parsed p = parse({});
    ASSERT_EQ(p.ok, 1);
    EXPECT_STREQ(p.options.configDir, ".");
    EXPECT_EQ(p.options.lines, 0);
    EXPECT_STREQ(p.options.recordPath, "");

    // "--lines" takes no value, so the next word, "--record", is read as the next option. The word
    // after "--record" is its value even though it starts with a dash and holds a blank.
    p = parse({"--config", "/etc/skyrelay", "--lines", "--record", "-odd name.txt"});
    ASSERT_EQ(p.ok, 1);
    EXPECT_STREQ(p.options.configDir, "/etc/skyrelay");
    EXPECT_EQ(p.options.lines, 1);
    EXPECT_STREQ(p.options.recordPath, "-odd name.txt");   // a value is taken whole

    // "--version" and "--help" only set their flags and don't stop the parse, so the options
    // before them are still filled in.
    p = parse({"--play", "a.txt", "--stats", "/run/skyrelay/stats.json", "--version", "--help"});
    ASSERT_EQ(p.ok, 1);
    EXPECT_STREQ(p.options.playPath, "a.txt");
    EXPECT_STREQ(p.options.statsPath, "/run/skyrelay/stats.json");
    EXPECT_EQ(p.options.showVersion, 1);
    EXPECT_EQ(p.options.showHelp, 1);
}

TEST(DaemonOptions, MistakesAreRefusedWithTheirReason) {
    // A path of exactly kOptionPathSize characters is refused, so the limit has to leave room for
    // the terminator.
    std::string longPath(kOptionPathSize, 'x');
    // An empty value counts as a missing one. A bare word that is not an option is reported as
    // unknown, and recording and playing are refused together.
    const struct { std::vector<const char*> args; const char* error; } cases[] = {
        {{"--config"}, "--config needs a value"},
        {{"--config", ""}, "--config needs a value"},
        {{"--record", longPath.c_str()}, "--record: the path is too long"},
        {{"--verbose"}, "unknown argument '--verbose'"},
        {{"/etc/skyrelay"}, "unknown argument '/etc/skyrelay'"},
        {{"--record", "a", "--play", "b"}, "--record and --play cannot run at once"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        // Streaming the expected text names the failing case in the report.
        EXPECT_EQ(p.ok, 0) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

}  // namespace
