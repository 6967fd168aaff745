// A scriptable, recording serial device for the unit tests and fuzzers:
// opens succeed or fail as seam.serial.openResults says, each pass of the
// reader takes the next scripted step (bytes held, a first byte, silence,
// a device gone, failing reads), and every call is checked against the
// devices open at the time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "platform/stub_seam.h"
#include "serial/serial_device.h"
#include "serial/serial_reader.h"

namespace {

const int kPassesAllowedAfterEnd = 100000;

int idOf(SerialDeviceId device) { return static_cast<int>(reinterpret_cast<uintptr_t>(device)); }

// Counts a call on a device that is not open; true when it is open.
bool isOpen(SerialDeviceId device) {
    auto& ids = seam.serial.openIds;
    if (std::find(ids.begin(), ids.end(), idOf(device)) != ids.end()) return true;
    ++seam.serial.misuse;
    return false;
}

// Starts the next pass: the next step, or, when they have run out, the
// user's close (the reader should end at its next pass).
void takeNextStep() {
    StubSerialDevice& d = seam.serial;
    if (d.steps.empty()) {
        if (!d.scriptEnded) closeSerialPort();
        d.scriptEnded = true;
        if (++d.passesAfterEnd > kPassesAllowedAfterEnd) {
            std::fprintf(stderr, "the serial reader goes on after its port was closed\n");
            std::abort();
        }
        d.kind = kSerialSilent;
        return;
    }
    StubSerialStep& step = d.steps.front();
    d.kind = step.kind;
    if (step.kind == kSerialBytes) d.held = step.bytes;
    if (step.kind == kSerialFirstByte) {
        d.arriving = step.bytes;
        d.arrivingMs = step.ms;
    }
    if (--step.repeat <= 0) d.steps.pop_front();
}

}  // namespace

SerialDeviceId openSerialDevice(const char* name, uint32_t baud, int* queueRefused) {
    StubSerialDevice& d = seam.serial;
    d.opens.push_back(std::string(name) + " " + std::to_string(baud));
    int result = kStubOpenOk;
    if (!d.openResults.empty()) {
        result = d.openResults.front();
        d.openResults.pop_front();
    }
    *queueRefused = result == kStubOpenQueueRefused ? 1 : 0;
    if (result == kStubOpenFails) return nullptr;
    if (result == kStubOpenCloseFirst) closeSerialPort();
    d.openIds.push_back(++d.opened);
    d.held.clear();
    d.arriving.clear();
    d.gathering = false;
    return reinterpret_cast<SerialDeviceId>(static_cast<uintptr_t>(d.opened));
}

int serialDeviceQueued(SerialDeviceId device, uint32_t limit, uint32_t* queued) {
    StubSerialDevice& d = seam.serial;
    *queued = 0;
    if (!isOpen(device)) return 0;
    if (d.gathering)
        d.gathering = false;
    else if (d.held.empty())
        takeNextStep();
    if (d.kind == kSerialGone) return 0;
    *queued = std::min<uint32_t>(static_cast<uint32_t>(d.held.size()), limit);
    return 1;
}

int readSerialDevice(SerialDeviceId device, uint8_t* buffer, uint32_t wanted, uint32_t* delivered) {
    StubSerialDevice& d = seam.serial;
    *delivered = 0;
    d.reads.push_back(wanted);
    if (!isOpen(device)) return 0;
    if (!d.held.empty()) {
        uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(d.held.size()), wanted);
        std::memcpy(buffer, d.held.data(), count);
        d.held.erase(0, count);
        *delivered = count;
        return 1;
    }
    if (d.kind == kSerialReadFails || d.kind == kSerialGone) return 0;
    if (d.kind == kSerialFirstByte && !d.arriving.empty()) {   // the first byte, the rest behind it
        seam.nowMs += d.arrivingMs;
        buffer[0] = static_cast<uint8_t>(d.arriving[0]);
        d.held = d.arriving.substr(1);
        d.arriving.clear();
        d.gathering = true;
        *delivered = 1;
        return 1;
    }
    seam.nowMs += kReadPerByteMs * wanted + kSilentWaitMs;   // waits out its time-outs
    return 1;
}

int writeSerialDevice(SerialDeviceId device, const void* data, uint32_t length, uint32_t* written) {
    StubSerialDevice& d = seam.serial;
    *written = 0;
    if (!isOpen(device) || d.writeFails) return 0;
    uint32_t taken = d.writeTakes < 0 ? length : std::min<uint32_t>(length, static_cast<uint32_t>(d.writeTakes));
    d.written.append(static_cast<const char*>(data), taken);
    *written = taken;
    return 1;
}

void closeSerialDevice(SerialDeviceId device) {
    StubSerialDevice& d = seam.serial;
    d.closed.push_back(idOf(device));
    if (!isOpen(device)) return;
    d.openIds.erase(std::find(d.openIds.begin(), d.openIds.end(), idOf(device)));
}
