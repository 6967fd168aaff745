// The statistics window's portable part: its lines show the stats file's
// figures (the same values for the same counters, uptimes as hours, minutes
// and seconds), and its plot puts the last hour's samples into the box:
// none yet, one, a full hour, a ring that wrapped, the round scale, and the
// link's strip with its breaks.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/texts.h"
#include "fixture.h"
#include "stats/stats.h"
#include "stats/stats_view.h"

namespace {

// The text of `key`'s value in the stats file's one flat object; empty when absent.
std::string jsonValue(const std::string& json, const std::string& key) {
    std::string marker = "\"" + key + "\":";
    size_t at = json.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// "H:MM:SS" as seconds; -1 when it does not read so.
long long durationSeconds(const char* text) {
    unsigned long long hours;
    unsigned minutes, seconds;
    char tail;
    if (std::sscanf(text, "%llu:%2u:%2u%c", &hours, &minutes, &seconds, &tail) != 3) return -1;
    if (minutes > 59 || seconds > 59 || std::strlen(text) < 7) return -1;
    return static_cast<long long>(hours * 3600 + minutes * 60 + seconds);
}

const StatsViewLine* lineOf(const StatsViewLine* lines, const char* key) {
    for (int i = 0; i < kStatsViewLines; ++i)
        if (lines[i].key && std::strcmp(lines[i].key, key) == 0) return &lines[i];
    return nullptr;
}

const char* valueLabelled(const StatsViewLine* lines, const char* label) {
    for (int i = 0; i < kStatsViewLines; ++i)
        if (std::strcmp(lines[i].label, label) == 0) return lines[i].value;
    return "(no such line)";
}

// A binary record of `type` with `payload` message bytes, level 200.
std::string record(char type, int payload) {
    return std::string({0x1A, type}) + std::string(6, '\x01') + '\xC8' + std::string(payload, '\x42');
}

class StatsView : public FreshState {
protected:
    // Moves the clock on, looking often enough for its 32 bits to be followed.
    void advance(uint64_t ms) {
        const uint64_t kLookEvery = 1000000000;
        while (ms > 0) {
            uint64_t step = ms > kLookEvery ? kLookEvery : ms;
            seam.nowMs += static_cast<uint32_t>(step);
            lookAtStats();
            ms -= step;
        }
    }
};

TEST_F(StatsView, EveryLineShowsTheStatsFilesFigureForTheSameCounters) {
    StationCounters& c = app.counters;
    Counter* counters[] = {&c.bytesReceived, &c.recordsModeAC, &c.recordsModeSShort, &c.recordsModeSLong,
                           &c.textLines, &c.linesBelowThreshold, &c.linesQueued, &c.linesDropped, &c.linesSent,
                           &c.linesUnsent, &c.bytesUpstreamData, &c.framesSent, &c.bytesUpstream,
                           &c.upstreamConnects, &c.sourceOpens, &c.serialLosses, &c.tcpSourceBreaks,
                           &c.recordsPlayed, &c.feedAccepted, &c.feedRefused, &c.feedDropped};
    uint64_t value = 100003;
    for (Counter* counter : counters) counter->store(value += 1013);
    for (Counter& breaks : c.upstreamBreaks) breaks.store(value += 7);
    c.recordBytes.store(c.bytesReceived.load() - 77);
    app.outbox.droppedPieces = 31;
    app.feed.clients = 4;
    seam.nowMs = 500;
    startStats();
    for (int i = 0; i < 100; ++i) {   // rates over a minute and 15 minutes, a link up for part of it
        if (i == 40) {
            app.link.state = kLinkUp;
            countUpstreamConnect();
        }
        countOwn(c.recordsModeSLong, 1234 + 17 * i);
        advance(10000 + i);
        sampleStats();
    }
    advance(3725);
    char json[16384];
    ASSERT_GT(formatStatsJson(json, sizeof json, 0), 0);
    StatsViewLine lines[kStatsViewLines];
    listStatsView(lines);
    for (const StatsViewLine& line : lines) {
        ASSERT_NE(line.label, nullptr);
        EXPECT_GT(std::strlen(line.label), 0u);
        if (line.form == kViewHeading) {
            EXPECT_EQ(line.key, nullptr);
            EXPECT_STREQ(line.value, "");
            continue;
        }
        SCOPED_TRACE(line.key);
        std::string inFile = jsonValue(json, line.key);
        ASSERT_NE(inFile, "") << "a key the stats file does not have";
        if (line.form == kViewDuration)
            EXPECT_EQ(durationSeconds(line.value), std::stoll(inFile)) << line.value;
        else
            EXPECT_EQ(line.value, inFile);
    }
    // Figures that move apart, so that a line showing its neighbour's would be seen.
    EXPECT_STREQ(lineOf(lines, "uptime_s")->value, "0:16:48");
    EXPECT_STREQ(lineOf(lines, "bytes_junk")->value, "77");
    EXPECT_NE(std::string(lineOf(lines, "messages_per_s_1m")->value), lineOf(lines, "messages_per_s_15m")->value);
}

// Each figure under its own label: what moves one counter shows on its line.
TEST_F(StatsView, RecordsShowOnTheirKindsLinesAndBreaksOnTheirReasons) {
    app.settings.binaryMode = 1;
    linkUp();
    feedOneRead(record('1', 2) + record('2', 7) + record('2', 7) + record('3', 14) + record('3', 14) +
                record('3', 14));
    StatsViewLine lines[kStatsViewLines];
    listStatsView(lines);
    EXPECT_STREQ(valueLabelled(lines, kTextStatsRecords), "6");
    EXPECT_STREQ(valueLabelled(lines, kTextStatsModeAC), "1");
    EXPECT_STREQ(valueLabelled(lines, kTextStatsModeSShort), "2");
    EXPECT_STREQ(valueLabelled(lines, kTextStatsModeSLong), "3");
    EXPECT_STREQ(valueLabelled(lines, kTextStatsTextLines), "0");
    EXPECT_STREQ(valueLabelled(lines, kTextStatsLinesSent), "6");
    struct Reason {
        int reason;
        const char* label;
    };
    const Reason reasons[] = {{kBreakServerClosed, kReasonServerClosed}, {kBreakReset, kReasonReset},
                              {kBreakKeepAlive, kReasonKeepAlive}, {kBreakSendFailed, kReasonSendFailed},
                              {kBreakSettings, kReasonSettings}};
    for (const Reason& broken : reasons) {
        SCOPED_TRACE(broken.label);
        SetUp();
        countUpstreamBreak(broken.reason);
        listStatsView(lines);
        EXPECT_STREQ(valueLabelled(lines, kTextStatsBreaks), "1");
        for (const Reason& other : reasons)
            EXPECT_STREQ(valueLabelled(lines, other.label), other.reason == broken.reason ? "1" : "0") << other.label;
    }
}

TEST_F(StatsView, UptimesReadAsHoursMinutesAndSeconds) {
    struct Case {
        uint64_t ms;
        const char* shown;
    };
    const Case cases[] = {
        {0, "0:00:00"},          {999, "0:00:00"},        {59999, "0:00:59"},
        {60000, "0:01:00"},      {3599000, "0:59:59"},    {3600000, "1:00:00"},
        {90061000, "25:01:01"},  {400ull * 86400000, "9600:00:00"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.shown);
        SetUp();
        startStats();
        advance(t.ms);
        StatsViewLine lines[kStatsViewLines];
        listStatsView(lines);
        EXPECT_STREQ(lineOf(lines, "uptime_s")->value, t.shown);
    }
}

// A sample as the window reads it back.
struct Sample {
    uint32_t messages, lengthMs, linkUpMs, breaks;
};

// Puts `samples` into the history as the last ones of `count` taken.
void takeSamples(const std::vector<Sample>& samples, uint32_t count) {
    for (size_t i = 0; i < samples.size(); ++i) {
        StatsSample& s = app.stats.samples[(count - samples.size() + i) % kStatsHistorySamples];
        s.messages = samples[i].messages;
        s.lengthMs = samples[i].lengthMs;
        s.linkUpMs = samples[i].linkUpMs;
        s.breaks = samples[i].breaks;
    }
    app.stats.count = count;
}

// `n` samples of 10 s, the i-th with `rate(i)` messages a second, the link up.
std::vector<Sample> steadySamples(int n, const std::function<uint32_t(int)>& rate) {
    std::vector<Sample> samples;
    for (int i = 0; i < n; ++i) samples.push_back({rate(i) * 10, 10000, 10000, 0});
    return samples;
}

class Plot : public FreshState {};

TEST_F(Plot, SamplesFillTheHourFromTheRightAndScaleToARoundTop) {
    struct Cell {
        int index, left, right, y, strip, breaks;
    };
    struct Case {
        const char* what;
        std::vector<Sample> samples;
        uint32_t count;   // samples taken in all (more than the ring holds: it wrapped)
        int width, height;
        int cells;
        uint32_t scaleTop;
        std::vector<Cell> expected;
    };
    const Case cases[] = {
        {"no samples yet", {}, 0, 720, 101, 0, 1, {}},
        {"one sample sits at the right edge", {{600, 10000, 10000, 0}}, 1, 720, 101, 1, 100,
         {{0, 718, 720, 100 - 60, kStripUp, 0}}},
        {"a full hour spans the box", steadySamples(360, [](int i) { return i; }), 360, 360, 101, 360, 500,
         {{0, 0, 1, 100, kStripUp, 0}, {180, 180, 181, 100 - 36, kStripUp, 0}, {359, 359, 360, 100 - 71, kStripUp, 0}}},
        {"a wrapped ring plots its oldest first", steadySamples(360, [](int i) { return 5 + i; }), 365, 720, 101, 360,
         500, {{0, 0, 2, 100 - 1, kStripUp, 0}, {359, 718, 720, 100 - 72, kStripUp, 0}}},
        {"the strip marks the link's ups, downs and breaks",
         {{80, 10000, 10000, 0}, {80, 10000, 4000, 1}, {80, 10000, 0, 0}, {80, 10000, 6000, 2}}, 4, 720, 51, 4, 10,
         {{0, 712, 714, 10, kStripUp, 0}, {1, 714, 716, 10, kStripPartly, 1}, {2, 716, 718, 10, kStripDown, 0},
          {3, 718, 720, 10, kStripPartly, 2}}},
        {"a sample of no length has no rate", {{5, 0, 0, 0}}, 1, 720, 101, 1, 1, {{0, 718, 720, 100, kStripDown, 0}}},
        {"a box narrower than the hour keeps a column per sample", steadySamples(360, [](int) { return 3; }), 360,
         180, 11, 360, 5, {{0, 0, 1, 10 - 6, kStripUp, 0}, {1, 0, 1, 4, kStripUp, 0}, {359, 179, 180, 4, kStripUp, 0}}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        SetUp();
        takeSamples(t.samples, t.count);
        static StatsPlot plot;
        plotStatsHistory(t.width, t.height, &plot);
        ASSERT_EQ(plot.cells, t.cells);
        EXPECT_EQ(plot.scaleTop, t.scaleTop);
        for (const Cell& e : t.expected) {
            SCOPED_TRACE(e.index);
            const StatsPlotCell& cell = plot.cell[e.index];
            EXPECT_EQ(cell.left, e.left);
            EXPECT_EQ(cell.right, e.right);
            EXPECT_EQ(cell.y, e.y);
            EXPECT_EQ(cell.strip, e.strip);
            EXPECT_EQ(cell.breaks, e.breaks);
        }
        for (int i = 1; i < plot.cells; ++i) EXPECT_GE(plot.cell[i].left, plot.cell[i - 1].left) << i;
    }
}

TEST_F(Plot, TheScaleIsTheLeastRoundNumberAtOrAboveTheHighestRate) {
    struct Case {
        uint32_t messages, lengthMs;   // one sample
        uint32_t scaleTop;
    };
    const Case cases[] = {
        {0, 10000, 1},    {5, 10000, 1},         {10, 10000, 1},         {11, 10000, 2},
        {30, 10000, 5},   {70, 10000, 10},       {600, 10000, 100},      {1001, 10000, 200},
        {2300, 10000, 500}, {10000, 10000, 1000}, {10001, 10000, 2000},  {4000000000u, 1, 4294967295u},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.messages);
        SetUp();
        takeSamples({{t.messages, t.lengthMs, 0, 0}}, 1);
        static StatsPlot plot;
        plotStatsHistory(720, 101, &plot);
        EXPECT_EQ(plot.scaleTop, t.scaleTop);
        EXPECT_GE(plot.cell[0].y, 0);
    }
}

// The window reads what the stats timer samples: a break in the hour shows
// on the strip in its sample, the samples on either side whole.
TEST_F(Plot, ABreakTheTimerSampledIsMarkedInItsSample) {
    seam.nowMs = 1000;
    startStats();
    app.link.state = kLinkUp;
    countUpstreamConnect();
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            seam.nowMs += 2500;
            app.link.state = kLinkBroken;
            countUpstreamBreak(kBreakServerClosed);
            seam.nowMs += 5000;
            app.link.state = kLinkUp;
            countUpstreamConnect();
            seam.nowMs += 2500;
        } else {
            seam.nowMs += 10000;
        }
        countOwn(app.counters.recordsModeAC, 200);
        sampleStats();
    }
    static StatsPlot plot;
    plotStatsHistory(720, 101, &plot);
    ASSERT_EQ(plot.cells, 3);
    EXPECT_EQ(plot.scaleTop, 20u);
    const int strips[] = {kStripUp, kStripPartly, kStripUp};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plot.cell[i].strip, strips[i]);
        EXPECT_EQ(plot.cell[i].breaks, i == 1 ? 1 : 0);
        EXPECT_EQ(plot.cell[i].y, 0);   // 20 a second, the scale's top
    }
}

}  // namespace
