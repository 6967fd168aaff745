// The feed server without the OS: what the ring gives each client, from
// where it connected on, across the ring's end; a client too far behind is
// told to go; nothing is copied while no client listens; and the server's
// line in the window.
#include <cstring>

#include "feed/feed.h"
#include "fixture.h"

namespace {

class Feed : public FreshState {
protected:
    void copy(const std::string& data) {
        copyToFeed(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(data.size()));
    }
    // Everything a client at `position` is given, as the feed thread takes it.
    std::string take(uint64_t& position) {
        std::string out;
        const uint8_t* data;
        for (int n; (n = feedBytesFor(position, &data)) > 0; position += n) out.append(reinterpret_cast<const char*>(data), n);
        return out;
    }
};

TEST_F(Feed, NothingIsCopiedWhileNoClientListens) {
    copy("before anyone");
    EXPECT_EQ(feedHead(), 0u);
    EXPECT_EQ(seam.feedWakes, 0);   // and the feed thread is left asleep
}

TEST_F(Feed, EachClientGetsTheBytesFromWhereItConnected) {
    app.feed.clients = 1;
    uint64_t first = feedHead();
    copy("abc");
    uint64_t second = feedHead();   // connects now
    copy("def");
    EXPECT_EQ(take(first), "abcdef");
    EXPECT_EQ(take(second), "def");
    EXPECT_EQ(take(first), "");
    EXPECT_EQ(seam.feedWakes, 2);
}

TEST_F(Feed, BytesAcrossTheRingsEndComeOutWholeAndInOrder) {
    app.feed.clients = 1;
    uint64_t position = feedHead();
    std::string sent, got;
    for (int i = 0; got.size() < 3u * kFeedRingSize; ++i) {
        std::string piece(100000 + i * 7, static_cast<char>('a' + i % 26));
        copy(piece);
        sent += piece;
        got += take(position);
    }
    EXPECT_TRUE(got == sent);
    EXPECT_TRUE(feedBytesStillHeld(position));
}

TEST_F(Feed, AClientTooFarBehindIsToldToGo) {
    app.feed.clients = 2;
    uint64_t slow = feedHead();
    uint64_t reader = feedHead();
    std::string chunk(4096, 'x');
    for (int sent = 0; sent < kFeedClientBacklog; sent += 4096) {
        copy(chunk);
        take(reader);
    }
    const uint8_t* data;
    EXPECT_GT(feedBytesFor(slow, &data), 0);   // exactly at its backlog: still served
    copy("y");
    EXPECT_EQ(feedBytesFor(slow, &data), -1);
    EXPECT_EQ(take(reader), "y");              // the others lose nothing
    EXPECT_TRUE(feedBytesStillHeld(reader - 1));
    EXPECT_FALSE(feedBytesStillHeld(feedHead() - kFeedRingSize - 1));   // a send that outlived the ring
}

TEST_F(Feed, ServerLineShowsItsState) {
    app.settings.serverPort = 30003;
    // "Сервер:  30003  " in code page 1251 ("% 5d" gives the blank).
    const std::string prefix = "\xd1\xe5\xf0\xe2\xe5\xf0:  30003  ";
    struct { int state; int clients; std::string line; } cases[] = {
        {kServerOff, 0, ""},
        {kServerListening, 0, prefix + "\xcf\xee\xf2\xf0\xe5\xe1\xe8\xf2\xe5\xeb\xe5\xe9: 0"},
        {kServerListening, 100, prefix + "\xcf\xee\xf2\xf0\xe5\xe1\xe8\xf2\xe5\xeb\xe5\xe9: 100"},
        {kServerBindFailed, 0, prefix + "\xce\xf8\xe8\xe1\xea\xe0 bind"},
    };
    for (const auto& c : cases) {
        setServerState(c.state);
        setFeedClients(c.clients);
        char line[kTextSize];
        formatServerLine(line, sizeof line);
        EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(seam.serverRefreshes, 8);   // every change is posted to the main thread
}

}  // namespace
