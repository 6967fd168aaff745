// What the user is shown, the second part of the seam (beside
// platform/os.h and platform/main_loop.h): the status line, the message
// lines, the source's and the feed server's lines, the tray, the title and
// notices. Windows shows them in the window (platform/win_status_sink.cpp);
// the unit tests record them (platform/stub_status_sink.cpp). Texts are
// code page 1251.
#pragma once

#include <cstdio>

// Puts `text` in the status line; any thread. Synchronous: from another
// thread it completes when the main thread has handled it.
void showStatusLine(const char* text);

// Scrolls the message lines up by one and puts `text` on the bottom line.
// Main thread only (the tick's display refresh).
void showOnBottomLine(const char* text);
// The same for a notice a sender or the reader left (a batch's sizes,
// "Compress", a port's queue refused): on the bottom line like a line, but
// shown even where the lines are not (the daemon's output).
void showNoticeLine(const char* text);

// Puts `text` in the source's line (the first further line); main thread.
void showSourceLine(const char* text);

// Puts `text` in the feed server's line (the second further line); main thread.
void showServerLine(const char* text);

// Shows TrayState `state` (the source's state) in the tray; main thread.
void showTrayState(int state);

// A playback ended: the title and the playback menu item are restored.
// Playback thread.
void showPlaybackEnded();

// ---- The front end's own start and end ----------------------------------

// Makes what shows the program (Windows: the main window with its lines);
// 0 when it could not be made (the program ends). Main thread, at start-up.
int openFrontEnd();
// Shows the tray icon (in its starting state) and takes it away again.
void addTrayIcon();
void removeTrayIcon();

// ---- Commands' outcomes --------------------------------------------------

// A menu item's check mark (resources/ids.h) now says `on`; main thread.
void showMenuCheck(int item, int on);
// A recording or a playback started (`on` 1) or stopped: the title and its
// menu item say so; main thread.
void showRecording(int on);
void showPlayback(int on);
// Tells the user `text` under `caption` and returns when it has been seen
// (Windows: a message box owned by the main window); main thread.
void showNotice(const char* text, const char* caption);
// The serial port could not be opened: says `text`, captioned with the
// port's name, until the user closes it or the port opens (withdrawn then);
// returns when it is closed. Main thread.
void showPortFailure(const char* text);
void withdrawPortFailure();

// One line in the program's log of what happened (a settings reload, ...):
// the Linux daemon writes it to standard output; the Windows program keeps
// no log. Main thread.
void showEvent(const char* text);

// The statistics line, every 15 minutes (stats/stats_files.h): the daemon
// prints it; the Windows program has its statistics window. Main thread.
void showStatsLine(const char* text);

// A settings file that cannot be read, or a value in one that cannot be
// taken (it keeps its value): said where the front end checks its settings
// (the daemon: on standard error). Main thread.
void reportSettingsProblem(const char* text);

// ---- Questions to the user -------------------------------------------------

// The file to record into, opened for writing in binary ("wb"), or null
// when the user chose none, declined to overwrite, or it could not be made.
FILE* askRecordFile();
// The record file to play back, opened for reading ("rb"), or null.
FILE* askPlaybackFile();
