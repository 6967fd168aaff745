// The user's commands without the window: the keys, the flag toggles with
// their check marks and saved flags file, and the rules of recording and
// playback (one at a time, the clock from 0, a playback without a thread).
#include <cstdio>

#include "app/commands.h"
#include "app/texts.h"
#include "fixture.h"
#include "record/record_commands.h"
#include "resources/ids.h"

namespace {

class Commands : public InTempDirectory {};

TEST_F(Commands, KeysSendReceiverCommandsOrToggleTheDisplay) {
    const struct { int key; const char* toReceiver; int displayEnabled; int relativeTime; } cases[] = {
        {'0', "#43-12\n", 1, 0}, {'1', "#43-12\n", 1, 0}, {'2', "#43-13\n", 1, 0}, {'3', "#43-14\n", 1, 0},
        {'4', "", 0, 0},         {'5', "", 1, 1},         {'6', "", 1, 0},         {'a', "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.key));
        setDefaultState();
        resetSeam();
        openReceiverPort();
        app.relTimeBaseValid = 1;
        onKey(c.key);
        EXPECT_EQ(seam.serial.written, c.toReceiver);
        EXPECT_EQ(app.displayEnabled, c.displayEnabled);
        EXPECT_EQ(app.showRelativeTime, c.relativeTime);
        EXPECT_EQ(app.relTimeBaseValid, c.relativeTime ? 0 : 1);   // switched on: from the next '@' line
        EXPECT_TRUE(seam.calls.empty());   // a key changes no check mark
    }
}

TEST_F(Commands, FlagTogglesShowTheirCheckAndSaveTheFlags) {
    app.settings.binaryMode = 0;
    EXPECT_EQ(runMenuCommand(IDM_BINARY_MODE), 1);
    EXPECT_EQ(app.settings.binaryMode, 1);
    EXPECT_EQ(read("BinarComOn.ini"), "1\n0\n0\n60\n");
    EXPECT_EQ(runMenuCommand(IDM_RELATIVE_TIME), 1);
    EXPECT_EQ(app.showRelativeTime, 1);
    EXPECT_EQ(runMenuCommand(IDM_RELATIVE_TIME), 1);
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"showMenuCheck 113 1", "showMenuCheck 118 1",
                                                    "showMenuCheck 118 0"}));
    EXPECT_EQ(runMenuCommand(IDM_HELP), 0);   // the front end's own
    EXPECT_EQ(runMenuCommand(IDM_SERIAL_DIALOG), 0);
}

TEST_F(Commands, CompressionDropsTheLinkOnlyWhenTheFlagsWereSaved) {
    linkUp();
    EXPECT_EQ(runMenuCommand(IDM_COMPRESS), 1);
    EXPECT_EQ(read("BinarComOn.ini"), "0\n1\n0\n60\n");
    EXPECT_EQ(app.link.state, kLinkBroken);   // the next connection announces ":COMPRESS"
    EXPECT_EQ(seam.shutSockets, (std::vector<SocketId>{5}));

    linkUp();
    ASSERT_EQ(mkdir("BinarComOn.ini.d", 0700), 0);
    ASSERT_EQ(std::remove("BinarComOn.ini"), 0);
    ASSERT_EQ(rename("BinarComOn.ini.d", "BinarComOn.ini"), 0);   // a folder: the file cannot be written
    EXPECT_EQ(runMenuCommand(IDM_COMPRESS), 1);
    EXPECT_EQ(app.settings.compressEnabled, 0);   // toggled in memory all the same
    EXPECT_EQ(app.link.state, kLinkUp);
    EXPECT_EQ(seam.calls.back(), "showMenuCheck 114 0");
}

TEST_F(Commands, FlagChecksAtStartUpFollowTheSettings) {
    app.settings.binaryMode = 1;
    showFlagChecks();
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"showMenuCheck 113 1", "showMenuCheck 114 0"}));
}

// A file of the test's own for the commands to be given.
FILE* scratchFile(const char* name, const char* content) {
    FILE* file = std::fopen(name, "w+b");
    std::fputs(content, file);
    std::rewind(file);
    return file;
}

TEST_F(Commands, OneOfRecordingAndPlaybackAtATime) {
    const struct { const char* running; int command; const char* notice; } cases[] = {
        {"playback", IDM_RECORD, kTextStopPlaybackFirst},
        {"recording", IDM_PLAYBACK, kTextStopRecordingFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        resetSeam();
        FILE* running = scratchFile("running.txt", "");
        (c.command == IDM_RECORD ? app.playbackFile : app.recordFile) = running;
        seam.fileToGive = running;
        runMenuCommand(c.command);
        EXPECT_EQ(seam.notices, (std::vector<std::string>{c.notice}));
        EXPECT_TRUE(seam.calls.empty());   // no file asked for
        app.playbackFile = nullptr;
        app.recordFile = nullptr;
        std::fclose(running);
    }
}

TEST_F(Commands, RecordingStartsTheClockAndStopsOnTheSecondCommand) {
    app.uiTick = 77;
    runMenuCommand(IDM_RECORD);   // the user chose no file
    EXPECT_EQ(app.recordFile.load(), nullptr);
    EXPECT_EQ(app.uiTick, 77u);
    seam.fileToGive = scratchFile("record.txt", "");
    runMenuCommand(IDM_RECORD);
    EXPECT_EQ(app.recordFile.load(), seam.fileToGive);
    EXPECT_EQ(app.uiTick, 0u);
    feedOneRead("\x1a");
    runMenuCommand(IDM_RECORD);   // stops and closes it
    EXPECT_EQ(app.recordFile.load(), nullptr);
    EXPECT_EQ(read("record.txt"), "1A 0\r\n");
    EXPECT_EQ(seam.calls, (std::vector<std::string>{"askRecordFile", "askRecordFile", "showRecording 1",
                                                    "showRecording 0"}));
}

TEST_F(Commands, PlaybackRunsOnAThreadOrAtOnceWithoutOne) {
    seam.fileToGive = scratchFile("play.txt", "41 1\r\n42 1\r\n");
    app.uiTick = 9;
    runMenuCommand(IDM_PLAYBACK);
    EXPECT_EQ(app.playbackState, kPlaybackRunning);
    EXPECT_EQ(app.uiTick, 0u);
    ASSERT_EQ(seam.threads.size(), 1u);
    runMenuCommand(IDM_PLAYBACK);   // a second command asks it to stop
    EXPECT_EQ(app.playbackState, kPlaybackStopRequested);
    seam.threads.front().body(seam.threads.front().argument);   // the thread sees the stop and ends
    EXPECT_EQ(app.playbackState, kPlaybackEnded);
    EXPECT_EQ(app.playbackFile.load(), nullptr);
    EXPECT_EQ(seam.playbackEndings, 1);

    resetSeam();
    seam.failThreads = true;
    seam.fileToGive = scratchFile("play2.txt", "41 1\r\n");
    runMenuCommand(IDM_PLAYBACK);   // no thread: ended at once, its file closed, title restored
    EXPECT_EQ(app.playbackState, kPlaybackEnded);
    EXPECT_EQ(app.playbackFile.load(), nullptr);
    EXPECT_EQ(seam.playbackEndings, 1);
    EXPECT_EQ(seam.serial.written, "");
}

TEST_F(Commands, ShutdownWaitsForThePlaybackToEndBeforeClosingFiles) {
    seam.fileToGive = scratchFile("play.txt", "41 1\r\n");
    runMenuCommand(IDM_PLAYBACK);
    app.recordFile = scratchFile("other.txt", "");
    // The playback thread answers the stop while shutdown polls for it.
    seam.onSleep = [] {
        if (app.playbackState.load() == kPlaybackStopRequested && app.playbackFile.load())
            seam.threads.front().body(seam.threads.front().argument);
    };
    stopRecordAndPlayback();
    EXPECT_EQ(seam.sleeps, (std::vector<uint32_t>{500}));
    EXPECT_EQ(app.playbackState, kPlaybackEnded);
    EXPECT_EQ(app.recordFile.load(), nullptr);
    EXPECT_EQ(app.playbackFile.load(), nullptr);
}

}  // namespace
