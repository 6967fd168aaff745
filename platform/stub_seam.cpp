// Recording stand-ins for the OS seam (tests, fuzzers, benchmarks only).
#include "platform/stub_seam.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/seam.h"
#include "upstream/outbox.h"

SeamRecord seam;

// Destroys and rebuilds the record in place, because its std::atomic field makes plain assignment
// impossible; every field returns to its default.
void resetSeam() {
    seam.~SeamRecord();
    new (&seam) SeamRecord();
}

// The lock is a flag. A wait fails when lockAvailable is false or the lock is already held, so it
// cannot be taken twice. The time limit is ignored.
int waitUpstreamSendLock(uint32_t) {
    ++seam.lockWaits;
    if (!seam.lockAvailable || seam.lockHeld) return 0;
    seam.lockHeld = true;
    return 1;
}

void releaseUpstreamSendLock() {
    ++seam.lockReleases;
    seam.lockHeld = false;
}

// Each call takes the next scripted result, or the whole length once none are left. Only a
// positive result is recorded, as that many bytes: a script of {3} against a 10-byte send records
// 3 bytes and returns 3.
int sendOnSocket(SocketId, const uint8_t* data, int length) {
    int result = length;
    if (!seam.sendResults.empty()) {
        result = seam.sendResults.front();
        seam.sendResults.erase(seam.sendResults.begin());
    }
    if (result > 0) seam.sends.emplace_back(reinterpret_cast<const char*>(data), result);
    return result;
}

// A sleep leaves nowMs alone and advances app.uiTick. Once sleepCount reaches a nonzero
// stopPlaybackAfterSleeps, it asks the playback to stop so a loop under test ends.
void sleepMilliseconds(uint32_t milliseconds) {
    seam.sleeps.push_back(milliseconds);
    ++seam.sleepCount;
    app.uiTick += seam.ticksPerSleep;
    if (seam.stopPlaybackAfterSleeps > 0 && seam.sleepCount >= seam.stopPlaybackAfterSleeps)
        app.playbackState = kPlaybackStopRequested;
}

int writeReceiver(const uint8_t* data, int length) {
    seam.toReceiver.append(reinterpret_cast<const char*>(data), length);
    ++seam.receiverWrites;
    return 1;
}

void showPlaybackEnded() { ++seam.playbackEndings; }

// The sender thread's work, done at once: what the reader hands over is
// sent before the reader's step returns, as if the sender were instant.
void wakeUpstreamSender() {
    ++seam.senderWakes;
    if (!seam.holdSender) sendQueuedUpstream();
}

void requestSourceRefresh() { ++seam.sourceRefreshes; }

void wakeFeedServer() { ++seam.feedWakes; }

void requestServerRefresh() { ++seam.serverRefreshes; }

void wakeTick() { ++seam.tickWakes; }

void showOnBottomLine(const char* text) { seam.bottomLines.emplace_back(text); }

void closeSocket(SocketId socket) { seam.closedSockets.push_back(socket); }

void shutdownSocket(SocketId socket) { seam.shutSockets.push_back(socket); }

// Gives the scripted bytes at most `size` at a time. For example, 5 bytes with size 3 come back as
// 3, then 2, then receiveResult.
int receiveOnSocket(SocketId, uint8_t* buffer, int size) {
    if (seam.received.empty()) return seam.receiveResult;
    int length = static_cast<int>(seam.received.size());
    if (length > size) length = size;
    std::memcpy(buffer, seam.received.data(), length);
    seam.received.erase(0, length);
    return length;
}

void requestLinkBreak(SocketId socket) { seam.breakRequests.push_back(socket); }

void showStatusLine(const char* text) { seam.statusLines.emplace_back(text); }

int peekOnSocket(SocketId) { return seam.peekResult; }

int64_t calendarSeconds() { return seam.now; }

uint32_t monotonicMilliseconds() { return seam.nowMs; }

void currentDirectory(char* out, int size) { std::snprintf(out, size, "%s", "/stub/start"); }
