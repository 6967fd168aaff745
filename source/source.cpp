// The receiver's source, the part that needs no OS: the choice between the
// serial port and the TCP connection, what a new source or a new connection
// is sent, and what the user is shown of it. A source only opens, reads,
// writes and closes its device; its reader hands every read to the pipeline.
#include "source/source.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/texts.h"
#include "platform/main_loop.h"
#include "platform/status_sink.h"
#include "serial/serial_reader.h"
#include "source/receiver_commands.h"
#include "stats/event_log.h"
#include "tcpsource/tcp_source.h"

namespace {

const uint32_t kReaderPollMs = 10;

// The serial port's reader starts whether the port opened or not: without
// a port it tries it again every two seconds. An open here is not greeted
// as a return from a loss is: the callers decide (start-up greets, the
// settings dialog does not).
int openSerialSource() {
    app.source.connectionsGreeted = app.source.connections.load();
    int open = openSerialPort(app.settings.comPortName);
    app.source.state = open ? kSourceConnected : kSourceDown;
    if (open) countShared(app.counters.sourceOpens);
    if (!startSerialReader()) open = 0;
    showTrayState(open ? kTraySourceOpen : kTraySourceDown);
    return open;
}

// The TCP source is open once its thread runs; its connection's state
// reaches the window through onSourceChanged.
int openTcpSourceThread() {
    app.source.state = kSourceNotTried;
    copyTextLocked(app.source.statusLock, app.source.statusText, kTextSize, "");
    showTrayState(kTrayStarting);
    return openTcpSource();
}

// A text-mode receiver behind each new connection, or behind a port that
// came back, is sent its start.
void greetNewConnection() {
    uint32_t connections = app.source.connections.load();
    if (connections == app.source.connectionsGreeted) return;
    app.source.connectionsGreeted = connections;
    startTextReceiver();
}

}  // namespace

// Each change of the source's state goes in the log, once. An open serial
// port leaves its line in the window empty; the log says it is open.
void logSourceChange(const char* line) {
    static char logged[kTextSize + 64];   // main thread only
    if (app.source.state.load() == kSourceNotTried) return;   // a TCP source before its first attempt
    char text[kTextSize + 64];
    if (line[0] != '\0')
        std::snprintf(text, sizeof text, "%s", line);
    else if (app.source.kind.load() == kSourceSerial && app.source.state.load() == kSourceConnected)
        std::snprintf(text, sizeof text, kTextPortOpenFormat, app.settings.comPortName);
    else
        return;
    if (std::strcmp(text, logged) == 0) return;
    std::snprintf(logged, sizeof logged, "%s", text);
    logEvent("%s", text);
}

void refreshSourceLine() {
    char line[kTextSize + 64];
    formatSourceLine(line, sizeof line);
    showSourceLine(line);
    logSourceChange(line);
}

int openReceiverSource() {
    bool tcp = app.settings.tcpSourcePort.load() != 0;
    app.source.kind = tcp ? kSourceTcp : kSourceSerial;
    int open = tcp ? openTcpSourceThread() : openSerialSource();
    refreshSourceLine();
    return open;
}

void closeReceiverSource() {
    if (app.source.kind.load() == kSourceTcp)
        closeTcpSource();
    else
        closeSerialPort();   // also when the port is lost: its reader is retrying
}

void onPortFailedAtStart() {
    if (app.source.kind.load() == kSourceSerial && app.source.state.load() == kSourceDown)
        showPortFailure(kTextPortOpenFailed);
}

int writeReceiver(const uint8_t* data, int length) {
    if (app.source.kind.load() == kSourceTcp) return writeTcpSource(data, length);
    return writeSerialPort(data, static_cast<uint32_t>(length));
}

void waitForSourceReaderToEnd() {
    while (app.readerRunning.load()) serveMainLoopFor(kReaderPollMs);
}

void onSourceChanged() {
    refreshSourceLine();
    if (app.source.state.load() != kSourceNotTried) showTrayState(sourceTrayState());
    if (app.source.state.load() != kSourceConnected) return;
    // The port opened by itself: a notice saying it could not be opened is wrong now.
    if (app.source.kind.load() == kSourceSerial) withdrawPortFailure();
    greetNewConnection();
}
