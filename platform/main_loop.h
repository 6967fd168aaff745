// Requests to the main loop and the program's threads, the third part of
// the seam (beside platform/os.h and platform/status_sink.h). Every request
// is posted and returns at once: a thread that asks never waits for the
// one it asks. Windows posts them to the main window
// (platform/win_main_loop.cpp); the unit tests count them
// (platform/stub_main_loop.cpp).
#pragma once

#include <cstdint>

#include "platform/socket_io.h"   // SocketId

// ---- The main loop itself (main thread) ---------------------------------

// Runs the main loop until the program is asked to end; its exit code.
int runMainLoop();
// Starts and stops the main loop's 100 ms timer, whose ticks run runTick.
void startTickTimer();
void stopTickTimer();
// Starts the main loop's 10-second stats timer, whose ticks run
// runStatsTimer; it runs until the loop ends.
void startStatsTimer();
// Waits `milliseconds`, meanwhile serving what other threads ask of the
// main thread synchronously (a reader's status text would otherwise wait
// for the main thread while the main thread waits for the reader).
void serveMainLoopFor(uint32_t milliseconds);

// ---- Requests (any thread) ----------------------------------------------

// Asks the main thread to show start-up's box for a port that could not be
// opened (onPortFailedAtStart), so that start-up goes on behind it.
void requestPortFailureNotice();

// Has the main thread told of the link's socket's events (the server's
// commands, its close), which it hands to onUpstreamEvent; 1 when it will
// be. Connector thread, once the connection is made.
int watchUpstreamSocket(SocketId socket);

// Asks the main thread to break the link whose socket is `socket`, for
// `reason` (a BreakReason of stats/stats.h).
void requestLinkBreak(SocketId socket, int reason);

// Asks the main thread to show the source's state in its line and the tray.
void requestSourceRefresh();

// Asks the main thread to show the feed server's state in its line.
void requestServerRefresh();

// Asks the main thread to start the sleeping 100 ms tick.
void wakeTick();

// Wakes the upstream sender: the outbox holds something.
void wakeUpstreamSender();

// Wakes the feed thread: the ring holds new bytes for its clients.
void wakeFeedServer();
