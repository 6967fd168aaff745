// The receiver's serial port with Win32 file and comm calls, and the reader
// thread that takes what the driver holds and hands each read to the
// pipeline. This file only opens, configures, reads, writes and closes the
// device; what becomes of the bytes is the pipeline's business.
//
// Handle hand-over: the port handle is written under portWriteLock, by the
// main thread (open, close) and by the reader of a lost port (giving it up,
// opening it again). A close does not call CloseHandle itself; it empties
// app.portHandle under portWriteLock, and the reader thread, which holds its
// own copy, sees the member no longer equal to its copy at the top of its
// next pass, closes the handle and ends. So the reader never reads a closed
// handle, and the value cannot be reused by another file while the reader
// still has it.
// Writers (main thread commands, playback) take the handle and write under
// portWriteLock, so a close waits for a write in progress and later writers
// see the port closed.
#include "serial/win_serial.h"

#include <windows.h>

#include "app/app_state.h"
#include "config/settings.h"

#include "serial/device_path.h"
#include "serial/port_watch.h"
#include "source/pipeline.h"

namespace {

const DWORD kReadTimeoutMs = 70;   // per byte
// A silent line is polled by a one-byte read that returns with the first
// byte, or after 70 + 430 = 500 ms without one: two passes a second rather
// than seven, each a few rounds to Wine's server. A close is noticed within
// that time (the settings dialog's reopen waits for it, serving messages).
const DWORD kSilentWaitMs = 430;
const DWORD kIdleSleepMs = 10;
const DWORD kReadChunk = 16384;   // the most bytes one read takes
// A read this large is not followed by the gathering pause: bytes come
// faster than it assumes, or the driver shows only part of what it holds
// (a pty shows at most 4095 bytes at a time), so the reader reads on at once.
const DWORD kCatchUpBytes = 2048;
// A first byte after a quiet spell is followed by the rest of its record
// within a few character times: waiting this long before reading on takes
// a record in one read at 115,200 baud and above.
const DWORD kFirstByteGatherMs = 4;
const DWORD kInQueueBytes = 65536;   // asked of the driver: 0.2 s of a 3 Mbaud line

HANDLE readerStop = nullptr;   // manual-reset: set by a close, reset by an open on the main thread

// Applies the line settings to the driver's current block. Drivers that
// refuse RTS toggling (Wine's serial layer, some USB adapters) get the same
// settings with RTS held low, its level between sends under toggling.
bool applyLineSettings(HANDLE port) {
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(parseDecimalInt(app.settings.comBaudText));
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
    timeouts.ReadTotalTimeoutMultiplier = kReadTimeoutMs;
    timeouts.ReadTotalTimeoutConstant = kSilentWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(port, &timeouts) != 0;
}

// One synchronous read; the count delivered is left in `delivered`.
BOOL readSerialPort(HANDLE port, void* buffer, DWORD wanted, DWORD* delivered) {
    *delivered = 0;
    return ReadFile(port, buffer, wanted, delivered, nullptr);
}

// Asks the driver what it holds, at most `limit` bytes, into `queued`;
// false when the query failed (a device that is gone).
bool bytesQueued(HANDLE port, DWORD limit, DWORD* queued) {
    DWORD errors = 0;
    COMSTAT status = {};
    *queued = 0;
    if (!ClearCommError(port, &errors, &status)) return false;
    *queued = status.cbInQue < limit ? status.cbInQue : limit;
    return true;
}

// One read of what the driver holds; with nothing held, a one-byte read that
// waits out the time-outs (a silent line is polled this way) followed by
// whatever arrived behind that byte, so that a burst is handled, and its raw
// bytes sent upstream, in one piece. A failed read delivers nothing. How the
// pass went is left in `pass`; the count of bytes now in `buffer` is returned.
DWORD readWhatArrived(HANDLE port, uint8_t* buffer, DWORD capacity, int* pass) {
    DWORD delivered = 0;
    DWORD queued = 0;
    bool statusOk = bytesQueued(port, capacity, &queued);
    // A device whose status cannot be read is not read either: under Wine a
    // read queued on a pty whose other end is gone makes wineserver spin
    // (and print its object table) until the read's time-out.
    if (!statusOk) {
        *pass = classifyPortPass(false, true, 0, 0);
        return 0;
    }
    if (queued > 0) {
        BOOL ok = readSerialPort(port, buffer, queued, &delivered);
        *pass = classifyPortPass(true, ok != 0, delivered, 0);
        return ok ? delivered : 0;
    }
    DWORD started = GetTickCount();
    BOOL ok = readSerialPort(port, buffer, 1, &delivered);
    *pass = classifyPortPass(true, ok != 0, delivered, GetTickCount() - started);
    if (!ok || delivered != 1) return 0;
    Sleep(kFirstByteGatherMs);
    DWORD more = 0;
    if (bytesQueued(port, capacity - 1, &queued) && queued > 0 && !readSerialPort(port, buffer + 1, queued, &more))
        more = 0;
    return 1 + more;
}

void lockPortWrites() { WaitForSingleObject(static_cast<HANDLE>(app.portWriteLock), INFINITE); }
void unlockPortWrites() { ReleaseMutex(static_cast<HANDLE>(app.portWriteLock)); }

// Opens the device and applies the line settings and time-outs; the handle,
// or null. The port is not yet the program's: see adoptPort.
HANDLE openConfiguredPort(const char* name) {
    char path[300];
    serialDevicePath(name, path, sizeof path);
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return nullptr;
    // A larger input queue lets the driver ride out a longer stall of the
    // reader (a busy machine) before it drops bytes. Only a request: drivers
    // (and Wine) may keep their own size, so a refusal is not a failure.
    SetupComm(port, kInQueueBytes, 4096);
    if (!applyLineSettings(port) || !applyTimeouts(port) || !PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        CloseHandle(port);
        return nullptr;
    }
    return port;
}

// Makes `port` the open port, unless a close came first (then it is closed
// here); under portWriteLock, so a close and an adoption never cross.
bool adoptPort(HANDLE port) {
    lockPortWrites();
    bool stopped = WaitForSingleObject(readerStop, 0) == WAIT_OBJECT_0;
    if (!stopped) app.portHandle = port;
    unlockPortWrites();
    if (stopped) {
        CloseHandle(port);
        return false;
    }
    ++app.portOpenCount;
    return true;
}

// A busy line is taken in reads of what the driver holds: one read per byte
// would cost more than the decoding under Wine at three megabaud. Each byte
// still goes through the same per-byte steps, once and in order. Returns
// true when the device is lost (its handle still to be given up), false
// when a close emptied the port handle (the handle is closed here).
bool readUntilLost(HANDLE port) {
    static uint8_t buffer[kReadChunk];   // the only reader thread at any time
    startPortWatch();
    while (app.portHandle.load() == port) {
        int pass = kPassQuiet;
        DWORD delivered = readWhatArrived(port, buffer, kReadChunk, &pass);
        if (notePortPass(pass)) return true;
        if (delivered == 0) {
            Sleep(kIdleSleepMs);
            continue;
        }
        handleReceivedBytes(buffer, static_cast<int>(delivered));
        // Let the next bytes gather in the driver, unless they come faster
        // than that needs (see kCatchUpBytes).
        if (delivered < kCatchUpBytes) Sleep(kGatherMs);
    }
    CloseHandle(port);
    return false;
}

// The lost port is given up: writers see it closed from now on, and its
// handle is closed by its reader, as after a close.
void giveUpLostPort(HANDLE port) {
    lockPortWrites();
    if (app.portHandle.load() == port) app.portHandle = nullptr;
    unlockPortWrites();
    CloseHandle(port);
}

// Tries the port again every kPortRetryMs until it opens (its handle) or a
// close ends the reader (null). A device that opens and fails again at once
// costs one open and a second of failing reads per round, no more.
HANDLE reopenLostPort() {
    while (WaitForSingleObject(readerStop, kPortRetryMs) == WAIT_TIMEOUT) {
        HANDLE port = openConfiguredPort(app.settings.comPortName);
        if (port && adoptPort(port)) {
            onSerialPortReturned();
            return port;
        }
    }
    return nullptr;
}

// A lost device (unplugged, its driver reset, the machine woke from sleep)
// never works again through its old handle. The reader notices the run of
// failing passes (serial/port_watch.cpp), empties app.portHandle under
// portWriteLock itself, closes its handle, and then tries the port again
// every two seconds until it opens or a close from the main thread (the
// stop event) ends the reader. It reads comPortName and comBaudText, which
// the main thread changes only while no reader runs.
// Started with the port just opened, or with null when the open failed.
DWORD WINAPI serialReaderThread(LPVOID parameter) {
    HANDLE port = static_cast<HANDLE>(parameter);
    startSourceStream();   // no line begins with bytes of an earlier port
    for (;;) {
        if (port) {
            if (!readUntilLost(port)) break;
            giveUpLostPort(port);
            onSerialPortLost();
        }
        port = reopenLostPort();
        if (!port) break;
    }
    app.readerRunning = 0;   // last act: a reopen may go ahead
    return 0;
}

}  // namespace

int openSerialPort(const char* name) {
    if (!app.portWriteLock) app.portWriteLock = CreateMutexA(nullptr, FALSE, nullptr);
    if (!readerStop) readerStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(readerStop);   // no reader runs now: the port is closed and its reader has ended
    HANDLE port = openConfiguredPort(name);
    return port && adoptPort(port) ? 1 : 0;
}

int startSerialReader() {
    if (!readerStop) return 0;
    HANDLE port = static_cast<HANDLE>(app.portHandle.load());
    app.readerRunning = 1;
    HANDLE thread = CreateThread(nullptr, 0, serialReaderThread, port, 0, nullptr);
    if (!thread) {   // no reader to hand the handle to: close the port here
        app.readerRunning = 0;
        closeSerialPort();
        if (port) CloseHandle(port);
        return 0;
    }
    // The driver's queue is all that holds the line while the reader is not
    // running; above the GUI and the connector, the reader loses less to a
    // busy machine. It needs little CPU, so it takes little from the others.
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    return port ? 1 : 0;
}

int closeSerialPort() {
    if (!app.portWriteLock) return 1;
    lockPortWrites();
    app.portHandle = nullptr;
    if (readerStop) SetEvent(readerStop);
    unlockPortWrites();
    return 1;
}

int writeSerialPort(const void* data, uint32_t length) {
    if (!app.portWriteLock) return 0;
    lockPortWrites();
    HANDLE port = static_cast<HANDLE>(app.portHandle.load());
    DWORD written = 0;
    BOOL ok = port ? WriteFile(port, data, length, &written, nullptr) : FALSE;
    unlockPortWrites();
    return ok ? 1 : 0;
}
