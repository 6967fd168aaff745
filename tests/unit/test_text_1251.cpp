// Code page 1251 and UTF-8: every byte against the C library's own
// converter, names typed in UTF-8 taken as 1251, and texts that are not.
#include <iconv.h>

#include <string>

#include "app/text_1251.h"
#include "config/settings.h"
#include "fixture.h"

namespace {

std::string libraryUtf8Of(const std::string& text1251) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    std::string in = text1251;
    std::string out(in.size() * 4 + 4, '\0');
    char* inp = in.data();
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    size_t result = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) return "";
    out.resize(out.size() - outLeft);
    return out;
}

TEST(Text1251, EveryByteAsTheLibrarySeesIt) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) continue;   // unassigned in 1251
        std::string one(1, static_cast<char>(b));
        char out[8];
        cp1251ToUtf8(one.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), libraryUtf8Of(one)) << std::hex << b;
        char back[4];
        ASSERT_EQ(utf8To1251(out, back, sizeof back), 1) << std::hex << b;
        EXPECT_EQ(std::string(back), one) << std::hex << b;
    }
}

TEST(Text1251, CutsAtAWholeCharacter) {
    char out[6];
    EXPECT_EQ(cp1251ToUtf8("\xc0\xc1\xc2", out, sizeof out), 4);   // "АБ": a third would not fit with its NUL
    EXPECT_EQ(std::string(out), "\xd0\x90\xd0\x91");
}

TEST(Text1251, WhatIsNotUtf8For1251IsLeftAlone) {
    const struct { const char* text; int taken; const char* as1251; } cases[] = {
        {"Station-Alpha", 1, "Station-Alpha"},
        {"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", 1, "\xcc\xee\xf1\xea\xe2\xe0"},   // "Москва" in UTF-8
        {"\xcc\xee\xf1\xea\xe2\xe0", 0, nullptr},             // already 1251: not UTF-8
        {"\xe2\x82\xac", 1, "\x88"},                          // the euro sign
        {"\xe4\xb8\xad", 0, nullptr},                         // a character 1251 lacks
        {"\xc0\xae", 0, nullptr},                             // an overlong '.'
        {"\xed\xa0\x80", 0, nullptr},                         // a surrogate
        {"\xd0", 0, nullptr},                                 // cut short
    };
    for (const auto& c : cases) {
        char out[32] = "untouched";
        EXPECT_EQ(utf8To1251(c.text, out, sizeof out), c.taken) << c.text;
        EXPECT_STREQ(out, c.taken ? c.as1251 : "untouched") << c.text;
    }
    char small[3];
    EXPECT_EQ(utf8To1251("abc", small, sizeof small), 0);   // does not fit
}

class NameFile : public InTempDirectory {};

// A name typed on Linux (UTF-8) is announced as the 1251 bytes the Windows
// program sends; one copied from a Windows station reads as it is. The
// Windows program takes the file's bytes as they are.
TEST_F(NameFile, Utf8NameIsTakenAs1251WhereTheFrontEndSaysSo) {
    const struct { int mayBeUtf8; const char* file; const char* name; } cases[] = {
        {1, "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0\r\n", "\xcc\xee\xf1\xea\xe2\xe0"},
        {1, "\xcc\xee\xf1\xea\xe2\xe0\r\n", "\xcc\xee\xf1\xea\xe2\xe0"},
        {0, "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0\n", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0"},
    };
    for (const auto& c : cases) {
        setDefaultState();
        app.settingsMayBeUtf8 = c.mayBeUtf8;
        write("name.ini", c.file);
        loadSettings();
        EXPECT_STREQ(app.settings.receiverName, c.name);
    }
}

}  // namespace
