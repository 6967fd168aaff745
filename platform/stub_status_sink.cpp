// Recording stand-ins for what the user is shown (tests, fuzzers only).
#include "platform/status_sink.h"
#include "platform/stub_seam.h"

void showStatusLine(const char* text) {
    seam.statusLines.emplace_back(text);
    if (seam.onStatusLine) seam.onStatusLine();
}

void showOnBottomLine(const char* text) { seam.bottomLines.emplace_back(text); }

void showSourceLine(const char* text) { seam.sourceLines.emplace_back(text); }

void showServerLine(const char* text) { seam.serverLines.emplace_back(text); }

void showTrayState(int state) { seam.trayStates.push_back(state); }

void showPlaybackEnded() { ++seam.playbackEndings; }
