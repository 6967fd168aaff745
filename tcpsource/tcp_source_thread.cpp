// The TCP source thread and the writers' way onto its socket. The thread
// alone connects and closes the socket, waiting on the socket and its stop
// signal together, so a stop ends an attempt or an idle read at once without
// another thread closing the socket under it; writers (receiver commands,
// playback) send under the source's write lock. It never waits for the main
// thread: state changes are posted.
#include <cstdint>

#include "app/app_state.h"
#include "platform/os.h"
#include "source/pipeline.h"
#include "tcpsource/tcp_source.h"
#include "tcpsource/tcp_source_socket.h"

namespace {

const uint32_t kRetryPauseMs = 1000;
const int kReadChunk = 16384;        // the most one read takes
const int kReadsPerWake = 16;        // reads before the stop is looked at again
const uint32_t kWritePollMs = 10;
const int kWriteTries = 100;         // about a second for a write the connection will not take

// Hands the connected socket to the writers.
void publishSocket(SocketId socket) {
    takeLock(app.source.writeLock);
    app.source.socket = socket;
    dropLock(app.source.writeLock);
}

// One attempt; the connected socket, or kNoSocket with the failure shown
// (a stop shows nothing). connectStream closes whatever it does not hand over.
SocketId connectSource(SignalId stop) {
    char host[kTextSize];
    copyTextLocked(app.settings.textLock, host, sizeof host, app.settings.tcpSourceHost);
    SocketId socket = kNoSocket;
    char dotted[64];
    int result = connectStream(host, app.settings.tcpSourcePort.load(), stop, &socket, dotted, sizeof dotted);
    if (result == kConnectNoHost) onSourceNameFailed(host);
    if (result == kConnectNoSocket || result == kConnectFailed) onSourceConnectFailed();
    if (result != kConnectDone) return kNoSocket;
    publishSocket(socket);
    ++app.source.connections;
    onSourceConnected(dotted);
    return socket;
}

// Reads what the connection holds into the pipeline; false at its end (the
// server closed it, or it failed). A read shorter than the buffer took all
// there was: no further read just to hear "would block", since every call
// costs a round to Wine's server, and the read re-arms the socket's wake
// for whatever comes next.
bool readWhatArrived(SocketId socket, SourceWatchId watch) {
    static uint8_t buffer[kReadChunk];   // the only source thread at any time
    for (int i = 0; i < kReadsPerWake; ++i) {
        int n = receiveSome(socket, buffer, kReadChunk);
        if (n <= 0) return n == kIoWait;
        handleReceivedBytes(buffer, n);
        if (n < kReadChunk) return true;
    }
    rearmSourceSocket(watch);   // more may be waiting: look at the stop, then read on
    return true;
}

// Reads the connection until it ends or a stop; true when it ended. Reads
// once before the first wait: bytes may have come with the connection. The
// end shows as a read of 0 (a close, after the bytes sent before it) or a
// failed read (a reset), so the socket's events need not be asked for.
bool readConnection(SocketId socket, SourceWatchId watch, SignalId stop) {
    if (!readWhatArrived(socket, watch)) return true;
    for (;;) {
        // Let the next bytes gather in the connection. A plain sleep, not a
        // wait on the stop: under Wine a timed wait is a round to its server
        // and a wake by it; the wait below sees a stop at once.
        sleepMilliseconds(kGatherMs);
        if (!waitSourceSocket(watch, stop)) return false;
        if (!readWhatArrived(socket, watch)) return true;
    }
}

// Takes the socket from the writers (none is using it once the lock is
// taken), then closes it: its one close.
void closeSource(SocketId socket) {
    publishSocket(kNoSocket);
    closeSocket(socket);
}

// Serves one connection to its end or a stop. A socket whose wake the
// system refuses cannot be read: it is shown as a failed connection and
// tried again, never read in a spin.
void serveConnection(SocketId socket, SignalId stop) {
    SourceWatchId watch = watchSourceSocket(socket);
    if (!watch) {
        closeSource(socket);
        onSourceConnectFailed();
        return;
    }
    bool ended = readConnection(socket, watch, stop);
    closeSource(socket);
    unwatchSourceSocket(watch);
    if (ended) onSourceClosed();
}

void runTcpSource(void* argument) {
    SignalId stop = argument;
    for (;;) {
        SocketId socket = connectSource(stop);
        if (socket != kNoSocket) serveConnection(socket, stop);
        if (waitSignal(stop, kRetryPauseMs)) break;
    }
    app.readerRunning = 0;   // last act: a reopen may go ahead
}

}  // namespace

// The stop signal and the write lock are made once for the run; a reopen
// waits for the last thread to end (readerRunning), so clearing the stop
// cannot hold back a thread that has not seen it yet. The thread runs above
// the front end, like the serial reader: a busy machine costs the
// connection less (a decoder drops a client that falls behind).
int openTcpSource() {
    if (!app.source.writeLock) app.source.writeLock = createLock();
    if (!app.source.stop) app.source.stop = createSignal();
    if (!app.source.writeLock || !app.source.stop) {
        onSourceConnectFailed();
        return 0;
    }
    clearSignal(app.source.stop);
    app.readerRunning = 1;
    ThreadId thread = startThread(runTcpSource, app.source.stop, kPriorityHigh);
    if (!thread) {
        app.readerRunning = 0;
        onSourceConnectFailed();
        return 0;
    }
    joinThread(thread, 0);   // let its id go: it ends by itself, and readerRunning tells when
    return 1;
}

void closeTcpSource() { raiseSignal(app.source.stop); }

int writeTcpSource(const uint8_t* data, int length) {
    if (!app.source.writeLock) return 0;
    takeLock(app.source.writeLock);
    SocketId socket = app.source.socket.load();
    int tries = 0;
    while (socket != kNoSocket && length > 0 && tries < kWriteTries) {
        int n = sendSome(socket, data, length);
        if (n > 0) {
            data += n;
            length -= n;
        } else if (n == 0) {   // its buffer is full: the receiver reads slowly
            ++tries;
            sleepMilliseconds(kWritePollMs);
        } else {
            break;
        }
    }
    dropLock(app.source.writeLock);
    return length == 0 && socket != kNoSocket;
}
