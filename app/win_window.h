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

const UINT_PTR kTimerId = 1;
const UINT kTimerPeriodMs = 100;

// Registers "skyRelayClass"; 0 on failure.
int registerMainWindowClass();
// Creates and shows the main window, then its fonts and lines.
HWND createMainWindow(int showCommand);

// Puts the check marks of the flag items as the settings say (start-up).
void setMenuChecks();

// Scrolls the message lines up by one and puts `text` (code page 1251) on
// the bottom line; main thread.
void scrollMessageLines(const char* text);

// Window title "[]  : <text>"; any thread.
void setTitleText(const char* text);

void addTrayIcon();
// Shows TrayState `state` in the tray; 1 when shown (or already showing).
int setTrayState(int state);
void deleteTrayIcon();
