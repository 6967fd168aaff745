// The 100 ms tick sleeps while nothing needs it: what decides that, and how
// the threads that give it work wake it. A silent receiver then costs no
// timer wakes at all (each is several rounds to Wine's server).
#pragma once

// 1 while the tick has work: compression's batch clock, a recording or a
// playback (their clock is uiTick), a text-mode receiver's start command
// still to come, or a line or notice waiting to be shown.
int tickIsNeeded();

// A line or notice now waits for the window: wakes a sleeping tick (posted
// once, when it sleeps). Any thread.
void requestTick();
