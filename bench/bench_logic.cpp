// Microbenchmarks of skyrelay's per-byte and per-line work: the receiver
// decoder (binary records, text lines) with the link up so every line is
// sent, sendUpstream plain and compressed, and buildFrame. Each stands beside
// a memcpy of the same bytes, so the distance to the machine's copy speed
// shows. Figures only: nothing here asserts anything about time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "bench/bench_seam.h"
#include "receiver/decoder.h"
#include "receiver/line_forms.h"
#include "source/pipeline.h"
#include "upstream/frame.h"
#include "upstream/send.h"

namespace {

const size_t kStreamBytes = 4u << 20;   // receiver stream per decoder iteration
const SocketId kBenchSocket = 7;
const int kThreshold = 50;              // the built-in level threshold
const int kLinesPerBlock = 4096;        // lines per sendUpstream iteration
const int kFramePayload = 20 * 1024;
const int kReadBytes = 4096;            // the most one read of the serial reader takes
const uint8_t kEscape = 0x1A;

// A receiver stream and the count of lines the program sends for it.
struct Stream {
    std::string bytes;
    int64_t lines = 0;
};

// Binary records with the receiver's layout: escape, type '1'/'2'/'3',
// 48-bit timestamp, level, 2/7/14 message bytes. Proportions follow
// tools/rxsim.py: about 1 in 10 timestamps and 1 in 12 levels hold 0x1A,
// about a third of the levels fall below the threshold.
class RecordMaker {
public:
    // The next record, unescaped (escape and type first).
    std::vector<uint8_t> make() {
        static const char kTypes[] = {'1', '2', '3'};
        char type = kTypes[rng_() % 3];
        std::vector<uint8_t> record = {kEscape, static_cast<uint8_t>(type)};
        advanceTimestamp();
        for (int shift = 40; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(timestamp_ >> shift));
        record.push_back(drawLevel());
        for (int i = 0; i < recordLength(type) - 9; ++i) record.push_back(static_cast<uint8_t>(rng_()));
        return record;
    }

private:
    void advanceTimestamp() {
        uint64_t next = timestamp_ + 12000 + rng_() % 3000;   // about 1000 records a second at 12 MHz
        if (rng_() % 10 == 0) next = (next | 0xFF) + 0x1B;      // low byte 0x1A now and then
        timestamp_ = next & 0xFFFFFFFFFFFFull;
    }

    uint8_t drawLevel() {
        uint32_t roll = rng_() % 100;
        if (roll < 8) return kEscape;
        if (roll < 12) return static_cast<uint8_t>(kThreshold - 1 + rng_() % 2);
        if (roll < 35) return static_cast<uint8_t>(rng_() % kThreshold);
        return static_cast<uint8_t>(kThreshold + rng_() % (256 - kThreshold));
    }

    std::mt19937 rng_{1};
    uint64_t timestamp_ = 0x00012A3B4C00ull;
};

// The record as the receiver sends it: data bytes 0x1A doubled.
void appendWire(std::string& out, const std::vector<uint8_t>& record) {
    out.push_back(static_cast<char>(record[0]));
    out.push_back(static_cast<char>(record[1]));
    for (size_t i = 2; i < record.size(); ++i) {
        out.push_back(static_cast<char>(record[i]));
        if (record[i] == kEscape) out.push_back(static_cast<char>(kEscape));
    }
}

// The '@' line the program makes of a record, CR LF included.
std::string formatLine(const std::vector<uint8_t>& record) {
    char line[kDecodedLineSize];
    int length = formatRecordLine(record.data(), line, sizeof line);
    return std::string(line, length);
}

// The same record as the '*' line a text receiver may send instead.
std::string formatStarLine(const std::vector<uint8_t>& record) {
    std::string line = "*";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 9; i < record.size(); ++i) {
        line.push_back(kHex[record[i] >> 4]);
        line.push_back(kHex[record[i] & 15]);
    }
    return line + ";\r\n";
}

const Stream& makeBinaryStream() {
    static Stream stream;
    if (!stream.bytes.empty()) return stream;
    RecordMaker maker;
    while (stream.bytes.size() < kStreamBytes) {
        std::vector<uint8_t> record = maker.make();
        appendWire(stream.bytes, record);
        if (record[8] >= kThreshold) ++stream.lines;
    }
    return stream;
}

// Text lines as rxsim writes them: 60 % '@' lines, the rest '*' lines, with
// now and then a line the program drops or an "MSG" line it passes on.
const Stream& makeTextStream() {
    static Stream stream;
    if (!stream.bytes.empty()) return stream;
    static const char* const kJunk[] = {"# receiver v2.4 ready", " *8D4840D6202CC371C32CE0576098;", "MSX,3,1,1,4840D6,1",
                                        "MS", "OK", "+++"};
    static const char kMsg[] =
        "MSG,3,1,1,4840D6,1,2024/05/01,12:00:00.000,2024/05/01,12:00:00.000,KLM1023,38000,,,52.10,4.70,,,0,0,0,0\r\n";
    RecordMaker maker;
    std::mt19937 rng(0x5EED);
    while (stream.bytes.size() < kStreamBytes) {
        uint32_t roll = rng() % 100;
        if (roll < 15) stream.bytes += std::string(kJunk[rng() % 6]) + "\r\n";
        else if (roll < 20) stream.bytes += "\r\n";
        else if (roll < 25) stream.bytes += kMsg, ++stream.lines;
        std::vector<uint8_t> record = maker.make();
        stream.bytes += rng() % 10 < 6 ? formatLine(record) : formatStarLine(record);
        ++stream.lines;
    }
    return stream;
}

// Decoded lines as the decoder hands them to sendUpstream.
const std::vector<std::string>& makeDecodedLines() {
    static std::vector<std::string> lines;
    if (!lines.empty()) return lines;
    RecordMaker maker;
    while (lines.size() < static_cast<size_t>(kLinesPerBlock)) lines.push_back(formatLine(maker.make()));
    return lines;
}

int64_t countBytes(const std::vector<std::string>& lines) {
    int64_t total = 0;
    for (const std::string& line : lines) total += static_cast<int64_t>(line.size());
    return total;
}

int compressWithZlib(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                     unsigned long sourceLength) {
    return compress(dest, destLength, source, sourceLength);
}

// Start values, then the link up on a plain or compressed connection.
void prepareLink(bool binary, bool compressed) {
    setDefaultState();
    app.settings.binaryMode = binary ? 1 : 0;
    app.settings.compressEnabled = compressed ? 1 : 0;
    app.compress = compressWithZlib;
    app.link.socket = kBenchSocket;
    app.link.state = kLinkUp;
    app.link.announcedCompress = compressed ? 1 : 0;
    resetBenchSeam();
}

// Bytes and lines per second, and time per byte.
void reportRates(benchmark::State& state, int64_t bytesPerIteration, int64_t linesPerIteration) {
    state.SetBytesProcessed(state.iterations() * bytesPerIteration);
    if (linesPerIteration > 0) state.SetItemsProcessed(state.iterations() * linesPerIteration);
    // Seconds per byte: the console shows it as "ns", the JSON output in seconds.
    state.counters["per_byte"] = benchmark::Counter(static_cast<double>(bytesPerIteration),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void reportSends(benchmark::State& state) {
    state.counters["sends_per_iter"] =
        benchmark::Counter(static_cast<double>(benchSeam.sends), benchmark::Counter::kAvgIterations);
}

const Stream& pickStream(bool binary) { return binary ? makeBinaryStream() : makeTextStream(); }

// The decoder alone: each byte into the caller's line buffer.
void decodeStream(benchmark::State& state, bool binary) {
    const Stream& stream = pickStream(binary);
    prepareLink(binary, false);
    DecodedLine line;
    for (auto _ : state) {
        for (char byte : stream.bytes) benchmark::DoNotOptimize(decodeReceiverByte(static_cast<uint8_t>(byte), &line));
    }
    reportRates(state, static_cast<int64_t>(stream.bytes.size()), stream.lines);
}

// The reader thread's whole step for each read of up to kReadBytes: raw
// check, then decoder and recording check per byte.
void handleStream(benchmark::State& state, bool binary) {
    const Stream& stream = pickStream(binary);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.bytes.data());
    int size = static_cast<int>(stream.bytes.size());
    prepareLink(binary, false);
    for (auto _ : state)
        for (int offset = 0; offset < size; offset += kReadBytes)
            handleReceivedBytes(bytes + offset, size - offset < kReadBytes ? size - offset : kReadBytes);
    reportRates(state, static_cast<int64_t>(stream.bytes.size()), stream.lines);
    reportSends(state);
}

void copyStream(benchmark::State& state, bool binary) {
    const Stream& stream = pickStream(binary);
    std::vector<char> target(stream.bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), stream.bytes.data(), stream.bytes.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, static_cast<int64_t>(stream.bytes.size()), stream.lines);
}

// Sends a block of lines; every `linesPerFrame` lines (0: never) the batch
// clock passes the period, so the next line sends a frame.
void sendLines(benchmark::State& state, bool compressed) {
    const std::vector<std::string>& lines = makeDecodedLines();
    int linesPerFrame = static_cast<int>(state.range(0));
    prepareLink(true, compressed);
    int sinceFrame = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            if (compressed && linesPerFrame > 0 && ++sinceFrame >= linesPerFrame) {
                app.batch.batchClock = app.settings.compressPeriod.load() + 1;
                sinceFrame = 0;
            }
            sendUpstream(kBenchSocket, reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
        }
    }
    reportRates(state, countBytes(lines), static_cast<int64_t>(lines.size()));
    reportSends(state);
}

// zlib's `compress` alone on what a compressed link sends for the binary
// stream: its lines at or above the threshold, in batches as full as the
// batch buffer takes; per byte received, so that it reads beside the
// daemon's CPU seconds per MB fed.
void compressBatches(benchmark::State& state) {
    const Stream& stream = makeBinaryStream();
    prepareLink(true, false);
    std::vector<std::string> batches(1);
    DecodedLine line;
    for (char byte : stream.bytes) {
        if (decodeReceiverByte(static_cast<uint8_t>(byte), &line) != kLineToSend) continue;
        if (batches.back().size() + line.length > static_cast<size_t>(kBatchSize)) batches.emplace_back();
        batches.back().append(line.text, line.length);
    }
    static unsigned char out[kFrameBufferSize];
    for (auto _ : state) {
        for (const std::string& batch : batches) {
            unsigned long outLength = kBatchSize - 1;
            compress(out, &outLength, reinterpret_cast<const unsigned char*>(batch.data()), batch.size());
            benchmark::DoNotOptimize(out);
        }
    }
    reportRates(state, static_cast<int64_t>(stream.bytes.size()), stream.lines);
}

// The same lines appended to a 64 KB batch buffer by memcpy alone.
void copyLines(benchmark::State& state) {
    const std::vector<std::string>& lines = makeDecodedLines();
    std::vector<uint8_t> batch(kBatchSize);
    size_t used = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            if (used + line.size() > batch.size()) used = 0;
            std::memcpy(batch.data() + used, line.data(), line.size());
            used += line.size();
        }
        benchmark::DoNotOptimize(batch.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, countBytes(lines), static_cast<int64_t>(lines.size()));
}

// A compressed payload looks random: about one byte in 256 is a DLE. The
// worst case is all DLEs, each doubled.
std::vector<uint8_t> makeFramePayload(bool allDle) {
    std::vector<uint8_t> payload(kFramePayload, kDle);
    std::mt19937 rng(3);
    if (!allDle)
        for (uint8_t& byte : payload) byte = static_cast<uint8_t>(rng());
    return payload;
}

void buildFrames(benchmark::State& state, bool allDle) {
    std::vector<uint8_t> payload = makeFramePayload(allDle);
    std::vector<uint8_t> buffer(kFrameBufferSize);
    for (auto _ : state) {
        std::memcpy(buffer.data(), payload.data(), payload.size());   // buildFrame works in place
        int length = kFramePayload;
        benchmark::DoNotOptimize(buildFrame(kFrameType, buffer.data(), &length, kFrameBufferSize));
        benchmark::DoNotOptimize(length);
    }
    reportRates(state, kFramePayload, 0);
}

void copyPayload(benchmark::State& state) {
    std::vector<uint8_t> payload = makeFramePayload(false);
    std::vector<uint8_t> buffer(kFrameBufferSize);
    for (auto _ : state) {
        std::memcpy(buffer.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    reportRates(state, kFramePayload, 0);
}

}  // namespace

BENCHMARK_CAPTURE(decodeStream, binary, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handleStream, binary, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyStream, binary_memcpy, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeStream, text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(handleStream, text, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyStream, text_memcpy, false)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(sendLines, plain, false)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sendLines, compressed, true)
    ->ArgName("lines_per_frame")
    ->Arg(64)
    ->Arg(512)
    ->Arg(1536)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(copyLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(compressBatches)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(buildFrames, random_20k, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(buildFrames, all_dle_20k, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyPayload)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
