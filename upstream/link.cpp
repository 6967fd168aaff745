// The upstream link's logic: handshake lines, the server's commands, and
// the link's break. The main thread only ever breaks the link: it takes the
// socket out of the record, shuts it down (so a sender blocked on it fails
// at once), retires it for the connector to close, and sets kLinkBroken
// last. See UpstreamLink for why sockets are closed by the connector.
#include "upstream/link.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "app/texts.h"
#include "platform/main_loop.h"
#include "platform/os.h"
#include "platform/status_sink.h"
#include "stats/event_log.h"
#include "upstream/send.h"
#include "upstream/thread_rules.h"

namespace {

const char kCommandOriginal[] = "#SET OUT DATE ORIGINAL\r\n";
const char kCommandText[] = "#SET OUT DATE TEXT\r\n";
const int kReceiveSize = 65536;
const int kHandshakeLineSize = 256;
const double kDegreesPerSecond = 0.0002777777777777778;

// A read or a look that found the connection closed (0), failed or timed
// out; "would block" and bytes mean it is still there.
bool connectionEnded(int result) { return result == 0 || result == kSocketFailed || result == kSocketTimedOut; }

// Why a read or a look found the connection ended.
int breakReasonOf(int result) {
    if (result == kSocketTimedOut) return kBreakKeepAlive;
    return result == 0 ? kBreakServerClosed : kBreakReset;
}

// Takes `socket` out of the link and marks the link broken, for `reason`.
void breakUpstreamLink(SocketId socket, int reason) {
    if (socket == kNoSocket || app.link.socket.load() != socket) return;
    countUpstreamBreak(reason);
    logLinkBreak(reason);
    app.link.socket = kNoSocket;
    shutdownSocket(socket);
    app.link.retiredSocket = socket;
    setStatusText(kStatusLinkBroken);
    refreshStatusLine();
    app.link.state = kLinkBroken;
}

// The platform said the connection closed: a look at it tells how (a
// reset or a timed-out connection leaves its error; a close, nothing).
int breakReasonOfClose(SocketId socket) {
    int result = peekOnSocket(socket);
    return result == kSocketFailed || result == kSocketTimedOut ? breakReasonOf(result) : kBreakServerClosed;
}

// A read that finds the connection closed or failed breaks the link like
// the close event: Wine may deliver a reset as a read event, or as nothing.
void readServerCommand(SocketId socket) {
    static uint8_t buffer[kReceiveSize];   // main thread only
    int length = receiveOnSocket(socket, buffer, kReceiveSize - 1);
    if (connectionEnded(length)) {
        breakUpstreamLink(socket, breakReasonOf(length));
        return;
    }
    if (length < 0) return;   // would block: a stale read event
    int command = serverCommandOf(buffer, length);
    if (command >= 0) app.outputOriginal = command;
}

}  // namespace

int formatHandshakeLine(int index, char* out, int size) {
    if (size > kHandshakeLineSize) size = kHandshakeLineSize;
    switch (index) {
        case 0: {
            char name[kHandshakeLineSize - 3];   // room for '#', CR and LF around it
            copyTextLocked(app.settings.textLock, name, sizeof name, app.settings.receiverName);
            return std::snprintf(out, size, "#%s\r\n", name);
        }
        case 1: return std::snprintf(out, size, "#%.6f\r\n", app.settings.latitudeSec * kDegreesPerSecond);
        case 2: return std::snprintf(out, size, "#%.6f\r\n", app.settings.longitudeSec * kDegreesPerSecond);
        default:
            return std::snprintf(out, size, "%s%s\r\n", app.settings.binaryMode.load() ? "#BINARY" : "#TEXT",
                                 app.settings.compressEnabled.load() ? ":COMPRESS" : "");
    }
}

void announceUpstream(SocketId socket) {
    app.link.announcedCompress = app.settings.compressEnabled.load() != 0;
    for (int i = 0; i < 4; ++i) {
        char line[kHandshakeLineSize];
        int length = formatHandshakeLine(i, line, sizeof line);
        if (length > static_cast<int>(sizeof line) - 1) length = sizeof line - 1;
        sendWithRetry(socket, reinterpret_cast<const uint8_t*>(line), length);
    }
}

int serverCommandOf(const uint8_t* data, int length) {
    // The read is one text: it ends at its first NUL, and only a whole,
    // exact command counts.
    const char* text = reinterpret_cast<const char*>(data);
    size_t textLength = strnlen(text, static_cast<size_t>(length));
    if (textLength == sizeof kCommandOriginal - 1 && std::memcmp(text, kCommandOriginal, textLength) == 0) return 1;
    if (textLength == sizeof kCommandText - 1 && std::memcmp(text, kCommandText, textLength) == 0) return 0;
    return -1;
}

void onUpstreamEvent(SocketId socket, int event) {
    if (socket != app.link.socket.load()) return;   // a stale event of a broken link
    if (event == kUpstreamReadable)
        readServerCommand(socket);
    else if (event == kUpstreamClosed)
        breakUpstreamLink(socket, breakReasonOfClose(socket));
    else if (event == kUpstreamReset)
        breakUpstreamLink(socket, kBreakReset);
    else if (event == kUpstreamTimedOut)
        breakUpstreamLink(socket, kBreakKeepAlive);
}

void checkUpstreamLink() {
    if (app.link.state.load() != kLinkUp) return;
    SocketId socket = app.link.socket.load();
    if (socket == kNoSocket) return;
    int result = peekOnSocket(socket);
    if (connectionEnded(result)) requestLinkBreak(socket, breakReasonOf(result));
}

void dropUpstreamLink() {
    if (app.link.state.load() == kLinkUp) breakUpstreamLink(app.link.socket.load(), kBreakSettings);
}

void breakFailedLink(SocketId socket, int reason) { breakUpstreamLink(socket, reason); }

int closeRetiredSocket() {
    SocketId retired = app.link.retiredSocket.load();
    if (retired == kNoSocket) return 1;
    assert(offMainThread());
    if (!waitUpstreamSendLock(0)) return 0;
    closeSocket(retired);
    app.link.retiredSocket = kNoSocket;
    releaseUpstreamSendLock();
    return 1;
}

void setStatusText(const char* text) {
    copyTextLocked(app.link.statusLock, app.link.statusText, sizeof app.link.statusText, text);
}

int formatStatusLine(char* out, int size) {
    char status[kTextSize];
    copyTextLocked(app.link.statusLock, status, sizeof status, app.link.statusText);
    return std::snprintf(out, size, kTextStatusFormat, static_cast<int>(app.settings.upstreamPort.load()), status);
}

void refreshStatusLine() {
    char line[kTextSize + 64];
    formatStatusLine(line, sizeof line);
    showStatusLine(line);
}
