// What the tests of the Linux bodies share: waiting on a condition with a
// deadline, the time a call took, a thread of the test's own, and the
// descriptors the process holds (a leak or a double close shows there).
#pragma once

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Waits until `done` holds, looking every few milliseconds; false when it
// still does not hold after `limitMs` (generous: this is "it happens", not
// "it happens fast").
inline bool eventually(const std::function<bool()>& done, int limitMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Milliseconds since `started`.
inline long long millisecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

// A call run on a thread of its own, its result kept; `returned` tells
// whether it has come back.
class Background {
public:
    explicit Background(std::function<int()> call)
        : thread_([this, call] {
              started = true;
              result = call();
              returned = true;
          }) {}
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits (with a deadline) for the call to come back; its result, or -99.
    int finish() {
        if (!eventually([this] { return returned.load(); })) return -99;
        thread_.join();
        return result.load();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    std::atomic<int> result{0};

private:
    std::thread thread_;
};

// Stays long enough for a thread that has started its call to be inside
// the wait (a raise before it would be taken all the same: this only makes
// the wake-from-sleep case the usual one).
inline void letItSleep(const Background& call) {
    eventually([&call] { return call.started.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The count of open descriptors of this process.
inline int openDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    while (readdir(folder)) ++count;
    closedir(folder);
    return count;
}
