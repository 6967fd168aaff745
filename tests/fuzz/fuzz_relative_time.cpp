// Fuzzes the relative-time annotation and the timestamp reader with any
// line, 48-bit receiver times (what twelve hex digits can carry), any
// computer time and clock rate, into heap buffers of exactly the size given,
// so ASan reports a write or read one byte past either.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "receiver/display.h"

namespace {

const uint64_t kReceiverTimeMask = (uint64_t{1} << 48) - 1;
const int kLargestOut = 2048;
const size_t kLongestLine = 1100;   // past the longest decoded line

int hexOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters 1 to 12 of the line are hex digits (any case); their value.
bool expectedTimestamp(const char* line, int64_t* value) {
    size_t length = std::strlen(line);
    if (length < 13) return false;
    *value = 0;
    for (int i = 1; i <= 12; ++i) {
        if (hexOf(line[i]) < 0) return false;
        *value = *value * 16 + hexOf(line[i]);
    }
    return true;
}

void checkTimestamp(const char* line) {
    int64_t timestamp = -1, expected = -1;
    int parsed = parseLineTimestamp(line, &timestamp);
    bool readable = expectedTimestamp(line, &expected);
    FUZZ_CHECK(parsed == (readable ? 1 : 0), "parseLineTimestamp disagrees on whether the line has a timestamp");
    if (readable) FUZZ_CHECK(timestamp == expected, "parseLineTimestamp read another value");
}

void checkAnnotation(const char* line, InputReader& in) {
    int64_t timestamp = static_cast<int64_t>(in.takeUint64() & kReceiverTimeMask);
    int64_t receiverBase = static_cast<int64_t>(in.takeUint64() & kReceiverTimeMask);
    int64_t computerElapsed = static_cast<int64_t>(in.takeUint64());
    uint8_t frequencyForm = in.takeByte();
    uint32_t frequency = frequencyForm & 1 ? 0 : in.takeUint(frequencyForm & 2 ? 1 : 4);
    int size = 1 + static_cast<int>(in.takeUint(2) % kLargestOut);

    std::unique_ptr<char[]> out(new char[size]);
    std::memset(out.get(), 0x55, size);
    int result = formatRelativeTime(line, timestamp, receiverBase, computerElapsed, frequency, out.get(), size);
    FUZZ_CHECK(result == 1, "formatRelativeTime refused a line");
    size_t length = strnlen(out.get(), size);
    FUZZ_CHECK(length < static_cast<size_t>(size), "the annotation is not terminated within its buffer");
    // Uncut, the annotation ends with the line it annotates.
    size_t lineLength = std::strlen(line);
    if (length + 1 < static_cast<size_t>(size))
        FUZZ_CHECK(length >= lineLength && std::memcmp(out.get() + length - lineLength, line, lineLength) == 0,
                   "an uncut annotation does not end with its line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in(data, size);
    size_t lineLength = in.takeUint(2) % kLongestLine;
    std::unique_ptr<char[]> line = exactCString(in.takeBytes(lineLength));
    checkTimestamp(line.get());
    checkAnnotation(line.get(), in);
    return 0;
}
