// Settings files: formats, defaults, the start-up load and the writers.
// Only the main thread calls these (the load runs before any other thread
// exists); the reader and connector threads read the loaded fields.
#include "config/settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/text_1251.h"
#include "platform/os.h"
#include "platform/status_sink.h"

namespace {

const int kFlagsLineSize = 128;   // line buffer of "BinarComOn.ini"
const int kScratchSize = 1024;    // line buffer of the single-value files

// Bounded copy that always terminates `out`.
void copyText(char* out, int size, const char* text) {
    std::snprintf(out, size, "%s", text);
}

// Reads one line as fgets does (up to and including its LF, or size-1
// characters) and cuts it. Returns 0 at end of file, leaving `out` as it was.
int readCutLine(FILE* file, char* out, int size) {
    char line[kScratchSize];
    if (size > kScratchSize) size = kScratchSize;
    if (!std::fgets(line, size, file)) return 0;
    cutLineEnd(line);
    std::memcpy(out, line, std::strlen(line) + 1);
    return 1;
}

FILE* openSettingsFile(const char* fileName, const char* mode) {
    char path[sizeof app.configDir + 64];
    settingsPath(fileName, path, sizeof path);
    return std::fopen(path, mode);
}

// A front end that checks its settings (the daemon) is told of a file it
// cannot read and of a value it cannot take, which then keeps what it had
// (its built-in value at start-up); the Windows program takes every line as
// its conversions read it, as it always has.
void reportSetting(const char* fileName, const char* what, const char* line) {
    if (!app.settingsChecked) return;
    char text[kTextSize + 160];
    if (line)
        std::snprintf(text, sizeof text, "%s: %s: '%.64s'", fileName, what, line);
    else
        std::snprintf(text, sizeof text, "%s: %s", fileName, what);
    reportSettingsProblem(text);
}

void skipBlanks(const unsigned char** p) {
    while (std::isspace(**p)) ++*p;
}

// Blanks, an optional sign, decimal digits, blanks: nothing else.
bool isWholeNumber(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    skipBlanks(&p);
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(*p)) return false;
    while (std::isdigit(*p)) ++p;
    skipBlanks(&p);
    return *p == '\0';
}

// 1 when `line` of `fileName` may be taken as a whole number (always, unless
// the front end checks its settings); else the line is reported.
bool numberIn(const char* fileName, const char* line) {
    if (!app.settingsChecked || isWholeNumber(line)) return true;
    reportSetting(fileName, "not a whole number, the value stays", line);
    return false;
}

bool portIn(const char* fileName, const char* line) {
    if (!numberIn(fileName, line)) return false;
    int32_t port = parseDecimalInt(line);
    if (!app.settingsChecked || (port >= 0 && port <= 65535)) return true;
    reportSetting(fileName, "not a TCP port (0 to 65535), the value stays", line);
    return false;
}

bool realIn(const char* fileName, const char* line) {
    if (!app.settingsChecked) return true;
    char* end = nullptr;
    std::strtod(line, &end);
    const auto* rest = reinterpret_cast<const unsigned char*>(end);
    if (end != line) skipBlanks(&rest);
    if (end != line && *rest == '\0') return true;
    reportSetting(fileName, "not a number, the value stays", line);
    return false;
}

// Reads up to `count` lines of the file into rows of `lineSize` bytes, each
// read as readCutLine reads it; the rows the file has no line for are left
// as they were. The count read, or -1 when the file cannot be opened. The
// row size is the file's own: a longer line goes on in the next row. A
// missing file is no fault (its values are the built-in ones); one that is
// there but cannot be read, or is empty, is reported.
int readLines(const char* fileName, char* rows, int lineSize, int count) {
    errno = 0;
    FILE* file = openSettingsFile(fileName, "rt");
    if (!file) {
        if (errno != ENOENT) reportSetting(fileName, std::strerror(errno), nullptr);
        return -1;
    }
    int read = 0;
    while (read < count && readCutLine(file, rows + read * lineSize, lineSize)) ++read;
    std::fclose(file);
    if (read == 0) reportSetting(fileName, "empty, the values stay", nullptr);
    return read;
}

void loadPortFile(Settings& s) {
    char lines[2][kTextSize];
    int read = readLines("init.ini", lines[0], kTextSize, 2);
    if (read >= 1) copyText(s.comPortName, kTextSize, lines[0]);
    if (read >= 2) copyText(s.comBaudText, kTextSize, lines[1]);
}

void loadFlagsFile(Settings& s) {
    char lines[4][kFlagsLineSize];
    int read = readLines("BinarComOn.ini", lines[0], kFlagsLineSize, 4);
    const char* name = "BinarComOn.ini";
    if (read >= 1 && numberIn(name, lines[0])) s.binaryMode = parseDecimalInt(lines[0]);
    if (read >= 2 && numberIn(name, lines[1])) s.compressEnabled = parseDecimalInt(lines[1]);
    if (read >= 3 && numberIn(name, lines[2])) s.noDataDisconnect = parseDecimalInt(lines[2]);
    if (read >= 4 && numberIn(name, lines[3])) s.noDataLimit = parseDecimalInt(lines[3]);
}

// "initmkp2.ini", "tcpsource.ini", "server.ini" and "http.ini": line 1 is the port,
// line 2 the host.
// A file without line 2 keeps the current host rather than taking the port
// text as a host name.
void loadPortAndHostFile(const char* fileName, std::atomic<uint16_t>& port, char* host) {
    char lines[2][kTextSize];
    int read = readLines(fileName, lines[0], kTextSize, 2);
    if (read >= 1 && portIn(fileName, lines[0])) port = portNumberOf(lines[0]);
    if (read >= 2) copyText(host, kTextSize, lines[1]);
}

// The file holds degrees; memory holds seconds of arc.
void loadPointFile(Settings& s) {
    char lines[2][kScratchSize];
    int read = readLines("point.ini", lines[0], kScratchSize, 2);
    if (read >= 1 && realIn("point.ini", lines[0])) s.latitudeSec = parseDecimalDouble(lines[0]) * 3600.0;
    if (read >= 2 && realIn("point.ini", lines[1])) s.longitudeSec = parseDecimalDouble(lines[1]) * 3600.0;
}

// A front end whose settings may be typed in UTF-8 (Linux) takes a name
// that is valid UTF-8 as the 1251 bytes it stands for, which is what the
// server is sent; anything else is taken as 1251 already.
void takeReceiverName(Settings& s, const char* line) {
    if (!app.settingsMayBeUtf8 || !utf8To1251(line, s.receiverName, kTextSize)) copyText(s.receiverName, kTextSize, line);
}

// Reads line 1 of a single-value file into `line`; 0 when there is none.
int readSingleLine(const char* fileName, char* line) { return readLines(fileName, line, kScratchSize, 1) == 1; }

void loadSingleValueFiles(Settings& s) {
    char line[kScratchSize];
    if (readSingleLine("name.ini", line)) takeReceiverName(s, line);
    if (readSingleLine("porog.ini", line) && numberIn("porog.ini", line)) s.levelThreshold = parseDecimalInt(line);
    if (readSingleLine("time.ini", line) && numberIn("time.ini", line)) s.compressPeriod = parseDecimalInt(line);
    if (readSingleLine("frequency.ini", line) && numberIn("frequency.ini", line))
        s.timerFrequency = parseDecimalInt(line);
}

// Finds out whether the settings can be written here. configDir stays
// empty either way: the files always live in the current directory.
void probeConfigDir() {
    const char* probeName = "testNaWriteFile.txt";
    FILE* probe = openSettingsFile(probeName, "wt");
    if (probe) {
        std::fclose(probe);
        char path[sizeof app.configDir + 64];
        settingsPath(probeName, path, sizeof path);
        std::remove(path);
    }
    app.configDir[0] = '\0';
}

}  // namespace

void setDefaultSettings() { setDefaultSettingsOf(app.settings); }

void setDefaultSettingsOf(Settings& s) {
    copyText(s.comPortName, kTextSize, kDefaultComPortName);
    copyText(s.comBaudText, kTextSize, kDefaultComBaudText);
    s.binaryMode = 0;
    s.compressEnabled = 0;
    s.noDataDisconnect = 0;
    s.noDataLimit = kDefaultNoDataLimit;
    s.upstreamPort = kDefaultUpstreamPort;
    copyText(s.upstreamHost, kTextSize, kDefaultUpstreamHost);
    s.tcpSourcePort = kDefaultTcpSourcePort;
    copyText(s.tcpSourceHost, kTextSize, kDefaultTcpSourceHost);
    s.serverPort = kDefaultServerPort;
    copyText(s.serverHost, kTextSize, kDefaultServerHost);
    s.httpPort = kDefaultHttpPort;
    copyText(s.httpHost, kTextSize, kDefaultHttpHost);
    s.latitudeSec = kBuiltInLatitudeSec;
    s.longitudeSec = kBuiltInLongitudeSec;
    copyText(s.receiverName, kTextSize, kDefaultReceiverName);
    s.levelThreshold = kDefaultLevelThreshold;
    s.compressPeriod = kDefaultCompressPeriod;
    s.timerFrequency = kDefaultTimerFrequency;
}

void settingsPath(const char* fileName, char* out, int size) {
    std::snprintf(out, size, "%s%s", app.configDir, fileName);
}

void loadSettings() {
    if (app.configDir[0] == '\0') probeConfigDir();
    currentDirectory(app.startDirectory, sizeof app.startDirectory);
    loadSettingsFiles(app.settings);
}

void loadSettingsFiles(Settings& s) {
    loadPortFile(s);
    loadFlagsFile(s);
    loadPortAndHostFile("initmkp2.ini", s.upstreamPort, s.upstreamHost);
    loadPortAndHostFile("tcpsource.ini", s.tcpSourcePort, s.tcpSourceHost);
    loadPortAndHostFile("server.ini", s.serverPort, s.serverHost);
    loadPortAndHostFile("http.ini", s.httpPort, s.httpHost);
    loadPointFile(s);
    loadSingleValueFiles(s);
}

int readSettingLines(const char* fileName, char (*lines)[kTextSize], int count) {
    return readLines(fileName, lines[0], kTextSize, count);
}

int writeSettingLines(const char* fileName, const char* const* texts, int count) {
    FILE* file = openSettingsFile(fileName, "wt");
    if (!file) return 0;
    for (int i = 0; i < count; ++i) std::fprintf(file, "%s\n", texts[i]);
    std::fclose(file);
    return 1;
}

int saveFlags() {
    FILE* file = openSettingsFile("BinarComOn.ini", "wt");
    if (!file) return 0;
    std::fprintf(file, "%d\n%d\n%d\n%d\n", static_cast<int>(app.settings.binaryMode),
                 static_cast<int>(app.settings.compressEnabled), static_cast<int>(app.settings.noDataDisconnect),
                 static_cast<int>(app.settings.noDataLimit));
    std::fclose(file);
    return 1;
}

int32_t parseDecimalInt(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

uint16_t portNumberOf(const char* text) { return static_cast<uint16_t>(parseDecimalInt(text) & 0xFFFF); }

double parseDecimalDouble(const char* text) {
    return std::strtod(text, nullptr);
}

void cutLineEnd(char* text) {
    text[std::strcspn(text, "\r\n")] = '\0';
}
