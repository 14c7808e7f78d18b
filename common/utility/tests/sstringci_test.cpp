// SAnsiStringCI: equality and order without regard to case, in the configured code page.
#include "sstringci.h"
#include "testsupport.h"

#include <map>

namespace {

using SAnsiStringCITest = utiltest::LocaleFixture;

TEST_F(SAnsiStringCITest, ComparesWithoutCaseAsAKey) {
    // 1252 supplies letter pairs beyond ASCII, such as 0xC4 and 0xE4, that compare equal without
    // regard to case.
    setAcp("1252");
    EXPECT_TRUE(SAnsiStringCI("Trace") == SAnsiStringCI("tRACE"));
    EXPECT_TRUE(SAnsiStringCI("\xC4rger") == "\xE4RGER") << "letters beyond ASCII of the code page";
    EXPECT_TRUE(SAnsiStringCI("a") != SAnsiStringCI("b"));
    // A null pointer compares equal to an empty string.
    EXPECT_TRUE(SAnsiStringCI("") == static_cast<const char *>(nullptr));
    // Order also ignores case: "abc" sorts below "ABD", and "ABC" is not below "abc".
    EXPECT_TRUE(SAnsiStringCI("abc") < SAnsiStringCI("ABD"));
    EXPECT_FALSE(SAnsiStringCI("ABC") < SAnsiStringCI("abc"));

    std::map<SAnsiStringCI, int> keys;
    keys[SAnsiStringCI("ParentId")] = 1;
    // The second insert finds the same key, so only the value changes.
    keys[SAnsiStringCI("PARENTID")] = 2;
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->second, 2);
    EXPECT_STREQ(keys.begin()->first.c_str(), "ParentId") << "the key keeps its first spelling";
}

} // namespace
