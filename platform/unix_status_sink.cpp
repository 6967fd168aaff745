// What the user is shown, by the Linux daemon: no window, so one line on
// standard output (the journal under systemd) per change of what the
// window's status, source and server lines would show, per notice and per
// event, each with its UTC time, in UTF-8; with --lines also every line the
// window would scroll. Any thread may print: one lock keeps lines whole.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/app_state.h"
#include "app/text_1251.h"
#include "app/texts.h"
#include "app/unix_daemon.h"
#include "platform/status_sink.h"
#include "record/record_commands.h"

namespace {

pthread_mutex_t outputLock = PTHREAD_MUTEX_INITIALIZER;
const int kShownSize = kTextSize + 64;

// What each line printed last shows, so that only a change is printed;
// under outputLock. The status line keeps its last two: while the server is
// away it goes between "connecting" and the attempt's failure every second,
// which would be two lines a second for as long as it stays away.
char statusShown[2][kShownSize];
char serverShown[kShownSize];

// One line: "2026-12-13T10:09:23Z " and the text as UTF-8, without the
// line end a decoded line keeps ("\r\n"), which would print an empty line.
void printLine(const char* text1251) {
    char utf8[kDisplaySlotSize * 3];
    cp1251ToUtf8(text1251, utf8, sizeof utf8);
    utf8[std::strcspn(utf8, "\r\n")] = '\0';
    std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(stdout, "%s %s\n", stamp, utf8);
    std::fflush(stdout);
}

void printLocked(const char* text) {
    pthread_mutex_lock(&outputLock);
    printLine(text);
    pthread_mutex_unlock(&outputLock);
}

// Prints `text` when it differs from what `shown` holds, and keeps it.
void printChange(char* shown, const char* text) {
    pthread_mutex_lock(&outputLock);
    if (std::strcmp(shown, text) != 0) {
        std::snprintf(shown, kShownSize, "%s", text);
        printLine(text);
    }
    pthread_mutex_unlock(&outputLock);
}

}  // namespace

void showStatusLine(const char* text) {
    pthread_mutex_lock(&outputLock);
    if (std::strcmp(statusShown[0], text) != 0 && std::strcmp(statusShown[1], text) != 0) {
        std::memcpy(statusShown[1], statusShown[0], kShownSize);
        std::snprintf(statusShown[0], kShownSize, "%s", text);
        printLine(text);
    }
    pthread_mutex_unlock(&outputLock);
}

void showOnBottomLine(const char* text) {
    if (daemonOptions.lines) printLocked(text);
}

void showNoticeLine(const char* text) { printLocked(text); }

// The window's source line is empty while the serial port is open; the
// daemon says so instead, so that a port's return is in the log.
// The source's changes are in the event log already (source/source.cpp),
// which is this same output.
void showSourceLine(const char*) {}

void showServerLine(const char* text) {
    if (text[0]) printChange(serverShown, text);
}

void showTrayState(int) {}

// The playback's end is in the event log already (record/record_file.cpp).
void showPlaybackEnded() {}

// The daemon shows itself on standard output and needs nothing made; its
// command line's recording starts here, before the receiver's source opens,
// so that the record holds the stream from its first byte.
int openFrontEnd() {
    if (!daemonOptions.recordPath[0]) return 1;
    onRecordCommand();
    if (!app.recordFile.load())
        std::fprintf(stderr, "skyrelayd: cannot record into '%s': %s\n", daemonOptions.recordPath, std::strerror(errno));
    return 1;
}

void addTrayIcon() {}

void removeTrayIcon() {}

void showMenuCheck(int, int) {}

void showRecording(int on) {
    if (on) printLocked(kTextTitleRecording);
}

void showPlayback(int on) {
    if (on) printLocked(kTextTitlePlayback);
}

void showNotice(const char* text, const char*) { printLocked(text); }

// Said once; the port is tried again every two seconds by itself.
void showPortFailure(const char* text) {
    char line[kShownSize * 2];
    std::snprintf(line, sizeof line, "%s: %s", app.settings.comPortName, text);
    printLocked(line);
}

void withdrawPortFailure() {}

void showEvent(const char* text) { printLocked(text); }

void showStatsLine(const char* text) { printLocked(text); }

// On standard error, in the daemon's own words (ASCII but for the line quoted).
void reportSettingsProblem(const char* text) {
    char utf8[kShownSize * 3];
    cp1251ToUtf8(text, utf8, sizeof utf8);
    pthread_mutex_lock(&outputLock);
    std::fprintf(stderr, "skyrelayd: settings: %s\n", utf8);
    std::fflush(stderr);
    pthread_mutex_unlock(&outputLock);
}

// The files of the command line: the recording's made anew, as the save
// dialog's overwrite does (the owner named it).
FILE* askRecordFile() { return daemonOptions.recordPath[0] ? std::fopen(daemonOptions.recordPath, "wb") : nullptr; }

FILE* askPlaybackFile() { return daemonOptions.playPath[0] ? std::fopen(daemonOptions.playPath, "rb") : nullptr; }
