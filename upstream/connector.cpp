// The connector and the sender threads of the upstream link. The connector
// pauses 500 ms before and after each pass; its status texts go to the
// status line synchronously (refreshStatusLine). It never waits for the
// send lock: it only tries it, to close a retired socket (as a reader tries
// it for a send of its own). Each socket has
// one owner who closes it once: an attempt's own socket is closed by
// connectStream when it fails or is stopped, a connected one by the
// connector (a retired link, or one whose events cannot be watched).
#include "upstream/connector.h"

#include "app/app_state.h"
#include "app/status_text.h"
#include "app/texts.h"
#include "platform/main_loop.h"
#include "stats/event_log.h"
#include "upstream/link.h"
#include "upstream/outbox.h"
#include "upstream/thread_rules.h"

namespace {

const uint32_t kConnectorPauseMs = 500;
const uint32_t kThreadStopWaitMs = 2000;

void showStatus(const char* text) {
    setStatusText(text);
    refreshStatusLine();
}

void showHostError(const char* host) {
    char text[kTextSize];
    formatHostError(host, text, sizeof text);
    showStatus(text);
}

// The link goes up unless the main thread broke it while it was being
// announced (the server closed at once): then it stays broken, its socket
// retired, and the next pass connects again. A plain store here would put
// the link up with no socket, for good.
void raiseLink(const char* dotted) {
    int32_t connecting = kLinkConnecting;
    if (app.link.state.compare_exchange_strong(connecting, kLinkUp)) {
        countUpstreamConnect();
        postEvent(kEventLinkUp, dotted);
        refreshStatusLine();
    }
    else
        showStatus(kStatusLinkBroken);
}

// The connection is made: it becomes the link's (before its events are
// watched, so none is taken for a stale socket's), and is announced before
// the link is up, so the handshake is the first thing the server receives.
void takeConnection(SocketId socket, const char* dotted) {
    int32_t before = app.link.state.exchange(kLinkConnecting);
    app.link.socket = socket;
    app.link.dataBlocked = 0;   // a new connection starts clean
    enableKeepAlive(socket);
    if (!watchUpstreamSocket(socket)) {
        closeSocket(socket);
        app.link.socket = kNoSocket;
        app.link.state = before;   // never up: as it was
        showStatus(kStatusSelectFailed);
        return;
    }
    char connected[kTextSize];
    formatConnectedText(dotted, connected, sizeof connected);
    setStatusText(connected);
    announceUpstream(socket);
    raiseLink(dotted);
}

bool pauseOrStop(SignalId stop) { return waitSignal(stop, kConnectorPauseMs) != 0; }

int showStartFailure(const char* text) {
    showStatus(text);
    return 0;
}

}  // namespace

void connectUpstream(const char* host, SignalId stop) {
    showStatus(kStatusConnecting);
    SocketId socket = kNoSocket;
    char dotted[kTextSize];
    switch (connectStream(host, app.settings.upstreamPort.load(), stop, &socket, dotted, sizeof dotted)) {
        case kConnectDone: takeConnection(socket, dotted); return;
        case kConnectNoSocket:
            showStatus(kStatusSocketError);
            app.link.state = kLinkSocketFailed;
            return;
        case kConnectNoHost: showHostError(host); return;
        case kConnectStopped: return;   // shutdown: the window is going, nothing more to show
        default: showStatus(kStatusConnectFailed); return;   // kConnectFailed
    }
}

void runConnectorPass(SignalId stop) {
    // No new connection while a retired socket still waits to be closed; a
    // sender that holds the lock means another try after the pause.
    if (!closeRetiredSocket()) return;
    if (app.link.state.load() != kLinkUp) {
        char host[kTextSize];
        copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.upstreamHost);
        connectUpstream(host, stop);
    } else {
        checkUpstreamLink();
    }
}

// What Wine 8 delivers when the server resets the connection (closes with
// unread data, with a zero linger, or is killed), as probed: a close event
// with error code 0, not the reset Windows reports; a pending read event
// comes first when the server sent something before it; afterwards reads
// and a peek return 0, like an orderly close. Stations have been seen to
// miss the break anyway, so the close event is not the only way it is
// noticed: a read that returns 0 or fails breaks the link, and each pass
// of the connector peeks at the link's socket (one call, nothing taken,
// nothing sent). A server that vanished without a close or a reset answers
// nothing at all; TCP keep-alive finds it (enableKeepAlive).
void runConnector(void*) {
    SignalId stop = app.upstreamThreads.connectorStop;
    for (;;) {
        if (pauseOrStop(stop)) return;
        runConnectorPass(stop);
        if (pauseOrStop(stop)) return;
    }
}

// The sender sends what the outbox holds, then sleeps until the reader
// hands over more; it may wait for the send lock and for a slow server,
// which is why the reader hands over all but what it can send without any
// wait (upstream/outbox.cpp): one send the socket takes at once, an append
// to the batch. What such a send took only part of, the sender finishes.
void runSender(void*) {
    noteSenderThread();
    WakeId wake = app.upstreamThreads.senderWake.load();
    if (!wake) return;   // never started without one; a wait on none would spin
    for (;;) {
        sendQueuedUpstream();
        waitWake(wake, kForever);
        if (app.upstreamThreads.senderStopping.load()) return;
    }
}

int startUpstreamSender(int sendLockMade) {
    noteMainThread();
    UpstreamThreads& threads = app.upstreamThreads;
    if (!sendLockMade) return showStartFailure(kStatusSenderFailed);
    threads.senderStopping = 0;
    WakeId wake = createWake();
    if (!wake) return showStartFailure(kStatusSenderFailed);
    threads.senderWake = wake;
    threads.sender = startThread(runSender, nullptr, kPriorityNormal);
    if (!threads.sender) return showStartFailure(kStatusSenderFailed);
    return 1;
}

int startConnector() {
    UpstreamThreads& threads = app.upstreamThreads;
    if (!threads.sender) return 0;   // the sender's failure stays in the status line
    threads.connectorStop = createSignal();
    if (!threads.connectorStop) return showStartFailure(kStatusConnectorFailed);
    threads.connector = startThread(runConnector, nullptr, kPriorityNormal);
    if (!threads.connector) return showStartFailure(kStatusConnectorFailed);
    return 1;
}

// An attempt under way ends at the stop: connectStream waits on the same
// signal and closes its own socket.
void stopConnector() {
    UpstreamThreads& threads = app.upstreamThreads;
    if (!threads.connector) return;
    raiseSignal(threads.connectorStop);
    joinThread(threads.connector, kThreadStopWaitMs);
    threads.connector = nullptr;
}

void stopUpstreamSender() {
    UpstreamThreads& threads = app.upstreamThreads;
    if (!threads.sender) return;
    threads.senderStopping = 1;
    raiseWake(threads.senderWake.load());
    joinThread(threads.sender, kThreadStopWaitMs);
    threads.sender = nullptr;
}

void signalUpstreamSender() { raiseWake(app.upstreamThreads.senderWake.load()); }
