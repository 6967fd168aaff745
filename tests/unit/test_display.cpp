// Message display: the ring's store and refresh rules, and the relative-time
// annotation with its three layouts.
#include <cstring>
#include <thread>

#include "fixture.h"
#include "receiver/display.h"

namespace {

// "прм = " and "комп = " as the program keeps them (code page 1251).
const std::string kRx = "\xef\xf0\xec = ";
const std::string kPc = "\xea\xee\xec\xef = ";

// One tick is one refresh of the window. The tests interleave stores and ticks to control what
// each refresh can see.
class Display : public FreshState {
protected:
    void tick() { refreshDisplay(); }
};

// Slot 0 is not the first slot used. A second tick with no new store appends nothing.
TEST_F(Display, FirstStoreGoesToSlotOneAndShowsOnce) {
    storeDisplayText("first");
    EXPECT_EQ(app.display.newestSlot, 1);
    tick();
    tick();   // nothing new: the window stays as it is
    EXPECT_EQ(seam.bottomLines, std::vector<std::string>{"first"});
}

// A refresh shows only the newest slot, so "a" and "b" are never shown.
TEST_F(Display, OnlyTheNewestOfSeveralStoresIsShown) {
    storeDisplayText("a");
    storeDisplayText("b");
    storeDisplayText("c");
    tick();
    EXPECT_EQ(seam.bottomLines, std::vector<std::string>{"c"});
}

// After thirty stores between two ticks, the second tick adds nothing. The next single store is
// shown again, so the ring keeps working after being lapped.
TEST_F(Display, ThirtyStoresBetweenTicksShowNothingUntilTheNext) {
    storeDisplayText("shown");
    tick();
    for (int i = 0; i < 30; ++i) storeDisplayText(("lost " + std::to_string(i)).c_str());
    tick();
    EXPECT_EQ(seam.bottomLines.size(), 1u);
    storeDisplayText("next");
    tick();
    EXPECT_EQ(seam.bottomLines.back(), "next");
}

// Ring text is held back while displayEnabled is 0, but a posted notice is not. At the tick,
// notices come first in posting order, then the newest ring text.
TEST_F(Display, NoticesWaitForTheTickAndBypassTheRingAndTheFreeze) {
    app.displayEnabled = 0;
    offerDisplayLine("*AB;\r\n");
    tick();
    EXPECT_TRUE(seam.bottomLines.empty());
    EXPECT_EQ(postDisplayNotice("65500 -> 80"), 1);
    EXPECT_EQ(postDisplayNotice("Compress"), 1);
    EXPECT_TRUE(seam.bottomLines.empty());   // a sender never waits for the window
    storeDisplayText("a line");
    tick();
    EXPECT_EQ(seam.bottomLines, (std::vector<std::string>{"65500 -> 80", "Compress", "a line"}));
    tick();
    EXPECT_EQ(seam.bottomLines.size(), 3u);   // each shown once
}

// Once kNoticeSlots notices wait, one more gets 0 and the queued ones stay intact. A tick empties
// the queue, and a 100-character notice comes out cut to kNoticeSize - 1 characters.
TEST_F(Display, NoticesBeyondTheQueueAreDroppedNotOverwritten) {
    std::vector<std::string> posted;
    for (int i = 0; i < kNoticeSlots; ++i) {
        posted.push_back("notice " + std::to_string(i));
        ASSERT_EQ(postDisplayNotice(posted.back().c_str()), 1);
    }
    EXPECT_EQ(postDisplayNotice("one too many"), 0);
    tick();
    EXPECT_EQ(seam.bottomLines, posted);
    std::string longNotice(100, 'n');
    EXPECT_EQ(postDisplayNotice(longNotice.c_str()), 1);   // room again once shown
    tick();
    EXPECT_EQ(seam.bottomLines.back(), std::string(kNoticeSize - 1, 'n'));
}

// The cut keeps kDisplaySlotSize - 1 characters, leaving room for the terminator.
TEST_F(Display, OverlongTextIsCutToTheSlot) {
    std::string text(3000, 'x');
    storeDisplayText(text.c_str());
    tick();
    ASSERT_EQ(seam.bottomLines.size(), 1u);
    EXPECT_EQ(seam.bottomLines[0], std::string(kDisplaySlotSize - 1, 'x'));
}

// The worked example: base at 001A2B3C4D5E, then 90 s and 3725 s later.
TEST_F(Display, RelativeTimeWorkedExample) {
    app.showRelativeTime = 1;
    seam.now = 5000;
    offerDisplayLine("@001A2B3C4D5E;\r\n");
    tick();
    // 0x001A6B9BCB5E - 0x001A2B3C4D5E = 0x405F7E00 = 1,080,000,000 receiver ticks, which is 90 s
    // at 12,000,000 ticks a second. This matches the 90 s the computer clock moved.
    seam.now = 5090;
    offerDisplayLine("@001A6B9BCB5E;\r\n");
    tick();
    seam.now = 5000 + 3725;
    // This stamp is 0x0A6853DF00 = 44,700,000,000 ticks after the base: 3725 s, which is 1 h 2 min
    // 5 s.
    offerDisplayLine("@002493902C5E;\r\n");
    tick();
    ASSERT_EQ(seam.bottomLines.size(), 3u);
    // The first '@' line becomes the base, so both columns show 0. Two blanks follow the receiver
    // column and five follow the computer column.
    EXPECT_EQ(seam.bottomLines[0], kRx + "0  " + kPc + "0     @001A2B3C4D5E;\r\n");
    EXPECT_EQ(seam.bottomLines[1], kRx + "01:30  " + kPc + "01:30     @001A6B9BCB5E;\r\n");
    EXPECT_EQ(seam.bottomLines[2], kRx + "1:02:05  " + kPc + "1:02:05     @002493902C5E;\r\n");
}

struct LayoutCase {
    int64_t receiverSeconds;
    int64_t computerSeconds;
    std::string shown;
};

TEST(RelativeTimeLayout, ChosenByTheReceiversElapsedTime) {
    const LayoutCase cases[] = {
        {59, 59, kRx + "59  " + kPc + "59     L"},
        {60, 60, kRx + "01:00  " + kPc + "01:00     L"},
        {3599, 3599, kRx + "59:59  " + kPc + "59:59     L"},
        {3600, 3600, kRx + "1:00:00  " + kPc + "1:00:00     L"},
        {30, 75, kRx + "30  " + kPc + "75     L"},               // computer laid out like the receiver
        {90, 4000, kRx + "01:30  " + kPc + "66:40     L"},        // minutes beyond 59
        {-5, 2, kRx + "-5  " + kPc + "2     L"},                  // receiver clock restarted
    };
    char out[256];
    for (const LayoutCase& c : cases) {
        // The stamp is the base 1000 plus receiverSeconds × 12,000,000 at a 12 MHz frequency, so
        // the receiver's elapsed time is exactly receiverSeconds. Below 60 s the layout is plain
        // seconds, below 3600 s it is MM:SS, and from 3600 s it is H:MM:SS.
        formatRelativeTime("L", 1000 + c.receiverSeconds * 12000000, 1000, c.computerSeconds, 12000000, out,
                           sizeof out);
        EXPECT_EQ(out, c.shown) << c.receiverSeconds;
    }
}

TEST(RelativeTimeLayout, ZeroFrequencyAndLongLinesStayBounded) {
    char out[256];
    // With a zero frequency the receiver column shows "?" while the computer column is still
    // printed.
    formatRelativeTime("L", 123456, 0, 7, 0, out, sizeof out);
    EXPECT_EQ(std::string(out), kRx + "?  " + kPc + "7     L");
    std::string longLine(600, 'Q');
    formatRelativeTime(longLine.c_str(), 0, 0, 0, 12000000, out, sizeof out);
    // A 600-character line is cut to fit the 256-byte buffer with its terminator.
    EXPECT_EQ(std::string(out).size(), 255u);
    formatRelativeTime("L", INT64_C(0xFFFFFFFFFFFF), 0, 0, 1, out, sizeof out);   // far beyond 32 bits
    EXPECT_EQ(std::string(out).substr(0, kRx.size()), kRx);
}

TEST(LineTimestamp, ReadsNothingPastAShortLine) {
    int64_t timestamp = -1;
    // Both inputs end before any hex digits, and the parse reports 0.
    EXPECT_EQ(parseLineTimestamp("", &timestamp), 0);
    EXPECT_EQ(parseLineTimestamp("@", &timestamp), 0);
    EXPECT_EQ(parseLineTimestamp("@001A2B3C4D5E;", &timestamp), 1);
    EXPECT_EQ(timestamp, 0x001A2B3C4D5E);
}

TEST_F(Display, OnlyReadableAtLinesAreAnnotated) {
    app.showRelativeTime = 1;
    // None of these is '@' followed by twelve hex digits: "@12AB" is too short and "G" is not hex.
    // Each passes through unchanged and sets no base.
    const char* plain[] = {"*8D4840D6;\r\n", "MSG,3\r\n", "@12AB;\r\n", "@00112233445G;\r\n"};
    for (const char* line : plain) {
        offerDisplayLine(line);
        tick();
        EXPECT_EQ(seam.bottomLines.back(), line);
    }
    EXPECT_EQ(app.relTimeBaseValid, 0);
}

TEST_F(Display, SwitchingOnClearsTheBase) {
    app.showRelativeTime = 1;
    seam.now = 100;
    // The first readable '@' line sets the base and marks it valid.
    offerDisplayLine("@000000000000;\r\n");
    EXPECT_EQ(app.relTimeBaseValid, 1);
    seam.now = 200;
    app.relTimeBaseValid = 0;   // what the '5' key and menu 118 do when switching on
    offerDisplayLine("@0000B71B0000;\r\n");
    tick();
    // The cleared base makes this line the new base, so it shows 0 although 100 s passed on the
    // computer clock.
    EXPECT_EQ(seam.bottomLines.back(), kRx + "0  " + kPc + "0     @0000B71B0000;\r\n");
}

// The reader thread laps the ring while the tick reads: every shown text must
// be one that was stored whole.
TEST_F(Display, RefreshNeverShowsAHalfWrittenSlot) {
    std::atomic<bool> done{false};
    // The writer stores 200,000 texts of 599 identical characters while the main thread ticks
    // until it finishes.
    std::thread writer([&] {
        char text[600];
        for (int i = 0; i < 200000; ++i) {
            char c = static_cast<char>('a' + i % 26);
            std::memset(text, c, sizeof text - 1);
            text[sizeof text - 1] = '\0';
            storeDisplayText(text);
        }
        done = true;
    });
    while (!done) tick();
    writer.join();
    ASSERT_FALSE(seam.bottomLines.empty());
    // Any shown text of another length, or with a second character, would have been read while it
    // was being overwritten.
    for (const std::string& shown : seam.bottomLines) {
        ASSERT_EQ(shown.size(), 599u);
        ASSERT_EQ(shown.find_first_not_of(shown[0]), std::string::npos);
    }
}

}  // namespace
