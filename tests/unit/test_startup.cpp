// The program's run as the sequence of seam calls it makes: start-up in its
// order, its early exits, a start-up without the receiver, and shutdown in
// its order; and what a settings dialog's OK applies to the open source.
#include <algorithm>

#include "app/startup.h"
#include "app/texts.h"
#include "config/apply_settings.h"
#include "fixture.h"

namespace {

// The steps of seam.calls a run is made of (threads, timers, the front end).
std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const auto& call : seam.calls)
        if (call.rfind("askRecordFile", 0) != 0) out.push_back(call);
    return out;
}

const std::vector<std::string> kStartUp = {
    "claimWorkingFolder", "loadCompressionLibrary", "openFrontEnd", "startTickTimer", "addTrayIcon",
    "startThread high",                          // the serial reader, on the port just opened
    "joinThread 0",                              // its id let go: it ends by itself
    "createUpstreamSendLock", "startNetwork",
    "startThread",                               // the sender
    "startThread",                               // the connector
    "showMenuCheck 113 0", "showMenuCheck 114 0", "startStatsTimer", "runMainLoop",
};

const std::vector<std::string> kShutDown = {
    "joinThread 2000",   // the connector, told to stop
    "joinThread 2000",   // the sender
    "stopTickTimer", "removeTrayIcon", "stopNetwork", "freeCompressionLibrary",
};

class Run : public InTempDirectory {};

TEST_F(Run, StartsUpRunsAndShutsDownInOrder) {
    write("init.ini", "COM7\n115200\n");
    seam.mainLoopExit = 3;
    EXPECT_EQ(runProgram(), 3);
    std::vector<std::string> expected = kStartUp;
    expected.insert(expected.end(), kShutDown.begin(), kShutDown.end());
    EXPECT_EQ(steps(), expected);
    EXPECT_EQ(seam.serial.opens, std::vector<std::string>{"COM7 115200"});   // the settings were loaded first
    // A text-mode receiver: reset and, at shutdown, told to stop; the source
    // closes a second after that command, the network a moment after.
    EXPECT_EQ(seam.serial.written, "#00\n#43-00\n");
    EXPECT_EQ(seam.sleeps, (std::vector<uint32_t>{1000, 100}));
    EXPECT_EQ(app.portHandle.load(), nullptr);   // closed: its reader lets the device go
    EXPECT_TRUE(seam.notices.empty());
}

TEST_F(Run, EarlyExitsOpenNothingFurther) {
    const struct { const char* name; bool claimed; int compressionExit; bool frontEnd; int exitCode; size_t stepsTaken; } cases[] = {
        {"a copy runs in the folder", false, -1, true, 0, 1},
        {"a copy runs in the folder, said as a failure", false, -1, true, 1, 1},
        {"no zlib", true, 0, true, 0, 2},
        {"no compress", true, 417, true, 417, 2},
        {"no uncompress", true, 418, true, 418, 2},
        {"no window", true, -1, false, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setDefaultState();
        resetSeam();
        seam.folderClaimed = c.claimed;
        seam.claimExit = c.exitCode;
        seam.compressionExit = c.compressionExit;
        seam.frontEndOpens = c.frontEnd;
        EXPECT_EQ(runProgram(), c.exitCode);
        EXPECT_EQ(steps(), std::vector<std::string>(kStartUp.begin(), kStartUp.begin() + c.stepsTaken));
        EXPECT_TRUE(seam.serial.opens.empty());
        EXPECT_TRUE(seam.threads.empty());
        EXPECT_TRUE(seam.connects.empty());
    }
}

// Without its receiver the program still runs: the notice is asked of the
// main loop (start-up goes on behind it), the reader retries, and the
// upstream link and the network start as ever. Nothing is written to a
// receiver that is not there.
TEST_F(Run, StartsWithoutTheReceiver) {
    seam.serial.openResults = {kStubOpenFails};
    EXPECT_EQ(runProgram(), 0);
    std::vector<std::string> expected = kStartUp;
    auto reader = std::find(expected.begin(), expected.end(), "createUpstreamSendLock");
    expected.insert(reader, "requestPortFailureNotice");
    expected.insert(expected.end(), kShutDown.begin(), kShutDown.end());
    EXPECT_EQ(steps(), expected);
    EXPECT_EQ(seam.trayStates, std::vector<int>{kTraySourceDown});
    EXPECT_EQ(seam.serial.written, "");
}

// The status page listens once the network has started and the feed
// server is up, and goes first at shutdown, before what it reads is taken
// down. A port that cannot be taken is said once; the relay runs on.
TEST_F(Run, TheStatusPageListensAfterTheNetworkAndGoesFirst) {
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "port taken" : "port free");
        setDefaultState();
        resetSeam();
        seam.statusServerFails = taken;
        write("http.ini", "8737\n0.0.0.0\n");
        EXPECT_EQ(runProgram(), 0);
        std::vector<std::string> expected = kStartUp;
        auto connector = std::find(expected.begin(), expected.end(), "startNetwork") + 2;
        expected.insert(connector, "openStatusServer 0.0.0.0:8737");
        if (!taken) expected.insert(expected.end(), "closeStatusServer");
        expected.insert(expected.end(), kShutDown.begin(), kShutDown.end());
        EXPECT_EQ(steps(), expected);
        char line[256];
        std::snprintf(line, sizeof line, kTextStatusPageBindFailed, 8737);
        EXPECT_EQ(std::count(seam.bottomLines.begin(), seam.bottomLines.end(), line), taken ? 1 : 0);
    }
}

TEST_F(Run, BinaryReceiverIsSentNothing) {
    write("BinarComOn.ini", "1\n0\n0\n60\n");
    runProgram();
    EXPECT_EQ(seam.serial.written, "");
    EXPECT_EQ(seam.sleeps, (std::vector<uint32_t>{1000, 100}));
}

class ApplySettings : public InTempDirectory {};

DialogFields fieldsOf(const char* first, const char* second) {
    DialogFields fields = {};
    std::snprintf(fields.text[0], kTextSize, "%s", first);
    std::snprintf(fields.text[1], kTextSize, "%s", second);
    fields.count = 2;
    return fields;
}

// The serial dialog's OK on a port that opens: the old reader is waited for
// (serving the main loop) before the new values are taken and the port
// opened; on one that does not, the failure is said, first or again.
TEST_F(ApplySettings, SerialDialogReopensThePort) {
    const struct { int earlierOpens; int open; const char* notice; } cases[] = {
        {0, kStubOpenOk, nullptr},
        {0, kStubOpenFails, kTextPortOpenFailedFirst},
        {1, kStubOpenFails, kTextPortOpenFailedAgain},
    };
    for (const auto& c : cases) {
        setDefaultState();
        resetSeam();
        app.portOpenCount = c.earlierOpens;
        app.readerRunning = 1;   // the old reader ends at the third serve
        seam.readerEndsAfterServes = 3;
        seam.serial.openResults = {c.open};
        DialogFields fields = fieldsOf("COM9", "3000000");
        applyDialogFields(kDialogSerial, &fields);
        EXPECT_EQ(seam.mainLoopServes, 3);
        EXPECT_EQ(seam.serial.opens, std::vector<std::string>{"COM9 3000000"});
        EXPECT_EQ(read("init.ini"), "COM9\n3000000\n");
        if (c.notice)
            EXPECT_EQ(seam.notices, std::vector<std::string>{c.notice});
        else
            EXPECT_TRUE(seam.notices.empty());
    }
}

// The serial dialog while the receiver is on TCP only saves its values.
TEST_F(ApplySettings, SerialDialogOfASourceNotInUseOnlySaves) {
    app.settings.tcpSourcePort = 30005;
    app.source.kind = kSourceTcp;
    DialogFields fields = fieldsOf("COM9", "9600");
    applyDialogFields(kDialogSerial, &fields);
    EXPECT_EQ(read("init.ini"), "COM9\n9600\n");
    EXPECT_STREQ(app.settings.comPortName, "COM9");
    EXPECT_EQ(seam.mainLoopServes, 0);
    EXPECT_TRUE(seam.serial.opens.empty());
}

}  // namespace
