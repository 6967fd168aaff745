// Shared by the fuzz targets: a reader that takes script values off the
// front of the fuzzer's input, and the invariant check that aborts (so
// libFuzzer saves the input) with a message saying what broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// Aborts with `what` when an invariant does not hold.
#define FUZZ_CHECK(condition, what)                                                      \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, \
                         what);                                                          \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// Hands out the input front to back; past its end every value is 0, so a
// short input is still a complete script.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t remaining() const { return empty() ? 0 : size_ - position_; }

    uint8_t takeByte() { return empty() ? 0 : data_[position_++]; }

    uint32_t takeUint(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(takeByte()) << (8 * i);
        return value;
    }

    uint64_t takeUint64() {
        uint64_t low = takeUint(4);
        return low | static_cast<uint64_t>(takeUint(4)) << 32;
    }

    // Up to `count` bytes (fewer at the end of the input).
    std::string takeBytes(size_t count) {
        if (count > remaining()) count = remaining();
        std::string out(reinterpret_cast<const char*>(data_ + position_), count);
        position_ += count;
        return out;
    }

    std::string takeRest() { return takeBytes(remaining()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// `text` up to its first NUL as a C string in a heap block of exactly its
// size, so that ASan reports any read past the terminator.
inline std::unique_ptr<char[]> exactCString(const std::string& text) {
    size_t length = strnlen(text.data(), text.size());
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text.data(), length);
    copy[length] = '\0';
    return copy;
}
