// The operating system's calls on Linux: time, threads, signals, wakes and
// locks, the upstream send lock, and the socket calls of the upstream link
// and the TCP source. Device bodies live with their subsystems
// (serial/unix_serial.cpp, tcpsource/unix_tcp_source.cpp,
// feed/unix_feed_server.cpp); the program's start is the daemon's front end's.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/os.h"
#include "platform/unix_os.h"

namespace {

// The send lock lives in the process, a flag taken by whichever thread
// wins it and released by the holder: tried at once, then every
// millisecond up to the caller's limit, as on Windows. Before
// createUpstreamSendLock every wait fails, as the start-up order expects.
std::atomic<bool> sendLockMade{false};   // set once at start-up (a reader may already run)
std::atomic<bool> sendLockHeld{false};
const uint32_t kSendLockPollMs = 1;

// Keep-alive on an idle link: the first probe after 10 s of silence, then
// one every 2 s, given up after 5 unanswered probes (about 20 s).
const int kKeepAliveIdleSeconds = 10;
const int kKeepAliveIntervalSeconds = 2;
const int kKeepAliveProbes = 5;

// A reader's thread asks for this much more of the processor than the
// others; refused without the privilege, and then runs as the others do.
const int kReaderNice = -5;

struct ThreadStart {
    ThreadBody body;
    void* argument;
    int priority;
};

// A signal is an eventfd beside a flag. The eventfd lets a device wait poll
// a stop beside its socket; the flag answers "is it raised" without a
// system call. Raise and clear change both under `change`, so the eventfd
// is readable exactly while the flag is set and a poll that saw it
// readable never finds the flag cleared by a half-done raise.
struct Signal {
    int fd;
    std::atomic<bool> raised;
    pthread_mutex_t change;
    Signal* next;   // on the list of every signal made
};

// A wake is an eventfd: a raise adds to its count, a wait reads the count
// back to zero, taking every call made since the last wait at once.
struct Wake {
    int fd;
    Wake* next;     // on the list of every wake made
};

struct Lock {
    pthread_mutex_t mutex;
    Lock* next;     // on the list of every lock made
};

// Signals, wakes and locks are never let go (a thread may still use one,
// and the seam has no call for it): each is kept on a list for the run, so
// that the process still holds, and a leak check still sees, every one.
std::atomic<Signal*> signalsMade{nullptr};
std::atomic<Wake*> wakesMade{nullptr};
std::atomic<Lock*> locksMade{nullptr};

template <typename Made>
Made* keepForTheRun(Made* made, std::atomic<Made*>& list) {
    made->next = list.load();
    while (!list.compare_exchange_weak(made->next, made)) {
    }
    return made;
}

uint64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void* runThreadBody(void* parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    // On Linux a thread has a nice value of its own, set through its id.
    if (start.priority == kPriorityHigh) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kReaderNice);
    start.body(start.argument);
    return nullptr;
}

// Reads (or adds to) an eventfd's count, again when a signal interrupted
// the call; true when the count moved.
bool moveEventCount(int fd, uint64_t* count, bool reading) {
    ssize_t n;
    do {
        n = reading ? read(fd, count, sizeof *count) : write(fd, count, sizeof *count);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof *count);
}

// Reads an eventfd's count back to zero; true when it was not zero.
bool drainEventFd(int fd) {
    uint64_t count = 0;
    return moveEventCount(fd, &count, true);
}

void bumpEventFd(int fd) {
    uint64_t one = 1;
    moveEventCount(fd, &one, false);
}

int receiveResult(ssize_t result) {
    if (result >= 0) return static_cast<int>(result);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kSocketWouldBlock;
    return errno == ETIMEDOUT ? kSocketTimedOut : kSocketFailed;
}

// A name through the resolver (IPv4 only, as the Windows program), else a
// dotted address in any form inet_aton takes.
bool resolveHost(const char* host, sockaddr_in* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        std::memcpy(&address->sin_addr, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr,
                    sizeof address->sin_addr);
        address->sin_family = AF_INET;
        freeaddrinfo(found);
        return true;
    }
    if (inet_aton(host, &address->sin_addr) == 0) return false;
    address->sin_family = AF_INET;
    return true;
}

// Waits for a non-blocking connect on the socket and the stop together;
// the connect's outcome. The stop is looked at first, as the Windows body's
// wait does, and a wait that fails counts as a stop.
int awaitConnect(int s, SignalId stop) {
    if (signalRaised(stop)) return kConnectStopped;   // a null stop included
    pollfd fds[2] = {{signalFd(stop), POLLIN, 0}, {s, POLLOUT, 0}};
    if (pollWithin(fds, 2, kForever) < 0 || fds[0].revents != 0 || signalRaised(stop)) return kConnectStopped;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return kConnectFailed;
    return kConnectDone;
}

}  // namespace

// ---- poll ------------------------------------------------------------------

int pollWithin(pollfd* fds, int count, uint32_t milliseconds) {
    uint64_t deadline = monotonicNow() + milliseconds;
    for (;;) {
        int timeout = -1;
        if (milliseconds != kForever) {
            uint64_t now = monotonicNow();
            uint64_t left = deadline > now ? deadline - now : 0;
            timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        int ready = poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

// ---- Time ------------------------------------------------------------------

void sleepMilliseconds(uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int64_t calendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

uint32_t monotonicMilliseconds() { return static_cast<uint32_t>(monotonicNow()); }

// Linux names are bytes; the systems this runs on use UTF-8 for them.
void currentDirectory(char* out, int size) {
    if (size <= 0) return;
    if (!getcwd(out, static_cast<size_t>(size))) out[0] = '\0';
}

// ---- Threads, signals, wakes and locks ---------------------------------------

static_assert(sizeof(pthread_t) <= sizeof(ThreadId), "a thread id is kept in a pointer");

ThreadId startThread(ThreadBody body, void* argument, int priority) {
    auto* start = new ThreadStart{body, argument, priority};   // once per thread, never per message
    pthread_t thread;
    if (pthread_create(&thread, nullptr, runThreadBody, start) != 0) {
        delete start;
        return nullptr;
    }
    return reinterpret_cast<ThreadId>(thread);
}

// A thread still running after the limit is detached: it ends by itself
// and its resources go with it.
int joinThread(ThreadId thread, uint32_t milliseconds) {
    if (!thread) return 1;
    auto t = reinterpret_cast<pthread_t>(thread);
    if (milliseconds == kForever) return pthread_join(t, nullptr) == 0 ? 1 : 0;
    // pthread_timedjoin_np measures against the calendar clock.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int result;
    do {
        result = pthread_timedjoin_np(t, nullptr, &until);
    } while (result == EINTR);
    if (result == 0) return 1;
    pthread_detach(t);
    return 0;
}

uint64_t currentThreadId() { return static_cast<uint64_t>(gettid()); }

SignalId createSignal() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* signal = new Signal;   // once per stop, for the run
    signal->fd = fd;
    signal->raised = false;
    pthread_mutex_init(&signal->change, nullptr);
    return keepForTheRun(signal, signalsMade);
}

void raiseSignal(SignalId signal) {
    auto* s = static_cast<Signal*>(signal);
    if (!s) return;
    pthread_mutex_lock(&s->change);
    if (!s->raised.load()) {
        s->raised = true;
        bumpEventFd(s->fd);
    }
    pthread_mutex_unlock(&s->change);
}

void clearSignal(SignalId signal) {
    auto* s = static_cast<Signal*>(signal);
    if (!s) return;
    pthread_mutex_lock(&s->change);
    s->raised = false;
    drainEventFd(s->fd);
    pthread_mutex_unlock(&s->change);
}

// A wait that fails counts as raised too: a loop stops rather than spins.
int waitSignal(SignalId signal, uint32_t milliseconds) {
    auto* s = static_cast<Signal*>(signal);
    if (!s || s->raised.load()) return 1;
    pollfd fd = {s->fd, POLLIN, 0};
    if (pollWithin(&fd, 1, milliseconds) < 0) return 1;
    return s->raised.load() ? 1 : 0;
}

int signalFd(SignalId signal) { return signal ? static_cast<Signal*>(signal)->fd : -1; }

int signalRaised(SignalId signal) { return !signal || static_cast<Signal*>(signal)->raised.load() ? 1 : 0; }

WakeId createWake() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return keepForTheRun(new Wake{fd, nullptr}, wakesMade);   // once per thread that sleeps on one
}

void raiseWake(WakeId wake) {
    if (wake) bumpEventFd(static_cast<Wake*>(wake)->fd);
}

int waitWake(WakeId wake, uint32_t milliseconds) {
    if (!wake) return 0;
    if (takeWake(wake)) return 1;
    pollfd fd = {wakeFd(wake), POLLIN, 0};
    if (pollWithin(&fd, 1, milliseconds) <= 0) return 0;
    return takeWake(wake);
}

int wakeFd(WakeId wake) { return wake ? static_cast<Wake*>(wake)->fd : -1; }

int takeWake(WakeId wake) { return wake && drainEventFd(static_cast<Wake*>(wake)->fd) ? 1 : 0; }

// Recursive, as a Win32 mutex is: the core may take a lock it holds.
LockId createLock() {
    auto* lock = new Lock;   // once per lock, for the run
    pthread_mutexattr_t kind;
    pthread_mutexattr_init(&kind);
    pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_RECURSIVE);
    int made = pthread_mutex_init(&lock->mutex, &kind);
    pthread_mutexattr_destroy(&kind);
    if (made != 0) {
        delete lock;
        return nullptr;
    }
    return keepForTheRun(lock, locksMade);
}

void takeLock(LockId lock) { pthread_mutex_lock(&static_cast<Lock*>(lock)->mutex); }

void dropLock(LockId lock) { pthread_mutex_unlock(&static_cast<Lock*>(lock)->mutex); }

// ---- The upstream send lock ----------------------------------------------------

int createUpstreamSendLock() {
    sendLockMade = true;
    return 1;
}

int waitUpstreamSendLock(uint32_t milliseconds) {
    if (!sendLockMade.load()) return 0;
    bool expected = false;
    if (sendLockHeld.compare_exchange_strong(expected, true)) return 1;
    uint32_t started = monotonicMilliseconds();
    while (monotonicMilliseconds() - started < milliseconds) {
        sleepMilliseconds(kSendLockPollMs);
        expected = false;
        if (sendLockHeld.compare_exchange_strong(expected, true)) return 1;
    }
    return 0;
}

void releaseUpstreamSendLock() { sendLockHeld = false; }

// ---- Sockets ---------------------------------------------------------------

// Nothing to start: every send passes MSG_NOSIGNAL, so a peer gone
// mid-send is an error code, never SIGPIPE.
int startNetwork() { return 1; }

void stopNetwork() {}

// The connect runs non-blocking and is waited for beside the stop, so a stop
// ends it at once and this thread, the socket's one owner, closes it; no
// other thread ever closes a socket under an attempt. The name is resolved
// before the wait, as on Windows: a stop does not cut a slow resolver short.
int connectStream(const char* host, uint16_t port, SignalId stop, SocketId* socket, char* dotted, int dottedSize) {
    *socket = kNoSocket;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return kConnectNoSocket;
    int noDelay = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sockaddr_in address{};
    if (!resolveHost(host, &address)) {
        close(s);
        return kConnectNoHost;
    }
    address.sin_port = htons(port);
    // A connect that completes at once is waited for all the same: the
    // stop is looked at first either way.
    int result = kConnectFailed;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS)
        result = awaitConnect(s, stop);
    if (result != kConnectDone) {
        close(s);
        return result;
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    std::snprintf(dotted, dottedSize, "%s", text);
    *socket = static_cast<SocketId>(s);
    return kConnectDone;
}

void enableKeepAlive(SocketId socket) {
    int s = static_cast<int>(socket);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

int sendOnSocket(SocketId socket, const uint8_t* data, int length) {
    if (socket == kNoSocket) return -1;
    ssize_t sent = send(static_cast<int>(socket), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int receiveOnSocket(SocketId socket, uint8_t* buffer, int size) {
    return receiveResult(recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0));
}

int peekOnSocket(SocketId socket) {
    uint8_t byte;
    return receiveResult(recv(static_cast<int>(socket), &byte, 1, MSG_PEEK));
}

void closeSocket(SocketId socket) { close(static_cast<int>(socket)); }

int replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

void shutdownSocket(SocketId socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }
