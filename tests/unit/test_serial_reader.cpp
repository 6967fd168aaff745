// The serial reader at the seam, against a scripted device: a device that
// fails, vanishes and returns (its loss shown, the device given up and
// closed once, tried again every two seconds, reading resumed with the
// decoder restarted), a close at any point ending the reader, a silent line
// polled and not taken for lost, a busy line read without the gathering
// pause, the bytes reaching the pipeline in order, and the port's writes.
#include <algorithm>

#include "fixture.h"
#include "app/texts.h"
#include "receiver/display.h"
#include "serial/port_watch.h"
#include "serial/serial_device.h"
#include "serial/serial_reader.h"

namespace {

// "Источник: COM7  Порт потерян" in code page 1251.
const std::string kLostLine = "\xc8\xf1\xf2\xee\xf7\xed\xe8\xea: COM7  \xcf\xee\xf0\xf2 \xef\xee\xf2\xe5\xf0\xff\xed";

// Failing passes come 10 ms apart (the reader's idle sleep): this many make
// the second that tells a lost device.
const int kPassesToLoss = 101;

StubSerialStep step(int kind, const std::string& bytes = "", int repeat = 1, uint32_t ms = 0) {
    StubSerialStep s;
    s.kind = kind;
    s.bytes = bytes;
    s.repeat = repeat;
    s.ms = ms;
    return s;
}

int count(const std::vector<uint32_t>& values, uint32_t value) {
    return static_cast<int>(std::count(values.begin(), values.end(), value));
}

class SerialReaderTest : public FreshState {
protected:
    void SetUp() override {
        FreshState::SetUp();
        std::snprintf(app.settings.comPortName, sizeof app.settings.comPortName, "%s", "COM7");
        std::snprintf(app.settings.comBaudText, sizeof app.settings.comBaudText, "%s", "115200");
        app.source.kind = kSourceSerial;
        linkUp();
    }
    // Opens the port and starts its reader as the source does; what the
    // open returned.
    int openAndStart() {
        int open = openSerialPort(app.settings.comPortName);
        app.source.state = open ? kSourceConnected : kSourceDown;
        startSerialReader();
        return open;
    }

    // Runs the reader's body as its thread would, to its end.
    void runReader() {
        ASSERT_EQ(seam.threads.size(), 1u);
        EXPECT_EQ(app.readerRunning, 1);
        StubThread thread = seam.threads.front();
        thread.body(thread.argument);
        EXPECT_EQ(app.readerRunning, 0);
        EXPECT_EQ(seam.serial.misuse, 0) << "a call on a device not open";
    }

    // The stop signal is raised at the reader's `n`th wait from now.
    static void closeAtWait(int n) { seam.raiseAfterWaits = static_cast<int>(seam.signalWaits.size()) + n; }
};

// A device lost after a line and a half, tried again until it opens: the
// loss is shown, the device is given up and closed once, every attempt
// comes 2000 ms after the last, and the returned port is read with a fresh
// decoder (no line made of bytes from both sides of the loss).
TEST_F(SerialReaderTest, ALostDeviceIsGivenUpTriedEveryTwoSecondsAndReadAgainOnItsReturn) {
    struct { const char* what; int failing; int failedOpens; } cases[] = {
        {"the status query fails", kSerialGone, 0},
        {"reads fail at once", kSerialReadFails, 0},
        {"absent for three attempts", kSerialGone, 3},
        {"absent for ten attempts", kSerialReadFails, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seam.serial.steps = {step(kSerialBytes, "*A1;\n*8D48"), step(c.failing, "", kPassesToLoss),
                             step(kSerialBytes, "40D6202CC3;\n*A2;\n")};
        seam.serial.openResults.push_back(kStubOpenOk);
        for (int i = 0; i < c.failedOpens; ++i) seam.serial.openResults.push_back(kStubOpenFails);
        ASSERT_EQ(openAndStart(), 1);
        size_t waitsBefore = seam.signalWaits.size();
        runReader();

        EXPECT_EQ(seam.sends, (std::vector<std::string>{"*A1;\r\n", "*A2;\r\n"}));
        EXPECT_EQ(seam.serial.opens, std::vector<std::string>(2 + c.failedOpens, "COM7 115200"));
        EXPECT_EQ(seam.serial.closed, (std::vector<int>{1, 2}));   // the lost one, then the returned one at the close
        std::vector<uint32_t> waits(seam.signalWaits.begin() + waitsBefore, seam.signalWaits.end());
        EXPECT_EQ(count(waits, kPortRetryMs), c.failedOpens + 1);
        EXPECT_EQ(seam.sourceRefreshes, 2);   // lost, then back
        EXPECT_EQ(app.source.state, kSourceConnected);
        EXPECT_EQ(app.source.connections, 1u);   // the main thread greets a text-mode receiver once
        EXPECT_EQ(app.portOpenCount, 2);
        EXPECT_EQ(app.portHandle.load(), nullptr);
    }
}

// While the device stays away the loss shows, and a close ends the retries
// (the stop raised at the given wait) without another open.
TEST_F(SerialReaderTest, ACloseDuringTheRetriesEndsTheReaderWithoutReopening) {
    struct { const char* what; int closeAtWait; int attempts; } cases[] = {
        {"before the first attempt", 1, 0},
        {"after one attempt", 2, 1},
        {"after five attempts", 6, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seam.serial.steps = {step(kSerialGone, "", kPassesToLoss)};
        seam.serial.openResults = std::deque<int>(1 + c.attempts, kStubOpenFails);
        seam.serial.openResults.front() = kStubOpenOk;
        ASSERT_EQ(openAndStart(), 1);
        seam.serial.openResults.push_back(kStubOpenOk);   // an attempt beyond the close would succeed
        // The loss is noticed after a second of sleeps; the close comes during the retries.
        closeAtWait(c.closeAtWait);
        runReader();

        EXPECT_EQ(seam.serial.opens.size(), 1u + c.attempts);
        EXPECT_EQ(seam.serial.closed, std::vector<int>{1});
        EXPECT_EQ(app.portOpenCount, 1);
        EXPECT_EQ(app.portHandle.load(), nullptr);
        EXPECT_EQ(app.source.state, kSourceDown);
        EXPECT_EQ(sourceLine(), kLostLine);
        EXPECT_EQ(sourceTrayState(), kTraySourceDown);
        EXPECT_EQ(seam.sourceRefreshes, 1);
    }
}

// The close's hand-over: it only empties the handle; the reader closes its
// own copy, once, without reading it again.
TEST_F(SerialReaderTest, ACloseEmptiesTheHandleAndTheReaderClosesTheDevice) {
    ASSERT_EQ(openAndStart(), 1);
    closeSerialPort();
    EXPECT_EQ(app.portHandle.load(), nullptr);
    EXPECT_TRUE(seam.serial.closed.empty());
    runReader();
    EXPECT_EQ(seam.serial.closed, std::vector<int>{1});
    EXPECT_TRUE(seam.serial.reads.empty());
    EXPECT_EQ(seam.serial.opens.size(), 1u);
}

// A close that comes while a lost port is being opened again wins: the
// device just opened is closed, the port stays closed, nothing is shown as back.
TEST_F(SerialReaderTest, ACloseDuringAReopenClosesTheNewDevice) {
    seam.serial.openResults = {kStubOpenOk, kStubOpenCloseFirst};
    seam.serial.steps = {step(kSerialReadFails, "", kPassesToLoss)};
    ASSERT_EQ(openAndStart(), 1);
    runReader();
    EXPECT_EQ(seam.serial.opens.size(), 2u);
    EXPECT_EQ(seam.serial.closed, (std::vector<int>{1, 2}));
    EXPECT_EQ(app.portHandle.load(), nullptr);
    EXPECT_EQ(app.portOpenCount, 1);
    EXPECT_EQ(app.source.connections, 0u);
    EXPECT_EQ(app.source.state, kSourceDown);
}

// A port missing at start: the reader starts all the same and tries it
// every two seconds; when it opens it is shown as back and read.
TEST_F(SerialReaderTest, APortMissingAtStartIsTriedEveryTwoSeconds) {
    seam.serial.openResults = {kStubOpenFails, kStubOpenFails, kStubOpenFails};
    seam.serial.steps = {step(kSerialBytes, "*A1;\n")};
    EXPECT_EQ(openAndStart(), 0);
    runReader();
    EXPECT_EQ(seam.serial.opens.size(), 4u);
    EXPECT_EQ(count(seam.signalWaits, kPortRetryMs), 3);
    EXPECT_EQ(app.source.state, kSourceConnected);
    EXPECT_EQ(app.source.connections, 1u);
    EXPECT_EQ(seam.sends, std::vector<std::string>{"*A1;\r\n"});
    EXPECT_EQ(seam.serial.closed, std::vector<int>{1});
}

// A silent receiver's reads wait out their 500 ms: it is polled one byte at
// a time, with no sleep between the polls (each waited already), and never
// taken for lost, nor is a line whose failing runs are broken by a quiet
// read before they last a second; each failing pass, which returns at once,
// is followed by the idle sleep.
TEST_F(SerialReaderTest, ASilentLineIsPolledAndNotTakenForLost) {
    struct { const char* what; std::deque<StubSerialStep> steps; int idleSleeps; } cases[] = {
        {"ten seconds of silence", {step(kSerialSilent, "", 20)}, 0},
        {"failing runs under a second between quiet reads",
         {step(kSerialReadFails, "", kPassesToLoss - 1), step(kSerialSilent), step(kSerialGone, "", kPassesToLoss - 1),
          step(kSerialSilent), step(kSerialReadFails, "", kPassesToLoss - 1)},
         3 * (kPassesToLoss - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seam.serial.steps = c.steps;
        ASSERT_EQ(openAndStart(), 1);
        uint32_t started = seam.nowMs;
        runReader();
        EXPECT_GE(seam.nowMs - started, 2 * kPortLossMs);
        EXPECT_EQ(count(seam.serial.reads, 1), static_cast<int>(seam.serial.reads.size()));   // one-byte polls only
        EXPECT_EQ(seam.sleeps, std::vector<uint32_t>(c.idleSleeps, 10));   // the idle sleep only, after failing passes
        EXPECT_EQ(seam.sourceRefreshes, 0);
        EXPECT_EQ(app.source.state, kSourceConnected);
        EXPECT_EQ(seam.serial.opens.size(), 1u);
        EXPECT_EQ(seam.serial.closed, std::vector<int>{1});   // at the close only
    }
}

// What the driver holds is read at once; a read of kCatchUpBytes or more is
// followed by no gathering pause, a smaller one by kGatherMs; a first byte
// after silence waits kFirstByteGatherMs for the rest of its record. The
// last read is the silent pass that sees the close: it waited out its
// time-out, and no idle sleep follows it.
TEST_F(SerialReaderTest, ABusyLineIsReadWithoutTheGatheringPause) {
    struct { const char* what; StubSerialStep step; std::vector<uint32_t> reads, sleeps; } cases[] = {
        {"a small read", step(kSerialBytes, std::string(100, 'A')), {100, 1}, {16}},
        {"just under the catch-up size", step(kSerialBytes, std::string(2047, 'A')), {2047, 1}, {16}},
        {"the catch-up size", step(kSerialBytes, std::string(2048, 'A')), {2048, 1}, {}},
        {"a large read", step(kSerialBytes, std::string(3000, 'A')), {3000, 1}, {}},
        {"more than one read takes", step(kSerialBytes, std::string(20000, 'A')), {16384, 3616, 1}, {}},
        {"more than one read, a small rest", step(kSerialBytes, std::string(17000, 'A')), {16384, 616, 1}, {16}},
        {"a first byte after silence", step(kSerialFirstByte, "*A1;\n", 1, 30), {1, 4, 1}, {4, 16}},
        {"a first byte alone", step(kSerialFirstByte, "*", 1, 30), {1, 1}, {4, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seam.serial.steps = {c.step};
        ASSERT_EQ(openAndStart(), 1);
        runReader();
        EXPECT_EQ(seam.serial.reads, c.reads);
        EXPECT_EQ(seam.sleeps, c.sleeps);
    }
}

// Every byte reaches the pipeline once and in order, whichever way it was
// read, and the lines it completes go upstream in order.
TEST_F(SerialReaderTest, BytesReachThePipelineInOrder) {
    seam.serial.steps = {step(kSerialBytes, "*A1;\n*A"), step(kSerialFirstByte, "2;\n*A3", 1, 20), step(kSerialSilent),
                         step(kSerialBytes, ";\n"), step(kSerialFirstByte, "*", 1, 100), step(kSerialBytes, "A4;\n")};
    ASSERT_EQ(openAndStart(), 1);
    runReader();
    EXPECT_EQ(seam.sends, (std::vector<std::string>{"*A1;\r\n", "*A2;\r\n", "*A3;\r\n", "*A4;\r\n"}));
}

// A driver that keeps its own input queue size leaves the port working;
// the refusal is counted and said once a run on the bottom line, as soon as
// the send lock can be taken at once (it does not exist yet at start-up).
TEST_F(SerialReaderTest, ARefusedQueueSizeIsCountedAndShownOnce) {
    struct { const char* what; bool lockAvailable; std::vector<std::string> shown; } cases[] = {
        {"the send lock free", true, {kTextPortQueueRefused}},
        {"the send lock never free", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seam.lockAvailable = c.lockAvailable;
        seam.serial.openResults = {kStubOpenQueueRefused, kStubOpenQueueRefused};
        seam.serial.steps = {step(kSerialSilent, "", 3), step(kSerialGone, "", kPassesToLoss), step(kSerialSilent, "", 3)};
        ASSERT_EQ(openAndStart(), 1);
        EXPECT_EQ(app.portQueueRefusals, 1u);
        runReader();
        EXPECT_EQ(app.portQueueRefusals, 2u);   // the reopened device too
        EXPECT_EQ(app.portOpenCount, 2);
        refreshDisplay();
        EXPECT_EQ(seam.bottomLines, c.shown);
        EXPECT_EQ(seam.lockWaits - seam.lockReleases, c.lockAvailable ? 0 : seam.lockWaits);
        EXPECT_FALSE(seam.lockHeld);
    }
}

TEST_F(SerialReaderTest, AnAcceptedQueueSizeShowsNothingAndTakesNoLock) {
    seam.serial.steps = {step(kSerialSilent, "", 3)};
    ASSERT_EQ(openAndStart(), 1);
    runReader();
    refreshDisplay();
    EXPECT_EQ(app.portQueueRefusals, 0u);
    EXPECT_TRUE(seam.bottomLines.empty());
    EXPECT_EQ(seam.lockWaits, 0);
}

// A reader that could not be given its stop signal or its thread is not
// started, and a port already open is closed, not left to nobody.
TEST_F(SerialReaderTest, AReaderThatCannotRunLeavesThePortClosed) {
    struct { const char* what; bool failSignals, failThreads; int open; size_t opens; std::vector<int> closed; } cases[] = {
        {"no stop signal", true, false, 0, 0, {}},
        {"no thread", false, true, 1, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        seam.failSignals = c.failSignals;
        seam.failThreads = c.failThreads;
        EXPECT_EQ(openSerialPort(app.settings.comPortName), c.open);
        EXPECT_EQ(startSerialReader(), 0);
        EXPECT_EQ(app.readerRunning, 0);
        EXPECT_EQ(app.portHandle.load(), nullptr);
        EXPECT_EQ(seam.serial.opens.size(), c.opens);
        EXPECT_EQ(seam.serial.closed, c.closed);
        EXPECT_EQ(writeSerialPort("#00\n", 4), 0);
    }
}

// A write goes to the open port under the port's lock, and says 1 only
// when the driver took it whole.
TEST_F(SerialReaderTest, AWriteSucceedsOnlyWhenTakenWhole) {
    struct { const char* what; bool open, closed, fails; int takes; int result; std::string written; } cases[] = {
        {"taken whole", true, false, false, -1, 1, "#00\n"},
        {"taken in part", true, false, false, 2, 0, "#0"},
        {"refused", true, false, true, -1, 0, ""},
        {"the port closed", true, true, false, -1, 0, ""},
        {"never opened", false, false, false, -1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.open) {
            ASSERT_EQ(openSerialPort(app.settings.comPortName), 1);
        }
        if (c.closed) closeSerialPort();
        seam.serial.writeFails = c.fails;
        seam.serial.writeTakes = c.takes;
        EXPECT_EQ(writeSerialPort("#00\n", 4), c.result);
        EXPECT_EQ(seam.serial.written, c.written);
        EXPECT_EQ(seam.lockTakes, seam.lockDrops);
    }
}

}  // namespace
