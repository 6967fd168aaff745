// Recording stand-ins for the operating system's calls (tests and fuzzers
// only): time stands still unless a test moves it, waits return at once as
// the record says, threads are noted but not run (a test runs a thread's
// body itself), and sockets connect, send and read as scripted.
#include "platform/stub_seam.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os.h"

SeamRecord seam;

void resetSeam() {
    seam.~SeamRecord();
    new (&seam) SeamRecord();
}

void noteCall(const std::string& call) { seam.calls.push_back(call); }

// ---- Time ----------------------------------------------------------------

void sleepMilliseconds(uint32_t milliseconds) {
    seam.sleeps.push_back(milliseconds);
    ++seam.sleepCount;
    seam.nowMs += milliseconds;
    app.uiTick += seam.ticksPerSleep;
    if (seam.stopPlaybackAfterSleeps > 0 && seam.sleepCount >= seam.stopPlaybackAfterSleeps)
        app.playbackState = kPlaybackStopRequested;
    if (seam.onSleep) seam.onSleep();
}

int64_t calendarSeconds() { return seam.now; }

uint32_t monotonicMilliseconds() { return seam.nowMs; }

void currentDirectory(char* out, int size) { std::snprintf(out, size, "%s", "/stub/start"); }

// ---- The program's start -------------------------------------------------

int claimWorkingFolder(int* exitCode) {
    noteCall("claimWorkingFolder");
    *exitCode = seam.claimExit;
    return seam.folderClaimed ? 1 : 0;
}

int loadCompressionLibrary(int* exitCode) {
    noteCall("loadCompressionLibrary");
    if (seam.compressionExit < 0) return 1;
    *exitCode = seam.compressionExit;
    return 0;
}

void freeCompressionLibrary() { noteCall("freeCompressionLibrary"); }

// ---- Threads, signals, wakes and locks ---------------------------------------

ThreadId startThread(ThreadBody body, void* argument, int priority) {
    noteCall(priority == kPriorityHigh ? "startThread high" : "startThread");
    if (seam.failThreads) return nullptr;
    seam.threads.push_back({body, argument});
    return &seam.threads.back();
}

int joinThread(ThreadId thread, uint32_t milliseconds) {
    noteCall("joinThread " + std::to_string(milliseconds));
    return thread ? 1 : 1;
}

// ---- The upstream connector and sender: thread identities ----

uint64_t currentThreadId() { return seam.threadId; }

void runThread(size_t index) {
    uint64_t caller = seam.threadId;
    seam.threadId = caller + 100 + index;
    StubThread thread = seam.threads.at(index);
    thread.body(thread.argument);
    seam.threadId = caller;
}

SignalId createSignal() {
    if (seam.failSignals) return nullptr;
    seam.signals.emplace_back();
    return &seam.signals.back();
}

void raiseSignal(SignalId signal) {
    if (signal) static_cast<StubSignal*>(signal)->raised = true;
}

void clearSignal(SignalId signal) {
    if (signal) static_cast<StubSignal*>(signal)->raised = false;
}

// A wait that is not raised moves the clock by its time; after
// seam.raiseAfterWaits waits (0: never) the signal waited for is raised, so a
// loop under test comes to its end.
int waitSignal(SignalId signal, uint32_t milliseconds) {
    seam.signalWaits.push_back(milliseconds);
    if (!signal) return 1;
    auto* s = static_cast<StubSignal*>(signal);
    if (seam.raiseAfterWaits > 0 && static_cast<int>(seam.signalWaits.size()) >= seam.raiseAfterWaits) s->raised = true;
    if (!s->raised && milliseconds != kForever) seam.nowMs += milliseconds;
    return s->raised ? 1 : 0;
}

WakeId createWake() {
    if (seam.failWakes) return nullptr;
    seam.wakes.emplace_back();
    return &seam.wakes.back();
}

void raiseWake(WakeId wake) {
    if (wake) static_cast<StubSignal*>(wake)->raised = true;
}

int waitWake(WakeId wake, uint32_t milliseconds) {
    seam.wakeWaits.push_back(milliseconds);
    if (seam.onWakeWait) seam.onWakeWait();
    if (!wake) return 0;
    auto* w = static_cast<StubSignal*>(wake);
    bool called = w->raised;
    w->raised = false;
    return called ? 1 : 0;
}

LockId createLock() { return &seam.lockTakes; }

void takeLock(LockId) { ++seam.lockTakes; }

void dropLock(LockId) { ++seam.lockDrops; }

// ---- The upstream send lock ----------------------------------------------------

int createUpstreamSendLock() {
    noteCall("createUpstreamSendLock");
    return seam.sendLockMade ? 1 : 0;
}

int waitUpstreamSendLock(uint32_t) {
    ++seam.lockWaits;
    if (seam.onLockWait) seam.onLockWait();
    if (!seam.lockAvailable || seam.lockHeld) return 0;
    seam.lockHeld = true;
    return 1;
}

void releaseUpstreamSendLock() {
    ++seam.lockReleases;
    seam.lockHeld = false;
}

// ---- Sockets ---------------------------------------------------------------

int startNetwork() {
    noteCall("startNetwork");
    return seam.networkStarts ? 1 : 0;
}

void stopNetwork() { noteCall("stopNetwork"); }

// Each attempt takes the next scripted result (kConnectFailed once they are
// used up); a connection gets the next socket number.
int connectStream(const char* host, uint16_t port, SignalId, SocketId* socket, char* dotted, int dottedSize) {
    seam.connects.push_back(std::string(host) + ":" + std::to_string(port));
    int result = kConnectFailed;
    if (!seam.connectResults.empty()) {
        result = seam.connectResults.front();
        seam.connectResults.erase(seam.connectResults.begin());
    }
    *socket = kNoSocket;
    if (result == kConnectDone) {
        *socket = seam.nextSocket++;
        std::snprintf(dotted, dottedSize, "%s", "127.0.0.1");
    }
    return result;
}

void enableKeepAlive(SocketId socket) { seam.keepAlives.push_back(socket); }

int sendOnSocket(SocketId, const uint8_t* data, int length) {
    int result = length;
    if (!seam.sendResults.empty()) {
        result = seam.sendResults.front();
        seam.sendResults.erase(seam.sendResults.begin());
    }
    if (result > 0) seam.sends.emplace_back(reinterpret_cast<const char*>(data), result);
    if (seam.onSend) seam.onSend();
    return result;
}

int receiveOnSocket(SocketId, uint8_t* buffer, int size) {
    if (seam.received.empty()) return seam.receiveResult;
    int length = static_cast<int>(seam.received.size());
    if (length > size) length = size;
    std::memcpy(buffer, seam.received.data(), length);
    seam.received.erase(0, length);
    return length;
}

int peekOnSocket(SocketId) { return seam.peekResult; }

void closeSocket(SocketId socket) { seam.closedSockets.push_back(socket); }

// Real files: the tests that write them use a folder of their own.
int replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

void shutdownSocket(SocketId socket) { seam.shutSockets.push_back(socket); }
