// The 100 ms tick: its work, and its sleep while nothing needs it (what
// decides that, and how the threads that give it work wake it). A silent
// receiver then costs no timer wakes at all (each is several rounds to
// Wine's server). The front end's timer calls runTick.
#pragma once

// 1 while the tick has work: compression's batch clock, a recording or a
// playback (their clock is uiTick), a text-mode receiver's start command
// still to come, or a line or notice waiting to be shown.
int tickIsNeeded();

// A line or notice now waits for the window: wakes a sleeping tick (posted
// once, when it sleeps). Any thread.
void requestTick();

// One 100 ms tick: the batch clock, a text-mode receiver's start command,
// the newest line to the window, uiTick; after a second with nothing to do
// the tick goes to sleep. Main thread.
void runTick();

// The tick runs again (at start-up, and when a thread woke it); main thread.
void resumeTick();
// After any request the main loop served: the tick runs again when that
// gave it work (a menu command, a recording begun). Main thread.
void resumeTickIfNeeded();
// Stops the tick (when it sleeps, and for good at shutdown). Main thread.
void stopTick();
