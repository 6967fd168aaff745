// The receiver's source with Win32: the serial port of "init.ini", or the
// TCP connection of "tcpsource.ini" when its port is not 0, and the message
// box of a port that cannot be opened (closed when the port opens by itself).
// A source only opens, reads, writes and closes its device; its reader hands
// every read to the pipeline, and writes to the receiver go through
// writeReceiver (platform/win_seam.cpp), which picks the open source.
#include "source/win_source.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/texts.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "serial/win_serial.h"
#include "source/receiver_commands.h"
#include "tcpsource/tcp_source.h"

namespace {

const DWORD kReaderPollMs = 10;

// The serial port's reader starts whether the port opened or not: without
// a port it tries it again every two seconds. An open here is not greeted
// as a return from a loss is: the callers decide (start-up greets, the
// settings dialog does not).
int openSerialSource() {
    app.source.connectionsGreeted = app.source.connections.load();
    int open = openSerialPort(app.settings.comPortName);
    app.source.state = open ? kSourceConnected : kSourceDown;
    if (!startSerialReader()) open = 0;
    setTrayState(open ? kTraySourceOpen : kTraySourceDown);
    return open;
}

HWND portFailureBox = nullptr;   // the port's failure message box on screen, or null; main thread
HHOOK boxHook = nullptr;

// The first window created while the box is being shown is the box itself.
LRESULT CALLBACK noteBoxWindow(int code, WPARAM wParam, LPARAM lParam) {
    HHOOK hook = boxHook;
    if (code == HCBT_CREATEWND && boxHook) {
        portFailureBox = reinterpret_cast<HWND>(wParam);
        UnhookWindowsHookEx(boxHook);
        boxHook = nullptr;
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

// The TCP source is open once its thread runs; its connection's state
// reaches the window through onSourceChanged.
int openTcpSourceThread() {
    app.source.state = kSourceNotTried;
    copyTextLocked(app.source.statusLock, app.source.statusText, kTextSize, "");
    setTrayState(kTrayStarting);
    return openTcpSource();
}

void showSourceLine() {
    char line[kTextSize + 64];
    formatSourceLine(line, sizeof line);
    if (ui.extraLines[0]) setWindowText1251(ui.extraLines[0], line);
}

}  // namespace

int openReceiverSource() {
    bool tcp = app.settings.tcpSourcePort.load() != 0;
    app.source.kind = tcp ? kSourceTcp : kSourceSerial;
    int open = tcp ? openTcpSourceThread() : openSerialSource();
    showSourceLine();
    return open;
}

void closeReceiverSource() {
    if (app.source.kind.load() == kSourceTcp)
        closeTcpSource();
    else
        closeSerialPort();   // also when the port is lost: its reader is retrying
}

void showPortFailureBox(const char* text) {
    HWND outer = portFailureBox;   // a box already shown (from the dialog, over the start-up's)
    portFailureBox = nullptr;
    boxHook = SetWindowsHookExW(WH_CBT, noteBoxWindow, nullptr, GetCurrentThreadId());
    showMessageBox1251(ui.mainWindow, text, app.settings.comPortName, MB_OK);
    if (boxHook) UnhookWindowsHookEx(boxHook);
    boxHook = nullptr;
    portFailureBox = outer;
}

void onPortFailedAtStart() {
    if (app.source.kind.load() == kSourceSerial && app.source.state.load() == kSourceDown)
        showPortFailureBox(kTextPortOpenFailed);
}

int writeOpenSource(const uint8_t* data, int length) {
    if (app.source.kind.load() == kSourceTcp) return writeTcpSource(data, length);
    return writeSerialPort(data, static_cast<uint32_t>(length));
}

void waitForSourceReaderToEnd() {
    while (app.readerRunning.load()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kReaderPollMs, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void onSourceChanged() {
    showSourceLine();
    if (app.source.state.load() != kSourceNotTried) setTrayState(sourceTrayState());
    if (app.source.state.load() != kSourceConnected) return;
    // The port opened by itself: a box saying it could not be opened is wrong now.
    if (app.source.kind.load() == kSourceSerial && portFailureBox) {
        PostMessageW(portFailureBox, WM_COMMAND, IDOK, 0);
        portFailureBox = nullptr;
    }
    // A text-mode receiver behind each new connection, or behind a port
    // that came back, is sent its start.
    uint32_t connections = app.source.connections.load();
    if (connections != app.source.connectionsGreeted) {
        app.source.connectionsGreeted = connections;
        startTextReceiver();
    }
}
