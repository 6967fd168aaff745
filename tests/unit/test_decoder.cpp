// Receiver stream decoder: the worked examples and the edge cases of both
// modes, checked through what goes upstream and what reaches the display
// when the bytes come one read each through the pipeline, as from a slow
// line; and the decoder's own contract with the buffer its caller owns.
#include <cstring>

#include "fixture.h"
#include "receiver/decoder.h"
#include "receiver/display.h"

namespace {

class Decoder : public FreshState {
protected:
    void feed(const std::string& data) {
        for (char c : data) handleReceivedByte(static_cast<uint8_t>(c));
    }
    void binary() { app.settings.binaryMode = 1; }
    // Every text the display ring received, in order (ring store is checked
    // by refreshing after each feed).
    std::vector<std::string> shownAfter(const std::string& data) {
        std::vector<std::string> shown;
        for (char c : data) {
            handleReceivedByte(static_cast<uint8_t>(c));
            size_t before = seam.bottomLines.size();
            refreshDisplay();
            if (seam.bottomLines.size() > before) shown.push_back(seam.bottomLines.back());
        }
        return shown;
    }
};

const std::string kWorkedRecord =
    bytes({0x1A, 0x32, 0x00, 0x1A, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x8C, 0x5D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3});
const char kWorkedLine[] = "@001A2B3C4D5E5D4840D6202CC3;\r\n";

TEST_F(Decoder, BinaryWorkedExampleGivesItsLineAndResets) {
    binary();
    linkUp();
    auto shown = shownAfter(kWorkedRecord);
    ASSERT_EQ(seam.sends.size(), 1u);
    EXPECT_EQ(seam.sends[0], kWorkedLine);
    EXPECT_EQ(shown, std::vector<std::string>{kWorkedLine});
    EXPECT_EQ(app.decoder.lineIndex, 0);
    EXPECT_EQ(app.decoder.lastByte, 0xC3);
    for (uint8_t b : app.decoder.lineBuffer) ASSERT_EQ(b, 0);
    EXPECT_EQ(seam.lockWaits, 1);
    EXPECT_EQ(seam.lockReleases, 1);
}

TEST_F(Decoder, BinaryRecordTypesFormatTimestampAndMessageOnly) {
    binary();
    linkUp();
    feed(bytes({0x1A, '1', 0, 0, 0, 0, 0, 1, 200, 0x12, 0x34}));
    feed(bytes({0x1A, '3', 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 99, 0x8D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3, 0x71,
                0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x98}));
    ASSERT_EQ(seam.sends.size(), 2u);
    EXPECT_EQ(seam.sends[0], "@0000000000011234;\r\n");
    EXPECT_EQ(seam.sends[1], "@ABCDEF0123458D4840D6202CC371C32CE0576098;\r\n");
}

struct ThresholdCase {
    int threshold;
    int level;
    bool sent;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
    *os << "threshold " << c.threshold << " level " << c.level;
}

class DecoderThreshold : public Decoder, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(DecoderThreshold, SendsAtOrAboveAndAlwaysShows) {
    binary();
    linkUp();
    app.settings.levelThreshold = GetParam().threshold;
    auto shown = shownAfter(bytes({0x1A, '1', 0, 0, 0, 0, 0, 7, GetParam().level, 0x0A, 0x0B}));
    EXPECT_EQ(seam.sends.size(), GetParam().sent ? 1u : 0u);
    EXPECT_EQ(seam.lockWaits, GetParam().sent ? 1 : 0);   // below the threshold the lock is not taken
    EXPECT_EQ(shown.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Levels, DecoderThreshold,
                         ::testing::Values(ThresholdCase{50, 50, true}, ThresholdCase{50, 49, false},
                                           ThresholdCase{0, 0, true}, ThresholdCase{255, 255, true},
                                           ThresholdCase{300, 255, false},   // above 255: nothing passes
                                           ThresholdCase{-1, 255, false}));  // compared unsigned

TEST_F(Decoder, BinaryResynchronisesThroughNoiseAndCutRecords) {
    binary();
    linkUp();
    std::string stream = bytes({0x00, 0xFF, 0x1A, 0x41, 0x33})   // noise, escape + other byte stays data
                         + bytes({0x1A, '2', 1, 2, 3})           // record cut by the next one
                         + kWorkedRecord;
    feed(stream);
    ASSERT_EQ(seam.sends.size(), 1u);
    EXPECT_EQ(seam.sends[0], kWorkedLine);
}

TEST_F(Decoder, BinaryEscapeRuns) {
    binary();
    linkUp();
    // A record whose last data byte is 0x1A (sent doubled) completes on the
    // first copy; the second is dropped and the next record starts cleanly.
    feed(bytes({0x1A, '1', 0, 0, 0, 0, 0, 1, 60, 0x55, 0x1A, 0x1A}) + kWorkedRecord);
    ASSERT_EQ(seam.sends.size(), 2u);
    EXPECT_EQ(seam.sends[0], "@000000000001551A;\r\n");
    EXPECT_EQ(seam.sends[1], kWorkedLine);
    // 1A 1A 1A 32: one data 0x1A, then the third 0x1A opens a record with '2'.
    seam.sends.clear();
    feed(bytes({0x1A, 0x1A, 0x1A, 0x32, 0, 0, 0, 0, 0, 2, 77, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(seam.sends.size(), 1u);
    EXPECT_EQ(seam.sends[0], "@00000000000201020304050607;\r\n");
}

TEST_F(Decoder, BinaryRecordOneShortCompletesWithNextEscape) {
    binary();
    linkUp();
    // Type '1' one byte short: the next record's escape lands as its last
    // message byte, and the type byte after it still opens the next record.
    feed(bytes({0x1A, '1', 0, 0, 0, 0, 0, 1, 60, 0x55}) + kWorkedRecord);
    ASSERT_EQ(seam.sends.size(), 2u);
    EXPECT_EQ(seam.sends[0], "@000000000001551A;\r\n");
    EXPECT_EQ(seam.sends[1], kWorkedLine);
}

TEST_F(Decoder, BinaryOverflowStaysInTheBuffer) {
    binary();
    std::string junk(5000, '\x55');
    feed(bytes({0x1A, '3'}) + junk);
    EXPECT_EQ(app.decoder.lineIndex, kLineBufferSize - 1);
    linkUp();
    feed(kWorkedRecord);
    ASSERT_EQ(seam.sends.size(), 1u);
    EXPECT_EQ(seam.sends[0], kWorkedLine);
}

TEST_F(Decoder, NothingSentWhenLinkDownOrRawRequestedButStillShown) {
    binary();
    auto shown = shownAfter(kWorkedRecord);   // link never connected
    EXPECT_TRUE(seam.sends.empty());
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(seam.lockWaits, 1);   // the decision is made under the lock
    linkUp();
    app.outputOriginal = 1;
    shown = shownAfter(kWorkedRecord);
    std::string sent;
    for (const std::string& piece : seam.sends) sent += piece;
    EXPECT_EQ(sent, kWorkedRecord);   // the raw bytes, and no decoded line
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Decoder, WritesEachLineIntoTheCallersBufferAndSaysWhatItIsFor) {
    binary();
    app.settings.levelThreshold = 61;
    DecodedLine line = {};
    const std::string records[] = {bytes({0x1A, '1', 0, 0, 0, 0, 0, 1, 61, 0x12, 0x34}),
                                   bytes({0x1A, '1', 0, 0, 0, 0, 0, 2, 60, 0x56, 0x78})};
    std::vector<int> results;
    for (const std::string& record : records)
        for (char c : record) results.push_back(decodeReceiverByte(static_cast<uint8_t>(c), &line));
    std::vector<int> expected(2 * 11, kNoLine);
    expected[10] = kLineToSend;
    expected[21] = kLineBelowThreshold;
    EXPECT_EQ(results, expected);
    EXPECT_STREQ(line.text, "@0000000000025678;\r\n");
    EXPECT_EQ(line.length, 20);
    EXPECT_TRUE(seam.sends.empty());
    EXPECT_EQ(seam.lockWaits, 0);   // the decoder alone never touches the link
}

TEST_F(Decoder, LockTimeoutSendsNothing) {
    binary();
    linkUp();
    seam.lockAvailable = false;
    feed(kWorkedRecord);
    EXPECT_TRUE(seam.sends.empty());
    EXPECT_EQ(seam.lockReleases, 0);
}

struct TextCase {
    const char* name;
    std::string input;
    std::vector<std::string> sent;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class DecoderText : public Decoder, public ::testing::WithParamInterface<TextCase> {};

TEST_P(DecoderText, PassesAcceptedLinesWhole) {
    linkUp();
    feed(GetParam().input);
    EXPECT_EQ(seam.sends, GetParam().sent);
}

const std::string kLong1022 = "*" + std::string(1021, 'A');

INSTANTIATE_TEST_SUITE_P(
    Lines, DecoderText,
    ::testing::Values(
        TextCase{"WorkedExample", "*8D4840D6202CC371C32CE0576098;\r\n", {"*8D4840D6202CC371C32CE0576098;\r\n"}},
        TextCase{"AtAndMsgLines", "@0011;\nMSG,3,1\r", {"@0011;\r\n", "MSG,3,1\r\n"}},
        TextCase{"DroppedKinds", "#00\n x\nMSX\nMS\n\r\n\n", {}},
        TextCase{"NulEndsTheLine", std::string("*AB\0CD\n", 7), {"*AB\r\n"}},
        TextCase{"NulFirstIsEmpty", std::string("\0*AB\n", 5), {}},
        TextCase{"LongLinePassedWhole", kLong1022 + "\n", {kLong1022 + "\r\n"}},
        TextCase{"TooLongDiscardedThenNewLine", "*" + std::string(1022, 'B') + "*C\n", {"*C\r\n"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(Decoder, TextIgnoresThreshold) {
    linkUp();
    app.settings.levelThreshold = 255;
    feed("@000000000000;\n");
    EXPECT_EQ(seam.sends.size(), 1u);
}

TEST_F(Decoder, ModeSwitchCarriesTheBufferOver) {
    linkUp();
    // A partial record becomes the start of a text line, dropped at its LF
    // because it begins with 0x1A.
    binary();
    feed(bytes({0x1A, '2', 1, 2}));
    app.settings.binaryMode = 0;
    feed("*AB\n*CD\n");
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*CD\r\n"});
    // A partial text line is overwritten by the next record.
    seam.sends.clear();
    feed("*partial");
    binary();
    feed(kWorkedRecord);
    EXPECT_EQ(seam.sends, std::vector<std::string>{kWorkedLine});
}

TEST_F(Decoder, TextLineSpanningAModeSwitchIsNotSent) {
    linkUp();
    feed("*");
    binary();
    feed("\n");   // stored as data in binary mode
    app.settings.binaryMode = 0;
    feed("\n*OK\n");
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*OK\r\n"});
}

TEST_F(Decoder, FullBinaryBufferSwitchedToTextIsDiscarded) {
    binary();
    feed(bytes({0x1A, '3'}) + std::string(2000, 'x'));
    app.settings.binaryMode = 0;
    linkUp();
    feed("y\n*OK\n");
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*OK\r\n"});
}

}  // namespace
