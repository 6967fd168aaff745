// Start-up and shutdown, one sequence for every front end: each step is a
// call the front end answers through the seam (its folder's claim, the
// compression library, what shows the program, the tray, the tick's timer,
// the network, the main loop). The order is what the parts rely on: the
// receiver's source opens before the link's lock and threads exist, and
// at the end the receiver's last command goes out before its source closes
// and before the network stops.
#include "app/startup.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/text_1251.h"
#include "app/tick.h"
#include "app/texts.h"
#include "config/settings.h"
#include "feed/feed_server.h"
#include "http/page_service.h"
#include "platform/main_loop.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "record/record_commands.h"
#include "source/receiver_commands.h"
#include "source/source.h"
#include "stats/event_log.h"
#include "stats/stats_files.h"
#include "upstream/connector.h"
#include "version.h"

namespace {

const uint32_t kReceiverStopMs = 1000;   // the receiver's last command has time to go out
const uint32_t kSourceCloseMs = 100;     // the source's reader has time to let the device go

// Opens the receiver's source and starts its reader; a text-mode receiver
// on the serial port is put into its normal output mode (one over TCP is,
// as each of its connections comes up, and a port that opens later is, as
// it opens). A port that cannot be opened is said so from the main loop,
// so that start-up goes on behind the notice.
void openReceiver() {
    if (openReceiverSource()) {
        if (app.source.kind.load() == kSourceSerial) startTextReceiver();
        return;
    }
    if (app.source.kind.load() == kSourceSerial) requestPortFailureNotice();
}

// The settings folder for the log's first line, as code page 1251 (the
// folder's name is UTF-8 on both front ends).
void logStart() {
    const char* folder = app.configDir[0] ? app.configDir : app.startDirectory;
    char folder1251[sizeof app.configDir];
    if (!utf8To1251(folder, folder1251, sizeof folder1251)) std::snprintf(folder1251, sizeof folder1251, "%s", folder);
    logEvent(kEventStarted, SKYRELAY_VERSION, folder1251);
}

// 1 when the program runs on; else 0 with its exit code.
int startUp(int* exitCode) {
    *exitCode = 0;
    if (!claimWorkingFolder(exitCode)) return 0;
    if (!loadCompressionLibrary(exitCode)) return 0;
    loadSettings();
    if (!openFrontEnd()) return 0;
    startStats();
    logStart();
    resumeTick();
    addTrayIcon();
    openReceiver();
    int sendLockMade = createUpstreamSendLock();
    startNetwork();
    startUpstreamSender(sendLockMade);
    startFeedServer();
    startStatusPage();
    startConnector();
    showFlagChecks();
    startStatsTimer();
    return 1;
}

void shutDown() {
    stopStatusPage();   // first: the page reads what the rest of shutdown takes down
    stopConnector();
    stopUpstreamSender();
    stopRecordAndPlayback();
    stopTick();
    removeTrayIcon();
    stopFeedServer();   // the listener and every client go before the receiver's source
    stopTextReceiver();
    sleepMilliseconds(kReceiverStopMs);
    closeReceiverSource();
    sleepMilliseconds(kSourceCloseMs);
    stopNetwork();   // after the receiver's last command, which may go over TCP
    freeCompressionLibrary();
    takePostedEvents();
    logEvent(kEventStopped);
    writeStatsFiles();
}

}  // namespace

int runProgram() {
    int exitCode = 0;
    if (!startUp(&exitCode)) return exitCode;
    exitCode = runMainLoop();
    shutDown();
    return exitCode;
}
