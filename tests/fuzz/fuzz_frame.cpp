// Fuzzes the compressed frame: buildFrame against a reading back with
// FrameReader, FrameReader on any byte stream, and sendUpstream on a
// compressed link, where everything sent must unframe and inflate to the
// data handed over, in order, with no byte lost once the batch is flushed.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "fuzz_input.h"
#include "platform/stub_seam.h"
#include "upstream/frame.h"
#include "upstream/send.h"

namespace {

const SocketId kLinkSocket = 5;
const size_t kLongestStream = 200000;   // repeated input, to pass the 64 KiB buffers
const uLongf kInflateRoom = 70000;      // more than a batch can hold

FrameReader reader;   // 64 KiB: static, reset per use

// Repeats `bytes` to `length` bytes (zeros when there is nothing to repeat).
std::string cycled(const std::string& bytes, size_t length) {
    std::string out(length, '\0');
    for (size_t i = 0; !bytes.empty() && i < length; ++i) out[i] = bytes[i % bytes.size()];
    return out;
}

// The frame's size counted plainly: DLE STX, type, two length bytes, the
// zero, the payload, DLE ETX, with every 0x10 from type to payload doubled.
int plainFrameSize(uint8_t type, const std::string& payload) {
    int value = static_cast<int>(payload.size()) + 4;
    std::string stuffed;
    stuffed.push_back(static_cast<char>(type));
    stuffed.push_back(static_cast<char>(value >> 8));
    stuffed.push_back(static_cast<char>(value));
    stuffed += payload;
    int size = 2 + 1 + 2;   // DLE STX, zero byte, DLE ETX
    for (char c : stuffed) size += static_cast<uint8_t>(c) == kDle ? 2 : 1;
    return size;
}

// ---- buildFrame, read back

void checkReadBack(const uint8_t* frame, int length, uint8_t type, const std::string& payload) {
    resetFrameReader(&reader);
    for (int i = 0; i < length; ++i) {
        int event = feedFrameByte(&reader, frame[i]);
        if (i < length - 1) FUZZ_CHECK(event == kFrameNone, "a built frame read back with an early event");
        else FUZZ_CHECK(event == kFrameDone, "a built frame did not end on its last byte");
    }
    FUZZ_CHECK(reader.type == type && reader.lengthField == static_cast<int>(payload.size()) + 4,
               "a built frame read back with another header");
    FUZZ_CHECK(reader.payloadLength == static_cast<int>(payload.size()) &&
                   std::memcmp(reader.payload, payload.data(), payload.size()) == 0,
               "a built frame read back with another payload");
}

void fuzzBuildFrame(InputReader& in) {
    uint8_t form = in.takeByte();
    uint8_t type = form & 1 ? in.takeByte() : kFrameType;
    int length = static_cast<int>(in.takeUint(2));
    if (form & 2) length = -length;   // a negative length too must be refused
    int delta = static_cast<int8_t>(in.takeByte());
    std::string payload = cycled(in.takeRest(), length > 0 ? length : 0);

    bool fits = length >= 0 && length <= kMaxFramePayload;
    int needed = fits ? plainFrameSize(type, payload) : 0;
    int capacity = form & 4 ? static_cast<int>(in.takeUint(3) % (kFrameBufferSize + 1)) : needed + delta;
    if (capacity < 0) capacity = 0;
    bool built = fits && needed <= capacity;

    // The buffer holds the payload and is `capacity` long (longer only when
    // the payload does not fit the capacity): ASan sees any write past it.
    size_t bufferSize = std::max<size_t>(payload.size(), capacity);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize ? bufferSize : 1]);
    std::memset(buffer.get(), 0xA5, bufferSize);
    std::memcpy(buffer.get(), payload.data(), payload.size());
    std::string before(reinterpret_cast<char*>(buffer.get()), bufferSize);

    int frameLength = length;
    int result = buildFrame(type, buffer.get(), &frameLength, capacity);
    FUZZ_CHECK(result == (built ? 1 : 0), "buildFrame refused a frame that fits, or built one that does not");
    if (!result) {
        FUZZ_CHECK(frameLength == length && before == std::string(reinterpret_cast<char*>(buffer.get()), bufferSize),
                   "a refused frame touched the buffer or the length");
        return;
    }
    FUZZ_CHECK(frameLength == needed, "a built frame has another size than counted");
    checkReadBack(buffer.get(), frameLength, type, payload);
}

// ---- FrameReader on any stream

void fuzzFrameReader(InputReader& in) {
    size_t repeats = 1 + in.takeByte() % 64;
    std::string rest = in.takeRest();
    std::string stream = cycled(rest, std::min(kLongestStream, rest.size() * repeats));
    resetFrameReader(&reader);
    for (char c : stream) {
        int event = feedFrameByte(&reader, static_cast<uint8_t>(c));
        FUZZ_CHECK(event >= kFrameError && event <= kFrameDone, "feedFrameByte returned an unknown event");
        FUZZ_CHECK(reader.payloadLength >= 0 && reader.payloadLength <= static_cast<int>(sizeof reader.payload),
                   "the reader's payload length left its buffer");
        if (event == kFrameDone)
            FUZZ_CHECK(reader.lengthField == reader.payloadLength + 4, "a frame ended against its length field");
    }
}

// ---- sendUpstream on a compressed link

enum CompressForm { kRealZlib, kZlibWithLessRoom, kFailingZlib };
CompressForm compressForm;
unsigned long compressRoom;   // kZlibWithLessRoom: the most room compress is given

int compressStandIn(unsigned char* dest, unsigned long* destLength, const unsigned char* source,
                    unsigned long sourceLength) {
    if (compressForm == kFailingZlib) return Z_MEM_ERROR;
    uLongf room = *destLength;
    if (compressForm == kZlibWithLessRoom && room > compressRoom) room = compressRoom;
    int result = ::compress(dest, &room, source, sourceLength);
    *destLength = room;
    return result;
}

// Unframes and inflates what was sent since the last look.
struct UpstreamReadBack {
    size_t sendsSeen = 0;
    size_t bytesSeen = 0;
    size_t bytesFramed = 0;   // bytes up to the end of the last whole frame
    std::string inflated;

    void readNewSends() {
        std::vector<uint8_t> plain(kInflateRoom);
        for (; sendsSeen < seam.sends.size(); ++sendsSeen) {
            for (char c : seam.sends[sendsSeen]) {
                ++bytesSeen;
                int event = feedFrameByte(&reader, static_cast<uint8_t>(c));
                FUZZ_CHECK(event != kFrameError, "a compressed link sent bytes that are not a frame");
                if (event != kFrameDone) continue;
                bytesFramed = bytesSeen;
                FUZZ_CHECK(reader.type == kFrameType, "a compressed link sent a frame of another type");
                uLongf length = plain.size();
                FUZZ_CHECK(::uncompress(plain.data(), &length, reader.payload, reader.payloadLength) == Z_OK,
                           "a frame's payload does not inflate");
                inflated.append(reinterpret_cast<char*>(plain.data()), length);
            }
        }
    }
};

// What went out is a prefix of what was handed over, and the batch holds
// exactly the rest: nothing lost, doubled or reordered.
void checkNothingLost(UpstreamReadBack& back, const std::string& handed) {
    back.readNewSends();
    FUZZ_CHECK(back.bytesFramed == back.bytesSeen, "a send ended inside a frame");
    FUZZ_CHECK(back.inflated.size() <= handed.size() && handed.compare(0, back.inflated.size(), back.inflated) == 0,
               "what went upstream is not a prefix of the data handed over");
    size_t pending = handed.size() - back.inflated.size();
    FUZZ_CHECK(app.batch.batchLength == static_cast<int32_t>(pending) &&
                   std::memcmp(app.batch.batchBuffer, handed.data() + back.inflated.size(), pending) == 0,
               "the batch does not hold exactly the data not yet sent");
    seam.bottomLines.clear();
}

void handOver(InputReader& in, uint8_t op, std::string& handed) {
    std::string chunk = in.takeBytes(in.takeUint(2) % 2048);
    if (op & 0x80) chunk = cycled(chunk, 1 + in.takeUint(3) % kLongestStream);   // past the restart limit
    handed += chunk;
    sendUpstream(kLinkSocket, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int>(chunk.size()));
}

void fuzzCompressedSends(InputReader& in) {
    setDefaultState();
    resetSeam();
    app.link.state = kLinkUp;
    app.link.socket = kLinkSocket;
    app.link.announcedCompress = 1;
    app.settings.compressEnabled = 1;
    app.compress = compressStandIn;
    uint8_t form = in.takeByte();
    compressForm = static_cast<CompressForm>(form % 3);
    compressRoom = 64 + in.takeUint(2);   // enough for any two bytes, so every split ends in frames
    app.settings.compressPeriod = static_cast<int8_t>(in.takeByte());
    app.batch.batchClock = static_cast<int8_t>(in.takeByte());
    resetFrameReader(&reader);

    UpstreamReadBack back;
    std::string handed;
    while (!in.empty()) {
        uint8_t op = in.takeByte();
        switch (op % 6) {
            case 0:
                for (int n = in.takeByte() % 64; n > 0; --n) advanceBatchClock();
                break;
            case 1: app.batch.batchClock = static_cast<int32_t>(in.takeUint(4)); break;
            case 2: app.settings.compressPeriod = static_cast<int32_t>(in.takeUint(4)); break;
            case 3:
                // Failed sends that a retry gets past (16 in a row end the link by design).
                if (seam.sendResults.empty()) seam.sendResults.assign(1 + in.takeByte() % 15, -1);
                break;
            default: handOver(in, op, handed); break;
        }
        checkNothingLost(back, handed);
    }
    // The period runs out: the next send flushes the batch.
    app.settings.compressPeriod = 0;
    app.batch.batchClock = 1;
    sendUpstream(kLinkSocket, reinterpret_cast<const uint8_t*>(""), 0);
    checkNothingLost(back, handed);
    FUZZ_CHECK(back.inflated == handed, "a flushed batch left data unsent");
    FUZZ_CHECK(app.link.dataBlocked.load() == 0 && seam.breakRequests.empty(), "a retried send ended the link");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader in(data, size);
    switch (in.takeByte() % 3) {
        case 0: fuzzBuildFrame(in); break;
        case 1: fuzzFrameReader(in); break;
        default: fuzzCompressedSends(in); break;
    }
    return 0;
}
