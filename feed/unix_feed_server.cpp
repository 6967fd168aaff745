// The feed server's waits with poll: the stop's and the wake's eventfds,
// the listener and every client in one poll, each socket's answer kept for
// the thread to ask after the wait (see feed/feed_server.cpp for the thread
// itself, whose client table, app.feedServer, says which sockets to poll).
#include <poll.h>
#include <sys/socket.h>

#include <atomic>

#include "app/app_state.h"
#include "feed/feed_sockets.h"
#include "platform/unix_os.h"

namespace {

const int kClientSendBuffer = 65536;   // what the system may hold for a client beyond its backlog in the ring
const int kMostSockets = 1 + kMaxFeedClients;   // the listener and the clients

std::atomic<WakeId> feedWake{nullptr};   // made once, never let go (writers may raise it any time)
SocketId listener = kNoSocket;           // feed thread only, as the rest below

// What the last wait's poll said of each socket, until the thread asks.
SocketId polledSockets[kMostSockets];
short polledEvents[kMostSockets];
int polledCount = 0;
bool networkNews = false;   // some socket had something to say

// poll is level-triggered, so a socket is asked only for what the thread
// will act on: arrivals and the peer's end always, room to send only while
// the client's last send found its socket full (asked always, a writable
// socket would end every wait at once).
short interestOf(const FeedClient& client) {
    return static_cast<short>(POLLIN | POLLRDHUP | (client.full ? POLLOUT : 0));
}

// Fills `fds` from the listener and the client table; the count.
int gatherSockets(pollfd* fds) {
    int count = 0;
    if (listener != kNoSocket) fds[count++] = {static_cast<int>(listener), POLLIN, 0};
    const FeedServer& server = app.feedServer;
    for (int i = 0; i < server.clientCount && count < kMostSockets; ++i)
        fds[count++] = {static_cast<int>(server.clients[i].socket), interestOf(server.clients[i]), 0};
    return count;
}

void keepAnswers(const pollfd* fds, int count) {
    networkNews = false;
    for (int i = 0; i < count; ++i) {
        polledSockets[i] = fds[i].fd;
        polledEvents[i] = fds[i].revents;
        if (fds[i].revents != 0) networkNews = true;
    }
    polledCount = count;
}

int flagsOf(SocketId socket, short revents) {
    if (revents & POLLNVAL) return kFeedEventsFailed;
    if (socket == listener) return (revents & POLLIN) ? kFeedAccept : 0;
    return ((revents & POLLIN) ? kFeedReadable : 0) | ((revents & POLLOUT) ? kFeedWritable : 0) |
           ((revents & (POLLRDHUP | POLLHUP | POLLERR)) ? kFeedClosed : 0);
}

}  // namespace

int createFeedWake() {
    if (!feedWake.load()) feedWake = createWake();
    return feedWake.load() ? 1 : 0;
}

void raiseFeedWake() { raiseWake(feedWake.load()); }

int watchFeedListener(SocketId socket) {
    listener = socket;
    return 1;
}

// A fixed send buffer: the system's own would grow to megabytes for a
// client that does not read, and its backlog belongs in the ring, where the
// rule that drops it can see it. (Linux doubles the number for its own
// bookkeeping.)
int watchFeedClient(SocketId client) {
    setsockopt(static_cast<int>(client), SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
    return 1;
}

void unwatchFeedSockets() {
    listener = kNoSocket;
    polledCount = 0;
    networkNews = false;
}

// The stop wins over the wake, the wake over the sockets, as the order of
// the Windows body's handles has it; the sockets' answers are kept either
// way for takeFeedNetworkEvent and feedSocketEvents.
int waitFeedEvents(SignalId stop, uint32_t milliseconds) {
    if (signalRaised(stop)) return kFeedStopped;   // a null stop included
    pollfd fds[2 + kMostSockets];
    fds[0] = {signalFd(stop), POLLIN, 0};
    fds[1] = {wakeFd(feedWake.load()), POLLIN, 0};
    int sockets = gatherSockets(fds + 2);
    int ready = pollWithin(fds, 2 + sockets, milliseconds);
    keepAnswers(fds + 2, ready > 0 ? sockets : 0);
    if (ready < 0 || fds[0].revents != 0 || signalRaised(stop)) return kFeedStopped;
    if (takeWake(feedWake.load())) return kFeedWoken;
    return networkNews ? kFeedNetwork : kFeedTimedOut;
}

int takeFeedNetworkEvent() {
    bool news = networkNews;
    networkNews = false;
    return news ? 1 : 0;
}

// What the last wait said of `socket`, once: a socket not polled then (a
// client accepted since) has nothing to say yet.
int feedSocketEvents(SocketId socket) {
    for (int i = 0; i < polledCount; ++i) {
        if (polledSockets[i] != socket) continue;
        int flags = flagsOf(socket, polledEvents[i]);
        polledEvents[i] = 0;
        return flags;
    }
    return 0;
}
