// The receiver's source with Win32: today the serial port of the settings.
// A source only opens, reads, writes and closes its device; its reader
// hands every read to the pipeline, and writes to the receiver go through
// writeReceiver (platform/win_seam.cpp), which picks the open source.
#include "source/win_source.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/win_window.h"
#include "serial/win_serial.h"

namespace {
const DWORD kReaderPollMs = 10;
}  // namespace

int openReceiverSource() {
    if (openSerialPort(app.settings.comPortName) && startSerialReader()) {
        setTrayState(kTrayPortOpen);
        return 1;
    }
    setTrayState(kTrayPortFailed);
    return 0;
}

void closeReceiverSource() {
    if (app.portHandle.load()) closeSerialPort();
}

void waitForSourceReaderToEnd() {
    while (app.readerRunning.load()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kReaderPollMs, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
