// Exchange records: the line format, reading lines back (well formed and
// not), recording through the reader's per-byte steps, and playback pacing.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "fixture.h"
#include "record/record_file.h"
#include "source/pipeline.h"

namespace {

TEST(RecordLine, Format) {
    char line[32];
    // The byte is two uppercase hex digits, the tick is hex without padding, and the line ends in
    // CRLF; the result counts the characters written, 7 here.
    EXPECT_EQ(formatRecordFileLine(0x0A, 0x1F, line, sizeof line), 7);
    EXPECT_STREQ(line, "0A 1F\r\n");
    formatRecordFileLine(0xFF, 0, line, sizeof line);
    // A zero tick is written as one digit.
    EXPECT_STREQ(line, "FF 0\r\n");
    formatRecordFileLine(0x00, 0xFFFFFFFF, line, sizeof line);
    EXPECT_STREQ(line, "00 FFFFFFFF\r\n");
}

TEST(RecordName, FromTheUtcTime) {
    char name[64];
    formatRecordName(7, 12, 2026, 7, 13, 36, name, sizeof name);
    EXPECT_STREQ(name, "0712_2026_0713_36.txt");
}

TEST(RecordLine, ParseAcceptsOnlyRecordLines) {
    // Accepted: either hex case, an LF, a CR or no ending at all. Refused: a missing part or
    // space, a non-hex digit, trailing text, a nine-digit tick (over 32 bits), a sign, and a CR
    // with anything after it.
    const struct { const char* line; int ok; int byte; uint32_t tick; } cases[] = {
        {"0A 1F\r\n", 1, 0x0A, 0x1F}, {"0a 1f\n", 1, 0x0A, 0x1F},   {"FF 0", 1, 0xFF, 0},
        {"00 FFFFFFFF\r\n", 1, 0, 0xFFFFFFFF},
        {"", 0, 0, 0},                {"\r\n", 0, 0, 0},            {"0A\r\n", 0, 0, 0},
        {"0A \r\n", 0, 0, 0},         {"0A1F\r\n", 0, 0, 0},        {"G0 1\r\n", 0, 0, 0},
        {"0A 1G\r\n", 0, 0, 0},       {"0A 1F junk\r\n", 0, 0, 0},  {"0A 123456789\r\n", 0, 0, 0},
        {"0A -1\r\n", 0, 0, 0},       {"0A 1F\r", 1, 0x0A, 0x1F},   {"0A 1F\rX", 0, 0, 0},
    };
    for (const auto& c : cases) {
        uint8_t byte = 0;
        uint32_t tick = 0;
        EXPECT_EQ(parseRecordFileLine(c.line, &byte, &tick), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(byte, c.byte) << c.line;
            EXPECT_EQ(tick, c.tick) << c.line;
        }
    }
}

class Recording : public FreshState {
protected:
    // The process id keeps concurrent test runs from sharing a file.
    std::string path_ = "/tmp/skyrelay-record-test-" + std::to_string(getpid()) + ".txt";
    void TearDown() override { std::remove(path_.c_str()); }
    std::string contents() {
        std::string out;
        // Read in binary so the CRLF endings come back as written; a missing file gives an empty
        // string.
        FILE* f = std::fopen(path_.c_str(), "rb");
        char buffer[4096];
        size_t n;
        while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
        if (f) std::fclose(f);
        return out;
    }
};

TEST_F(Recording, OneLinePerByteHandledWithItsTick) {
    // Each byte handled is written as one line with app.uiTick as it stands at that moment.
    startRecording(std::fopen(path_.c_str(), "wb"));
    app.uiTick = 0;
    handleReceivedByte('*');
    app.uiTick = 0x1F;
    handleReceivedByte('\n');
    stopRecording();
    handleReceivedByte('x');   // after the stop: not recorded, nothing written to a closed file
    EXPECT_EQ(contents(), "2A 0\r\n0A 1F\r\n");
    EXPECT_EQ(app.recordFile.load(), nullptr);
}

TEST_F(Recording, SilentRecordingLeavesAnEmptyFile) {
    startRecording(std::fopen(path_.c_str(), "wb"));
    stopRecording();
    EXPECT_EQ(contents(), "");
}

class Playback : public FreshState {
protected:
    std::string path_ = "/tmp/skyrelay-play-test-" + std::to_string(getpid()) + ".txt";
    void TearDown() override { std::remove(path_.c_str()); }
    void SetUp() override {
        FreshState::SetUp();
        // The receiver port is opened so that played bytes show up in the serial stub's written
        // data.
        openReceiverPort();
    }
    void play(const std::string& content) {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        app.playbackFile = std::fopen(path_.c_str(), "rb");
        app.playbackState = kPlaybackRunning;
        // Runs on this thread and returns only when the file is played out or stopped.
        playRecordFile();
    }
};

TEST_F(Playback, PlaysAtTheRecordedPace) {
    linkUp();
    seam.ticksPerSleep = 1;   // the clock advances one tick per 10 ms poll
    play("41 3\r\n42 3\r\n43 25\r\n");
    EXPECT_EQ(seam.serial.written, "ABC");
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(seam.sleeps.size(), 34u);   // from tick 3 to 37: the first two at once
    EXPECT_EQ(app.uiTick, 0x25u);
    // At the end the file is released and the ending is reported exactly once.
    EXPECT_EQ(app.playbackState, kPlaybackEnded);
    EXPECT_EQ(app.playbackFile.load(), nullptr);
    EXPECT_EQ(seam.playbackEndings, 1);
}

TEST_F(Playback, SkipsWhatIsNotARecordLineAndPlaysALastLineWithoutEnd) {
    app.outputOriginal = 0;   // raw bytes go upstream whatever the server asked for
    linkUp();
    // Skipped: a word, an empty line, a non-hex byte and a 3000-character line; the last line,
    // with no ending, still plays.
    play("garbage\r\n\r\n41 0\r\nZZ 1\r\n" + std::string(3000, 'x') + "\n42 0\r\n43 0");
    EXPECT_EQ(seam.serial.written, "ABC");
    EXPECT_EQ(seam.sends.size(), 3u);
}

TEST_F(Playback, NeverPlaysPiecesOfOtherLines) {
    // The length argument keeps the NUL inside the string, where the plain literal would end at
    // it; the 1023 x's run into the following text to make one line too long to be a record.
    play(std::string("1A 0\0\r\n", 7) + std::string(1023, 'x') + "0A 1F\r\n" + "41 0\r\n");
    EXPECT_EQ(seam.serial.written, "A");   // not 0x1A (NUL inside) nor 0x0A (the tail of an overlong line)
}

TEST_F(Playback, StopRequestEndsTheWaitAfterOneMoreByte) {
    // With the clock frozen, the wait for tick 100 cannot end on its own; only the stop request
    // ends it.
    seam.ticksPerSleep = 0;   // the clock never reaches the next tick
    app.uiTick = 0;
    std::string content = "41 1\r\n42 100\r\n43 200\r\n";
    FILE* f = std::fopen(path_.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    app.playbackFile = std::fopen(path_.c_str(), "rb");
    app.playbackState = kPlaybackRunning;
    // Played on another thread so that this one can set the stop while the player waits.
    std::thread player(playRecordFile);
    while (seam.sleepCount.load() == 0) std::this_thread::yield();   // waiting for the second line's tick
    app.playbackState = kPlaybackStopRequested;
    player.join();
    // C, at tick 200, is never reached.
    EXPECT_EQ(seam.serial.written, "AB");   // the byte waited for is still played
    EXPECT_EQ(app.playbackState, kPlaybackEnded);
}

}  // namespace
