// The user's commands that need no window: the keys typed in the window,
// the flag toggles of the menu, and recording and playback. The front end
// handles what is its own (dialogs, help, exit) and hands the rest here.
// Main thread.
#pragma once

// A character typed in the main window: '0' to '3' send the receiver its
// mode commands, '4' freezes the display, '5' shows relative time.
void onKey(int ch);

// Menu command `id` (resources/ids.h) among the flag toggles, recording and
// playback; 1 when it was one of them.
int runMenuCommand(int id);

// Shows the flag items' check marks as the settings say (start-up).
void showFlagChecks();
