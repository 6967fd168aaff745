// The serial device with Win32 file and comm calls: open and configure,
// ask what the driver holds, read, write, close. Which of these happen
// when, and who owns the handle, is the reader's (serial/serial_reader.cpp).
#include <windows.h>

#include "serial/device_path.h"
#include "serial/serial_device.h"

namespace {

const DWORD kInQueueBytes = 65536;   // asked of the driver: 0.2 s of a 3 Mbaud line
const DWORD kOutQueueBytes = 4096;

// Applies the line settings to the driver's current block. Drivers that
// refuse RTS toggling (Wine's serial layer, some USB adapters) get the same
// settings with RTS held low, its level between sends under toggling.
bool applyLineSettings(HANDLE port, uint32_t baud) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return false;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    if (SetCommState(port, &dcb)) return true;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    return SetCommState(port, &dcb) != 0;
}

bool applyTimeouts(HANDLE port) {
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = kReadPerByteMs;
    timeouts.ReadTotalTimeoutConstant = kSilentWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(port, &timeouts) != 0;
}

}  // namespace

SerialDeviceId openSerialDevice(const char* name, uint32_t baud, int* queueRefused) {
    char path[300];
    serialDevicePath(name, path, sizeof path);
    *queueRefused = 0;
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return nullptr;
    // A larger input queue lets the driver ride out a longer stall of the
    // reader (a busy machine) before it drops bytes. Only a request: drivers
    // may keep their own size, so a refusal is reported, not a failure.
    if (!SetupComm(port, kInQueueBytes, kOutQueueBytes)) *queueRefused = 1;
    if (!applyLineSettings(port, baud) || !applyTimeouts(port) || !PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        CloseHandle(port);
        return nullptr;
    }
    return port;
}

int serialDeviceQueued(SerialDeviceId device, uint32_t limit, uint32_t* queued) {
    DWORD errors = 0;
    COMSTAT status = {};
    *queued = 0;
    if (!ClearCommError(static_cast<HANDLE>(device), &errors, &status)) return 0;
    *queued = status.cbInQue < limit ? status.cbInQue : limit;
    return 1;
}

int readSerialDevice(SerialDeviceId device, uint8_t* buffer, uint32_t wanted, uint32_t* delivered) {
    DWORD count = 0;
    BOOL ok = ReadFile(static_cast<HANDLE>(device), buffer, wanted, &count, nullptr);
    *delivered = count;
    return ok ? 1 : 0;
}

int writeSerialDevice(SerialDeviceId device, const void* data, uint32_t length, uint32_t* written) {
    DWORD count = 0;
    BOOL ok = WriteFile(static_cast<HANDLE>(device), data, length, &count, nullptr);
    *written = count;
    return ok ? 1 : 0;
}

void closeSerialDevice(SerialDeviceId device) { CloseHandle(static_cast<HANDLE>(device)); }
