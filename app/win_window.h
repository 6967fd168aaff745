// The main window: class, window, fonts and text lines, the window
// procedure and its handlers, and the tray icon. Every handler hands what
// is not the window's own to the core.
#pragma once

#include <windows.h>

#include "app/app_state.h"
#include "resources/ids.h"

// Private window messages.
const UINT kMsgUpstreamEvent = WM_USER + 9;     // upstream socket event (1033)
const UINT kMsgTrayCallback = WM_USER + 31;     // tray icon callback (1055)
const UINT kMsgLinkFailed = WM_USER + 41;       // a sender could not send a piece whole on socket wParam
const UINT kMsgSourceChanged = WM_USER + 42;    // the TCP source's connection changed state
const UINT kMsgServerChanged = WM_USER + 43;    // the feed server's state or client count changed
const UINT kMsgPortFailed = WM_USER + 44;       // start-up could not open the serial port: show its box
const UINT kMsgWakeTick = WM_USER + 45;         // a line or notice waits: start the sleeping tick

// The window's handles, kept by the Windows half (the core never sees a UI
// handle). Written by the main thread at start-up; read by it alone, but
// for mainWindow, which requests from other threads post to.
struct WindowUi {
    HINSTANCE instance;                    // program instance, for resources; set at entry
    HWND mainWindow;                       // the main window; null until created
    HWND messageLines[kMessageLineCount];  // message line controls, 0 top to 17 bottom
    HWND statusLine;                       // upstream status line control
    HWND extraLines[2];                    // the source's line and the feed server's line
    HFONT fontLines;                       // "MS Sans Serif" 8 for the message lines
    HFONT fontStatus;                      // "Fixedsys" 12 for the status lines
    int trayState;                         // the TrayState shown
    int showCommand;                       // how the window is first shown, as the program was started
};

extern WindowUi ui;

// The main window, or null before it is made; any thread.
HWND mainWindowHandle();

const UINT_PTR kTimerId = 1;
const UINT kTimerPeriodMs = 100;
const UINT_PTR kStatsTimerId = 2;           // the 10-second stats timer
const UINT kStatsTimerPeriodMs = kStatsSampleSeconds * 1000;

// Registers "skyRelayClass"; 0 on failure.
int registerMainWindowClass();
// Creates and shows the main window, then its fonts and lines.
HWND createMainWindow(int showCommand);

// Scrolls the message lines up by one and puts `text` (code page 1251) on
// the bottom line; main thread.
void scrollMessageLines(const char* text);

// Sets the status line's text; any thread (sent to the main thread).
void setStatusLineText(const char* text);

// Window title "[]  : <text>"; any thread.
void setTitleText(const char* text);

// Shows TrayState `state` in the tray; 1 when shown (or already showing).
// The tray icon is added and removed through the status sink.
int setTrayState(int state);
