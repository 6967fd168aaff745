// Compressed frames: the worked frames, stuffing of every 0x10, the size
// limits, and reading frames back from a stream with noise around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upstream/frame.h"

namespace {

// Builds a frame in place: the payload is copied to the front of a 64 KiB buffer, buildFrame turns
// it into the frame and rewrites length to the frame's size, and the buffer is cut to that size;
// any result other than 1 fails the calling test.
std::vector<uint8_t> framed(std::vector<uint8_t> payload) {
    std::vector<uint8_t> buffer(65536);
    std::copy(payload.begin(), payload.end(), buffer.begin());
    int length = static_cast<int>(payload.size());
    EXPECT_EQ(buildFrame(kFrameType, buffer.data(), &length, 65536), 1);
    buffer.resize(length);
    return buffer;
}

TEST(BuildFrame, WorkedFrames) {
    // Three payload bytes give twelve: DLE STX, a type byte, the length field 0x0007 (payload plus
    // four), a zero byte, the payload with its 0x10 doubled, and DLE ETX.
    EXPECT_EQ(framed({0x78, 0x10, 0x9C}),
              (std::vector<uint8_t>{0x10, 0x02, 0x65, 0x00, 0x07, 0x00, 0x78, 0x10, 0x10, 0x9C, 0x10, 0x03}));
    std::vector<uint8_t> twelve(12, 0x41);
    auto frame = framed(twelve);
    // 2 + 1 + 3 (the length field with its 0x10 doubled) + 1 + 12 + 2 = 21.
    ASSERT_EQ(frame.size(), 21u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7),
              (std::vector<uint8_t>{0x10, 0x02, 0x65, 0x00, 0x10, 0x10, 0x00}));   // 0x0010: low byte doubled
    std::vector<uint8_t> many(268, 0x42);
    frame = framed(many);
    // 268 + 4 = 0x0110, so again a 0x10 in the length is doubled: 2 + 1 + 3 + 1 + 268 + 2 = 277.
    ASSERT_EQ(frame.size(), 277u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7),
              (std::vector<uint8_t>{0x10, 0x02, 0x65, 0x01, 0x10, 0x10, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(frame.end() - 2, frame.end()), (std::vector<uint8_t>{0x10, 0x03}));
}

TEST(BuildFrame, RefusesWhatDoesNotFit) {
    std::vector<uint8_t> buffer(65536, 0x10);   // all DLE: the frame doubles
    int length = 40000;
    // 40000 DLE bytes would grow to 80000 once stuffed, more than the 65536 given; a refusal
    // leaves both the length and the buffer as they were.
    EXPECT_EQ(buildFrame(kFrameType, buffer.data(), &length, 65536), 0);
    EXPECT_EQ(length, 40000);
    EXPECT_EQ(buffer[0], 0x10);
    length = kMaxFramePayload + 1;
    std::fill(buffer.begin(), buffer.end(), 0x41);
    // Over the frame's payload limit, so it is refused even with a megabyte of room.
    EXPECT_EQ(buildFrame(kFrameType, buffer.data(), &length, 1 << 20), 0);
    length = 65520;   // fits the field and, unstuffed, the buffer
    EXPECT_EQ(buildFrame(kFrameType, buffer.data(), &length, 65536), 1);
    // No 0x41 needs stuffing, so the frame is the payload plus eight bytes: DLE STX, type, two
    // length bytes, the zero byte, DLE ETX; the length field holds 65524, still under 0xFFFF.
    EXPECT_EQ(length, 65528);
}

std::vector<std::vector<uint8_t>> readFrames(const std::vector<uint8_t>& stream, int* errors) {
    // One reader serves every call, reset first so that a frame left half-read by the last stream
    // cannot run into this one.
    static FrameReader reader;
    resetFrameReader(&reader);
    std::vector<std::vector<uint8_t>> frames;
    *errors = 0;
    for (uint8_t b : stream) {
        int event = feedFrameByte(&reader, b);
        if (event == kFrameDone) frames.emplace_back(reader.payload, reader.payload + reader.payloadLength);
        if (event == kFrameError) ++*errors;
    }
    return frames;
}

TEST(FrameReader, ReadsBackEveryPayloadLength) {
    for (int length : {0, 1, 2, 12, 255, 256, 4095, 20000}) {
        std::vector<uint8_t> payload(length);
        // Every third byte gets 0x10 added, and byte 0 is 0x10 itself, so each payload but the
        // empty one has bytes that must be unstuffed.
        for (int i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 0x10 * (i % 3 == 0));
        auto stream = framed(payload);
        int errors;
        auto frames = readFrames(stream, &errors);
        ASSERT_EQ(frames.size(), 1u) << length;
        EXPECT_EQ(frames[0], payload);
        EXPECT_EQ(errors, 0);
    }
}

TEST(FrameReader, ReadsFramesBackToBack) {
    auto first = framed({0x78, 0x10, 0x9C});
    auto second = framed({1, 2, 3, 4, 5});
    first.insert(first.end(), second.begin(), second.end());
    int errors;
    auto frames = readFrames(first, &errors);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(errors, 0);
}

TEST(FrameReader, ResynchronisesAfterBrokenFrames) {
    auto good = framed({1, 2, 0x10, 3});
    std::vector<uint8_t> stream = {0x55, 0x10, 0x10, 0x02};   // noise, a doubled DLE, a bare STX
    auto torn = framed({9, 9, 9, 9, 9, 9});
    // Only the header and the first payload byte of this frame go in; the good frame's DLE STX
    // that follows must end it as an error rather than be read as payload.
    stream.insert(stream.end(), torn.begin(), torn.begin() + 7);   // a frame cut short by the next
    stream.insert(stream.end(), good.begin(), good.end());
    auto wrongLength = good;
    // Byte 4 is the length field's low byte, 0x08 for this four-byte payload; 0x09 no longer
    // matches, so this copy is rejected and the copy after it must still be read.
    wrongLength[4] = 0x09;
    stream.insert(stream.end(), wrongLength.begin(), wrongLength.end());
    stream.insert(stream.end(), good.begin(), good.end());
    int errors;
    auto frames = readFrames(stream, &errors);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{1, 2, 0x10, 3}));
    EXPECT_EQ(frames[1], frames[0]);
    // At least the torn frame and the wrong length count as errors.
    EXPECT_GE(errors, 2);
}

}  // namespace
