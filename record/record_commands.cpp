// The rules of starting and stopping a recording or a playback: one at a
// time, the clock (uiTick) from 0 at each start, the playback on a thread
// of its own that closes its file and restores the title at its end, and
// shutdown waiting for that end before the files are closed.
#include "record/record_commands.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/texts.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "record/record_file.h"
#include "stats/event_log.h"

namespace {

const uint32_t kPlaybackStopPollMs = 500;

void runPlayback(void*) { playRecordFile(); }

void stopRecordingCommand() {
    stopRecording();
    showRecording(0);
    logEvent(kEventRecordingEnded);
}

// One of the two at a time: a start while the other runs is refused.
bool refusedWhileRunning(const std::atomic<void*>& other, const char* notice) {
    if (!other.load()) return false;
    showNotice(notice, kTextAttention);
    return true;
}

}  // namespace

void onRecordCommand() {
    if (app.recordFile.load()) {
        stopRecordingCommand();
        return;
    }
    if (refusedWhileRunning(app.playbackFile, kTextStopPlaybackFirst)) return;
    FILE* file = askRecordFile();
    if (!file) return;
    app.uiTick = 0;
    startRecording(file);
    showRecording(1);
    logEvent(kEventRecordingStarted);
}

void onPlaybackCommand() {
    if (app.playbackFile.load()) {
        app.playbackState = kPlaybackStopRequested;
        return;
    }
    if (refusedWhileRunning(app.recordFile, kTextStopRecordingFirst)) return;
    FILE* file = askPlaybackFile();
    if (!file) return;
    app.uiTick = 0;
    app.playbackFile = file;
    showPlayback(1);
    logEvent(kEventPlaybackStarted);
    app.playbackState = kPlaybackRunning;
    ThreadId thread = startThread(runPlayback, nullptr, kPriorityNormal);
    if (thread) {
        joinThread(thread, 0);   // it ends by itself: only its id is let go
        return;
    }
    app.playbackState = kPlaybackStopRequested;   // no thread: end the playback at once, restoring title and menu
    playRecordFile();
}

void stopRecordAndPlayback() {
    if (app.playbackState.load() == kPlaybackRunning) {
        app.playbackState = kPlaybackStopRequested;
        while (app.playbackState.load() == kPlaybackStopRequested) sleepMilliseconds(kPlaybackStopPollMs);
    }
    if (app.recordFile.load()) {
        stopRecording();
        logEvent(kEventRecordingEnded);
    }
    FILE* playback = static_cast<FILE*>(app.playbackFile.exchange(nullptr));
    if (playback) std::fclose(playback);
}
