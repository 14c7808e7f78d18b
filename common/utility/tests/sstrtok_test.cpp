/*
 * Checks two tokenizers. SStrTok splits at each whole occurrence of a separator string and gives
 * empty tokens between adjacent separators. SplitTokens treats each character of its set as a
 * separator, drops empty runs and can keep a quoted run together as one token. The helpers gather
 * the tokens into std::string vectors. The code page 932 case checks that a trail byte equal to a
 * backslash never splits a character.
 */
#include "sstrtok.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> tokens(const char *text, const char *separator) {
    SStrTok tok(text, separator);
    std::vector<std::string> out;
    SAnsiString token;
    // next(token) returns false once no token is left.
    while (tok.next(token))
        out.emplace_back(token.c_str(), token.length());
    return out;
}

using V = std::vector<std::string>;

TEST(SStrTok, SplitsAtTheWholeSeparator) {
    struct Case {
        const char *text, *separator;
        V want;
    } cases[] = {
        {"a,,c", ",", {"a", "", "c"}},
        {"a,b,", ",", {"a", "b"}}, // a trailing separator gives no empty token
        {",a", ",", {"", "a"}},
        {"l1\r\nl2\r\n\r\nl4", "\r\n", {"l1", "l2", "", "l4"}},
        {"a\nb\r\nc", "\r\n", {"a\nb", "c"}}, // a lone line feed is text
        {"abc", ";", {"abc"}},
        {"abc", "", {"abc"}},
        {"", ",", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.text, c.separator), c.want) << c.text;
}

TEST(SStrTok, EndShowsAsEmptyTokenWithEmptyRest) {
    // The no-argument next gives "" both for a real empty token and at the end; rest() tells the
    // two apart, since it is still non-empty while "third" remains.
    SStrTok tok("first,,third", ",");
    EXPECT_STREQ(tok.next().c_str(), "first");
    EXPECT_STREQ(tok.next().c_str(), "");
    EXPECT_FALSE(tok.rest().isEmpty());
    EXPECT_STREQ(tok.next().c_str(), "third");
    EXPECT_TRUE(tok.rest().isEmpty());
    EXPECT_STREQ(tok.next().c_str(), "");
    EXPECT_TRUE(tok.rest().isEmpty());
}

std::vector<std::string> split(const char *text, const char *separators, bool keepQuotes) {
    PIArray<SAnsiString> array;
    // The "stale" entry never shows in the results, so SplitTokens is expected to clear the array
    // first.
    array.Add("stale");
    SplitTokens(text, array, separators, keepQuotes);
    std::vector<std::string> out;
    for (const SAnsiString &s : array)
        out.emplace_back(s.c_str(), s.length());
    return out;
}

TEST(SplitTokens, SeparatorsAndQuotes) {
    struct Case {
        const char *text, *separators;
        bool keepQuotes;
        V want;
    } cases[] = {
        {"  a b  c ", " ", false, {"a", "b", "c"}},
        {";,a;b,,c", ";,", false, {"a", "b", "c"}},
        {"a,\"b c\",d", ", ", true, {"a", "b c", "d"}},
        {"\"\" x", " ", true, {"", "x"}},
        {"ab\"cd\"", " ", true, {"ab", "cd"}},
        {"a\"b c\"", " ", false, {"a\"b", "c\""}},
        {"\"open end", " ", true, {"open end"}},
        {"", " ", true, {}},
        {"   ", " ", false, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(split(c.text, c.separators, c.keepQuotes), c.want) << c.text;
}

using TokenizersDbcs = utiltest::LocaleFixture;

// In code page 932 the trail byte of "表" (0x95 0x5C) is a backslash.
TEST_F(TokenizersDbcs, TrailBytesAreNotSeparators) {
    setAcp("932");
    EXPECT_EQ(tokens("x\x95\x5Cy\\z", "\\"), (V{"x\x95\x5Cy", "z"}));
    EXPECT_EQ(split("\x95\x5C\\a", "\\", false), (V{"\x95\x5C", "a"}));
}

} // namespace
