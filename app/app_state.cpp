// The process-wide state record and its start values.
// setDefaultState runs once on the main thread before any other thread exists
// (and before every unit test), so plain stores are enough here.
#include "app/app_state.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"

AppState app;

void lockText(TextLock& lock) {
    while (lock.busy.test_and_set(std::memory_order_acquire)) {
    }
}

void unlockText(TextLock& lock) { lock.busy.clear(std::memory_order_release); }

void copyTextLocked(TextLock& lock, char* out, int size, const char* text) {
    lockText(lock);
    std::snprintf(out, size, "%s", text);
    unlockText(lock);
}

void setDefaultState() {
    setDefaultSettings();

    app.link.socket = kNoSocket;
    app.link.state = kLinkNeverConnected;
    app.link.retiredSocket = kNoSocket;
    app.link.dataBlocked = 0;
    app.link.announcedCompress = 0;
    std::memset(app.link.statusText, 0, sizeof app.link.statusText);

    app.upstreamThreads.connector = nullptr;
    app.upstreamThreads.connectorStop = nullptr;
    app.upstreamThreads.sender = nullptr;
    app.upstreamThreads.senderWake = nullptr;
    app.upstreamThreads.senderStopping = 0;
    app.upstreamThreads.mainThreadId = 0;
    app.upstreamThreads.senderThreadId = 0;

    std::memset(app.batch.batchBuffer, 0, sizeof app.batch.batchBuffer);
    app.batch.batchLength = 0;
    app.batch.batchClock = 0;

    std::memset(app.decoder.lineBuffer, 0, sizeof app.decoder.lineBuffer);
    app.decoder.lineIndex = 0;
    app.decoder.lastByte = 0;
    app.pipeline.pendingLength = 0;

    for (int s = 0; s < kDisplaySlots; ++s) {
        for (auto& word : app.display.slotWords[s]) word.store(0, std::memory_order_relaxed);
        app.display.slotSequence[s] = 0;
    }
    app.display.newestSlot = 0;
    app.display.shownSlot = 0;
    std::memset(app.notices.text, 0, sizeof app.notices.text);
    app.notices.posted = 0;
    app.notices.taken = 0;
    app.outbox.head = app.outbox.tail = 0;
    app.outbox.droppedPieces = 0;

    app.feed.head = 0;
    app.feed.clients = 0;
    app.feed.state = kServerOff;
    app.feedServer.thread = nullptr;
    app.feedServer.stop = nullptr;
    app.feedServer.waiting = 0;
    app.feedServer.listener = kNoSocket;
    app.feedServer.clientCount = 0;

    app.source.kind = kSourceSerial;
    app.source.socket = kNoSocket;
    app.source.state = kSourceNotTried;
    app.source.connections = 0;
    app.source.connectionsGreeted = 0;
    app.source.writeLock = nullptr;
    app.source.stop = nullptr;
    std::memset(app.source.statusText, 0, sizeof app.source.statusText);

    app.showRelativeTime = 0;
    app.displayEnabled = 1;
    app.relTimeBaseValid = 0;
    app.receiverBase = 0;
    app.computerBase = 0;
    app.outputOriginal = 0;

    app.portHandle = nullptr;
    app.portWriteLock = nullptr;
    app.readerStop = nullptr;
    app.readerRunning = 0;
    app.portOpenCount = 0;
    app.portQueueRefusals = 0;
    app.portQueueNoticed = 0;
    app.receiverStartTicks = 0;
    app.recordFile = nullptr;
    app.recordWriting = 0;
    app.playbackFile = nullptr;
    app.playbackState = kPlaybackStopRequested;
    app.uiTick = 0;
    app.tickAsleep = 0;
    app.tickRunning = 0;
    app.idleTicks = 0;

    app.compress = nullptr;
    app.configDir[0] = '\0';
    app.startDirectory[0] = '\0';
}
