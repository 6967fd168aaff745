// The Linux daemon's main loop: one poll over the signals it takes
// (SIGTERM and SIGINT end it, SIGHUP reloads the settings), the 100 ms
// tick's timer, a wake other threads raise with their requests, and the
// upstream link's socket, whose events go to the core as the window's
// socket messages do on Windows. It plays the window's part: it alone
// touches what the main thread owns, and it never waits for the send lock.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/tick.h"
#include "app/unix_daemon.h"
#include "config/reload.h"
#include "feed/feed_server.h"
#include "platform/main_loop.h"
#include "platform/status_sink.h"
#include "record/record_commands.h"
#include "stats/stats_files.h"
#include "source/source.h"
#include "upstream/connector.h"
#include "upstream/link.h"

namespace {

const long kTickNs = 100L * 1000 * 1000;
const int kBreakSlots = 8;

int signalFd = -1;   // SIGTERM, SIGINT, SIGHUP (blocked in every thread by main)
int timerFd = -1;    // the 100 ms tick while it runs
int statsTimerFd = -1;   // the 10-second stats timer
int wakeFd = -1;     // raised with every request

// Requests from other threads, taken by the loop after a wake.
std::atomic<int> sourceRefreshAsked{0};
std::atomic<int> serverRefreshAsked{0};
std::atomic<int> tickWakeAsked{0};
std::atomic<int> portNoticeAsked{0};
std::atomic<SocketId> watchedLink{kNoSocket};   // the link's socket whose events are wanted
// Link breaks asked for: a few slots, oldest overwritten (a break of a
// socket that is no longer the link's is ignored anyway).
pthread_mutex_t breakLock = PTHREAD_MUTEX_INITIALIZER;
SocketId breakSockets[kBreakSlots];
int breakReasons[kBreakSlots];
int breakCount = 0;

void raiseLoopWake() {
    if (wakeFd < 0) return;   // before the loop exists nothing is waiting to be told
    uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0 && errno != EAGAIN) std::perror("skyrelayd: wake");
}

void ask(std::atomic<int>& flag) {
    flag.store(1);
    raiseLoopWake();
}

// Makes the loop's descriptors, once; 0 when the system refused one.
int openLoop() {
    if (wakeFd >= 0) return 1;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    statsTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return signalFd >= 0 && timerFd >= 0 && statsTimerFd >= 0 && wakeFd >= 0;
}

void takeBreaks() {
    SocketId sockets[kBreakSlots];
    int reasons[kBreakSlots];
    pthread_mutex_lock(&breakLock);
    int count = breakCount;
    std::memcpy(sockets, breakSockets, sizeof sockets);
    std::memcpy(reasons, breakReasons, sizeof reasons);
    breakCount = 0;
    pthread_mutex_unlock(&breakLock);
    for (int i = 0; i < count && i < kBreakSlots; ++i) breakFailedLink(sockets[i], reasons[i]);
}

void takeRequests() {
    uint64_t count;
    while (read(wakeFd, &count, sizeof count) > 0) {
    }
    takeBreaks();
    if (sourceRefreshAsked.exchange(0)) onSourceChanged();
    if (serverRefreshAsked.exchange(0)) onServerChanged();
    if (portNoticeAsked.exchange(0)) onPortFailedAtStart();
    if (tickWakeAsked.exchange(0)) resumeTick();
}

// 0 when the loop is to end (SIGTERM, SIGINT).
int takeSignals() {
    signalfd_siginfo info;
    while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP)
            reloadSettings();
        else
            return 0;
    }
    return 1;
}

void takeTick() {
    uint64_t expirations;
    if (read(timerFd, &expirations, sizeof expirations) > 0) runTick();
}

void takeStatsTimer() {
    uint64_t expirations;
    if (read(statsTimerFd, &expirations, sizeof expirations) > 0) runStatsTimer();
}

// The link's socket is polled only while it is the link's: the main thread
// alone retires it (breakUpstreamLink), so it cannot be closed under the poll.
SocketId linkToWatch() {
    SocketId watched = watchedLink.load();
    return watched != kNoSocket && watched == app.link.socket.load() ? watched : kNoSocket;
}

// What Windows reports as a read event, then a close event: bytes first.
void takeLinkEvents(SocketId socket, short revents) {
    if (revents & POLLIN)
        onUpstreamEvent(socket, kUpstreamReadable);
    else if (revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))
        onUpstreamEvent(socket, kUpstreamClosed);
}

// The command line's playback starts as its menu command does, once the
// link and its threads are there (its bytes go upstream while the link is
// up). The recording started with the front end (platform/unix_status_sink.cpp).
void startCommandLinePlay() {
    if (daemonOptions.playPath[0]) {
        onPlaybackCommand();
        if (!app.playbackFile.load() && app.playbackState.load() != kPlaybackEnded)
            std::fprintf(stderr, "skyrelayd: cannot play '%s': %s\n", daemonOptions.playPath, std::strerror(errno));
    }
}

}  // namespace

int runMainLoop() {
    if (!openLoop()) {
        std::perror("skyrelayd: the main loop's descriptors");
        return 1;
    }
    startCommandLinePlay();
    for (;;) {
        pollfd fds[5] = {{signalFd, POLLIN, 0}, {timerFd, POLLIN, 0}, {wakeFd, POLLIN, 0},
                         {statsTimerFd, POLLIN, 0}, {-1, 0, 0}};
        SocketId link = linkToWatch();
        nfds_t count = 4;
        if (link != kNoSocket) fds[count++] = {static_cast<int>(link), POLLIN | POLLRDHUP, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("skyrelayd: poll");
            return 1;
        }
        if ((fds[0].revents & POLLIN) && !takeSignals()) return 0;
        if (fds[2].revents & POLLIN) takeRequests();
        if (fds[1].revents & POLLIN) takeTick();
        if (fds[3].revents & POLLIN) takeStatsTimer();
        if (count == 5 && fds[4].revents) takeLinkEvents(link, fds[4].revents);
        resumeTickIfNeeded();
    }
}

void startTickTimer() {
    if (!openLoop()) return;
    itimerspec every = {{0, kTickNs}, {0, kTickNs}};
    timerfd_settime(timerFd, 0, &every, nullptr);
}

void stopTickTimer() {
    if (timerFd < 0) return;
    itimerspec off = {};
    timerfd_settime(timerFd, 0, &off, nullptr);
}

void startStatsTimer() {
    if (!openLoop()) return;
    itimerspec every = {{kStatsSampleSeconds, 0}, {kStatsSampleSeconds, 0}};
    timerfd_settime(statsTimerFd, 0, &every, nullptr);
}

// Nothing here waits for the main thread synchronously: a plain sleep.
void serveMainLoopFor(uint32_t milliseconds) { usleep(milliseconds * 1000); }

int watchUpstreamSocket(SocketId socket) {
    if (!openLoop()) return 0;
    watchedLink.store(socket);
    raiseLoopWake();
    return 1;
}

void requestPortFailureNotice() { ask(portNoticeAsked); }

void requestLinkBreak(SocketId socket, int reason) {
    pthread_mutex_lock(&breakLock);
    int slot = breakCount < kBreakSlots ? breakCount++ : kBreakSlots - 1;
    breakSockets[slot] = socket;
    breakReasons[slot] = reason;
    pthread_mutex_unlock(&breakLock);
    raiseLoopWake();
}

void requestSourceRefresh() { ask(sourceRefreshAsked); }

void requestServerRefresh() { ask(serverRefreshAsked); }

void wakeTick() { ask(tickWakeAsked); }

void wakeUpstreamSender() { signalUpstreamSender(); }

void wakeFeedServer() { signalFeedServer(); }
