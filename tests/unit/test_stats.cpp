// The station's counters against the streams that move them (records by
// kind, junk, the threshold, lines queued and sent or not), the link's
// breaks by reason, the rates and uptimes over a wrapping clock, the stats
// forms, the event queue's bound and the log file's roll-over.
#include <cstdio>
#include <cstring>

#include "app/texts.h"
#include "fixture.h"
#include "stats/event_log.h"
#include "stats/stats.h"
#include "stats/stats_files.h"
#include "upstream/link.h"

namespace {

// A binary record of `type` with signal level `level` and `payload` bytes.
std::string record(char type, int level, int payload, uint8_t timestampByte = 0x01) {
    // A record is the 0x1A marker and its type byte, six timestamp bytes, one level byte and the
    // payload.
    std::string r = {0x1A, type};
    r += std::string(6, static_cast<char>(timestampByte));
    // When the timestamp byte is 0x1A itself, each of the six is doubled to 12 bytes. The header
    // is rebuilt because r already held the undoubled six.
    if (timestampByte == 0x1A) r = std::string({0x1A, type}) + std::string(12, 0x1A);   // each escape doubled
    r += static_cast<char>(level);
    r += std::string(payload, '\x42');
    return r;
}

class Counting : public FreshState {};

// Types '1', '2' and '3' with payloads of 2, 7 and 14 are counted as AC, short S and long S. The
// level 10 record is under the threshold of 50 and is not queued.
TEST_F(Counting, BinaryRecordsByKindJunkAndTheThreshold) {
    app.settings.binaryMode = 1;
    app.settings.levelThreshold = 50;
    linkUp();
    const std::string stream = "junk" + record('2', 60, 7) + record('3', 10, 14) + record('1', 90, 2, 0x1A) + "zz";
    feedOneRead(stream);
    const StationCounters& c = app.counters;
    EXPECT_EQ(counted(c.bytesReceived), stream.size());
    // The doubled escape bytes count as record bytes, so only the 6 bytes outside any record are
    // left over.
    EXPECT_EQ(counted(c.bytesReceived) - counted(c.recordBytes), 6u);   // "junk" and "zz"
    EXPECT_EQ(counted(c.recordsModeSShort), 1u);
    EXPECT_EQ(counted(c.recordsModeSLong), 1u);
    EXPECT_EQ(counted(c.recordsModeAC), 1u);
    EXPECT_EQ(counted(c.linesBelowThreshold), 1u);
    EXPECT_EQ(counted(c.linesQueued), 2u);
    EXPECT_EQ(counted(c.linesSent), 2u);
    ASSERT_EQ(seam.sends.size(), 1u);   // the read's lines went as one piece
    // Both upstream byte counters equal the size of that one send.
    EXPECT_EQ(counted(c.bytesUpstreamData), seam.sends[0].size());
    EXPECT_EQ(counted(c.bytesUpstream), seam.sends[0].size());
}

TEST_F(Counting, TextLinesAndTheirLineEnds) {
    linkUp();
    // Both the '*' line and the '@' line count as text lines and messages; the "garbage" line
    // counts as neither.
    feedOneRead("*8D4840D6;\r\ngarbage\r\n@0123456789AB8D4840D6;\r\n");
    const StationCounters& c = app.counters;
    EXPECT_EQ(counted(c.textLines), 2u);
    EXPECT_EQ(messagesReceived(), 2u);
    EXPECT_EQ(counted(c.bytesReceived) - counted(c.recordBytes), 8u);   // "garbage" and its CR
    EXPECT_EQ(counted(c.linesSent), 2u);
}

TEST_F(Counting, LinesNoConnectionTookAreCountedApart) {
    app.settings.binaryMode = 1;
    app.settings.levelThreshold = 0;
    // Without linkUp the queued lines are all counted unsent, and no upstream bytes are counted.
    feedOneRead(record('3', 1, 14) + record('2', 1, 7));   // no link
    EXPECT_EQ(counted(app.counters.linesQueued), 2u);
    EXPECT_EQ(counted(app.counters.linesSent), 0u);
    EXPECT_EQ(counted(app.counters.linesUnsent), 2u);
    EXPECT_EQ(counted(app.counters.bytesUpstream), 0u);
}

class Breaks : public FreshState {};

TEST_F(Breaks, EachBreakIsCountedAndLoggedWithItsReason) {
    struct Case {
        const char* what;
        int reason;
        const char* text;
        void (*cause)();
    };
    // Each case causes one break a different way. A peek result of 0 on a close means the server
    // closed; a timed-out peek on a close, or a reported time-out, means keep-alive; a failed read
    // or a reported reset means reset.
    const Case cases[] = {
        {"the server closed", kBreakServerClosed, kReasonServerClosed,
         [] { seam.peekResult = 0; onUpstreamEvent(5, kUpstreamClosed); }},
        {"a reset seen by a read", kBreakReset, kReasonReset,
         [] { seam.receiveResult = kSocketFailed; onUpstreamEvent(5, kUpstreamReadable); }},
        {"keep-alive gave up", kBreakKeepAlive, kReasonKeepAlive,
         [] { seam.peekResult = kSocketTimedOut; onUpstreamEvent(5, kUpstreamClosed); }},
        {"a reset the platform reported", kBreakReset, kReasonReset, [] { onUpstreamEvent(5, kUpstreamReset); }},
        {"a time-out the platform reported", kBreakKeepAlive, kReasonKeepAlive,
         [] { onUpstreamEvent(5, kUpstreamTimedOut); }},
        {"a send that failed", kBreakSendFailed, kReasonSendFailed, [] { breakFailedLink(5, kBreakSendFailed); }},
        {"a settings change", kBreakSettings, kReasonSettings, [] { dropUpstreamLink(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs again for each case, so one case's counters and events never reach the next.
        SetUp();
        linkUp();
        c.cause();
        EXPECT_EQ(app.link.state, kLinkBroken);
        EXPECT_EQ(upstreamBreaksTotal(), 1u);
        EXPECT_EQ(counted(app.counters.upstreamBreaks[c.reason]), 1u);
        char line[256];
        std::snprintf(line, sizeof line, kEventLinkBroken, c.text);
        EXPECT_EQ(seam.events, std::vector<std::string>{line});
    }
}

TEST_F(Breaks, TheConnectorAsksForABreakWithWhatItsLookFound) {
    linkUp();
    seam.peekResult = kSocketTimedOut;
    // The timed-out peek makes the connector ask for a break with the keep-alive reason.
    checkUpstreamLink();
    EXPECT_EQ(seam.breakReasons, std::vector<int>{kBreakKeepAlive});
}

class Sampling : public FreshState {
protected:
    void advance(uint32_t ms) { seam.nowMs += ms; }
};

// The uptimes and rates over a clock that wraps its 32 bits meanwhile.
TEST_F(Sampling, RatesAndUptimesAcrossTheClocksWrap) {
    // The clock starts 25000 ms before its 32 bits wrap, so it wraps during the third 10 s
    // interval; the expected figures show no trace of it.
    seam.nowMs = 0xFFFFFFFFu - 25000;
    startStats();
    for (int i = 0; i < 6; ++i) {
        if (i == 1) {
            app.link.state = kLinkUp;
            // The link comes up at the start of the second interval, so after 60 s it has been up
            // for 50 s.
            countUpstreamConnect();   // 10 s in
        }
        // 600 records per 10 s is 60 a second, or 60000 in thousandths; 10000 bytes per 10 s is
        // 1000 bytes a second, or 1000000.
        countOwn(app.counters.recordsModeSLong, 600);
        countShared(app.counters.bytesUpstream, 10000);
        advance(10000);
        sampleStats();
    }
    EXPECT_EQ(app.stats.uptimeMs.load(), 60000u);
    EXPECT_EQ(app.stats.linkUptimeMs.load(), 50000u);
    EXPECT_EQ(app.stats.rate1m.load(), 60000u);      // 60 a second, in thousandths
    EXPECT_EQ(app.stats.upRate1m.load(), 1000000u);  // 1000 bytes a second
    const StatsSample& newest = app.stats.samples[5];
    EXPECT_EQ(newest.linkUpMs.load(), 10000u);
    // The first sample ended before the link came up, so its link-up time is 0.
    EXPECT_EQ(app.stats.samples[0].linkUpMs.load(), 0u);
    advance(4000);
    // Up for 4 s and then broken for 6 s: sample 6 holds 4000 ms up and one break. The current
    // link uptime is 0, and the total is 50000 + 4000 = 54000.
    app.link.state = kLinkBroken;
    countUpstreamBreak(kBreakReset);
    advance(6000);
    sampleStats();
    EXPECT_EQ(app.stats.samples[6].linkUpMs.load(), 4000u);
    EXPECT_EQ(app.stats.samples[6].breaks.load(), 1u);
    EXPECT_EQ(app.stats.linkUptimeMs.load(), 0u);
    EXPECT_EQ(app.stats.linkUpTotalNowMs.load(), 54000u);
}

class Forms : public FreshState {};

TEST_F(Forms, JsonIsOneFlatObjectWithTheNameEscapedAndNoCoordinatesOnThePage) {
    // The name's bytes are code page 1251. The JSON must carry them as UTF-8, with the quote and
    // the backslash escaped.
    std::snprintf(app.settings.receiverName, kTextSize, "%s", "A\"b\\c \xcf\xe5\xf2\xf0");   // A"b\c Петр
    countOwn(app.counters.linesSent, 42);
    char json[16384];
    ASSERT_GT(formatStatsJson(json, sizeof json, 0), 0);
    std::string file = json;
    EXPECT_EQ(file.front(), '{');
    EXPECT_EQ(file.substr(file.size() - 2), "}\n");
    EXPECT_NE(file.find("\"lines_sent\":42,"), std::string::npos);
    EXPECT_NE(file.find("\"station_name\":\"A\\\"b\\\\c \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\""), std::string::npos);
    EXPECT_NE(file.find("\"latitude\":"), std::string::npos);
    // A third argument of 1 leaves out both coordinates.
    ASSERT_GT(formatStatsJson(json, sizeof json, 1), 0);
    EXPECT_EQ(std::string(json).find("latitude"), std::string::npos);
    EXPECT_EQ(std::string(json).find("longitude"), std::string::npos);
    // A 100-byte buffer is too small for the object, so the call returns 0 and leaves an empty
    // string.
    EXPECT_EQ(formatStatsJson(json, 100, 0), 0);   // never a cut object
    EXPECT_EQ(json[0], '\0');
}

TEST_F(Forms, MetricsNameEveryFigureAndEndCountersInTotal) {
    countOwn(app.counters.linesSent, 7);
    char text[16384];
    // Counters appear with a _total suffix and a counter TYPE line, and rates appear with three
    // decimals.
    ASSERT_GT(formatStatsMetrics(text, sizeof text), 0);
    std::string metrics = text;
    EXPECT_NE(metrics.find("skyrelay_lines_sent_total 7\n"), std::string::npos);
    EXPECT_NE(metrics.find("# TYPE skyrelay_lines_sent_total counter\n"), std::string::npos);
    EXPECT_NE(metrics.find("skyrelay_messages_per_s_1m 0.000\n"), std::string::npos);
    size_t start = 0;
    // Every line, the last one included, ends in a newline; each must be a TYPE line or a figure,
    // both with the skyrelay_ prefix.
    while (start < metrics.size()) {
        size_t end = metrics.find('\n', start);
        std::string line = metrics.substr(start, end - start);
        EXPECT_TRUE(line.rfind("# TYPE skyrelay_", 0) == 0 || line.rfind("skyrelay_", 0) == 0) << line;
        start = end + 1;
    }
}

class EventQueue : public FreshState {};

TEST_F(EventQueue, AFullQueueCountsWhatItLostAndSaysSoInOrder) {
    // With kEventSlots + 5 posts, the first kEventSlots are kept in order and the last 5 are lost.
    for (int i = 0; i < kEventSlots + 5; ++i) postEvent("event %d", i);
    EXPECT_TRUE(postedEventsWaiting());
    takePostedEvents();
    // The one extra event is the count of the lost ones, said after those that were kept.
    ASSERT_EQ(seam.events.size(), static_cast<size_t>(kEventSlots) + 1);
    EXPECT_EQ(seam.events.front(), "event 0");
    EXPECT_EQ(seam.events[kEventSlots - 1], "event " + std::to_string(kEventSlots - 1));
    char lost[64];
    std::snprintf(lost, sizeof lost, kEventLinesLost, 5u);
    EXPECT_EQ(seam.events.back(), lost);
    EXPECT_FALSE(postedEventsWaiting());
    postEvent("after");
    takePostedEvents();
    EXPECT_EQ(seam.events.back(), "after");   // room again, nothing more said lost
}

class Files : public InTempDirectory {};

TEST_F(Files, TheLogRollsOverAtItsLimitKeepingOneOldFile) {
    const char* text = "\xd1\xe2\xff\xe7\xfc";   // "Связь" in code page 1251
    // With a 300-byte limit, 40 appends roll the log over: the current file stays within the limit
    // plus one entry's 40 bytes, and the single old file holds at least the limit. Each entry is
    // converted to UTF-8 and ends with CRLF.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(appendLogFile("skyrelay.log", text, 300), 1);
    std::string current = read("skyrelay.log"), old = read("skyrelay.log.1");
    EXPECT_LE(current.size(), 300u + 40);
    EXPECT_GE(old.size(), 300u);
    EXPECT_NE(current.find(" \xd0\xa1\xd0\xb2\xd1\x8f\xd0\xb7\xd1\x8c\r\n"), std::string::npos);   // UTF-8
    // A folder that does not exist makes the append return 0.
    EXPECT_EQ(appendLogFile("no/such/folder/skyrelay.log", text, 300), 0);
}

TEST_F(Files, StatsFilesAreWrittenWholeAndAFolderThatRefusesIsSaidOnce) {
    // The JSON goes to the given path, and the metrics file skyrelay.prom is written beside it; no
    // .tmp content is left behind.
    setStatsPath("stats.json");
    writeStatsFiles();
    EXPECT_EQ(read("stats.json").substr(0, 12), "{\"version\":\"");
    EXPECT_EQ(read("skyrelay.prom").substr(0, 21), "# TYPE skyrelay_info ");
    EXPECT_EQ(read("stats.json.tmp"), "");
    setStatsPath("missing/stats.json");
    // Two failed writes to a folder that does not exist give a single bottom line.
    writeStatsFiles();
    writeStatsFiles();
    EXPECT_EQ(seam.bottomLines, std::vector<std::string>{kTextStatsUnwritable});
    // The path is set back for the tests that follow.
    setStatsPath("stats.json");
}

TEST_F(Files, TheTimerSamplesWritesAndEveryFifteenMinutesGivesTheStatsLine) {
    startStats();
    countOwn(app.counters.recordsModeSShort, 9000);
    // Each runStatsTimer call comes kStatsSampleSeconds after the last and takes one sample. Every
    // kStatsLineSamples samples give one stats line, so two lines come out, and the stats file is
    // written as well.
    for (int i = 0; i < 2 * kStatsLineSamples; ++i) {
        seam.nowMs += kStatsSampleSeconds * 1000;
        runStatsTimer();
    }
    EXPECT_EQ(app.stats.count.load(), 2u * kStatsLineSamples);
    ASSERT_EQ(seam.statsLines.size(), 2u);
    EXPECT_NE(seam.statsLines[0].find("received 9000 records"), std::string::npos) << seam.statsLines[0];
    EXPECT_NE(read("stats.json").find("\"records_mode_s_short\":9000,"), std::string::npos);
}

}  // namespace
