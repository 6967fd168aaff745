// The Linux serial body on real ptys: only a terminal opens, by path or by
// its bare name under /dev; the line rates the kernel keeps, standard and
// not; raw 8N1 both ways for every byte value; the read's timing contract
// (a silent line polled, held bytes at once); a hung-up device failing
// every status, read and write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line_rate_probe.h"
#include "serial/serial_device.h"
#include "serial/unix_serial.h"
#include "unix_test.h"

namespace {

// A pty pair: the test plays the receiver on the master, the body opens
// the slave. Termios calls on the master act on the slave's settings.
class Pty : public ::testing::Test {
protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        ASSERT_EQ(ptsname_r(master, slave, sizeof slave), 0);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (device) closeSerialDevice(device);
        if (master >= 0) close(master);
    }
    void openDevice(uint32_t baud = 115200) {
        int queueRefused = -1;
        device = openSerialDevice(slave, baud, &queueRefused);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(queueRefused, 0);
    }
    void receiverSends(const std::vector<uint8_t>& data) {
        ASSERT_EQ(write(master, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    // What the device wrote, `count` bytes, read with a deadline.
    std::vector<uint8_t> receiverGets(size_t count) {
        std::vector<uint8_t> got;
        eventually([&] {
            uint8_t chunk[512];
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0) got.insert(got.end(), chunk, chunk + n);
            return got.size() >= count;
        });
        return got;
    }
    // Waits (with a deadline) until the driver holds `count` bytes.
    bool holds(uint32_t count) {
        return eventually([&] {
            uint32_t queued = 0;
            return serialDeviceQueued(device, 1u << 20, &queued) && queued >= count;
        });
    }
    void hangUp() {
        close(master);
        master = -1;
    }
    int master = -1;
    char slave[64] = "";
    SerialDeviceId device = nullptr;
};

std::vector<uint8_t> everyByteValue() {
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

TEST(SerialDeviceFile, ABareNameIsLookedUpUnderDev) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyS1", "/dev/ttyS1"},
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
        {"./ttyLocal", "./ttyLocal"},
    };
    for (const Case& c : cases) {
        char file[300];
        serialDeviceFile(c.name, file, sizeof file);
        EXPECT_STREQ(file, c.file) << c.name;
    }
}

TEST_F(Pty, OnlyATerminalOpens) {
    char regular[] = "/tmp/skyrelay-serial-XXXXXX";
    int file = mkstemp(regular);
    ASSERT_GE(file, 0);
    close(file);
    struct Case {
        const char* name;
        const char* path;
        uint32_t baud;
        bool opens;
    } cases[] = {
        {"the pty by its path", slave, 115200, true},
        // /dev/ptmx is a terminal (it makes a new pty master): a bare name under /dev that opens.
        {"a bare name under /dev", "ptmx", 115200, true},
        {"a regular file", regular, 115200, false},
        {"nothing there", "/nonexistent/ttyUSB0", 115200, false},
        {"a bare name of nothing", "skyrelay-no-such-tty", 115200, false},
        {"rate 0 (it would hang up the line)", slave, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = openDescriptors();
        int queueRefused = -1;
        SerialDeviceId opened = openSerialDevice(c.path, c.baud, &queueRefused);
        EXPECT_EQ(opened != nullptr, c.opens);
        EXPECT_EQ(queueRefused, 0);
        if (opened) closeSerialDevice(opened);
        EXPECT_EQ(openDescriptors(), before);   // a refused file is not kept open
    }
    unlink(regular);
}

// The kernel's arbitrary-rate calls are not all translated by qemu-user,
// under which the arm64 tests run here: there the check is skipped (on a
// real arm64 board it runs as on this machine).
TEST_F(Pty, TheLineRateIsTheOneAskedForStandardOrNot) {
    uint32_t probeIn = 0, probeOut = 0;
    if (!readLineRates(master, &probeIn, &probeOut)) GTEST_SKIP() << "the line rates cannot be read back here";
    for (uint32_t baud : {9600u, 115200u, 250000u, 1000000u, 3000000u, 3200000u}) {
        SCOPED_TRACE(baud);
        openDevice(baud);
        uint32_t input = 0, output = 0;
        ASSERT_TRUE(readLineRates(master, &input, &output));
        EXPECT_EQ(input, baud);
        EXPECT_EQ(output, baud);
        closeSerialDevice(device);
        device = nullptr;
    }
}

TEST_F(Pty, TheLineIsRaw8N1WithoutFlowControl) {
    // The pty starts cooked (echo, canonical lines, CR/NL translation).
    openDevice();
    termios line{};
    ASSERT_EQ(tcgetattr(master, &line), 0);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
}

TEST_F(Pty, EveryByteValuePassesUnchangedBothWays) {
    openDevice();
    std::vector<uint8_t> bytes = everyByteValue();
    receiverSends(bytes);
    ASSERT_TRUE(holds(256));
    std::vector<uint8_t> read(300);
    uint32_t delivered = 0;
    ASSERT_EQ(readSerialDevice(device, read.data(), 256, &delivered), 1);
    read.resize(delivered);
    EXPECT_EQ(read, bytes);

    uint32_t written = 0;
    ASSERT_EQ(writeSerialDevice(device, bytes.data(), 256, &written), 1);
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(receiverGets(256), bytes);
}

// The reader's watch tells a silent line from a lost one by this: a
// one-byte read of a silent line comes back ok and empty, no sooner than
// its time-out.
TEST_F(Pty, AOneByteReadOfASilentLineComesBackEmptyAfterItsTimeOut) {
    openDevice();
    uint32_t queued = 99;
    EXPECT_EQ(serialDeviceQueued(device, 16384, &queued), 1);
    EXPECT_EQ(queued, 0u);
    uint8_t byte = 0;
    uint32_t delivered = 99;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readSerialDevice(device, &byte, 1, &delivered), 1);
    EXPECT_EQ(delivered, 0u);
    EXPECT_GE(millisecondsSince(started), kReadPerByteMs + kSilentWaitMs - 2);   // the clocks round down
}

TEST_F(Pty, AOneByteReadTakesAByteThatComesWhileItWaits) {
    openDevice();
    uint8_t byte = 0;
    uint32_t delivered = 0;
    Background read([&] { return readSerialDevice(device, &byte, 1, &delivered); });
    ASSERT_TRUE(eventually([&] { return read.started.load(); }));
    receiverSends({0x1a});
    EXPECT_EQ(read.finish(), 1);
    // A byte that came after the read's time-out is left for the next read.
    if (delivered == 0) {
        EXPECT_EQ(readSerialDevice(device, &byte, 1, &delivered), 1);
    }
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(byte, 0x1a);
}

TEST_F(Pty, TheDriversCountIsCappedAtTheLimitAsked) {
    openDevice();
    receiverSends(std::vector<uint8_t>(100, 'a'));
    ASSERT_TRUE(holds(100));
    uint32_t queued = 0;
    EXPECT_EQ(serialDeviceQueued(device, 40, &queued), 1);
    EXPECT_EQ(queued, 40u);
    EXPECT_EQ(serialDeviceQueued(device, 1000, &queued), 1);
    EXPECT_EQ(queued, 100u);
}

// An unplugged adapter hangs its descriptor up, as closing the master does
// to the slave: every status, read and write fails from then on (a read
// that waited out its time-out would look like a silent line instead).
TEST_F(Pty, AHungUpDeviceFailsEveryStatusReadAndWrite) {
    openDevice();
    hangUp();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        uint32_t queued = 99;
        EXPECT_EQ(serialDeviceQueued(device, 16384, &queued), 0);
        EXPECT_EQ(queued, 0u);
        uint8_t buffer[4];
        uint32_t delivered = 99;
        EXPECT_EQ(readSerialDevice(device, buffer, 1, &delivered), 0);
        EXPECT_EQ(delivered, 0u);
        uint32_t written = 99;
        EXPECT_EQ(writeSerialDevice(device, "x", 1, &written), 0);
    }
}

TEST_F(Pty, AReadWaitingOnTheLineFailsWhenItHangsUp) {
    openDevice();
    uint8_t buffer[4];
    uint32_t delivered = 99;
    // A read of many bytes waits long (70 ms a byte): the hang-up ends it.
    Background read([&] { return readSerialDevice(device, buffer, 4, &delivered) == 0 ? 1 : 0; });
    letItSleep(read);
    hangUp();
    EXPECT_EQ(read.finish(), 1);
    EXPECT_EQ(delivered, 0u);
}

}  // namespace
