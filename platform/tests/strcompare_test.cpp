/*
 * Checks the ANSI compare routines and the bounded copy against a table of cases each, including
 * null pointers and sizes at the edges of the buffer.
 */
#include "qkwin/strcompare.h"

#include "qktest.h"

#include <cstring>

namespace {

using StrCompare = qk::test::RootFixture;

// Results must be exactly -1, 0 or 1. Case ranks before bytes, so "a" sorts before "A", and a null
// pointer sorts below every string, even "".
TEST_F(StrCompare, OrdersByLetterThenCaseThenBytes) {
    struct Case {
        const char *a, *b;
        int cmp, cmpi;
    } cases[] = {
        {"abc", "abc", 0, 0},     {"a", "A", -1, 0},
        {"A", "b", -1, -1},       {"B", "a", 1, 1},
        {"abc", "abd", -1, -1},   {"ab", "abc", -1, -1},
        {"", "", 0, 0},           {"", "a", -1, -1},
        {"Zebra", "apple", 1, 1}, {"\xC4pfel", "\xE4pfel", 1, 0}, // A and a with diaeresis in 1252
        {nullptr, "", -1, -1},    {nullptr, nullptr, 0, 0},
        {"x", nullptr, 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lstrcmpA(c.a, c.b), c.cmp) << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL");
        EXPECT_EQ(lstrcmpiA(c.a, c.b), c.cmpi) << (c.a ? c.a : "NULL") << " / " << (c.b ? c.b : "NULL");
        // Swapping the operands must negate the result, which also covers the null-first cases the
        // other way round.
        EXPECT_EQ(lstrcmpA(c.b, c.a), -c.cmp);
    }
}

TEST(StrCopyN, CopiesAtMostOneLessThanTheSizeAndTerminates) {
    struct Case {
        const char *src;
        int size;
        const char *expected; // nullptr: NULL answered, buffer untouched
    } cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},       {"hello", 0, nullptr}, {nullptr, 5, nullptr},
    };
    for (const Case &c : cases) {
        // Bytes left as '#' show any write past the terminator. A size of 0 or a null source must
        // leave the buffer untouched.
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        LPSTR result = lstrcpynA(buffer, c.src, c.size);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(buffer[0], '#');
        } else {
            EXPECT_EQ(result, buffer);
            EXPECT_STREQ(buffer, c.expected) << c.size;
            // For "hello" with size 5, "hell" and its NUL fill bytes 0 to 4, so byte 5 must still
            // be '#'.
            EXPECT_EQ(buffer[std::strlen(c.expected) + 1], '#') << "wrote past the copy";
        }
    }
    EXPECT_EQ(lstrcpynA(nullptr, "x", 4), nullptr);
}

} // namespace
