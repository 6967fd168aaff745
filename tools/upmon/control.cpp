// Parsing control lines and one handler per command. Commands that send or
// close go through the connection's queue and are acknowledged when they
// have happened; stall and quit take effect, and are acknowledged, at once.
#include "tools/upmon/control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/upmon/events.h"
#include "tools/upmon/monitor.h"

namespace {

// Exactly what the program listens for, each in one send.
const char kOriginal[] = "#SET OUT DATE ORIGINAL\r\n";
// kOriginal and kText are queued as one chunk each, without the terminating NUL.
const char kText[] = "#SET OUT DATE TEXT\r\n";

// The longest command has three words. A fourth word is still stored, so it yields "wrong number
// of arguments", and a fifth yields "too many words".
const int kMaxWords = 4;
// 2^34 bytes, 16 GiB, is the most one junk command may ask for.
const long long kMaxJunk = 1LL << 34;
// One day, in seconds, is the longest stall.
const double kMaxStall = 86400;

// Pointers into runCommand's scratch copy, which stay valid only while that command runs.
struct Words {
    char* word[kMaxWords];
    int count;
};

using Handler = void (*)(const char* command, const Words& words);

// Collects control bytes across calls until an LF arrives.
char g_line[kCommandMax];
int g_lineLength = 0;
bool g_skipping = false;   // inside an overlong line, dropping it up to its newline

// Connection numbers start at 1, so 0 means the error concerns no connection and the field is left
// out.
void reportError(const char* command, const char* what, int conn = 0) {
    Event event("error");
    if (conn) event.number("conn", conn);
    event.text("command", command).text("what", what);
    printAlways("command \"%s\": %s", command, what);
}

void reportDone(const char* command, int conn) {
    Event event("done");
    event.text("command", command);
    if (conn) event.number("conn", conn);
}

bool parseInteger(const char* text, long long low, long long high, long long* value) {
    char* end = nullptr;
    // The whole word must parse: "12x" fails because end does not reach the terminator, and an
    // out-of-range result fails the bounds.
    long long parsed = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

bool parseSeconds(const char* text, double* value) {
    char* end = nullptr;
    double parsed = std::strtod(text, &end);
    // Written as a negated range test so that a NaN, for which every comparison is false, is
    // rejected too.
    if (end == text || *end != '\0' || !(parsed >= 0 && parsed <= kMaxStall)) return false;
    *value = parsed;
    return true;
}

int decodeHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0aFF" gives two bytes, 0x0A and 0xFF. Empty text, an odd length, a non-hex digit or more bytes
// than capacity gives -1.
int parseHex(const char* text, uint8_t* out, int capacity) {
    int length = static_cast<int>(std::strlen(text));
    if (length == 0 || length % 2 != 0 || length / 2 > capacity) return -1;
    for (int i = 0; i < length; i += 2) {
        int high = decodeHexDigit(text[i]), low = decodeHexDigit(text[i + 1]);
        if (high < 0 || low < 0) return -1;
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    return length / 2;
}

// The connection named by words[index], or the newest when it is absent.
Conn* findTarget(const char* command, const Words& words, int index) {
    if (words.count <= index) {
        Conn* newest = newestConnection();
        if (!newest) reportError(command, "no open connection");
        return newest;
    }
    long long id = 0;
    // Ids are limited to 1 through 1e9, so the cast to int cannot overflow.
    if (!parseInteger(words.word[index], 1, 1000000000, &id)) {
        reportError(command, "bad connection number");
        return nullptr;
    }
    Conn* c = findConnection(static_cast<int>(id));
    if (!c) reportError(command, "no such open connection", static_cast<int>(id));
    return c;
}

void queueOrFail(const char* command, Conn* c, bool queued) {
    if (!queued) return reportError(command, "too many commands waiting", c->id);
    // Once the data is queued, the connection is pumped at once rather than waiting for the next
    // loop.
    pumpConnection(c);
}

void sendCommandBytes(const char* command, const Words& words, const char* what, const char* bytes) {
    Conn* c = findTarget(command, words, 1);
    if (!c) return;
    int length = static_cast<int>(std::strlen(bytes));
    queueOrFail(command, c, queueBytes(&c->out, what, command, reinterpret_cast<const uint8_t*>(bytes), length));
}

void runOriginal(const char* command, const Words& words) { sendCommandBytes(command, words, "original", kOriginal); }

void runText(const char* command, const Words& words) { sendCommandBytes(command, words, "text", kText); }

void runClose(const char* command, const Words& words) {
    Conn* c = findTarget(command, words, 1);
    if (c) queueOrFail(command, c, queueEnding(&c->out, kOutClose, command));
}

void runReset(const char* command, const Words& words) {
    Conn* c = findTarget(command, words, 1);
    if (c) queueOrFail(command, c, queueEnding(&c->out, kOutReset, command));
}

void runStall(const char* command, const Words& words) {
    double seconds = 0;
    // Seconds are checked before the connection is looked up, so a bad number is reported even
    // with no connection open.
    if (!parseSeconds(words.word[1], &seconds)) return reportError(command, "bad number of seconds");
    Conn* c = findTarget(command, words, 2);
    if (!c) return;
    stallConnection(c, seconds);
    reportDone(command, c->id);
}

void runJunk(const char* command, const Words& words) {
    long long count = 0;
    if (!parseInteger(words.word[1], 1, kMaxJunk, &count)) return reportError(command, "bad byte count");
    Conn* c = findTarget(command, words, 2);
    if (c) queueOrFail(command, c, queueJunk(&c->out, command, count));
}

void runSend(const char* command, const Words& words) {
    // Static, so one send holds at most kOutChunk bytes, that is, 2 × kOutChunk hex digits.
    static uint8_t bytes[kOutChunk];
    int length = parseHex(words.word[1], bytes, sizeof bytes);
    if (length < 0) return reportError(command, "bad hex bytes");
    Conn* c = findTarget(command, words, 2);
    if (c) queueOrFail(command, c, queueBytes(&c->out, "bytes", command, bytes, length));
}

void runQuit(const char* command, const Words&) {
    // The quit is acknowledged before it is requested, so the done event is emitted first.
    reportDone(command, 0);
    requestQuit("quit");
}

struct CommandEntry {
    const char* name;
    // Counts include the command name: "stall 5 2" is three words.
    int minWords;   // the name included
    int maxWords;
    Handler run;
};

const CommandEntry kCommands[] = {
    {"original", 1, 2, runOriginal},   // original [K]
    {"text", 1, 2, runText},           // text [K]
    {"close", 1, 2, runClose},         // close [K]
    {"reset", 1, 2, runReset},         // reset [K]
    {"stall", 2, 3, runStall},         // stall SECONDS [K]
    {"junk", 2, 3, runJunk},           // junk N [K]
    {"send", 2, 3, runSend},           // send HEX [K]
    {"quit", 1, 1, runQuit},
};

int splitWords(char* text, Words* words) {
    words->count = 0;
    // strtok writes terminators into text, which is why runCommand splits a scratch copy and keeps
    // command intact for messages.
    for (char* p = std::strtok(text, " \t"); p; p = std::strtok(nullptr, " \t")) {
        if (words->count == kMaxWords) return -1;
        words->word[words->count++] = p;
    }
    return words->count;
}

void runCommand(const char* command) {
    static char scratch[kCommandMax];
    std::snprintf(scratch, sizeof scratch, "%s", command);
    Words words;
    if (splitWords(scratch, &words) < 0) return reportError(command, "too many words");
    if (words.count == 0) return;
    for (const CommandEntry& entry : kCommands) {
        if (std::strcmp(entry.name, words.word[0]) != 0) continue;
        if (words.count < entry.minWords || words.count > entry.maxWords)
            return reportError(command, "wrong number of arguments");
        return entry.run(command, words);
    }
    reportError(command, "unknown command");
}

// Trailing CR and spaces are trimmed, so CRLF input and stray blanks still match a command.
void finishLine() {
    while (g_lineLength > 0 && (g_line[g_lineLength - 1] == '\r' || g_line[g_lineLength - 1] == ' '))
        --g_lineLength;
    g_line[g_lineLength] = '\0';
    g_lineLength = 0;
    runCommand(g_line);
}

}  // namespace

void takeControlInput(const char* data, int length) {
    // Once quit is requested, the rest of data is left unread.
    for (int i = 0; i < length && !quitRequested(); ++i) {
        if (data[i] == '\n') {
            if (!g_skipping) finishLine();
            g_skipping = false;
            continue;
        }
        if (g_skipping) continue;
        // Stopping at kCommandMax - 1 leaves room for finishLine's terminator; the rest of the
        // line is then dropped up to its LF.
        if (g_lineLength == kCommandMax - 1) {
            reportError("", "command line too long");
            g_skipping = true;
            g_lineLength = 0;
            continue;
        }
        g_line[g_lineLength++] = data[i];
    }
}

void endControlInput() {
    // A final line without LF still runs when input ends, unless it was overlong or a quit came
    // first.
    if (g_lineLength > 0 && !g_skipping && !quitRequested()) finishLine();
}
