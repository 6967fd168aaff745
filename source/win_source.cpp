// The receiver's source with Win32: the serial port of "init.ini", or the
// TCP connection of "tcpsource.ini" when its port is not 0. A source only
// opens, reads, writes and closes its device; its reader hands every read to
// the pipeline, and writes to the receiver go through writeReceiver
// (platform/win_seam.cpp), which picks the open source.
#include "source/win_source.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/win_text.h"
#include "app/win_window.h"
#include "serial/win_serial.h"
#include "source/receiver_commands.h"
#include "tcpsource/tcp_source.h"
#include "tcpsource/win_tcp_source.h"

namespace {

const DWORD kReaderPollMs = 10;

int openSerialSource() {
    if (openSerialPort(app.settings.comPortName) && startSerialReader()) {
        setTrayState(kTraySourceOpen);
        return 1;
    }
    setTrayState(kTraySourceDown);
    return 0;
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
    if (app.extraLines[0]) setWindowText1251(static_cast<HWND>(app.extraLines[0]), line);
}

}  // namespace

int openReceiverSource() {
    bool tcp = app.settings.tcpSourcePort.load() != 0;
    app.source.kind = tcp ? kSourceTcp : kSourceSerial;
    showSourceLine();
    return tcp ? openTcpSourceThread() : openSerialSource();
}

void closeReceiverSource() {
    if (app.source.kind.load() == kSourceTcp)
        closeTcpSource();
    else if (app.portHandle.load())
        closeSerialPort();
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
    if (app.source.kind.load() != kSourceTcp) return;
    showSourceLine();
    if (app.source.state.load() != kSourceNotTried) setTrayState(sourceTrayState());
    // A text-mode receiver behind each new connection is sent its start.
    uint32_t connections = app.source.connections.load();
    if (app.source.state.load() == kSourceConnected && connections != app.source.connectionsGreeted) {
        app.source.connectionsGreeted = connections;
        startTextReceiver();
    }
}
