// What the user is shown, the second part of the seam (beside
// platform/os.h and platform/main_loop.h): the status line, the message
// lines, the source's and the feed server's lines, the tray, the title and
// notices. Windows shows them in the window (platform/win_status_sink.cpp);
// the unit tests record them (platform/stub_status_sink.cpp). Texts are
// code page 1251.
#pragma once

// Puts `text` in the status line; any thread. Synchronous: from another
// thread it completes when the main thread has handled it.
void showStatusLine(const char* text);

// Scrolls the message lines up by one and puts `text` on the bottom line.
// Main thread only (the tick's display refresh).
void showOnBottomLine(const char* text);

// Puts `text` in the source's line (the first further line); main thread.
void showSourceLine(const char* text);

// Puts `text` in the feed server's line (the second further line); main thread.
void showServerLine(const char* text);

// Shows TrayState `state` (the source's state) in the tray; main thread.
void showTrayState(int state);

// A playback ended: the title and the playback menu item are restored.
// Playback thread.
void showPlaybackEnded();
