// POSIX side of upmon's platform calls: BSD sockets, poll() over the sockets
// and stdin, and SIGINT/SIGTERM turned into a flag (no SA_RESTART, so a
// signal also wakes poll()).
#include "tools/upmon/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) { g_stop = 1; }

}  // namespace

bool startNetwork() {
    signal(SIGPIPE, SIG_IGN);   // a peer gone mid-send is an error code, not death
    return true;
}

void waitForActivity(WaitItem* items, int count, bool watchControl, int timeoutMs, bool* controlReady) {
    const int kMaxPoll = 80;
    pollfd polls[kMaxPoll];
    int used = 0;
    for (int i = 0; i < count && used < kMaxPoll - 1; ++i) {
        short events = static_cast<short>((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
        // A negative fd is skipped: a stalled socket's hang-up must not spin the loop.
        polls[used++] = {events ? static_cast<int>(items[i].socket) : -1, events, 0};
    }
    if (watchControl) polls[used++] = {0, POLLIN, 0};
    int ready = poll(polls, used, timeoutMs);
    *controlReady = false;
    for (int i = 0; i < count && i < used; ++i) {
        short got = ready > 0 ? polls[i].revents : 0;
        // Errors and hang-ups show up as readable so the reader sees them.
        items[i].readable = items[i].wantRead && (got & (POLLIN | POLLHUP | POLLERR));
        items[i].writable = items[i].wantWrite && (got & (POLLOUT | POLLHUP | POLLERR));
    }
    if (watchControl && ready > 0) *controlReady = polls[used - 1].revents != 0;
}

void startControlInput() {}

int readControlInput(char* buffer, int size) {
    ssize_t n = read(0, buffer, size);
    if (n >= 0) return static_cast<int>(n);
    return errno == EINTR || errno == EAGAIN ? kIoWait : 0;
}

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return g_stop != 0; }
