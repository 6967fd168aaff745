// A settings reload: each file's change applied as the dialogs' OK applies
// it (the source reopened, the link broken, the feed server restarted, the
// other values taken), nothing touched that did not change, and the log
// line naming what did.
#include <algorithm>

#include "app/texts.h"
#include "config/reload.h"
#include "config/settings.h"
#include "fixture.h"

namespace {

class Reload : public InTempDirectory {
protected:
    void SetUp() override {
        InTempDirectory::SetUp();
        loadSettings();
        linkUp();
    }
    static std::string rereadLine(const char* files) {
        char line[256];
        std::snprintf(line, sizeof line, kTextSettingsReread, files);
        return line;
    }
    static std::string pageLine(const char* host, int port) {
        char line[256];
        std::snprintf(line, sizeof line, kTextStatusPageListening, host, port);
        return line;
    }
    static std::string brokenLine(const char* reason) {
        char line[256];
        std::snprintf(line, sizeof line, kEventLinkBroken, reason);
        return line;
    }
};

TEST_F(Reload, EachChangeIsAppliedAsItsDialogWould) {
    struct Case {
        const char* file;
        const char* content;
        bool linkBroken;
        bool sourceReopened;
        bool serverRestarted;
        bool pageOpened;
    };
    const Case cases[] = {
        {"initmkp2.ini", "9999\n10.0.0.1\n", true, false, false, false},
        {"BinarComOn.ini", "0\n1\n0\n60\n", true, false, false, false},   // compression: announced anew
        {"BinarComOn.ini", "1\n0\n0\n60\n", false, false, false, false},  // binary: from the next connection on
        {"point.ini", "55.5\n37.5\n", false, false, false, false},
        {"name.ini", "Station-Beta\n", false, false, false, false},
        {"porog.ini", "7\n", false, false, false, false},
        {"time.ini", "20\n", false, false, false, false},
        {"frequency.ini", "10000000\n", false, false, false, false},
        {"init.ini", "/dev/ttyACM0\n3000000\n", false, true, false, false},
        {"tcpsource.ini", "30005\n127.0.0.1\n", false, true, false, false},
        {"server.ini", "30003\n127.0.0.1\n", false, false, true, false},
        {"http.ini", "8737\n0.0.0.0\n", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.content);
        SetUp();
        write(c.file, c.content);
        reloadSettings();
        // The log's last line names the change; a link broken for it, a
        // source reopened or the status page listening said so before.
        ASSERT_FALSE(seam.events.empty());
        EXPECT_EQ(seam.events.back(), rereadLine(c.file));
        EXPECT_EQ(seam.events.size(),
                  1u + c.linkBroken + (c.sourceReopened && std::string(c.file) == "init.ini") + c.pageOpened);
        if (c.linkBroken) {
            EXPECT_EQ(seam.events.front(), brokenLine(kReasonSettings));
        }
        if (c.pageOpened) {
            EXPECT_EQ(seam.events.front(), pageLine("0.0.0.0", 8737));
        }
        EXPECT_EQ(app.link.state == kLinkBroken, c.linkBroken);
        bool readerStarted = std::count(seam.calls.begin(), seam.calls.end(), "startThread high") > 0;
        EXPECT_EQ(readerStarted, c.sourceReopened);   // a reader started on the new source
        EXPECT_EQ(!seam.serverLines.empty(), c.serverRestarted);
        bool pageOpened = std::count(seam.calls.begin(), seam.calls.end(), "openStatusServer 0.0.0.0:8737") > 0;
        EXPECT_EQ(pageOpened, c.pageOpened);
        std::remove(c.file);
        reloadSettings();   // back to the built-in values
        TearDown();
    }
}

TEST_F(Reload, ValuesAreTakenAndNothingElseMoves) {
    write("porog.ini", "7\n");
    write("name.ini", "Station-Beta\n");
    write("init.ini", "/dev/ttyACM0\n3000000\n");
    app.settings.tcpSourcePort = 30005;   // the receiver is on TCP: the port's values are only taken
    write("tcpsource.ini", "30005\n127.0.0.1\n");
    reloadSettings();
    EXPECT_EQ(app.settings.levelThreshold, 7);
    EXPECT_STREQ(app.settings.receiverName, "Station-Beta");
    EXPECT_STREQ(app.settings.comPortName, "/dev/ttyACM0");
    EXPECT_EQ(seam.mainLoopServes, 0);
    EXPECT_TRUE(seam.serial.opens.empty());
    EXPECT_EQ(seam.events, std::vector<std::string>{rereadLine("init.ini name.ini porog.ini")});

    seam.events.clear();
    reloadSettings();
    EXPECT_EQ(seam.events, std::vector<std::string>{kTextSettingsUnchanged});
    EXPECT_EQ(app.link.state, kLinkUp);
}

TEST_F(Reload, ANewSerialPortIsOpenedWithItsNewValues) {
    write("init.ini", "/dev/ttyACM0\n3000000\n");
    reloadSettings();
    EXPECT_EQ(seam.serial.opens, std::vector<std::string>{"/dev/ttyACM0 3000000"});
}

// The page listens anew only when its port or address changed; port 0
// closes it and opens nothing.
TEST_F(Reload, TheStatusPageListensAnewOnlyWhenItsFileChanged) {
    const struct { const char* content; std::vector<std::string> calls; } steps[] = {
        {"8737\n0.0.0.0\n", {"openStatusServer 0.0.0.0:8737"}},
        {"8737\n0.0.0.0\n", {}},
        {"8738\n0.0.0.0\n", {"closeStatusServer", "openStatusServer 0.0.0.0:8738"}},
        {"8738\n127.0.0.1\n", {"closeStatusServer", "openStatusServer 127.0.0.1:8738"}},
        {"0\n127.0.0.1\n", {"closeStatusServer"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.content);
        seam.calls.clear();
        write("http.ini", step.content);
        reloadSettings();
        std::vector<std::string> pageCalls;
        for (const auto& call : seam.calls)
            if (call.find("StatusServer") != std::string::npos) pageCalls.push_back(call);
        EXPECT_EQ(pageCalls, step.calls);
    }
}

}  // namespace
