// Fuzzes record files: the line parse against a check of its own, and a
// whole playback of the input as a file. Exactly the bytes of the file's
// well-formed lines, in order, may reach the receiver (and the upstream
// link when it is up); nothing of any other line may.
#include <cstdio>
#include <string>

#include "app/app_state.h"
#include "fuzz_input.h"
#include "platform/stub_seam.h"
#include "record/record_file.h"
#include "serial/serial_reader.h"

namespace {

int hexOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The record line grammar written out plainly: two hex digits, a blank, one
// to eight hex digits, an optional CR, then a LF (anything may follow it)
// or the end of `text`.
bool matchRecordLine(const std::string& text, uint8_t* byte, uint32_t* tick) {
    if (text.size() < 4 || hexOf(text[0]) < 0 || hexOf(text[1]) < 0 || text[2] != ' ') return false;
    size_t end = 3;
    uint64_t value = 0;
    while (end < text.size() && hexOf(text[end]) >= 0) value = value * 16 + hexOf(text[end++]);
    size_t digits = end - 3;
    if (digits < 1 || digits > 8) return false;
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] != '\n') return false;
    *byte = static_cast<uint8_t>(hexOf(text[0]) * 16 + hexOf(text[1]));
    *tick = static_cast<uint32_t>(value);
    return true;
}

// The parse of a C string agrees with the grammar on the text before its NUL.
void checkParse(const std::string& line) {
    std::string text = line.substr(0, line.find('\0'));
    uint8_t byte = 0, expectedByte = 0;
    uint32_t tick = 0, expectedTick = 0;
    int parsed = parseRecordFileLine(exactCString(text).get(), &byte, &tick);
    bool expected = matchRecordLine(text, &expectedByte, &expectedTick);
    FUZZ_CHECK(parsed == (expected ? 1 : 0), "parseRecordFileLine disagrees with the record line grammar");
    if (expected) FUZZ_CHECK(byte == expectedByte && tick == expectedTick, "parseRecordFileLine read other values");
}

// The bytes a file's well-formed lines carry, in order. A line runs to its
// LF; one holding anything else (a NUL, a stray character) carries nothing.
std::string bytesOfWellFormedLines(const std::string& content) {
    std::string out;
    size_t start = 0;
    while (start < content.size()) {
        size_t lf = content.find('\n', start);
        size_t end = lf == std::string::npos ? content.size() : lf + 1;
        std::string line = content.substr(start, end - start);
        uint8_t byte;
        uint32_t tick;
        if (line.find('\0') == std::string::npos && matchRecordLine(line, &byte, &tick)) out.push_back(static_cast<char>(byte));
        start = end;
    }
    return out;
}

// The playback file: unnamed, so nothing is left behind even by a crash.
FILE* playbackFileOf(const std::string& content) {
    FILE* file = std::tmpfile();
    FUZZ_CHECK(file, "cannot make the playback file");
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    return file;
}

void checkPlayback(const std::string& content, bool linkUp) {
    FUZZ_CHECK(openSerialPort("COM1") == 1, "the stand-in receiver's port did not open");   // the played bytes' way out
    app.playbackFile = playbackFileOf(content);
    app.playbackState = kPlaybackRunning;
    seam.ticksPerSleep = 1000000;   // most pacing waits end after a sleep or a few
    // A tick just below 2^31 is never passed by a clock striding like this
    // (the real one counts one at a time): the user's stop ends such waits.
    seam.stopPlaybackAfterSleeps = 4096;
    if (linkUp) {
        app.link.state = kLinkUp;
        app.link.socket = 5;
    }
    playRecordFile();

    std::string expected = bytesOfWellFormedLines(content);
    bool stopped = seam.sleepCount.load() >= seam.stopPlaybackAfterSleeps;
    FUZZ_CHECK(stopped ? expected.compare(0, seam.serial.written.size(), seam.serial.written) == 0
                       : seam.serial.written == expected,
               "playback wrote other bytes than those of the well-formed lines");
    std::string upstream;
    for (const std::string& piece : seam.sends) upstream += piece;
    FUZZ_CHECK(upstream == (linkUp ? seam.serial.written : std::string()), "upstream did not get exactly the played bytes");
    FUZZ_CHECK(app.playbackState == kPlaybackEnded && app.playbackFile.load() == nullptr &&
                   seam.playbackEndings == 1,
               "playback did not end cleanly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setDefaultState();
    resetSeam();
    InputReader in(data, size);
    bool linkUp = in.takeByte() & 1;
    std::string content = in.takeRest();

    checkParse(content);
    for (size_t start = 0; start < content.size();) {
        size_t lf = content.find('\n', start);
        size_t end = lf == std::string::npos ? content.size() : lf + 1;
        checkParse(content.substr(start, end - start));
        start = end;
    }
    checkPlayback(content, linkUp);
    return 0;
}
