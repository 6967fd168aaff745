// One relay per working folder, Windows half: the folder's claim, held for
// the whole run, and the way a second start finds the running copy's window.
// Main thread.
#pragma once

#include <windows.h>

// Claims the working folder for this run. When a copy already runs there,
// brings its window forward and returns false: the caller ends at once,
// before it opens a port or a connection. A copy that is shutting down is
// waited for (up to 30 s) and the folder claimed after it.
bool claimWorkingFolder();

// Tells later starts in this folder which window to bring forward.
void publishMainWindow(HWND window);
