// Recording stand-ins for what the user is shown (tests, fuzzers only).
#include "platform/status_sink.h"
#include "platform/stub_seam.h"

void showStatusLine(const char* text) { seam.statusLines.emplace_back(text); }

void showOnBottomLine(const char* text) { seam.bottomLines.emplace_back(text); }

void showPlaybackEnded() { ++seam.playbackEndings; }
