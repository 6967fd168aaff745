// One relay per working folder, Windows half: the folder's claim, held for
// the whole run, and the way a second start finds the running copy's window.
// Main thread.
#pragma once

#include <windows.h>

// claimWorkingFolder (platform/os.h) is the first step of start-up: when a
// copy already runs in the folder, it brings that copy's window forward and
// the start ends at once, before it opens a port or a connection. A copy
// that is shutting down is waited for (up to 30 s) and the folder claimed
// after it.

// Tells later starts in this folder which window to bring forward.
void publishMainWindow(HWND window);
