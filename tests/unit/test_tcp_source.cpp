// The receiver over TCP without the OS: the states of its connection and the
// line that shows them, a new connection starting the decoder afresh, and
// the decoder's keep-alives kept from the server and the window.
#include <cstdio>

#include "fixture.h"
#include "receiver/display.h"
#include "receiver/line_forms.h"
#include "record/record_file.h"
#include "tcpsource/tcp_source.h"

namespace {

class TcpSource : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        app.source.kind = kSourceTcp;
        app.settings.tcpSourcePort = 30005;
    }
};

// "Источник:  30005  " in code page 1251 ("% 5d" gives the blank), and the state texts.
const std::string kPrefix = "\xc8\xf1\xf2\xee\xf7\xed\xe8\xea:  30005  ";
const std::string kConnected = "\xd1\xee\xe5\xe4\xe8\xed\xe5\xed\xe8\xe5 ";
const std::string kError = "\xce\xf8\xe8\xe1\xea\xe0 ";
const std::string kBroken = "\xd1\xe2\xff\xe7\xfc \xf0\xe0\xe7\xee\xf0\xe2\xe0\xed\xe0";

TEST_F(TcpSource, EachEventSetsItsStateLineAndTray) {
    EXPECT_EQ(sourceLine(), kPrefix);   // no attempt has ended yet
    struct { void (*event)(); std::string text; int tray; } cases[] = {
        {[] { onSourceConnected("10.0.0.7"); }, kConnected + "10.0.0.7", kTraySourceOpen},
        {[] { onSourceClosed(); }, kBroken, kTraySourceDown},
        {[] { onSourceConnectFailed(); }, kError + "connect", kTraySourceDown},
        {[] { onSourceNameFailed("decoder.invalid"); }, kError + "decoder.invalid", kTraySourceDown},
    };
    int refreshes = 0;
    for (const auto& c : cases) {
        c.event();
        EXPECT_EQ(sourceLine(), kPrefix + c.text);
        EXPECT_EQ(sourceTrayState(), c.tray);
        EXPECT_EQ(seam.sourceRefreshes, ++refreshes);   // posted to the main thread, never waited for
    }
    onSourceNameFailed(std::string(400, 'h').c_str());
    EXPECT_EQ(sourceLine().substr(sourceLine().size() - 3), "...");   // a long name is cut with "..."
    app.source.kind = kSourceSerial;
    app.source.state = kSourceConnected;
    EXPECT_EQ(sourceLine(), "");   // the receiver on its open serial port: the line stays empty
}

TEST_F(TcpSource, ANewConnectionNeverFinishesALineOfTheLastOne) {
    linkUp();
    feedOneRead("*8D4840");   // the connection ends here
    onSourceConnected("127.0.0.1");
    feedOneRead("D6202CC3;\n*AB;\n");
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*AB;\r\n"});
    app.settings.binaryMode = 1;
    feedOneRead(bytes({0x1A, '2', 0, 0, 0}));
    onSourceConnected("127.0.0.1");
    feedOneRead(bytes({0, 0, 1, 60, 0x5D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3, 0x1A, '1', 0, 0, 0, 0, 0, 9, 60, 0xAB, 0xCD}));
    EXPECT_EQ(seam.sends.back(), "@000000000009ABCD;\r\n");
    EXPECT_EQ(seam.sends.size(), 2u);   // the record cut by the end made no line
}

TEST_F(TcpSource, KeepAlivesAreNeitherSentNorShownButRecorded) {
    linkUp();
    app.settings.levelThreshold = 0;   // a level of 0 would pass
    FILE* record = std::tmpfile();
    ASSERT_NE(record, nullptr);
    startRecording(record);
    const std::string binaryKeepAlive = bytes({0x1A, '1', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    app.settings.binaryMode = 1;
    feedOneRead(binaryKeepAlive);
    app.settings.binaryMode = 0;
    feedOneRead("*0000;\n*00000;\n");
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*00000;\r\n"});
    refreshDisplay();
    EXPECT_EQ(seam.bottomLines, std::vector<std::string>{"*00000;\r\n"});
    std::fflush(record);
    std::rewind(record);
    int recordLines = 0;
    for (int c = std::getc(record); c != EOF; c = std::getc(record)) recordLines += c == '\n';
    EXPECT_EQ(recordLines, static_cast<int>(binaryKeepAlive.size() + 15));   // every byte, keep-alives too
    stopRecording();

    app.source.kind = kSourceSerial;   // from a serial receiver the same lines are data
    feedOneRead("*0000;\n");
    EXPECT_EQ(seam.sends.back(), "*0000;\r\n");
}

TEST(KeepAliveLines, OnlyTheTwoExactForms) {
    EXPECT_TRUE(isKeepAliveLine("@0000000000000000;\r\n"));
    EXPECT_TRUE(isKeepAliveLine("*0000;\r\n"));
    for (const char* other : {"@0000000000000001;\r\n", "@00000000000000000000000000;\r\n", "*0000;", "*0000;;\r\n",
                              "*00000;\r\n", "MSG,0000\r\n"})
        EXPECT_FALSE(isKeepAliveLine(other)) << other;
}

}  // namespace
