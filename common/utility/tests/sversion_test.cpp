/*
 * Unit tests for three utility helpers: STokenizer's splitting and separator skipping, SVersion's
 * part-by-part version comparison, and SPlatform's version check. The local split wrapper turns
 * the tokenizer's PIArray output into a std::vector, so each case is checked with a single
 * EXPECT_EQ.
 */
#include "splat.h"
#include "sversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const char *text, const char *separators, bool quoteAware) {
    PIArray<SAnsiString> tokens;
    // The seeded entry checks that split replaces the array's contents rather than appending to
    // them: if it appended, every expectation below would start with "stale".
    tokens.Add("stale");
    STokenizer::split(text, tokens, separators, quoteAware);
    std::vector<std::string> out;
    for (const SAnsiString &t : tokens)
        out.emplace_back(t.c_str());
    return out;
}

TEST(STokenizer, SplitsAtAnySeparator) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("8,5 1", " .,", false), (V{"8", "5", "1"}));
    EXPECT_EQ(split("  ..8..5.  ", " .,", false), (V{"8", "5"}));
    EXPECT_EQ(split("", " .,", false), V{});
    EXPECT_EQ(split("a \"b c\" d", " ", true), (V{"a", "b c", "d"}));
    // A quoted empty string still yields a token (""), and a quote in the middle of a word starts
    // a new token, so x"y gives "x" and "y".
    EXPECT_EQ(split("\"\" x\"y", " ", true), (V{"", "x", "y"}));
    EXPECT_EQ(split("a \"b c\" d", " ", false), (V{"a", "\"b", "c\"", "d"}));

    SAnsiString text(" ,.x, y");
    STokenizer::skipSeparators(text, " .,");
    EXPECT_STREQ(text.c_str(), "x, y");
}

// Parts are compared as numbers, so "8.10" beats "8.9". A version with an extra part ranks above
// its prefix, so "8.5.0" is above "8.5".
TEST(SVersion, ComparesPartsAsNumbers) {
    struct Case {
        const char *a, *b;
        int result;
    } cases[] = {
        {"8.5", "8.5", 0},
        {"8.5", "8.5.0", -1},
        {"8.5.0", "8.5", 1},
        {"8.10", "8.9", 1},
        {"8.9", "8.10", -1},
        {"8,5 1", "8.5.1", 0},
        {"9", "10", -1},
        {"", "", 0},
        {"", "1", -1},
        {"1", "", 1},
        // A part that is not wholly a number counts its leading digits; when
        // it stands in a, b's part at that place counts 0.
        {"8.5b", "8.5", 1},
        {"8.5b", "8.9", 1},
        {"8.0b", "8.0", 0},
        {"8.x", "8.7", 0},
        {"8.5", "8.5b", 0},
        {"8.5", "8.6b", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SVersion::compare(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

// Only version 6.01 and platform id 2 match; 6.1 and 5.01 both fail.
TEST(SPlatform, ReportsTheNtFamilyAtItsFixedVersion) {
    EXPECT_TRUE(SPlatform::isWindowsNT());
    EXPECT_TRUE(SPlatform::isWindowsNT(0));
    EXPECT_TRUE(SPlatform::isWindowsNT(6.01));
    EXPECT_FALSE(SPlatform::isWindowsNT(6.1));
    EXPECT_FALSE(SPlatform::isWindowsNT(5.01));
    EXPECT_FALSE(SPlatform::isPlatform(1));
    EXPECT_TRUE(SPlatform::isPlatform(2, 6.01));
}

} // namespace
