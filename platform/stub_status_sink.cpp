// Recording stand-ins for what the user is shown (tests, fuzzers only).
#include "platform/status_sink.h"
#include "platform/stub_seam.h"

#include <string>

void showStatusLine(const char* text) {
    seam.statusLines.emplace_back(text);
    // The hook runs after the line is stored, so a test acting on it already sees it in
    // statusLines.
    if (seam.onStatusLine) seam.onStatusLine();
}

void showOnBottomLine(const char* text) { seam.bottomLines.emplace_back(text); }

// Notices share bottomLines with bottom-line text, so a test checks both in one order.
void showNoticeLine(const char* text) { seam.bottomLines.emplace_back(text); }

void showSourceLine(const char* text) { seam.sourceLines.emplace_back(text); }

void showServerLine(const char* text) { seam.serverLines.emplace_back(text); }

void showTrayState(int state) { seam.trayStates.push_back(state); }

void showPlaybackEnded() { ++seam.playbackEndings; }

// ---- The front end's own start and end, commands' outcomes, questions ------

int openFrontEnd() {
    noteCall("openFrontEnd");
    // Succeeds only when the test set frontEndOpens.
    return seam.frontEndOpens ? 1 : 0;
}

void addTrayIcon() { noteCall("addTrayIcon"); }

void removeTrayIcon() { noteCall("removeTrayIcon"); }

void showMenuCheck(int item, int on) { noteCall("showMenuCheck " + std::to_string(item) + " " + std::to_string(on)); }

void showRecording(int on) { noteCall(on ? "showRecording 1" : "showRecording 0"); }

void showPlayback(int on) { noteCall(on ? "showPlayback 1" : "showPlayback 0"); }

// Only the text is recorded; the second argument is ignored.
void showNotice(const char* text, const char*) { seam.notices.emplace_back(text); }

void showPortFailure(const char* text) {
    // Recorded twice: as a call, for order, and among notices, for its text.
    noteCall("showPortFailure");
    seam.notices.emplace_back(text);
}

void showEvent(const char* text) { seam.events.emplace_back(text); }

void showStatsLine(const char* text) { seam.statsLines.emplace_back(text); }

void reportSettingsProblem(const char* text) { seam.settingsProblems.emplace_back(text); }

void withdrawPortFailure() { ++seam.portFailureWithdrawals; }

FILE* askRecordFile() {
    noteCall("askRecordFile");
    // Both questions hand out the same fileToGive, whatever the test set there.
    return seam.fileToGive;
}

FILE* askPlaybackFile() {
    noteCall("askPlaybackFile");
    return seam.fileToGive;
}
