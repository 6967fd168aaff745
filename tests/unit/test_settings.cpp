// Settings files: what each file's content gives at load, the writers, and
// the flags file. Each test runs in an empty directory of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/settings.h"
#include "fixture.h"

namespace {

// Adds nothing to InTempDirectory, so settingsChecked is left unset here and loads report nothing,
// unlike CheckedSettings below.
class SettingsFiles : public InTempDirectory {};

// Every loaded setting, in the order of the files.
struct LoadedSettings {
    const char* comPortName;
    const char* comBaudText;
    // binaryMode, compressEnabled, noDataDisconnect and noDataLimit are the four lines of
    // BinarComOn.ini in order, as the "1\n1\n5\n90" case and saveFlags show.
    int binaryMode, compressEnabled, noDataDisconnect, noDataLimit, upstreamPort;
    const char* upstreamHost;
    int tcpSourcePort;
    const char* tcpSourceHost;
    int serverPort;
    const char* serverHost;
    // Kept in seconds: a point.ini line of 47.5 is loaded as 47.5 × 3600 = 171000.
    double latitudeSec, longitudeSec;
    const char* receiverName;
    // levelThreshold comes from porog.ini, compressPeriod from time.ini and timerFrequency from
    // frequency.ini.
    int levelThreshold, compressPeriod, timerFrequency;
};

// httpPort and httpHost are not compared here; tests that need them check them on their own.
void expectLoaded(const LoadedSettings& e) {
    const Settings& s = app.settings;
    EXPECT_STREQ(s.comPortName, e.comPortName);
    EXPECT_STREQ(s.comBaudText, e.comBaudText);
    EXPECT_EQ(s.binaryMode, e.binaryMode);
    EXPECT_EQ(s.compressEnabled, e.compressEnabled);
    EXPECT_EQ(s.noDataDisconnect, e.noDataDisconnect);
    EXPECT_EQ(s.noDataLimit, e.noDataLimit);
    EXPECT_EQ(s.upstreamPort, e.upstreamPort);
    EXPECT_STREQ(s.upstreamHost, e.upstreamHost);
    EXPECT_EQ(s.tcpSourcePort, e.tcpSourcePort);
    EXPECT_STREQ(s.tcpSourceHost, e.tcpSourceHost);
    EXPECT_EQ(s.serverPort, e.serverPort);
    EXPECT_STREQ(s.serverHost, e.serverHost);
    EXPECT_DOUBLE_EQ(s.latitudeSec, e.latitudeSec);
    EXPECT_DOUBLE_EQ(s.longitudeSec, e.longitudeSec);
    EXPECT_STREQ(s.receiverName, e.receiverName);
    EXPECT_EQ(s.levelThreshold, e.levelThreshold);
    EXPECT_EQ(s.compressPeriod, e.compressPeriod);
    EXPECT_EQ(s.timerFrequency, e.timerFrequency);
}

TEST_F(SettingsFiles, NoFilesGiveTheBuiltInDefaults) {
    loadSettings();
    expectLoaded({"COM1", "9600", 0, 0, 0, 60, 8888, "127.0.0.1", 0, "127.0.0.1", 0, "127.0.0.1", kBuiltInLatitudeSec,
                  kBuiltInLongitudeSec, "Station-Alpha", 50, 50, 12000000});
    EXPECT_EQ(app.settings.httpPort, 0);   // no status page
    EXPECT_STREQ(app.settings.httpHost, "127.0.0.1");
    EXPECT_STREQ(app.configDir, "");
    EXPECT_STREQ(app.startDirectory, "/stub/start");
    EXPECT_EQ(access("testNaWriteFile.txt", F_OK), -1);   // the probe leaves nothing
}

TEST_F(SettingsFiles, FileContentsGiveTheirValues) {
    write("init.ini", "COM7\r\n115200\r\n");
    write("BinarComOn.ini", "1\n1\n5\n90");   // last line without a line end
    write("initmkp2.ini", "70000\nexample.host\n");
    write("tcpsource.ini", "30005\r\ndecoder.local\r\n");
    write("server.ini", "30003\n0.0.0.0\n");
    write("point.ini", "47.5\n-39.25\n");
    write("name.ini", "North-Field\n");
    write("porog.ini", "300\n");
    write("time.ini", "  42xyz\n");
    write("frequency.ini", "abc\n");
    loadSettings();
    // 70000 − 65536 = 4464; -39.25 × 3600 gives the -141300 below, "  42xyz" reads as 42 and "abc"
    // as 0, as atoi would.
    expectLoaded({"COM7", "115200", 1, 1, 5, 90,
                  4464,   // low 16 bits of 70000
                  "example.host", 30005, "decoder.local", 30003, "0.0.0.0", 171000.0, -141300.0, "North-Field",
                  300,    // no correction at load
                  42, 0});
}

// "initmkp2.ini", "tcpsource.ini", "server.ini" and "http.ini" share their form: port, then host.
TEST_F(SettingsFiles, PortAndHostFiles) {
    const struct { const char* content; int port; const char* host; } cases[] = {
        {"30002\nrtl.local\n", 30002, "rtl.local"},
        {"70000\r\n10.1.2.3", 4464, "10.1.2.3"},   // low 16 bits; a last line without its end
        {"30005\n", 30005, "keep.me"},             // no host line: the host stays
        {"port\nhost\n", 0, "host"},               // not a number: 0
        {"", 7, "keep.me"},                          // empty: nothing changes
    };
    // The ports are std::atomic<uint16_t>, which is why 70000 is expected as 4464.
    struct { const char* file; std::atomic<uint16_t>* port; char* host; } files[] = {
        {"initmkp2.ini", &app.settings.upstreamPort, app.settings.upstreamHost},
        {"tcpsource.ini", &app.settings.tcpSourcePort, app.settings.tcpSourceHost},
        {"server.ini", &app.settings.serverPort, app.settings.serverHost},
        {"http.ini", &app.settings.httpPort, app.settings.httpHost},
    };
    for (const auto& f : files) {
        for (const auto& c : cases) {
            *f.port = 7;
            std::snprintf(f.host, kTextSize, "%s", "keep.me");
            write(f.file, c.content);
            loadSettings();
            EXPECT_EQ(*f.port, c.port) << f.file << ": " << c.content;
            EXPECT_STREQ(f.host, c.host) << f.file << ": " << c.content;
        }
        // Each file is removed before the next is tested, so one file's content never meets
        // another's cases.
        std::remove(f.file);
    }
}

TEST_F(SettingsFiles, OverlongFirstLineSpillsIntoTheSecond) {
    // The port field takes 255 characters; the 45 'R's left on that line are read as the rate
    // line, and "9600" is never used.
    write("init.ini", std::string(255, 'P') + std::string(45, 'R') + "\n9600\n");
    loadSettings();
    EXPECT_EQ(std::string(app.settings.comPortName), std::string(255, 'P'));
    EXPECT_EQ(std::string(app.settings.comBaudText), std::string(45, 'R'));
}

TEST_F(SettingsFiles, ShortEmptyAndBinaryFilesKeepCurrentValues) {
    write("init.ini", "COM3\n");                 // no rate line
    write("BinarComOn.ini", "");                 // empty
    write("initmkp2.ini", "9000\n");             // no host line: the host stays
    write("point.ini", "10\n");                  // no longitude line
    // The first line is just the NUL byte, which converts to 0 like an empty text.
    write("porog.ini", std::string("\0\x01\xff", 3));   // binary: a NUL line gives 0
    write("name.ini", std::string(2000, 'N'));    // overlong: cut to the field
    loadSettings();
    const Settings& s = app.settings;
    EXPECT_STREQ(s.comPortName, "COM3");
    EXPECT_STREQ(s.comBaudText, "9600");
    EXPECT_EQ(s.binaryMode, 0);
    EXPECT_EQ(s.noDataLimit, 60);
    EXPECT_EQ(s.upstreamPort, 9000);
    EXPECT_STREQ(s.upstreamHost, "127.0.0.1");
    // 10 degrees × 3600 = 36000 seconds, while the missing second line keeps the built-in
    // longitude.
    EXPECT_DOUBLE_EQ(s.latitudeSec, 36000.0);
    EXPECT_DOUBLE_EQ(s.longitudeSec, kBuiltInLongitudeSec);
    EXPECT_EQ(s.levelThreshold, 0);
    EXPECT_EQ(std::string(s.receiverName), std::string(255, 'N'));
}

TEST_F(SettingsFiles, SaveFlagsRewritesExactlyFourLines) {
    // The fifth line is dropped on save; only binaryMode changes, from 0 to 1, and the loaded 1, 7
    // and 33 are written back.
    write("BinarComOn.ini", "0\n1\n7\n33\nextra\n");
    loadSettings();
    app.settings.binaryMode = 1;
    ASSERT_EQ(saveFlags(), 1);
    EXPECT_EQ(read("BinarComOn.ini"), "1\n1\n7\n33\n");
}

TEST_F(SettingsFiles, WriteAndReadSettingLinesRoundTrip) {
    const char* texts[] = {"  8889 ", "host name with spaces"};
    ASSERT_EQ(writeSettingLines("initmkp2.ini", texts, 2), 1);
    // Leading and trailing spaces are written as given, each text on a line of its own ending in
    // "\n".
    EXPECT_EQ(read("initmkp2.ini"), "  8889 \nhost name with spaces\n");
    char lines[3][kTextSize] = {"keep0", "keep1", "keep2"};
    // Returns how many lines were read, 2 of the 3 asked for; the third buffer keeps "keep2", and
    // a missing file gives -1.
    EXPECT_EQ(readSettingLines("initmkp2.ini", lines, 3), 2);
    EXPECT_STREQ(lines[0], "  8889 ");
    EXPECT_STREQ(lines[1], "host name with spaces");
    EXPECT_STREQ(lines[2], "keep2");
    EXPECT_EQ(readSettingLines("missing.ini", lines, 1), -1);
}

TEST_F(SettingsFiles, UnwritableFilesFailQuietlyAndKeepMemory) {
    // A directory in the file's place cannot be opened for writing, even by root.
    ASSERT_EQ(mkdir("BinarComOn.ini", 0700), 0);
    ASSERT_EQ(mkdir("name.ini", 0700), 0);
    loadSettings();
    app.settings.binaryMode = 1;
    EXPECT_EQ(saveFlags(), 0);
    // A failed save leaves the in-memory value as set.
    EXPECT_EQ(app.settings.binaryMode, 1);
    const char* text[] = {"x"};
    EXPECT_EQ(writeSettingLines("name.ini", text, 1), 0);
}

struct IntCase {
    const char* text;
    int32_t value;
};

TEST(DecimalConversion, BehavesLikeAtoiAndSaturates) {
    // "- 5" gives 0 because the sign must touch a digit; values past the int32 range saturate, so
    // "2147483648" gives INT32_MAX rather than wrapping.
    const IntCase cases[] = {{"42", 42},           {"  -17", -17},         {"+8", 8},
                             {"42xyz", 42},        {"abc", 0},             {"", 0},
                             {"\t 7", 7},          {"- 5", 0},             {"2147483647", 2147483647},
                             {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN}, {"99999999999999999999", INT32_MAX},
                             {"-99999999999999999999", INT32_MIN}};
    for (const IntCase& c : cases) EXPECT_EQ(parseDecimalInt(c.text), c.value) << c.text;
    EXPECT_DOUBLE_EQ(parseDecimalDouble("47.5"), 47.5);
    EXPECT_DOUBLE_EQ(parseDecimalDouble(" -39.25x"), -39.25);
    // A text with no leading number gives 0.0, as for the integers.
    EXPECT_DOUBLE_EQ(parseDecimalDouble("north"), 0.0);
}

}  // namespace

namespace {

class CheckedSettings : public InTempDirectory {
protected:
    void SetUp() override {
        InTempDirectory::SetUp();
        // Turns on the checked mode, in which bad lines are reported into seam.settingsProblems.
        app.settingsChecked = 1;
    }
};

// Where the front end checks its settings (the daemon), a value that is not
// what its line holds is reported and keeps the built-in value, and an
// empty or unreadable file is reported; a missing file is no fault.
TEST_F(CheckedSettings, ValuesThatCannotBeTakenKeepTheirValueAndAreReported) {
    const struct { const char* file; const char* content; const char* problem; } cases[] = {
        {"porog.ini", "abc\n", "porog.ini: not a whole number, the value stays: 'abc'"},
        {"porog.ini", "12x\n", "porog.ini: not a whole number, the value stays: '12x'"},
        {"time.ini", "\n", "time.ini: not a whole number, the value stays: ''"},
        {"frequency.ini", "", "frequency.ini: empty, the values stay"},
        {"initmkp2.ini", "70000\nhost\n", "initmkp2.ini: not a TCP port (0 to 65535), the value stays: '70000'"},
        {"point.ini", "north\n37.5\n", "point.ini: not a number, the value stays: 'north'"},
        {"BinarComOn.ini", "yes\n0\n0\n60\n", "BinarComOn.ini: not a whole number, the value stays: 'yes'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // SetUp runs once for the whole loop, so state and seam are reset per case and the checked
        // flag raised again.
        setDefaultState();
        resetSeam();
        app.settingsChecked = 1;
        write(c.file, c.content);
        loadSettings();
        // Exactly one report per bad file, in the form "file: reason, the value stays: 'text'".
        EXPECT_EQ(seam.settingsProblems, std::vector<std::string>{c.problem});
        // Whatever file was bad, every one of these stays at its built-in value, showing a
        // rejected line changes nothing.
        EXPECT_EQ(app.settings.levelThreshold, kDefaultLevelThreshold);
        EXPECT_EQ(app.settings.compressPeriod, kDefaultCompressPeriod);
        EXPECT_EQ(app.settings.timerFrequency, kDefaultTimerFrequency);
        EXPECT_EQ(app.settings.upstreamPort, kDefaultUpstreamPort);
        EXPECT_EQ(app.settings.latitudeSec, kBuiltInLatitudeSec);
        EXPECT_EQ(app.settings.binaryMode, 0);
        std::remove(c.file);
    }
}

TEST_F(CheckedSettings, GoodValuesAndMissingFilesSayNothing) {
    // Spaces and a trailing "\r" around a number are accepted, while "12x" above is not.
    write("porog.ini", " -5 \r\n");
    write("point.ini", "55.5\n37.25\n");
    write("initmkp2.ini", "31090\nmlat.example\n");
    loadSettings();
    EXPECT_TRUE(seam.settingsProblems.empty());
    EXPECT_EQ(app.settings.levelThreshold, -5);
    EXPECT_EQ(app.settings.upstreamPort, 31090);
}

TEST_F(CheckedSettings, AFileThatCannotBeReadIsReported) {
    ASSERT_EQ(mkdir("name.ini", 0700), 0);   // a folder: opened, but not read as a file
    write("porog.ini", "7\n");
    ASSERT_EQ(chmod("porog.ini", 0), 0);
    loadSettings();
    // A process running as root can read a mode-0 file, so the porog.ini report is only required
    // when the value was not read.
    bool rootReadsAnyway = app.settings.levelThreshold == 7;
    EXPECT_FALSE(seam.settingsProblems.empty());
    if (!rootReadsAnyway) {
        // rfind with position 0 matches only at the start, so this checks the last report begins
        // with "porog.ini: ".
        EXPECT_EQ(seam.settingsProblems.back().rfind("porog.ini: ", 0), 0u);
    }
    // The unreadable name.ini leaves the default receiver name.
    EXPECT_STREQ(app.settings.receiverName, kDefaultReceiverName);
}

// The Windows program takes the lines as its conversions read them, as ever.
TEST_F(InTempDirectory, UncheckedSettingsTakeNonNumbersAsZero) {
    // The same "abc" that the checked mode reports is taken here as 0 with no report.
    write("porog.ini", "abc\n");
    loadSettings();
    EXPECT_EQ(app.settings.levelThreshold, 0);
    EXPECT_TRUE(seam.settingsProblems.empty());
}

}  // namespace
