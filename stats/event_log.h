// The event log: one line per thing that happened to the station (start,
// stop, the upstream link's connects and breaks with their reasons, the
// source's changes, a feed client cut off, settings changed, recordings and
// playbacks). The front end keeps the lines (showEvent: the Windows program
// in "skyrelay.log", the daemon on standard output). Texts are code page 1251.
#pragma once

#include <cstdint>

const int kEventSize = 200;                  // bytes of an event's text, with NUL
const int kEventSlots = 32;                  // events other threads may leave for one tick
const long kLogFileLimit = 1024 * 1024;      // a log file this big is renamed to "<name>.1"

// Main thread: the event now.
void logEvent(const char* format, ...);
// Any thread: the event goes into a bounded queue that the main thread's
// next tick empties (woken if it sleeps); never waits. A full queue counts
// what it could not take, and the next line shown says how many.
void postEvent(const char* format, ...);
// Main thread: shows what the queue holds; the tick calls it.
void takePostedEvents();
// 1 while events wait in the queue.
int postedEventsWaiting();

// The link's break for BreakReason `reason`; main thread.
void logLinkBreak(int reason);

// Appends `text` (code page 1251) with its UTC time to the log file `path`
// as a UTF-8 line; a file grown to `limit` bytes is first renamed to
// "<path>.1", replacing the old one. 0 when the file could not be written.
int appendLogFile(const char* path, const char* text, long limit);
