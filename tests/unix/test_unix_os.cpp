// The Linux bodies of the OS calls that are not sockets or devices, with
// real threads and eventfds: signals stay raised until cleared and wake a
// waiting thread, wakes take every call at once, waits run out their time,
// locks exclude, a thread that does not end is let go, the send lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

#include "platform/os.h"
#include "platform/unix_os.h"
#include "unix_test.h"

namespace {

bool readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// A wait that sees nothing returns 0, and not before its time: a wait cut
// short (a spin, a lost remainder) comes back far sooner. The clock read
// here and the one the wait counts by are taken at different instants,
// whole milliseconds apart at worst (seen under qemu: 119 of 120).
void expectWaitRunsOut(const std::function<int(uint32_t)>& wait) {
    const uint32_t kAskedMs = 120;
    const uint32_t kClockSlackMs = 2;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(kAskedMs), 0);
    EXPECT_GE(millisecondsSince(started) + kClockSlackMs, kAskedMs);
}

TEST(Signal, StaysRaisedUntilClearedAndItsDescriptorSaysSo) {
    SignalId signal = createSignal();
    ASSERT_NE(signal, nullptr);
    EXPECT_FALSE(readable(signalFd(signal)));
    expectWaitRunsOut([&](uint32_t ms) { return waitSignal(signal, ms); });

    raiseSignal(signal);
    raiseSignal(signal);   // a second raise changes nothing
    for (int i = 0; i < 2; ++i) {   // a wait does not take it
        EXPECT_EQ(waitSignal(signal, 0), 1);
        EXPECT_EQ(waitSignal(signal, kForever), 1);
        EXPECT_TRUE(readable(signalFd(signal)));
        EXPECT_EQ(signalRaised(signal), 1);
    }

    clearSignal(signal);   // once, after two raises
    EXPECT_FALSE(readable(signalFd(signal)));
    EXPECT_EQ(signalRaised(signal), 0);
    expectWaitRunsOut([&](uint32_t ms) { return waitSignal(signal, ms); });
}

TEST(Signal, ARaiseWakesAThreadWaitingWithoutLimit) {
    SignalId signal = createSignal();
    Background waiter([&] { return waitSignal(signal, kForever); });
    letItSleep(waiter);
    EXPECT_FALSE(waiter.returned.load());
    raiseSignal(signal);
    EXPECT_EQ(waiter.finish(), 1);
}

TEST(Signal, ANullSignalCountsAsRaised) {
    EXPECT_EQ(waitSignal(nullptr, kForever), 1);
    EXPECT_EQ(signalRaised(nullptr), 1);
    EXPECT_EQ(signalFd(nullptr), -1);
    raiseSignal(nullptr);   // nothing to do, and no crash
    clearSignal(nullptr);
}

// Raises and clears from two threads at once never leave the descriptor
// readable with the flag down (a poller would then spin) nor the reverse.
TEST(Signal, RaiseAndClearRacingKeepFlagAndDescriptorInStep) {
    SignalId signal = createSignal();
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        for (int i = 0; i < 20000; ++i) raiseSignal(signal);
        done = true;
    });
    while (!done.load()) clearSignal(signal);
    raiser.join();
    clearSignal(signal);
    EXPECT_FALSE(readable(signalFd(signal)));
    raiseSignal(signal);
    EXPECT_TRUE(readable(signalFd(signal)));
    EXPECT_EQ(waitSignal(signal, 0), 1);
}

TEST(Wake, OneWaitTakesEveryCallMadeSinceTheLast) {
    WakeId wake = createWake();
    ASSERT_NE(wake, nullptr);
    expectWaitRunsOut([&](uint32_t ms) { return waitWake(wake, ms); });
    raiseWake(wake);
    raiseWake(wake);
    EXPECT_TRUE(readable(wakeFd(wake)));
    EXPECT_EQ(waitWake(wake, 0), 1);
    EXPECT_FALSE(readable(wakeFd(wake)));
    expectWaitRunsOut([&](uint32_t ms) { return waitWake(wake, ms); });
    raiseWake(wake);
    EXPECT_EQ(takeWake(wake), 1);
    EXPECT_EQ(takeWake(wake), 0);
    EXPECT_EQ(waitWake(nullptr, 0), 0);
}

TEST(Wake, ACallWakesAThreadWaitingWithoutLimit) {
    WakeId wake = createWake();
    Background waiter([&] { return waitWake(wake, kForever); });
    letItSleep(waiter);
    EXPECT_FALSE(waiter.returned.load());
    raiseWake(wake);
    EXPECT_EQ(waiter.finish(), 1);
}

// Two threads add under the lock; a lock that let both in would lose
// increments of the plain counter. The core may take a lock it holds.
TEST(Lock, ExcludesOtherThreadsAndMayBeTakenAgainByItsHolder) {
    LockId lock = createLock();
    ASSERT_NE(lock, nullptr);
    takeLock(lock);
    takeLock(lock);
    dropLock(lock);
    dropLock(lock);

    const int kRounds = 200000;
    long counter = 0;
    auto add = [&] {
        for (int i = 0; i < kRounds; ++i) {
            takeLock(lock);
            counter = counter + 1;
            dropLock(lock);
        }
    };
    std::thread other(add);
    add();
    other.join();
    EXPECT_EQ(counter, 2L * kRounds);
}

struct Gate {
    SignalId open;
    std::atomic<int> ran{0};
};

void passGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    waitSignal(gate->open, kForever);
    gate->ran = gate->ran + 1;
}

TEST(Thread, AJoinWaitsForAThreadThatEnds) {
    for (int priority : {kPriorityNormal, kPriorityHigh}) {   // a refused priority still runs the thread
        SCOPED_TRACE(priority);
        Gate gate{createSignal()};
        raiseSignal(gate.open);
        ThreadId thread = startThread(passGate, &gate, priority);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(joinThread(thread, 10000), 1);
        EXPECT_EQ(gate.ran.load(), 1);
    }
}

TEST(Thread, AJoinLetsGoOfAThreadThatDoesNotEndInTime) {
    Gate gate{createSignal()};
    ThreadId thread = startThread(passGate, &gate, kPriorityNormal);
    ASSERT_NE(thread, nullptr);
    expectWaitRunsOut([&](uint32_t ms) { return joinThread(thread, ms); });
    raiseSignal(gate.open);   // it ends by itself, detached
    EXPECT_TRUE(eventually([&] { return gate.ran.load() == 1; }));
    EXPECT_EQ(joinThread(nullptr, 0), 1);
}

TEST(Thread, EachThreadHasItsOwnNonZeroId) {
    uint64_t mine = currentThreadId();
    std::atomic<uint64_t> other{0};
    std::thread([&] { other = currentThreadId(); }).join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(other.load(), 0u);
    EXPECT_NE(mine, other.load());
}

// The whole life of the process-wide lock in one test: it fails before it
// is made, then excludes, waits out its limit, and passes to a waiter.
TEST(UpstreamSendLock, FailsBeforeItIsMadeThenPassesFromHolderToWaiter) {
    EXPECT_EQ(waitUpstreamSendLock(0), 0);
    EXPECT_EQ(waitUpstreamSendLock(20), 0);
    ASSERT_EQ(createUpstreamSendLock(), 1);

    ASSERT_EQ(waitUpstreamSendLock(0), 1);
    Background refused([] { return waitUpstreamSendLock(0); });
    EXPECT_EQ(refused.finish(), 0);
    Background timedOut([] {
        auto started = std::chrono::steady_clock::now();
        int taken = waitUpstreamSendLock(100);
        return taken == 0 && millisecondsSince(started) >= 99 ? 1 : 0;   // its clock rounds down
    });
    EXPECT_EQ(timedOut.finish(), 1);

    Background waiter([] {
        int taken = waitUpstreamSendLock(60000);
        if (taken) releaseUpstreamSendLock();
        return taken;
    });
    letItSleep(waiter);
    releaseUpstreamSendLock();
    EXPECT_EQ(waiter.finish(), 1);
    EXPECT_EQ(waitUpstreamSendLock(0), 1);   // the waiter released it again
    releaseUpstreamSendLock();
}

TEST(Time, ClocksAndTheCurrentDirectory) {
    uint32_t before = monotonicMilliseconds();
    auto started = std::chrono::steady_clock::now();
    sleepMilliseconds(30);
    EXPECT_GE(millisecondsSince(started), 30);
    EXPECT_GE(monotonicMilliseconds() - before, 29u);   // each clock rounds down once

    int64_t now = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(std::llabs(calendarSeconds() - now), 2);

    char expected[PATH_MAX];
    ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
    char here[PATH_MAX];
    currentDirectory(here, sizeof here);
    EXPECT_STREQ(here, expected);
    char tooSmall[2];
    currentDirectory(tooSmall, sizeof tooSmall);
    if (std::strlen(expected) >= sizeof tooSmall) {
        EXPECT_STREQ(tooSmall, "");
    }
}

}  // namespace
