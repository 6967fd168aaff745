// What the station did since start-up: the counters every thread bumps,
// the history the main thread samples every 10 seconds, and the forms they
// are shown in (the stats file's JSON object, the Prometheus text, the
// daemon's statistics line). Counting is cheap: each counter has one writer
// at a time (the thread named beside it), which adds with a relaxed load and
// store, or a relaxed fetch_add where more than one thread may count; readers
// take relaxed loads. Nothing here waits, locks or wakes anyone.
#pragma once

#include <atomic>
#include <cstdint>

// Why the upstream link broke. Keys of the stats file's upstream_breaks_*.
enum BreakReason : int32_t {
    kBreakServerClosed = 0,   // the server closed the connection
    kBreakReset = 1,          // the connection was reset (or failed otherwise)
    kBreakKeepAlive = 2,      // keep-alive probes went unanswered
    kBreakSendFailed = 3,     // a piece could not be sent whole
    kBreakSettings = 4,       // a settings change asked for a new connection
    kBreakReasonCount = 5,
};

// A counter; see the file comment for who may add.
typedef std::atomic<uint64_t> Counter;

struct StationCounters {
    // The open source's reader (serial reader or TCP source thread; one at a time).
    Counter bytesReceived;          // bytes read from the receiver
    Counter recordBytes;            // of them, bytes of whole records and text lines (the rest was junk)
    Counter recordsModeAC;          // binary records of type '1' (Mode A/C)
    Counter recordsModeSShort;      // binary records of type '2' (Mode S, 7 bytes)
    Counter recordsModeSLong;       // binary records of type '3' (Mode S, 14 bytes)
    Counter textLines;              // text lines accepted
    Counter linesBelowThreshold;    // records not sent: their level was below the threshold
    Counter linesQueued;            // lines handed on upstream (to the sender, or sent by the reader itself)
    Counter linesDropped;           // lines lost with a piece the full outbox could not take
    // The sender thread (after its send) and the reader (its own sends, under
    // the send lock): fetch_add.
    Counter linesSent;              // lines put on an upstream connection that was up
    Counter linesUnsent;            // lines discarded: no connection was up, or the server wanted raw bytes
    // Senders under the send lock: the sender thread, playback, or the reader
    // sending itself (fetch_add).
    Counter bytesUpstreamData;      // data bytes sent upstream before compression (lines, raw bytes)
    Counter framesSent;             // compressed frames sent (the sender thread or playback; never the reader)
    // Any thread (fetch_add).
    Counter bytesUpstream;          // bytes written on upstream connections: handshakes, lines, frames
    // The connector thread.
    Counter upstreamConnects;       // connections made and announced
    // The main thread.
    Counter upstreamBreaks[kBreakReasonCount];  // connections ended, by BreakReason
    Counter sourceOpens;            // the serial port opened, or the TCP source connected
    Counter serialLosses;           // the serial device lost while open
    Counter tcpSourceBreaks;        // the TCP source's connection ended
    Counter recordsPlayed;          // record lines played back (playback thread)
    // The feed thread.
    Counter feedAccepted;           // feed clients accepted
    Counter feedRefused;            // feed clients refused: the server was full
    Counter feedDropped;            // feed clients dropped for falling too far behind
};

const int kStatsSampleSeconds = 10;
const int kStatsHistorySamples = 360;   // an hour of samples

// One 10-second sample of the history, for the plots. Written by the main
// thread, read by the window and the status page (each word is atomic).
struct StatsSample {
    std::atomic<uint32_t> messages;     // records and text lines received in the sample
    std::atomic<uint32_t> bytesUpstream;  // bytes written upstream in the sample
    std::atomic<uint32_t> linkUpMs;     // of its milliseconds, those with the upstream link up
    std::atomic<uint32_t> lengthMs;     // its length (about 10,000 ms)
    std::atomic<uint32_t> breaks;       // upstream breaks within it
};

// The clocks are the main thread's 64-bit milliseconds (the system's
// 32-bit clock extended at every look, so that months of uptime never wrap).
struct StatsHistory {
    StatsSample samples[kStatsHistorySamples];  // a ring; main thread writes
    std::atomic<uint32_t> count;        // samples taken so far (the newest is count - 1); main thread
    std::atomic<uint32_t> linkUpAt;     // 32-bit clock of the last connection's start; connector, before
                                        //   it counts upstreamConnects
    uint32_t lastClock32;               // the 32-bit clock at the last look; main thread
    uint64_t nowMs;                     // the 64-bit clock at the last look; main thread
    uint64_t lastSampleMs;              // clock of the last sample; main thread
    uint64_t lastMessages;              // messages counted at the last sample; main thread
    uint64_t lastBytesUpstream;         // upstream bytes counted at the last sample; main thread
    uint64_t lastBreaks;                // breaks counted at the last sample; main thread
    uint64_t seenConnects;              // upstreamConnects when the main thread last looked; main thread
    uint64_t linkUpSinceMs;             // clock the link came up, 0 while down; main thread
    uint64_t linkUpTotalMs;             // time the link was up on connections that have ended; main thread
    uint64_t sampleUpMs;                // time up within the sample being taken, of ended connections; main
    std::atomic<uint64_t> uptimeMs;     // the program's age at the last look; main thread
    std::atomic<uint64_t> linkUptimeMs; // the current connection's age at the last look, 0 when down; main
    std::atomic<uint64_t> linkUpTotalNowMs;  // the link's whole up time at the last look; main thread
    std::atomic<uint64_t> rate1m;       // messages a second over the last minute, times 1000; main thread
    std::atomic<uint64_t> rate15m;      // the same over 15 minutes
    std::atomic<uint64_t> upRate1m;     // upstream bytes a second over the last minute, times 1000
    std::atomic<uint64_t> upRate15m;    // the same over 15 minutes
};

// ---- Counting ------------------------------------------------------------

// Adds `n` to a counter that only the calling thread writes.
inline void countOwn(Counter& c, uint64_t n = 1) {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
// Adds `n` to a counter more than one thread may write.
inline void countShared(Counter& c, uint64_t n = 1) { c.fetch_add(n, std::memory_order_relaxed); }
inline uint64_t counted(const Counter& c) { return c.load(std::memory_order_relaxed); }

// Records received in all (binary records and text lines).
uint64_t messagesReceived();
uint64_t upstreamBreaksTotal();

// ---- Sampling (main thread) ---------------------------------------------

// Starts the clocks at start-up.
void startStats();
// The connector made a connection (connector thread).
void countUpstreamConnect();
// The link broke for `reason` (main thread, as it breaks it).
void countUpstreamBreak(int reason);
// Looks at the clocks and the link: the uptimes the forms show are as of
// now. Main thread (the stats timer, the window's refresh).
void lookAtStats();
// Takes the 10-second sample (the front end's stats timer): the history and
// the rates.
void sampleStats();

// ---- Forms (any thread) --------------------------------------------------

// How a figure counts: a counter only grows, a gauge is a value now, a rate
// is thousandths of a unit a second.
enum StatsFigureKind : int32_t {
    kFigureCounter = 0,
    kFigureGauge = 1,
    kFigureRate = 2,
};

// One figure of the forms: its key in the stats file (the Prometheus name
// is the key with "skyrelay_" before it, and "_total" after a counter's).
struct StatsFigure {
    const char* key;
    uint64_t value;
    int32_t kind;   // a StatsFigureKind
};

const int kMaxStatsFigures = 48;

// Every figure the forms show, in the stats file's order, into `figures`
// (room for kMaxStatsFigures); their number. Uptimes and rates are as the
// last look saw them; the counters are read live.
int collectStatsFigures(StatsFigure* figures);
// A rate's thousandths as the forms write it ("12.345"); the length.
int formatThousandths(char* out, int size, uint64_t thousandths);

// The stats file's one flat JSON object, with a final newline. `forPage`
// leaves the station's coordinates out (the status page's copy). The length
// written, or 0 when it would not fit `size`.
int formatStatsJson(char* out, int size, int forPage);
// The same figures in Prometheus' text format.
int formatStatsMetrics(char* out, int size);
// The daemon's statistics line (without a line end).
int formatStatsLine(char* out, int size);
