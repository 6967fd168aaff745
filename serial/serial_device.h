// The serial device's own calls, which each platform gives (Windows:
// serial/win_serial.cpp; the unit tests: platform/stub_serial_device.cpp).
// They only open, ask, read, write and close; when to do which is decided
// by the reader (serial/serial_reader.cpp).
#pragma once

#include <cstdint>

typedef void* SerialDeviceId;   // an open device, or null: none

// A read waits at most this long per byte asked for, plus kSilentWaitMs: a
// one-byte read on a silent line returns empty after 500 ms, so a silent
// line costs two polls a second and a close is noticed within that time.
const uint32_t kReadPerByteMs = 70;
const uint32_t kSilentWaitMs = 430;

// Opens port `name` (as the user typed it) at `baud`, 8N1 without flow
// control, with the read time-outs above and both queues emptied; null when
// it cannot be opened or configured. The driver is asked for a large input
// queue; a driver that keeps its own size leaves `queueRefused` 1, and the
// device is open all the same.
SerialDeviceId openSerialDevice(const char* name, uint32_t baud, int* queueRefused);

// How many bytes the driver holds, at most `limit`, into `queued`; 0 when
// the query failed (a device that is gone).
int serialDeviceQueued(SerialDeviceId device, uint32_t limit, uint32_t* queued);

// One synchronous read of at most `wanted` bytes, waiting as said above;
// the count the call reported into `delivered`. 0 when the read failed
// (the caller then takes nothing from the buffer).
int readSerialDevice(SerialDeviceId device, uint8_t* buffer, uint32_t wanted, uint32_t* delivered);

// One synchronous write; the count the driver took into `written`. 0 when
// the write failed.
int writeSerialDevice(SerialDeviceId device, const void* data, uint32_t length, uint32_t* written);

// Closes the device. Each open device has one owner, who closes it once.
void closeSerialDevice(SerialDeviceId device);
