// The receiver's serial port and its reader thread: what is read when, the
// one-byte poll of a silent line, a lost device given up and tried again
// every two seconds, and the hand-over of the device between the main
// thread and the reader. The device calls are the platform's.
//
// Hand-over: app.portHandle is written under portWriteLock, by the main
// thread (open, close) and by the reader of a lost port (giving it up,
// opening it again). A close does not close the device itself; it empties
// app.portHandle under portWriteLock and raises readerStop, and the reader,
// which holds its own copy, sees the member no longer equal to its copy at
// the top of its next pass, closes the device and ends. So the reader never
// reads a closed device, and its id cannot be reused by another file while
// the reader still has it. Writers (main thread commands, playback) take
// the id and write under portWriteLock, so a close waits for a write in
// progress and later writers see the port closed.
#include "serial/serial_reader.h"

#include "app/app_state.h"
#include "app/texts.h"
#include "config/settings.h"
#include "platform/os.h"
#include "receiver/display.h"
#include "serial/port_watch.h"
#include "serial/serial_device.h"
#include "source/pipeline.h"

namespace {

const uint32_t kIdleSleepMs = 10;
const uint32_t kReadChunk = 16384;   // the most bytes one read takes
// A read this large is not followed by the gathering pause: bytes come
// faster than it assumes, or the driver shows only part of what it holds
// (a pty shows at most 4095 bytes at a time), so the reader reads on at once.
const uint32_t kCatchUpBytes = 2048;
// A first byte after a quiet spell is followed by the rest of its record
// within a few character times: waiting this long before reading on takes
// a record in one read at 115,200 baud and above.
const uint32_t kFirstByteGatherMs = 4;

// One read of what the driver holds; with nothing held, a one-byte read that
// waits out the time-outs (a silent line is polled this way) followed by
// whatever arrived behind that byte, so that a burst is handled, and its raw
// bytes sent upstream, in one piece. A failed read delivers nothing. How the
// pass went is left in `pass`; the count of bytes now in `buffer` is returned.
uint32_t readWhatArrived(SerialDeviceId port, uint8_t* buffer, uint32_t capacity, int* pass) {
    uint32_t delivered = 0;
    uint32_t queued = 0;
    // A device whose status cannot be read is not read either: under Wine a
    // read queued on a pty whose other end is gone makes wineserver spin
    // (and print its object table) until the read's time-out.
    if (!serialDeviceQueued(port, capacity, &queued)) {
        *pass = classifyPortPass(false, true, 0, 0);
        return 0;
    }
    if (queued > 0) {
        int ok = readSerialDevice(port, buffer, queued, &delivered);
        *pass = classifyPortPass(true, ok != 0, delivered, 0);
        return ok ? delivered : 0;
    }
    uint32_t started = monotonicMilliseconds();
    int ok = readSerialDevice(port, buffer, 1, &delivered);
    *pass = classifyPortPass(true, ok != 0, delivered, monotonicMilliseconds() - started);
    if (!ok || delivered != 1) return 0;
    sleepMilliseconds(kFirstByteGatherMs);
    uint32_t more = 0;
    if (serialDeviceQueued(port, capacity - 1, &queued) && queued > 0 &&
        !readSerialDevice(port, buffer + 1, queued, &more))
        more = 0;
    return 1 + more;
}

// Opens the device with the settings' line rate; the device, or null. The
// port is not yet the program's: see adoptPort.
SerialDeviceId openConfiguredPort(const char* name) {
    int queueRefused = 0;
    SerialDeviceId port =
        openSerialDevice(name, static_cast<uint32_t>(parseDecimalInt(app.settings.comBaudText)), &queueRefused);
    if (port && queueRefused) app.portQueueRefusals = app.portQueueRefusals.load() + 1;
    return port;
}

// A driver that kept its own input queue size is said once a run on the
// bottom line, as a notice: the port works, but a busy machine may cost
// bytes sooner. Notices are posted under the send lock, which does not
// exist yet while the port opens at start-up, and which a sender may hold:
// a pass that cannot take it at once leaves the notice to a later pass.
void showQueueRefusalOnce() {
    if (app.portQueueNoticed || app.portQueueRefusals.load() == 0) return;
    if (!waitUpstreamSendLock(0)) return;
    app.portQueueNoticed = postDisplayNotice(kTextPortQueueRefused);
    releaseUpstreamSendLock();
}

// Makes `port` the open port, unless a close came first (then it is closed
// here); under portWriteLock, so a close and an adoption never cross.
bool adoptPort(SerialDeviceId port) {
    takeLock(app.portWriteLock);
    bool stopped = waitSignal(app.readerStop, 0) != 0;
    if (!stopped) app.portHandle = port;
    dropLock(app.portWriteLock);
    if (stopped) {
        closeSerialDevice(port);
        return false;
    }
    app.portOpenCount = app.portOpenCount.load() + 1;
    return true;
}

// A busy line is taken in reads of what the driver holds: one read per byte
// would cost more than the decoding under Wine at three megabaud. Each byte
// still goes through the same per-byte steps, once and in order. Returns
// true when the device is lost (still to be given up), false when a close
// emptied the port handle (the device is closed here).
bool readUntilLost(SerialDeviceId port) {
    static uint8_t buffer[kReadChunk];   // the only reader thread at any time
    startPortWatch();
    while (app.portHandle.load() == port) {
        showQueueRefusalOnce();
        int pass = kPassQuiet;
        uint32_t delivered = readWhatArrived(port, buffer, kReadChunk, &pass);
        if (notePortPass(pass)) return true;
        if (delivered == 0) {
            // A quiet pass has just waited out its read's time-out; only a
            // failing one, which returns at once, is paced here.
            if (pass != kPassQuiet) sleepMilliseconds(kIdleSleepMs);
            continue;
        }
        handleReceivedBytes(buffer, static_cast<int>(delivered));
        // Let the next bytes gather in the driver, unless they come faster
        // than that needs (see kCatchUpBytes).
        if (delivered < kCatchUpBytes) sleepMilliseconds(kGatherMs);
    }
    closeSerialDevice(port);
    return false;
}

// The lost port is given up: writers see it closed from now on, and the
// device is closed by its reader, as after a close.
void giveUpLostPort(SerialDeviceId port) {
    takeLock(app.portWriteLock);
    if (app.portHandle.load() == port) app.portHandle = nullptr;
    dropLock(app.portWriteLock);
    closeSerialDevice(port);
}

// Tries the port again every kPortRetryMs until it opens (the device) or a
// close ends the reader (null). A device that opens and fails again at once
// costs one open and a second of failing reads per round, no more.
SerialDeviceId reopenLostPort() {
    while (!waitSignal(app.readerStop, kPortRetryMs)) {
        SerialDeviceId port = openConfiguredPort(app.settings.comPortName);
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
// portWriteLock itself, closes the device, and then tries the port again
// every two seconds until it opens or a close from the main thread (the
// stop signal) ends the reader. It reads comPortName and comBaudText, which
// the main thread changes only while no reader runs.
// Started with the port just opened, or with null when the open failed.
void runSerialReader(void* parameter) {
    SerialDeviceId port = parameter;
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
}

}  // namespace

// The lock and the stop signal are made once, at the first open. Without
// either the port is not opened: a reader could then neither hand the
// device over safely nor be stopped, and the port shows as not opened.
int openSerialPort(const char* name) {
    if (!app.portWriteLock) app.portWriteLock = createLock();
    if (!app.readerStop) app.readerStop = createSignal();
    if (!app.portWriteLock || !app.readerStop) return 0;
    clearSignal(app.readerStop);   // no reader runs now: the port is closed and its reader has ended
    SerialDeviceId port = openConfiguredPort(name);
    return port && adoptPort(port) ? 1 : 0;
}

int startSerialReader() {
    if (!app.portWriteLock || !app.readerStop) return 0;
    SerialDeviceId port = app.portHandle.load();
    app.readerRunning = 1;
    // The driver's queue is all that holds the line while the reader is not
    // running; above the front end and the connector, the reader loses less
    // to a busy machine. It needs little CPU, so it takes little from the others.
    ThreadId thread = startThread(runSerialReader, port, kPriorityHigh);
    if (!thread) {   // no reader to hand the device to: close the port here
        app.readerRunning = 0;
        closeSerialPort();
        if (port) closeSerialDevice(port);
        return 0;
    }
    joinThread(thread, 0);   // never waited for: its end shows in readerRunning
    return port ? 1 : 0;
}

int closeSerialPort() {
    if (!app.portWriteLock) return 1;
    takeLock(app.portWriteLock);
    app.portHandle = nullptr;
    raiseSignal(app.readerStop);
    dropLock(app.portWriteLock);
    return 1;
}

int writeSerialPort(const void* data, uint32_t length) {
    if (!app.portWriteLock) return 0;
    takeLock(app.portWriteLock);
    SerialDeviceId port = app.portHandle.load();
    uint32_t written = 0;
    int ok = port ? writeSerialDevice(port, data, length, &written) : 0;
    dropLock(app.portWriteLock);
    return ok && written == length ? 1 : 0;
}
