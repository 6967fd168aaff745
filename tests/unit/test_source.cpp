// Receiver commands and the sequences that write them, port device paths,
// the pipeline's steps for a read, and the plain send with retries under the
// send-lock rule.
#include "fixture.h"
#include "serial/device_path.h"
#include "source/pipeline.h"
#include "source/receiver_commands.h"
#include "upstream/send.h"

namespace {

// Keys '0' and '1' give the same command. Each command is formatted as "#43-", two digits and a
// newline, and the call returns its length of 7.
TEST(ReceiverCommands, KeysAndFormat) {
    char text[16];
    struct { int key; const char* sent; } cases[] = {
        {'0', "#43-12\n"}, {'1', "#43-12\n"}, {'2', "#43-13\n"}, {'3', "#43-14\n"}};
    for (auto& c : cases) {
        int value = receiverCommandForKey(c.key);
        ASSERT_GE(value, 0);
        EXPECT_EQ(formatReceiverCommand(value, text, sizeof text), 7);
        EXPECT_STREQ(text, c.sent);
    }
    // Any other key gives −1, whether a digit past '3', a letter or Esc (27).
    for (int key : {int('4'), int('5'), int('9'), int('a'), 27}) EXPECT_EQ(receiverCommandForKey(key), -1);
    formatReceiverCommand(kCommandShutdown, text, sizeof text);
    EXPECT_STREQ(text, "#43-00\n");
}

class ReceiverSequences : public FreshState {
protected:
    // The port is opened for every test, so what the sequences write collects in
    // seam.serial.written.
    void SetUp() override {
        FreshState::SetUp();
        openReceiverPort();
    }
};

TEST_F(ReceiverSequences, TextReceiverIsResetThenPutInNormalModeAndStoppedAtTheEnd) {
    writeReceiverCommand(receiverCommandForKey('2'));
    EXPECT_EQ(seam.serial.written, "#43-13\n");
    seam.serial.written.clear();
    // startTextReceiver writes only the reset command. The normal-mode command goes out on the
    // tenth advanceReceiverStart call, so the start never blocks waiting.
    startTextReceiver();
    EXPECT_EQ(seam.serial.written, "#00\n");   // nothing waits: the tick sends the rest
    for (int tick = 1; tick < 10; ++tick) advanceReceiverStart();
    EXPECT_EQ(seam.serial.written, "#00\n");
    advanceReceiverStart();   // the tenth tick, a second later
    EXPECT_EQ(seam.serial.written, "#00\n#43-12\n");
    // Ticks after the sequence is done write nothing more; stopTextReceiver then adds the shutdown
    // command.
    for (int tick = 0; tick < 20; ++tick) advanceReceiverStart();
    stopTextReceiver();
    EXPECT_EQ(seam.serial.written, "#00\n#43-12\n#43-00\n");
}

// With binaryMode set, start, ticks and stop write nothing at all to the port.
TEST_F(ReceiverSequences, BinaryReceiverIsSentNothing) {
    app.settings.binaryMode = 1;
    startTextReceiver();
    for (int tick = 0; tick < 20; ++tick) advanceReceiverStart();
    stopTextReceiver();
    EXPECT_TRUE(seam.serial.written.empty());
}

// The "\\.\" prefix is added only to names of "COM" in either case followed by digits alone. An
// already prefixed name, a trailing colon, an empty name or too short a name is copied unchanged.
TEST(SerialDevicePath, ComWithDigitsGoesThroughTheDeviceNamespace) {
    struct { const char* name; const char* path; } cases[] = {
        {"COM1", "\\\\.\\COM1"},   {"COM12", "\\\\.\\COM12"}, {"com7", "\\\\.\\com7"},
        {"COM", "COM"},            {"COMX", "COMX"},           {"COM1:", "COM1:"},
        {"\\\\.\\COM3", "\\\\.\\COM3"}, {"", ""},              {"CO", "CO"}};
    char path[300];
    for (auto& c : cases) {
        serialDevicePath(c.name, path, sizeof path);
        EXPECT_STREQ(path, c.path) << c.name;
    }
}

class PipelineSteps : public FreshState {};

// With outputOriginal at 0, the decoded line goes upstream with a CRLF ending. With it at 1, each
// raw byte is sent as it arrives.
TEST_F(PipelineSteps, RawByteGoesUpstreamBeforeTheDecoderOnlyWhenAsked) {
    linkUp();
    const std::string line = "*AB\n";
    for (char c : line) handleReceivedByte(static_cast<uint8_t>(c));
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*AB\r\n"});

    seam.sends.clear();
    app.outputOriginal = 1;
    for (char c : line) handleReceivedByte(static_cast<uint8_t>(c));
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"*", "A", "B", "\n"}));   // the decoded line is held back
}

// All complete lines of one read go in a single send after a single lock wait, with CRLF endings.
// The "#no" line is not forwarded, and "*E" waits for its end in the next read.
TEST_F(PipelineSteps, LinesOfOneReadGoInOneSendInOrder) {
    linkUp();
    const std::string read = "*AB\n#no\n@CD\nMSG,1\n*E";
    handleReceivedBytes(reinterpret_cast<const uint8_t*>(read.data()), static_cast<int>(read.size()));
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*AB\r\n@CD\r\nMSG,1\r\n"});
    EXPECT_EQ(seam.lockWaits, 1);
    const std::string rest = "F\n";
    handleReceivedBytes(reinterpret_cast<const uint8_t*>(rest.data()), 2);
    EXPECT_EQ(seam.sends.back(), "*EF\r\n");   // a line across two reads goes with the second
    app.outputOriginal = 1;
    handleReceivedBytes(reinterpret_cast<const uint8_t*>(read.data()), static_cast<int>(read.size()));
    // In raw mode the whole read, the "#no" line and the unfinished "*E" included, goes in one
    // send, making three sends in all.
    EXPECT_EQ(seam.sends.back(), read);   // raw: the read as one piece, and no lines
    EXPECT_EQ(seam.sends.size(), 3u);
}

// With the link down nothing is sent, yet the bytes still reach the decoder, whose line index is
// back at 0 after the newline.
TEST_F(PipelineSteps, RawRequestWithLinkDownStillDecodes) {
    app.outputOriginal = 1;
    for (char c : std::string("*AB\n")) handleReceivedByte(static_cast<uint8_t>(c));
    EXPECT_TRUE(seam.sends.empty());
    EXPECT_EQ(app.decoder.lineIndex, 0);   // the line went through the decoder
}

class SendWithRetry : public FreshState {
protected:
    // The link is brought up before each test, and the tests send on socket 5 as the link's
    // socket.
    void SetUp() override {
        FreshState::SetUp();
        linkUp();
    }
};

TEST_F(SendWithRetry, WholeSendReturnsAtOnce) {
    const uint8_t data[] = "hello";
    EXPECT_EQ(sendWithRetry(5, data, 5), 0);
    EXPECT_EQ(seam.sends, std::vector<std::string>{"hello"});
    EXPECT_TRUE(seam.sleeps.empty());
}

// Each entry of sendResults is one send call's result: 3 of 8 bytes sent, a failure, 2 of the
// remaining 5, then the last 3. Every call after the first follows a 300 ms pause, giving three
// pauses for four calls.
TEST_F(SendWithRetry, PartialAndLateSendsCompleteTheRest) {
    const uint8_t data[] = "abcdefgh";
    seam.sendResults = {3, -1, 2, 3};
    EXPECT_EQ(sendWithRetry(5, data, 8), 3);
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"abc", "de", "fgh"}));
    EXPECT_EQ(seam.sleeps, (std::vector<uint32_t>{300, 300, 300}));
}

TEST_F(SendWithRetry, GivingUpBlocksTheLinkAndAsksForABreak) {
    const uint8_t data[] = "abcd";
    seam.sendResults = std::vector<int>(20, -1);
    // Only 2 of 4 bytes go out and every later call fails. After 15 pauses it gives up, blocks the
    // link's data and asks for socket 5 to be broken.
    seam.sendResults[0] = 2;   // half of the piece went out: the stream is torn
    EXPECT_EQ(sendWithRetry(5, data, 4), 16);
    EXPECT_EQ(seam.sleeps.size(), 15u);
    EXPECT_EQ(app.link.dataBlocked, 1);
    EXPECT_EQ(seam.breakRequests, std::vector<SocketId>{5});
}

TEST_F(SendWithRetry, StopsWhenTheLinkWasBrokenMeanwhile) {
    const uint8_t data[] = "x";
    seam.sendResults = {-1, -1, -1};
    // With the link now on socket 7, the failing sends on socket 5 stop without blocking data or
    // asking for a break.
    app.link.socket = 7;   // the main thread broke the link and a new one came up
    EXPECT_EQ(sendWithRetry(5, data, 1), 1);
    EXPECT_TRUE(seam.breakRequests.empty());   // not the link's socket any more
    EXPECT_EQ(app.link.dataBlocked, 0);
}

TEST_F(SendWithRetry, NoSocketCostsOneTryAndOnePause) {
    const uint8_t data[] = "x";
    seam.sendResults = {-1};
    // Without a socket the send is tried once and followed by one 300 ms pause.
    EXPECT_EQ(sendWithRetry(kNoSocket, data, 1), 1);
    EXPECT_EQ(seam.sleeps, std::vector<uint32_t>{300});
}

}  // namespace
