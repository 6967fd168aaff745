// Scripted stand-ins for the TCP source's waits (tests and fuzzers only): a
// wait has news while the socket still has bytes or its end to give, and
// otherwise raises the stop and reports it, so a source thread under test
// reads its script out and ends; seam.net.onSourceWait scripts it otherwise.
#include "platform/stub_seam.h"
#include "tcpsource/tcp_source_socket.h"

SourceWatchId watchSourceSocket(SocketId socket) {
    if (seam.net.sourceWatchFails) return nullptr;
    ++seam.net.sourceWatches;
    return &seam.net.byId[socket];   // a map's entries stay where they are
}

int waitSourceSocket(SourceWatchId watch, SignalId stop) {
    auto* socket = static_cast<StubSocket*>(watch);
    int news = seam.net.onSourceWait ? seam.net.onSourceWait()
                                     : !socket->incoming.empty() || socket->afterIncoming != kIoWait;
    if (!news) raiseSignal(stop);
    return news ? 1 : 0;
}

void rearmSourceSocket(SourceWatchId) { ++seam.net.sourceRearms; }

void unwatchSourceSocket(SourceWatchId) { seam.net.runningAtUnwatch.push_back(app.readerRunning.load()); }
