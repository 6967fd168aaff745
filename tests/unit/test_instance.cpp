// The name a running copy claims for its working folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/instance.h"

namespace {

uint64_t keyOf(const std::u16string& path) {
    // Passes the UTF-16 units and their count, not a byte length.
    return folderInstanceKey(reinterpret_cast<const uint16_t*>(path.data()), static_cast<int>(path.size()));
}

TEST(FolderInstance, OneFolderOneKeyWhateverTheSeparators) {
    struct Case {
        std::u16string a, b;
        bool same;
    };
    // Forward and back slashes and a trailing separator give the same key; any other difference in
    // the path, even one non-ASCII unit, gives another.
    const Case cases[] = {
        {u"c:\\relay", u"c:\\relay\\", true},
        {u"c:\\relay", u"c:/relay/", true},
        {u"c:\\users\\\u0438\u0432\u0430\u043d\\relay", u"c:/users/\u0438\u0432\u0430\u043d/relay", true},
        {u"c:\\", u"c:/", true},
        {u"c:\\relay", u"c:\\relay2", false},
        {u"c:\\relay\\a", u"c:\\relay\\b", false},
        {u"c:\\users\\\u0438\u0432\u0430\u043d", u"c:\\users\\\u0438\u0432\u0430\u043e", false},   // differ in a high byte only
        {u"d:\\relay", u"c:\\relay", false},
    };
    for (const Case& c : cases) EXPECT_EQ(keyOf(c.a) == keyOf(c.b), c.same) << std::string(c.a.begin(), c.a.end());
}

TEST(FolderInstance, NameHoldsTheKeyAndNeverOverflows) {
    char name[64];
    ASSERT_EQ(formatInstanceName(0x0123456789abcdefull, name, sizeof name), 1);
    // The key appears as sixteen lowercase hex digits, zero-padded.
    EXPECT_STREQ(name, "Local\\skyrelay-folder-0123456789abcdef");
    char small[10];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(formatInstanceName(1, small, sizeof small), 0);
    // A buffer too small for the name makes it return 0 and leaves an empty string, not a cut-off
    // name.
    EXPECT_STREQ(small, "");
}

}  // namespace
