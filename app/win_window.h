// The main window: class, window, fonts and text lines, the window
// procedure and its handlers, and the tray icon.
#pragma once

#include <windows.h>

#include "resources/ids.h"

// Private window messages.
const UINT kMsgUpstreamEvent = WM_USER + 9;     // upstream socket event (1033)
const UINT kMsgRefreshStatus = WM_USER + 10;    // refresh the status line (1034)
const UINT kMsgTrayCallback = WM_USER + 31;     // tray icon callback (1055)
const UINT kMsgLinkFailed = WM_USER + 41;       // a sender could not send a piece whole on socket wParam
const UINT kMsgSourceChanged = WM_USER + 42;    // the TCP source's connection changed state
const UINT kMsgServerChanged = WM_USER + 43;    // the feed server's state or client count changed
const UINT kMsgPortFailed = WM_USER + 44;       // start-up could not open the serial port: show its box
const UINT kMsgWakeTick = WM_USER + 45;         // a line or notice waits: start the sleeping tick

const UINT_PTR kTimerId = 1;
const UINT kTimerPeriodMs = 100;

// Registers "skyRelayClass"; 0 on failure.
int registerMainWindowClass();
// Creates and shows the main window, then its fonts and lines.
HWND createMainWindow(int showCommand);

// Puts the check marks of the flag items as the settings say (start-up).
void setMenuChecks();

// The 100 ms tick: started at start-up and whenever it has work again
// (resumeTickIfNeeded, after each message of the main loop), stopped when
// it has none, and for good at shutdown. Main thread.
void resumeTick();
void resumeTickIfNeeded();
void stopTick();

// Scrolls the message lines up by one and puts `text` (code page 1251) on
// the bottom line; main thread.
void scrollMessageLines(const char* text);

// Window title "[]  : <text>"; any thread.
void setTitleText(const char* text);

void addTrayIcon();
// Shows TrayState `state` in the tray; 1 when shown (or already showing).
int setTrayState(int state);
void deleteTrayIcon();
