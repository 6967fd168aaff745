// The statistics window's lines and plot; see stats_view.h. The values come
// from collectStatsFigures, the very list the stats file is written from,
// so the window and the file can never tell two stories.
#include "stats/stats_view.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"

namespace {

// A box side beyond any screen; the products below stay far inside 64 bits.
const int kMaxPlotSide = 65536;

// A fixed description of one window line: key is null for a heading, and form is a StatsViewForm.
struct ViewRow {
    const char* label;
    const char* key;
    int32_t form;
    int32_t indented;
};

// The window's lines in order: the receiver and what went upstream in the
// first column, the times, the link, the source and the feed in the second.
const ViewRow kRows[] = {
    {kTextStatsReceiver, nullptr, kViewHeading, 0},
    {kTextStatsRecords, "records_received", kViewNumber, 0},
    {kTextStatsModeAC, "records_mode_ac", kViewNumber, 1},
    {kTextStatsModeSShort, "records_mode_s_short", kViewNumber, 1},
    {kTextStatsModeSLong, "records_mode_s_long", kViewNumber, 1},
    {kTextStatsTextLines, "text_lines", kViewNumber, 1},
    {kTextStatsBytesReceived, "bytes_received", kViewNumber, 0},
    {kTextStatsJunk, "bytes_junk", kViewNumber, 0},
    {kTextStatsRate1m, "messages_per_s_1m", kViewRate, 0},
    {kTextStatsRate15m, "messages_per_s_15m", kViewRate, 0},
    {kTextStatsPlayed, "records_played", kViewNumber, 0},
    {kTextStatsUpstream, nullptr, kViewHeading, 0},
    {kTextStatsLinesSent, "lines_sent", kViewNumber, 0},
    {kTextStatsBelowThreshold, "lines_below_threshold", kViewNumber, 0},
    {kTextStatsUnsent, "lines_unsent", kViewNumber, 0},
    {kTextStatsLinesDropped, "lines_dropped", kViewNumber, 0},
    {kTextStatsBytesUpstream, "bytes_upstream", kViewNumber, 0},
    {kTextStatsUncompressed, "bytes_upstream_uncompressed", kViewNumber, 1},
    {kTextStatsFrames, "frames_sent", kViewNumber, 0},
    {kTextStatsPiecesDropped, "pieces_dropped", kViewNumber, 0},
    {kTextStatsTimes, nullptr, kViewHeading, 0},
    {kTextStatsUptime, "uptime_s", kViewDuration, 0},
    {kTextStatsLinkUptime, "link_uptime_s", kViewDuration, 0},
    {kTextStatsLink, nullptr, kViewHeading, 0},
    {kTextStatsConnects, "upstream_connects", kViewNumber, 0},
    {kTextStatsBreaks, "upstream_breaks", kViewNumber, 0},
    {kReasonServerClosed, "upstream_breaks_server_closed", kViewNumber, 1},
    {kReasonReset, "upstream_breaks_reset", kViewNumber, 1},
    {kReasonKeepAlive, "upstream_breaks_keepalive", kViewNumber, 1},
    {kReasonSendFailed, "upstream_breaks_send_failed", kViewNumber, 1},
    {kReasonSettings, "upstream_breaks_settings", kViewNumber, 1},
    {kTextStatsSource, nullptr, kViewHeading, 0},
    {kTextStatsSourceOpens, "source_opens", kViewNumber, 0},
    {kTextStatsSourceLosses, "source_losses", kViewNumber, 0},
    {kTextStatsFeed, nullptr, kViewHeading, 0},
    {kTextStatsFeedNow, "feed_clients", kViewNumber, 0},
    {kTextStatsFeedAccepted, "feed_clients_accepted", kViewNumber, 0},
    {kTextStatsFeedRefused, "feed_clients_refused", kViewNumber, 0},
    {kTextStatsFeedDropped, "feed_clients_dropped", kViewNumber, 0},
};
// Ties the table to kStatsViewLines, so the loop in listStatsView never reads past kRows.
static_assert(sizeof kRows / sizeof kRows[0] == kStatsViewLines, "a row for every line");

// A linear search by key over at most kMaxStatsFigures entries; null when the key is not among
// them.
const StatsFigure* findFigure(const StatsFigure* figures, int count, const char* key) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(figures[i].key, key) == 0) return &figures[i];
    return nullptr;
}

// A figure's value as its line shows it; a key the figures lack shows "?".
void formatValue(const ViewRow& row, const StatsFigure* figure, char* out, int size) {
    // Emptied first so that a heading leaves an empty value.
    out[0] = '\0';
    if (row.form == kViewHeading) return;
    if (!figure) {
        std::snprintf(out, static_cast<size_t>(size), "?");
        return;
    }
    unsigned long long v = figure->value;
    if (row.form == kViewRate)
        formatThousandths(out, size, figure->value);
    else if (row.form == kViewDuration)
        std::snprintf(out, static_cast<size_t>(size), "%llu:%02llu:%02llu", v / 3600, v / 60 % 60, v % 60);
    else
        std::snprintf(out, static_cast<size_t>(size), "%llu", v);
}

// The least of 1, 2, 5, 10, 20, 50, ... messages a second at or above
// `peak` (thousandths), so that the axis reads a round number.
uint32_t roundScaleTop(uint64_t peak) {
    // For a peak of 12345 (12.345 a second), 1, 2 and 5 fall short and 10 falls short too, so 20
    // is chosen; a peak of 0 gives 1.
    const uint64_t kSteps[] = {1, 2, 5};
    uint64_t top = 1;
    for (;;) {
        for (uint64_t step : kSteps)
            if (top * step * 1000 >= peak) return static_cast<uint32_t>(top * step);
        // Stops before the next multiply could pass 32 bits and settles on the largest 32-bit
        // value.
        if (top > UINT32_MAX / 10) return UINT32_MAX;
        top *= 10;
    }
}

// A sample's rate, thousandths of a message a second.
uint64_t sampleRate(const StatsSample& s) {
    uint64_t length = s.lengthMs.load(std::memory_order_relaxed);
    // messages * 1,000,000 / ms gives thousandths a second, so 123 messages in 10,000 ms give
    // 12300 (12.3 a second); a zero length gives 0 rather than dividing.
    return length ? uint64_t{s.messages.load(std::memory_order_relaxed)} * 1000000 / length : 0;
}

int32_t stripState(const StatsSample& s) {
    uint32_t up = s.linkUpMs.load(std::memory_order_relaxed), length = s.lengthMs.load(std::memory_order_relaxed);
    // No up time, or a sample with no length, shows as down; 4000 up ms of 10000 shows as partly,
    // and up time at or above the length shows as up.
    if (up == 0 || length == 0) return kStripDown;
    return up >= length ? kStripUp : kStripPartly;
}

// Plotted sample `index` of the `cells` newest of the `count` taken, 0 the oldest.
const StatsSample& plottedSample(uint32_t count, int32_t cells, int index) {
    // count - cells + index is the sample's number since start-up, and the ring slot is that
    // number mod 360: with count 400 and 360 cells, index 0 is sample 40, the oldest still kept.
    return app.stats.samples[(count - static_cast<uint32_t>(cells) + static_cast<uint32_t>(index)) %
                             kStatsHistorySamples];
}

}  // namespace

void listStatsView(StatsViewLine* lines) {
    StatsFigure figures[kMaxStatsFigures];
    int count = collectStatsFigures(figures);
    for (int i = 0; i < kStatsViewLines; ++i) {
        const ViewRow& row = kRows[i];
        StatsViewLine& line = lines[i];
        line.label = row.label;
        line.key = row.key;
        line.form = row.form;
        line.indented = row.indented;
        // A heading passes no figure, and formatValue returns before writing "?".
        formatValue(row, row.key ? findFigure(figures, count, row.key) : nullptr, line.value, sizeof line.value);
    }
}

void plotStatsHistory(int width, int height, StatsPlot* plot) {
    // Clamping keeps rows at zero or more and the column products small; a height of 1 puts every
    // y at row 0.
    if (width < 1) width = 1;
    if (width > kMaxPlotSide) width = kMaxPlotSide;
    if (height < 1) height = 1;
    if (height > kMaxPlotSide) height = kMaxPlotSide;
    // Count is read once, so both passes index the same samples even if the main thread takes
    // another one meanwhile.
    uint32_t count = app.stats.count.load(std::memory_order_acquire);
    plot->cells = static_cast<int32_t>(count < kStatsHistorySamples ? count : kStatsHistorySamples);
    uint64_t peak = 0;
    for (int i = 0; i < plot->cells; ++i) {
        uint64_t rate = sampleRate(plottedSample(count, plot->cells, i));
        if (rate > peak) peak = rate;
    }
    plot->scaleTop = roundScaleTop(peak);
    uint64_t top = uint64_t{plot->scaleTop} * 1000, rows = static_cast<uint64_t>(height - 1);
    // Samples are right-aligned: with 100 taken, slots 260 to 359 are used and the left 260/360 of
    // the width stays empty.
    int firstSlot = kStatsHistorySamples - plot->cells;
    for (int i = 0; i < plot->cells; ++i) {
        const StatsSample& s = plottedSample(count, plot->cells, i);
        StatsPlotCell& cell = plot->cell[i];
        int slot = firstSlot + i;
        cell.left = slot * width / kStatsHistorySamples;
        cell.right = (slot + 1) * width / kStatsHistorySamples;
        // With width 100, slot 0 spans columns 0 to 0, so it is widened to one column; with width
        // 720, slot 359 spans 718 to 720.
        if (cell.right <= cell.left) cell.right = cell.left + 1;
        uint64_t rate = sampleRate(s);
        // scaleTop is at least 1, so top is never zero; a rate above it is clipped to row 0. With
        // height 101 and top 20000, a rate of 12300 lands at row 100 - 61 = 39.
        cell.y = static_cast<int32_t>(rows - (rate < top ? rate : top) * rows / top);
        cell.strip = stripState(s);
        cell.breaks = static_cast<int32_t>(s.breaks.load(std::memory_order_relaxed));
    }
}
