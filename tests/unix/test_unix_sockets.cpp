// The Linux bodies of the stream socket calls on loopback: connectStream's
// five outcomes and that it keeps no socket it does not hand over, the
// options a connected socket carries, and what sends, reads and peeks
// report through a peer's bytes, close and reset (never SIGPIPE).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/os.h"
#include "platform/socket_io.h"
#include "unix_test.h"

namespace {

// A listener on a free loopback port.
struct Listener {
    Listener() {
        char error[128];
        socket = listenOn("127.0.0.1", 0, &port, error, sizeof error);
    }
    ~Listener() {
        if (socket != kNoSocket) closeGracefully(socket);
    }
    // The next connection, waited for with a deadline.
    SocketId accept() {
        char peer[64];
        SocketId taken = kNoSocket;
        eventually([&] { return (taken = acceptOne(socket, peer, sizeof peer)) != kNoSocket; });
        return taken;
    }
    SocketId socket = kNoSocket;
    int port = 0;
};

// A port nothing listens on: one the system just gave a listener that is
// now closed.
int closedPort() {
    Listener gone;
    int port = gone.port;
    return port;
}

int option(SocketId s, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(static_cast<int>(s), level, name, &value, &length);
    return value;
}

// Waits (with a deadline) until the socket has heard its peer's reset.
bool resetArrived(SocketId s) {
    return eventually([s] {
        pollfd p = {static_cast<int>(s), POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
    });
}

TEST(ConnectStream, GivesEachOutcomeAndKeepsNoSocketItDoesNotHandOver) {
    Listener listener;
    ASSERT_NE(listener.socket, kNoSocket);
    SignalId stop = createSignal();
    SignalId raised = createSignal();
    raiseSignal(raised);
    struct Case {
        const char* name;
        const char* host;
        int port;
        SignalId stop;
        int result;
    } cases[] = {
        {"dotted address", "127.0.0.1", listener.port, stop, kConnectDone},
        {"a name", "localhost", listener.port, stop, kConnectDone},
        {"nobody listens", "127.0.0.1", closedPort(), stop, kConnectFailed},
        {"a name that does not resolve", "skyrelay-test.invalid", listener.port, stop, kConnectNoHost},
        {"not an address", "300.1.2.3", listener.port, stop, kConnectNoHost},
        {"stop already raised", "127.0.0.1", listener.port, raised, kConnectStopped},
        {"no stop signal", "127.0.0.1", listener.port, nullptr, kConnectStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int before = openDescriptors();
        SocketId s = 12345;
        char dotted[64] = "unchanged";
        EXPECT_EQ(connectStream(c.host, static_cast<uint16_t>(c.port), c.stop, &s, dotted, sizeof dotted), c.result);
        if (c.result == kConnectDone) {
            EXPECT_NE(s, kNoSocket);
            EXPECT_STREQ(dotted, "127.0.0.1");
            SocketId peer = listener.accept();
            EXPECT_NE(peer, kNoSocket);
            closeSocket(peer);
            closeSocket(s);
        } else {
            EXPECT_EQ(s, kNoSocket);
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A loopback listener that never accepts, its queue filled by connections
// of its own: Linux drops a further connection's SYN, so a connect to it
// stays in progress until the client gives up.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        for (int i = 0; i < kMostFillers; ++i) {
            int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers_[fillerCount_++] = filler;
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p = {filler, POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) {   // this one was not taken: the queue is full
                full = true;
                return;
            }
        }
    }
    ~FullListener() {
        for (int i = 0; i < fillerCount_; ++i) close(fillers_[i]);
        close(listener_);
    }
    int port = 0;
    bool full = false;

private:
    static const int kMostFillers = 8;
    int listener_ = -1;
    int fillers_[kMostFillers] = {};
    int fillerCount_ = 0;
};

TEST(ConnectStream, AStopEndsAnAttemptInProgress) {
    FullListener listener;
    if (!listener.full) GTEST_SKIP() << "this system took every connection to a listener that does not accept";
    SignalId stop = createSignal();
    int before = openDescriptors();
    SocketId s = kNoSocket;
    char dotted[64];
    Background attempt([&] {
        return connectStream("127.0.0.1", static_cast<uint16_t>(listener.port), stop, &s, dotted, sizeof dotted);
    });
    letItSleep(attempt);
    EXPECT_FALSE(attempt.returned.load());
    raiseSignal(stop);
    EXPECT_EQ(attempt.finish(), kConnectStopped);
    EXPECT_EQ(s, kNoSocket);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ConnectStream, AConnectedSocketIsNonBlockingWithoutDelayAndKeepsAlive) {
    Listener listener;
    SocketId s = kNoSocket;
    char dotted[64];
    ASSERT_EQ(connectStream("127.0.0.1", static_cast<uint16_t>(listener.port), createSignal(), &s, dotted, sizeof dotted),
              kConnectDone);
    EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(option(s, IPPROTO_TCP, TCP_NODELAY), 1);
    enableKeepAlive(s);
    EXPECT_EQ(option(s, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(option(s, IPPROTO_TCP, TCP_KEEPCNT), 5);
    closeSocket(s);
}

class ConnectedPair : public ::testing::Test {
protected:
    void SetUp() override {
        char dotted[64];
        ASSERT_EQ(connectStream("127.0.0.1", static_cast<uint16_t>(listener.port), createSignal(), &mine, dotted,
                                sizeof dotted),
                  kConnectDone);
        peer = listener.accept();
        ASSERT_NE(peer, kNoSocket);
    }
    void TearDown() override {
        if (mine != kNoSocket) closeSocket(mine);
        if (peer != kNoSocket) closeSocket(peer);
    }
    void peerSends(const std::string& data) {
        ASSERT_EQ(sendSome(peer, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size())),
                  static_cast<int>(data.size()));
    }
    // Waits (with a deadline) until a peek no longer says "would block".
    int peekWhenSomethingCame() {
        int result = kSocketWouldBlock;
        eventually([&] { return (result = peekOnSocket(mine)) != kSocketWouldBlock; });
        return result;
    }
    Listener listener;
    SocketId mine = kNoSocket;
    SocketId peer = kNoSocket;
};

TEST_F(ConnectedPair, ReadsAndPeeksTellBytesNothingAndTheClose) {
    uint8_t buffer[16];
    EXPECT_EQ(peekOnSocket(mine), kSocketWouldBlock);
    EXPECT_EQ(receiveOnSocket(mine, buffer, sizeof buffer), kSocketWouldBlock);
    peerSends("abc");
    EXPECT_EQ(peekWhenSomethingCame(), 1);   // at most one, and it stays
    EXPECT_EQ(receiveOnSocket(mine, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    closeGracefully(peer);
    peer = kNoSocket;
    EXPECT_EQ(peekWhenSomethingCame(), 0);
    EXPECT_EQ(receiveOnSocket(mine, buffer, sizeof buffer), 0);
}

TEST_F(ConnectedPair, SendsReachThePeer) {
    const uint8_t data[] = {'x', 0, 'y'};
    EXPECT_EQ(sendOnSocket(mine, data, 3), 3);
    uint8_t buffer[8];
    int n = 0;
    eventually([&] { return (n = receiveSome(peer, buffer, sizeof buffer)) > 0; });
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::memcmp(buffer, data, 3), 0);
    EXPECT_EQ(sendOnSocket(kNoSocket, data, 3), -1);
}

// Sends after the peer's reset fail with a code; without MSG_NOSIGNAL the
// second (EPIPE) would end this test process with SIGPIPE.
TEST_F(ConnectedPair, APeersResetFailsReadsAndSendsWithoutASignal) {
    closeWithReset(peer);
    peer = kNoSocket;
    ASSERT_TRUE(resetArrived(mine));
    const uint8_t data[] = {'x'};
    EXPECT_EQ(sendOnSocket(mine, data, 1), -1);
    EXPECT_EQ(sendOnSocket(mine, data, 1), -1);
}

TEST_F(ConnectedPair, AReadAfterThePeersResetFails) {
    closeWithReset(peer);
    peer = kNoSocket;
    ASSERT_TRUE(resetArrived(mine));
    EXPECT_EQ(peekOnSocket(mine), kSocketFailed);
}

TEST_F(ConnectedPair, AShutdownEndsTheStreamForThePeer) {
    shutdownSocket(mine);
    uint8_t buffer[8];
    int n = kIoWait;
    eventually([&] { return (n = receiveSome(peer, buffer, sizeof buffer)) != kIoWait; });
    EXPECT_EQ(n, kIoClosed);
}

}  // namespace
