// The serial device with termios: open and configure a terminal raw 8N1,
// ask what the driver holds, read with the header's time-outs, write,
// close. Which of these happen when, and who owns the device, is the
// reader's (serial/serial_reader.cpp).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unix_os.h"
#include "serial/serial_device.h"
#include "serial/unix_serial.h"

namespace {

// A write the line takes nothing of for this long has failed (the Windows
// body waits without limit; here a stuck line would hold the port's write
// lock, and with it a close, for good).
const uint32_t kWriteLimitMs = 2000;

struct StandardRate {
    uint32_t baud;
    speed_t speed;
};

const StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The device id is its descriptor plus one, so that descriptor 0 is not
// the null "none".
SerialDeviceId idOf(int fd) { return reinterpret_cast<SerialDeviceId>(static_cast<intptr_t>(fd) + 1); }

int fdOf(SerialDeviceId device) { return static_cast<int>(reinterpret_cast<intptr_t>(device) - 1); }

// The termios speed for `baud`, or B0 when it is none of them.
speed_t standardSpeed(uint32_t baud) {
    for (const StandardRate& rate : kStandardRates)
        if (rate.baud == baud) return rate.speed;
    return B0;
}

// Raw bytes both ways, 8N1, no flow control of either kind, the modem's
// lines ignored. VMIN 1 with the descriptor non-blocking makes an empty
// read say EAGAIN, so that a read of 0 means the end (a hung-up line)
// rather than "nothing yet".
void makeRaw(termios* line) {
    cfmakeraw(line);
    line->c_iflag &= ~(IXON | IXOFF | IXANY);
    line->c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line->c_cflag |= CS8 | CLOCAL | CREAD;
    line->c_cc[VMIN] = 1;
    line->c_cc[VTIME] = 0;
}

// The kernel keeps a port's settings from one open to the next: input
// speed bits left by an earlier arbitrary rate (BOTHER) would keep that
// rate for input, so they are cleared (input then follows output).
bool applyLineRate(int fd, termios* line, uint32_t baud) {
    speed_t speed = standardSpeed(baud);
    line->c_cflag &= ~CIBAUD;
    if (speed == B0) return tcsetattr(fd, TCSANOW, line) == 0 && setArbitraryLineRate(fd, baud);
    return cfsetispeed(line, speed) == 0 && cfsetospeed(line, speed) == 0 && tcsetattr(fd, TCSANOW, line) == 0;
}

// Configures the open file as the receiver's line; false when it is not a
// terminal or refuses the settings.
bool configureLine(int fd, uint32_t baud) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return false;
    // Nobody else opens the port meanwhile, as Windows opens it unshared
    // (root is not held back).
    ioctl(fd, TIOCEXCL);
    makeRaw(&line);
    if (!applyLineRate(fd, &line, baud)) return false;
    // DTR and RTS low: the Windows program disables DTR and holds RTS low
    // when toggling is refused. A pty has no modem lines and refuses.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &lines);
    return tcflush(fd, TCIOFLUSH) == 0;
}

// True when poll says the device has hung up or failed.
bool deviceGone(short revents) { return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

}  // namespace

void serialDeviceFile(const char* name, char* out, int size) {
    std::snprintf(out, size, std::strchr(name, '/') ? "%s" : "/dev/%s", name);
}

// Non-blocking from the open on: an open without CLOCAL yet set would
// otherwise wait for the carrier, and reads and writes wait through poll.
// Linux has no input queue size to ask for: queueRefused stays 0. A rate
// of 0 would hang the line up (B0), so it opens nothing.
SerialDeviceId openSerialDevice(const char* name, uint32_t baud, int* queueRefused) {
    *queueRefused = 0;
    if (baud == 0) return nullptr;
    char path[300];
    serialDeviceFile(name, path, sizeof path);
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!configureLine(fd, baud)) {
        close(fd);
        return nullptr;
    }
    return idOf(fd);
}

// A device that is gone fails here every time: an unplugged adapter's
// descriptor is hung up, and a pty whose other end closed shows POLLHUP.
int serialDeviceQueued(SerialDeviceId device, uint32_t limit, uint32_t* queued) {
    *queued = 0;
    pollfd state = {fdOf(device), POLLIN, 0};
    if (pollWithin(&state, 1, 0) < 0 || deviceGone(state.revents)) return 0;
    int held = 0;
    if (ioctl(fdOf(device), FIONREAD, &held) != 0 || held < 0) return 0;
    *queued = static_cast<uint32_t>(held) < limit ? static_cast<uint32_t>(held) : limit;
    return 1;
}

// Waits up to kReadPerByteMs per byte plus kSilentWaitMs for the first
// byte, then takes what the driver holds, up to `wanted`, in one read: held
// bytes come back at once, a silent line comes back empty (ok) at the limit,
// and a line that hung up or failed comes back failed at once, so that the
// reader's watch sees each pass of a lost device fail.
int readSerialDevice(SerialDeviceId device, uint8_t* buffer, uint32_t wanted, uint32_t* delivered) {
    *delivered = 0;
    if (wanted == 0) return 1;
    uint64_t limit = static_cast<uint64_t>(kReadPerByteMs) * wanted + kSilentWaitMs;
    uint32_t started = monotonicMilliseconds();
    int fd = fdOf(device);
    for (;;) {
        uint32_t spent = monotonicMilliseconds() - started;
        if (spent >= limit) return 1;
        pollfd state = {fd, POLLIN, 0};
        int ready = pollWithin(&state, 1, static_cast<uint32_t>(limit - spent));
        if (ready < 0) return 0;
        if (ready == 0) return 1;
        if (!(state.revents & POLLIN)) return 0;   // hung up or failed, nothing left to read
        ssize_t n = read(fd, buffer, wanted);
        if (n > 0) {
            *delivered = static_cast<uint32_t>(n);
            return 1;
        }
        // 0 is the end of a hung-up line; EIO a pty whose other end closed.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    }
}

// Writes all of `data`, waiting for room in the driver's output queue
// while the line drains; the count it took into `written`.
int writeSerialDevice(SerialDeviceId device, const void* data, uint32_t length, uint32_t* written) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int fd = fdOf(device);
    uint32_t started = monotonicMilliseconds();
    *written = 0;
    while (*written < length) {
        ssize_t n = write(fd, bytes + *written, length - *written);
        if (n > 0) {
            *written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return 0;
        uint32_t spent = monotonicMilliseconds() - started;
        if (spent >= kWriteLimitMs) return 0;
        pollfd room = {fd, POLLOUT, 0};
        if (pollWithin(&room, 1, kWriteLimitMs - spent) < 0 || deviceGone(room.revents)) return 0;
    }
    return 1;
}

// A pty's slave outlives its close while the master stays open: it is
// left open to the next opener.
void closeSerialDevice(SerialDeviceId device) {
    ioctl(fdOf(device), TIOCNXCL);
    close(fdOf(device));
}
