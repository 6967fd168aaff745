// The counters' history and their forms: the 10-second samples and the
// rates over a minute and 15 minutes (main thread), and the stats file's
// JSON object, the Prometheus text and the statistics line (any thread: they
// read atomics, and the settings' texts under their lock).
#include "stats/stats.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/text_1251.h"
#include "platform/os.h"
#include "version.h"

namespace {

// The stats file's keys of the breaks by BreakReason.
const char* const kBreakKeys[kBreakReasonCount] = {"upstream_breaks_server_closed", "upstream_breaks_reset",
                                                    "upstream_breaks_keepalive", "upstream_breaks_send_failed",
                                                    "upstream_breaks_settings"};

// The 64-bit clock: the 32-bit one extended by what passed since the last
// look (looks come every 10 seconds, far within its 49 days).
uint64_t extendClock() {
    // Unsigned 32-bit subtraction survives the millisecond counter's wrap: last 0xFFFFFF00 and now
    // 0x00000100 give 0x200 ms. nowMs starts at 1 in startStats, so 0 is left free to mean never.
    StatsHistory& h = app.stats;
    uint32_t now = monotonicMilliseconds();
    h.nowMs += static_cast<uint32_t>(now - h.lastClock32);
    h.lastClock32 = now;
    return h.nowMs;
}

// A connection the connector made since the last look starts the link's up time.
void noticeConnection(uint64_t now) {
    // When several connects happened since the last look, only the newest one's linkUpAt is used,
    // because seenConnects jumps straight to the new count.
    StatsHistory& h = app.stats;
    uint64_t connects = counted(app.counters.upstreamConnects);
    if (connects == h.seenConnects) return;
    h.seenConnects = connects;
    // lastClock32 was just set by extendClock, so age is how long ago the connect happened. For
    // example, now 50000 and age 3000 give 47000. The result is floored at 1 because 0 means down,
    // and it is never earlier than the current sample's start.
    uint32_t age = static_cast<uint32_t>(h.lastClock32 - h.linkUpAt.load(std::memory_order_relaxed));
    h.linkUpSinceMs = age < now ? now - age : 1;
    if (h.linkUpSinceMs < h.lastSampleMs) h.linkUpSinceMs = h.lastSampleMs;
}

// The up time of the open connection within the sample being taken.
uint64_t openUpTimeInSample(uint64_t now) {
    // Counts from the later of the connect and the sample's start. For example, with the sample
    // starting at 40000, the link up since 35000 and now 50000, it gives 10000.
    const StatsHistory& h = app.stats;
    if (h.linkUpSinceMs == 0) return 0;
    uint64_t from = h.linkUpSinceMs > h.lastSampleMs ? h.linkUpSinceMs : h.lastSampleMs;
    return now - from;
}

uint64_t linkUpTotalAt(uint64_t now) {
    // Closed connections' up time plus the open connection's time so far.
    const StatsHistory& h = app.stats;
    return h.linkUpTotalMs + (h.linkUpSinceMs ? now - h.linkUpSinceMs : 0);
}

// Sums one field of the newest `samples` samples, with their length.
uint64_t sumOfNewest(int samples, std::atomic<uint32_t> StatsSample::*field, uint64_t* lengthMs) {
    // Walks back from the newest slot, count-1, through the ring. It stops early when fewer
    // samples exist, so the length returned can cover less time than was asked for.
    uint32_t count = app.stats.count.load(std::memory_order_relaxed);
    uint64_t sum = 0;
    *lengthMs = 0;
    for (int i = 0; i < samples && static_cast<uint32_t>(i) < count; ++i) {
        const StatsSample& s = app.stats.samples[(count - 1 - i) % kStatsHistorySamples];
        sum += (s.*field).load(std::memory_order_relaxed);
        *lengthMs += s.lengthMs.load(std::memory_order_relaxed);
    }
    return sum;
}

// A rate a second over the newest samples covering `seconds`, times 1000.
uint64_t rateOver(int seconds, std::atomic<uint32_t> StatsSample::*field) {
    uint64_t lengthMs;
    // Multiplying by 1000000 over milliseconds gives thousandths per second. With 10-second
    // samples, 60 s uses 6 samples; 1200 messages over 60000 ms give 20000, that is 20.000/s. No
    // length yet gives 0.
    uint64_t sum = sumOfNewest(seconds / kStatsSampleSeconds, field, &lengthMs);
    return lengthMs ? sum * 1000000 / lengthMs : 0;
}

// An appending writer into a fixed buffer: once out of room it writes no
// more and the whole form counts as failed.
struct Form {
    // The caller's buffer.
    char* out;
    // Its capacity in bytes, counting the NUL.
    int size;
    // Bytes written so far, not counting the NUL.
    int length;
    // Set at the first write that did not fit; every later put then does nothing.
    bool full;
};

void put(Form& f, const char* format, ...) {
    if (f.full) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(f.out + f.length, static_cast<size_t>(f.size - f.length), format, args);
    va_end(args);
    // A result as long as the remaining room means vsnprintf truncated the text, since the NUL
    // needs a byte. For example, 4 bytes left and "abcd" gives n=4, so the form is full.
    if (n < 0 || n >= f.size - f.length) {
        f.full = true;
        return;
    }
    f.length += n;
}

int finish(Form& f) {
    // An overflowed form is emptied and reported as 0, so callers never get a cut-off form.
    if (f.full) {
        if (f.size > 0) f.out[0] = '\0';
        return 0;
    }
    return f.length;
}

// A settings text (code page 1251) as a JSON string's contents, in UTF-8.
void putJsonText(Form& f, const char* text1251) {
    // Each code page 1251 byte becomes at most three UTF-8 bytes, hence the tripled buffer.
    char utf8[kTextSize * 3];
    cp1251ToUtf8(text1251, utf8, sizeof utf8);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
        if (*p == '"' || *p == '\\')
            put(f, "\\%c", *p);
        else if (*p < 0x20)
            put(f, "\\u%04x", *p);
        else
            put(f, "%c", *p);
    }
}

void putJsonSettingText(Form& f, const char* key, const char* guardedText) {
    char text[kTextSize];
    // The text is copied under the settings' lock, so it cannot change while it is being encoded.
    // The leading comma relies on the version key always coming first.
    copyTextLocked(app.settings.textLock, text, sizeof text, guardedText);
    put(f, ",\"%s\":\"", key);
    putJsonText(f, text);
    put(f, "\"");
}

// Appends one figure while there is room for it.
void addFigure(StatsFigure* figures, int& n, const char* key, uint64_t value, int32_t kind) {
    // Figures past kMaxStatsFigures are dropped without notice.
    if (n < kMaxStatsFigures) figures[n++] = {key, value, kind};
}

void putValue(Form& f, const StatsFigure& figure) {
    char text[32];
    // Rates are held in thousandths and printed with three decimals, so 20000 prints as "20.000".
    // Every other kind prints as an integer.
    if (figure.kind == kFigureRate)
        formatThousandths(text, sizeof text, figure.value);
    else
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(figure.value));
    put(f, "%s", text);
}

void putSettings(Form& f, int forPage) {
    const Settings& s = app.settings;
    putJsonSettingText(f, "station_name", s.receiverName);
    // The page form leaves out the coordinates. The others are the stored values divided by 3600,
    // printed with six decimals.
    if (!forPage) put(f, ",\"latitude\":%.6f,\"longitude\":%.6f", s.latitudeSec / 3600.0, s.longitudeSec / 3600.0);
    putJsonSettingText(f, "upstream_host", s.upstreamHost);
    put(f, ",\"upstream_port\":%u", static_cast<unsigned>(s.upstreamPort.load()));
    bool tcp = s.tcpSourcePort.load() != 0;
    put(f, ",\"source\":\"%s\"", tcp ? "tcp" : "serial");
    putJsonSettingText(f, "serial_device", s.comPortName);
    putJsonSettingText(f, "serial_baud", s.comBaudText);
    putJsonSettingText(f, "tcp_source_host", s.tcpSourceHost);
    put(f, ",\"tcp_source_port\":%u", static_cast<unsigned>(s.tcpSourcePort.load()));
    put(f, ",\"binary_mode\":%d,\"compress\":%d", s.binaryMode.load() ? 1 : 0, s.compressEnabled.load() ? 1 : 0);
    // compressPeriod is multiplied by 100 for the millisecond key, so 5 becomes 500.
    put(f, ",\"compress_period_ms\":%d", s.compressPeriod.load() * 100);
    put(f, ",\"level_threshold\":%u", static_cast<unsigned>(s.levelThreshold.load()));
    put(f, ",\"timer_frequency_hz\":%u", static_cast<unsigned>(s.timerFrequency.load()));
    putJsonSettingText(f, "feed_address", s.serverHost);
    put(f, ",\"feed_port\":%u", static_cast<unsigned>(s.serverPort.load()));
}

}  // namespace

// Each atomic is loaded on its own, so the figures are not one consistent snapshot. Their order
// here is the order of both the JSON and the metrics output.
int collectStatsFigures(StatsFigure* figures) {
    const StationCounters& c = app.counters;
    const StatsHistory& h = app.stats;
    int n = 0;
    auto add = [&](const char* key, uint64_t value, int32_t kind) { addFigure(figures, n, key, value, kind); };
    // The uptime figures and the rates are the values lookAtStats and sampleStats stored, so they
    // are as of the last tick.
    add("uptime_s", h.uptimeMs.load(std::memory_order_relaxed) / 1000, kFigureGauge);
    add("link_up", app.link.state.load(std::memory_order_relaxed) == kLinkUp ? 1 : 0, kFigureGauge);
    add("link_uptime_s", h.linkUptimeMs.load(std::memory_order_relaxed) / 1000, kFigureGauge);
    add("link_up_total_s", h.linkUpTotalNowMs.load(std::memory_order_relaxed) / 1000, kFigureGauge);
    uint64_t received = counted(c.bytesReceived), inRecords = counted(c.recordBytes);
    add("bytes_received", received, kFigureCounter);
    // Clamped at 0, because the two counters are read at different moments and the record bytes
    // can momentarily lead.
    add("bytes_junk", received > inRecords ? received - inRecords : 0, kFigureCounter);
    add("records_received", messagesReceived(), kFigureCounter);
    add("records_mode_ac", counted(c.recordsModeAC), kFigureCounter);
    add("records_mode_s_short", counted(c.recordsModeSShort), kFigureCounter);
    add("records_mode_s_long", counted(c.recordsModeSLong), kFigureCounter);
    add("text_lines", counted(c.textLines), kFigureCounter);
    add("lines_below_threshold", counted(c.linesBelowThreshold), kFigureCounter);
    add("lines_queued", counted(c.linesQueued), kFigureCounter);
    add("lines_dropped", counted(c.linesDropped), kFigureCounter);
    add("lines_sent", counted(c.linesSent), kFigureCounter);
    add("lines_unsent", counted(c.linesUnsent), kFigureCounter);
    add("bytes_upstream", counted(c.bytesUpstream), kFigureCounter);
    add("bytes_upstream_uncompressed", counted(c.bytesUpstreamData), kFigureCounter);
    add("frames_sent", counted(c.framesSent), kFigureCounter);
    add("pieces_dropped", app.outbox.droppedPieces.load(std::memory_order_relaxed), kFigureCounter);
    add("upstream_connects", counted(c.upstreamConnects), kFigureCounter);
    add("upstream_breaks", upstreamBreaksTotal(), kFigureCounter);
    // One figure per break reason, keyed from kBreakKeys in BreakReason order.
    for (int r = 0; r < kBreakReasonCount; ++r) add(kBreakKeys[r], counted(c.upstreamBreaks[r]), kFigureCounter);
    add("source_opens", counted(c.sourceOpens), kFigureCounter);
    add("source_losses", counted(c.serialLosses) + counted(c.tcpSourceBreaks), kFigureCounter);
    add("source_losses_serial", counted(c.serialLosses), kFigureCounter);
    add("source_losses_tcp", counted(c.tcpSourceBreaks), kFigureCounter);
    add("source_up", app.source.state.load(std::memory_order_relaxed) == kSourceConnected ? 1 : 0, kFigureGauge);
    add("feed_clients", static_cast<uint64_t>(app.feed.clients.load(std::memory_order_relaxed)), kFigureGauge);
    add("feed_clients_accepted", counted(c.feedAccepted), kFigureCounter);
    add("feed_clients_refused", counted(c.feedRefused), kFigureCounter);
    add("feed_clients_dropped", counted(c.feedDropped), kFigureCounter);
    add("records_played", counted(c.recordsPlayed), kFigureCounter);
    add("messages_per_s_1m", h.rate1m.load(std::memory_order_relaxed), kFigureRate);
    add("messages_per_s_15m", h.rate15m.load(std::memory_order_relaxed), kFigureRate);
    add("bytes_upstream_per_s_1m", h.upRate1m.load(std::memory_order_relaxed), kFigureRate);
    add("bytes_upstream_per_s_15m", h.upRate15m.load(std::memory_order_relaxed), kFigureRate);
    return n;
}

int formatThousandths(char* out, int size, uint64_t thousandths) {
    // For example, 1234567 gives "1234.567", and %03u pads 5 to "0.005".
    return std::snprintf(out, static_cast<size_t>(size), "%llu.%03u", static_cast<unsigned long long>(thousandths / 1000),
                         static_cast<unsigned>(thousandths % 1000));
}

uint64_t messagesReceived() {
    const StationCounters& c = app.counters;
    // Records of every kind plus text lines; both the sample deltas and the statistics line use
    // this sum.
    return counted(c.recordsModeAC) + counted(c.recordsModeSShort) + counted(c.recordsModeSLong) +
           counted(c.textLines);
}

uint64_t upstreamBreaksTotal() {
    uint64_t total = 0;
    for (const Counter& breaks : app.counters.upstreamBreaks) total += counted(breaks);
    return total;
}

void startStats() {
    StatsHistory& h = app.stats;
    // Must run before the first extendClock; otherwise the first delta would be measured from a
    // clock value of 0.
    h.lastClock32 = monotonicMilliseconds();
    h.nowMs = 1;   // 0 stands for "never"
    h.lastSampleMs = h.nowMs;
}

void countUpstreamConnect() {
    // The connect's time is stored before the count is raised with release ordering, so
    // noticeConnection finds the time once it sees the new count.
    app.stats.linkUpAt.store(monotonicMilliseconds(), std::memory_order_relaxed);
    app.counters.upstreamConnects.fetch_add(1, std::memory_order_release);
}

void countUpstreamBreak(int reason) {
    // A reason outside the table is counted as a reset.
    if (reason < 0 || reason >= kBreakReasonCount) reason = kBreakReset;
    countOwn(app.counters.upstreamBreaks[reason]);
    StatsHistory& h = app.stats;
    uint64_t now = extendClock();
    // noticeConnection runs first, so a connect not yet seen still gets its up time before being
    // closed. The open time goes into both the sample's and the total's up time, and then the link
    // is marked down with 0.
    noticeConnection(now);
    if (h.linkUpSinceMs == 0) return;
    h.sampleUpMs += openUpTimeInSample(now);
    h.linkUpTotalMs += now - h.linkUpSinceMs;
    h.linkUpSinceMs = 0;
}

void lookAtStats() {
    StatsHistory& h = app.stats;
    uint64_t now = extendClock();
    noticeConnection(now);
    // A connection that ended without a break seen here (the connector's
    // attempt that the main thread never took as up) counts no up time.
    if (h.linkUpSinceMs && app.link.state.load() != kLinkUp && app.link.state.load() != kLinkConnecting) {
        h.linkUpTotalMs += now - h.linkUpSinceMs;
        h.sampleUpMs += openUpTimeInSample(now);
        h.linkUpSinceMs = 0;
    }
    // The clock started at 1, so subtracting 1 gives the time since startStats.
    h.uptimeMs.store(now - 1, std::memory_order_relaxed);
    h.linkUptimeMs.store(h.linkUpSinceMs ? now - h.linkUpSinceMs : 0, std::memory_order_relaxed);
    h.linkUpTotalNowMs.store(linkUpTotalAt(now), std::memory_order_relaxed);
}

void sampleStats() {
    lookAtStats();
    StatsHistory& h = app.stats;
    uint64_t now = h.nowMs;
    // The slot is count modulo the ring size, so the oldest sample is overwritten once the ring is
    // full.
    uint32_t count = h.count.load(std::memory_order_relaxed);
    StatsSample& s = h.samples[count % kStatsHistorySamples];
    uint64_t messages = messagesReceived(), bytes = counted(app.counters.bytesUpstream);
    uint64_t breaks = upstreamBreaksTotal();
    // Each field holds the change since the last sample, narrowed to 32 bits.
    s.messages.store(static_cast<uint32_t>(messages - h.lastMessages), std::memory_order_relaxed);
    s.bytesUpstream.store(static_cast<uint32_t>(bytes - h.lastBytesUpstream), std::memory_order_relaxed);
    // The sample's up time is the closed pieces inside it plus the open connection's share.
    s.linkUpMs.store(static_cast<uint32_t>(h.sampleUpMs + openUpTimeInSample(now)), std::memory_order_relaxed);
    s.lengthMs.store(static_cast<uint32_t>(now - h.lastSampleMs), std::memory_order_relaxed);
    s.breaks.store(static_cast<uint32_t>(breaks - h.lastBreaks), std::memory_order_relaxed);
    // The count is published with release ordering only after every field of the slot is written.
    h.count.store(count + 1, std::memory_order_release);
    h.lastMessages = messages;
    h.lastBytesUpstream = bytes;
    h.lastBreaks = breaks;
    // Resetting the per-sample totals and moving lastSampleMs makes the next sample count from
    // now. The rates are then recomputed with the new sample included.
    h.sampleUpMs = 0;
    h.lastSampleMs = now;
    h.rate1m.store(rateOver(60, &StatsSample::messages), std::memory_order_relaxed);
    h.rate15m.store(rateOver(900, &StatsSample::messages), std::memory_order_relaxed);
    h.upRate1m.store(rateOver(60, &StatsSample::bytesUpstream), std::memory_order_relaxed);
    h.upRate15m.store(rateOver(900, &StatsSample::bytesUpstream), std::memory_order_relaxed);
}

int formatStatsJson(char* out, int size, int forPage) {
    Form f = {out, size, 0, false};
    StatsFigure figures[kMaxStatsFigures];
    int n = collectStatsFigures(figures);
    // The version always comes first; the figures and settings that follow open with commas.
    put(f, "{\"version\":\"%s\"", SKYRELAY_VERSION);
    for (int i = 0; i < n; ++i) {
        put(f, ",\"%s\":", figures[i].key);
        putValue(f, figures[i]);
    }
    putSettings(f, forPage);
    put(f, "}\n");
    return finish(f);
}

int formatStatsMetrics(char* out, int size) {
    Form f = {out, size, 0, false};
    StatsFigure figures[kMaxStatsFigures];
    int n = collectStatsFigures(figures);
    // An info gauge carries the version as a label.
    put(f, "# TYPE skyrelay_info gauge\nskyrelay_info{version=\"%s\"} 1\n", SKYRELAY_VERSION);
    for (int i = 0; i < n; ++i) {
        // Counters get the "_total" suffix and counter type: "lines_sent" becomes
        // skyrelay_lines_sent_total. Gauges and rates are typed gauge.
        bool counter = figures[i].kind == kFigureCounter;
        const char* suffix = counter ? "_total" : "";
        put(f, "# TYPE skyrelay_%s%s %s\nskyrelay_%s%s ", figures[i].key, suffix, counter ? "counter" : "gauge",
            figures[i].key, suffix);
        putValue(f, figures[i]);
        put(f, "\n");
    }
    return finish(f);
}

int formatStatsLine(char* out, int size) {
    const StationCounters& c = app.counters;
    const StatsHistory& h = app.stats;
    Form f = {out, size, 0, false};
    // The 15-minute rate is split into whole units and thousandths, as in formatThousandths.
    uint64_t rate = h.rate15m.load(std::memory_order_relaxed);
    put(f, "stats: up %llus, link up %llus; received %llu records, %llu bytes; sent %llu lines, %llu below threshold, "
           "%llu bytes upstream in %llu frames; %llu pieces dropped; %llu connects, %llu breaks; %llu source losses; "
           "%d feed clients, %llu dropped; %llu.%03u msg/s over 15 min",
        static_cast<unsigned long long>(h.uptimeMs.load() / 1000),
        static_cast<unsigned long long>(h.linkUpTotalNowMs.load() / 1000),
        static_cast<unsigned long long>(messagesReceived()), static_cast<unsigned long long>(counted(c.bytesReceived)),
        static_cast<unsigned long long>(counted(c.linesSent)),
        static_cast<unsigned long long>(counted(c.linesBelowThreshold)),
        static_cast<unsigned long long>(counted(c.bytesUpstream)),
        static_cast<unsigned long long>(counted(c.framesSent)),
        static_cast<unsigned long long>(app.outbox.droppedPieces.load()),
        static_cast<unsigned long long>(counted(c.upstreamConnects)),
        static_cast<unsigned long long>(upstreamBreaksTotal()),
        static_cast<unsigned long long>(counted(c.serialLosses) + counted(c.tcpSourceBreaks)),
        static_cast<int>(app.feed.clients.load()), static_cast<unsigned long long>(counted(c.feedDropped)),
        static_cast<unsigned long long>(rate / 1000), static_cast<unsigned>(rate % 1000));
    return finish(f);
}
