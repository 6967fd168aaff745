// What the status page shows, read from the running program: the window's
// three lines as they would show now, the station's name, the counters'
// JSON and the last hour of the history. The page's thread calls it; it
// takes only the short text locks, never waits for another thread.
#pragma once

#include "http/status_page.h"

// Fills `facts` from the program's state.
void gatherPageFacts(PageFacts* facts);
