/*
 * Tests CStrBuf, a growable text whose 16-bit capacity is rounded up to a multiple of a growth
 * step, 32 unless one is given. An operation that would need more room returns 0 and keeps the old
 * text. The tests also cover printf-style and %n formatting, searches, and extraction into another
 * CStrBuf, which may be the string itself. They finish with in-place changes and character-wise
 * work in a double-byte code page, taken from the string or from the ANSI code page.
 */
#include "cstrbuf.h"

#include "testsupport.h"

#include "qktest.h"

#include <string>

namespace {

TEST(CStrBuf, GrowsInStepsAndKeepsZerosBehindTheText) {
    CStrBuf s(static_cast<unsigned short>(0));
    EXPECT_EQ(s.growStep(), 32);
    EXPECT_EQ(s.capacity(), 0);
    EXPECT_STREQ(s.getText(), "");
    // 33 bytes round up to the next multiple of 32, which is 64.
    ASSERT_EQ(s.reserve(33), 1);
    EXPECT_EQ(s.capacity(), 64);
    ASSERT_EQ(s.reserve(64), 1);
    EXPECT_EQ(s.capacity(), 64); // a multiple stays

    // Assigning NULL still allocates one step and yields an empty text.
    CStrBuf n;
    ASSERT_EQ(n.assign(nullptr), 1);
    EXPECT_EQ(n.capacity(), 32);
    EXPECT_STREQ(n.getText(), "");

    CStrBuf t;
    t.assign("abcdef");
    t.assign("ab");
    const char *b = t.getText();
    // The bytes behind a shorter text are zeroed, not left over from the longer one.
    for (int i = 2; i < t.capacity(); ++i)
        EXPECT_EQ(b[i], '\0') << i;
}

TEST(CStrBuf, RefusesWhatExceedsTheSixteenBitCapacityAndKeepsTheOldText) {
    CStrBuf s("old");
    // This is the largest multiple of 32 under 65536, so a text of at most 65503 characters plus
    // the NUL fits.
    EXPECT_EQ(s.reserve(65504), 1); // 65504 is a multiple of 32
    EXPECT_EQ(s.reserve(65505), 0); // would round to 65536
    EXPECT_EQ(s.capacity(), 65504);

    std::string big(65503, 'x');
    CStrBuf fits;
    EXPECT_EQ(fits.assign(big.c_str()), 1);
    EXPECT_EQ(fits.length(), 65503);
    EXPECT_EQ(fits.append("y"), 0);
    EXPECT_EQ(fits.appendChar('y'), 0);
    EXPECT_EQ(fits.length(), 65503);

    std::string tooBig(65504, 'x');
    EXPECT_EQ(s.assign(tooBig.c_str()), 0);
    EXPECT_STREQ(s.getText(), "old");
    EXPECT_EQ(s.format("%s", tooBig.c_str()), 0);
    EXPECT_STREQ(s.getText(), "old");
    const char *args[] = {tooBig.c_str()};
    EXPECT_EQ(s.formatArgs("%1", args, 1), 0);
    EXPECT_STREQ(s.getText(), "old");

    // With a step of 1, the capacity reaches 65535 exactly.
    CStrBuf step1(static_cast<unsigned short>(1));
    EXPECT_EQ(step1.reserve(65535), 1);
    EXPECT_EQ(step1.capacity(), 65535);
    EXPECT_EQ(step1.reserve(65536), 0);
}

TEST(CStrBuf, FormatGrowsPastTheFirstStep) {
    CStrBuf s;
    std::string text(1000, 'a');
    // 1000 characters plus "<", ">7" and the NUL need 1004 bytes, which round up to 1024.
    ASSERT_EQ(s.format("<%s>%d", text.c_str(), 7), 1);
    EXPECT_EQ(std::string(s.getText()), "<" + text + ">7");
    EXPECT_EQ(s.capacity(), 1024);
    ASSERT_EQ(s.format("%s", ""), 1);
    EXPECT_STREQ(s.getText(), "");
}

TEST(CStrBuf, FormatArgs) {
    struct Case {
        const char *tmpl;
        int count;
        const char *expected;
    } cases[] = {
        {"%1 of %2 (%3%%)", 3, "a of b (c%)"},
        {"x%7y", 3, "xy"},   // a number above the count is dropped with its digit
        {"%1%2%3", 2, "ab"}, // %3 beyond count 2
        {"50%", 3, "50"},    // a lone '%' at the end
        {"%q%0z", 3, "z"},   // other characters are dropped with the '%'
        {"no marks", 3, "no marks"},
        {"", 3, ""},
    };
    // %n takes args[n - 1] for n from 1 to count, %% gives one percent sign, and any other mark is
    // dropped.
    const char *args[] = {"a", "b", "c"};
    for (const Case &c : cases) {
        CStrBuf s("previous");
        ASSERT_EQ(s.formatArgs(c.tmpl, args, c.count), 1) << c.tmpl;
        EXPECT_STREQ(s.getText(), c.expected) << c.tmpl;
    }
    CStrBuf self("<%1|%2|%3>");
    // The template is the buffer being written, and a NULL argument prints as empty.
    ASSERT_EQ(self.formatArgs3(self.getText(), "one", nullptr, "%1"), 1); // own text as template
    EXPECT_STREQ(self.getText(), "<one||%1>");
}

TEST(CStrBuf, SearchesAndExtracts) {
    CStrBuf empty;
    // find and reverseFind report kNotFound, while findOneOf reports -1.
    EXPECT_EQ(empty.find("a"), CStrBuf::kNotFound);
    EXPECT_EQ(empty.reverseFind('a'), CStrBuf::kNotFound);
    EXPECT_EQ(empty.findOneOf("a"), -1);

    CStrBuf s("abcabc");
    EXPECT_EQ(s.find("bc"), 1);
    EXPECT_EQ(s.find(nullptr), CStrBuf::kNotFound);
    EXPECT_EQ(s.findFrom(2, "bc"), 4);
    EXPECT_EQ(s.findFrom(6, "a"), CStrBuf::kNotFound);
    EXPECT_EQ(s.findCharFrom(1, 'a'), 3);
    EXPECT_EQ(s.reverseFind('a'), 3);
    EXPECT_EQ(s.reverseFind('\0'), CStrBuf::kNotFound);
    EXPECT_EQ(s.findOneOf("xc"), 2);
    EXPECT_EQ(s.findOneOf("xyz"), -1);

    CStrBuf t("stale");
    struct Case {
        int kind; // 0 left, 1 mid, 2 substr
        unsigned short a, b;
        const char *expected;
    } cases[] = {
        {0, 2, 0, "ab"},  {0, 99, 0, "abcabc"}, {1, 4, 0, "bc"}, {1, 6, 0, ""},
        {2, 1, 3, "bca"}, {2, 0, 6, ""}, // a count equal to the length empties the target
        {2, 6, 1, ""},    {2, 4, 5, "bc"},
    };
    for (const Case &c : cases) {
        t.assign("stale");
        // left takes a byte count, mid a start, and substr a start and a count; a count past the
        // end is clipped, so 4 and 5 give "bc".
        int r = c.kind == 0 ? s.left(t, c.a) : c.kind == 1 ? s.mid(t, c.a) : s.substr(t, c.a, c.b);
        EXPECT_EQ(r, 1);
        EXPECT_STREQ(t.getText(), c.expected) << c.kind << " " << c.a << " " << c.b;
    }
    EXPECT_EQ(empty.left(t, 3), 1);
    EXPECT_STREQ(t.getText(), "");
    CStrBuf own("abcdef");
    ASSERT_EQ(own.mid(own, 2), 1); // the target may be the string itself
    EXPECT_STREQ(own.getText(), "cdef");

    CStrBuf span("  \t x ");
    // Copies the leading run of characters found in the set; a NULL set gives an empty target.
    span.leadingSpan(t, " \t");
    EXPECT_STREQ(t.getText(), "  \t ");
    span.leadingSpan(t, nullptr);
    EXPECT_STREQ(t.getText(), "");
}

TEST(CStrBuf, ChangesInPlace) {
    CStrBuf s("a.b.c");
    EXPECT_EQ(s.replaceChar('.', '_'), 2);
    EXPECT_STREQ(s.getText(), "a_b_c");
    // A NUL to replace is never found; setCharAt past the last index changes nothing and returns
    // 0.
    EXPECT_EQ(s.replaceChar('\0', 'x'), 0);
    EXPECT_EQ(s.setCharAt(1, '-'), 1);
    EXPECT_STREQ(s.getText(), "a-b_c");
    EXPECT_EQ(s.setCharAt(5, '-'), 0);
    EXPECT_STREQ(s.getText(), "a-b_c");

    CStrBuf a("first");
    CStrBuf b("second");
    // takeFrom moves the buffer, which leaves b with no capacity and an empty text.
    a.takeFrom(b);
    EXPECT_STREQ(a.getText(), "second");
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_STREQ(b.getText(), "");
    a = nullptr; // NULL zeroes: empty text, capacity kept
    EXPECT_STREQ(a.getText(), "");
    EXPECT_EQ(a.capacity(), 32);
}

// A string's own code page steps its characters, whatever the ANSI code page.
TEST(CStrBuf, CharacterWiseOperationsStepWithTheStringsCodePage) {
    // "A", U+8868 (0x95 0x5C in 932), "B", U+30BD (0x83 0x5C), "C"
    CStrBuf s("A\x95\x5C"
              "B\x83\x5C"
              "C");
    s.setCodePage(932);
    CStrBuf t;
    // Counts are in characters, so two characters take three bytes here.
    s.leftChars(t, 2);
    EXPECT_STREQ(t.getText(), "A\x95\x5C");
    // Character 3 is the second double-byte character.
    s.midChars(t, 3);
    EXPECT_STREQ(t.getText(), "\x83\x5C"
                              "C");
    s.substrChars(t, 1, 3);
    EXPECT_STREQ(t.getText(), "\x95\x5C"
                              "B\x83\x5C");
    EXPECT_EQ(s.setCharAt(1, '\x01'), 1); // the double-byte character becomes one byte
    EXPECT_STREQ(s.getText(), "A\x01"
                              "B\x83\x5C"
                              "C");
    // The text now has five characters, indexes 0 to 4, so 5 is refused.
    EXPECT_EQ(s.setCharAt(5, 'x'), 0);
}

class CStrBufAcp : public qk::test::RootFixture {};

// In code page 932 the trail byte 0x5C of a double-byte character is not a '\'.
TEST_F(CStrBufAcp, SearchesNeverMatchInsideADoubleByteCharacter) {
    // A string without a code page of its own steps with the ANSI code page set here.
    xmltest::setAcp("932");
    CStrBuf s("\x95\x5C\\x\x83\x5C");
    // find, findFrom and reverseFind report byte offsets, so the lone backslash after the two-byte
    // character is at 2.
    EXPECT_EQ(s.find("\\"), 2);
    EXPECT_EQ(s.findFrom(1, "\\"), 2);
    EXPECT_EQ(s.reverseFind('\\'), 2);
    EXPECT_EQ(s.find("\x5C"
                     "x"),
              2);
    EXPECT_EQ(s.findOneOf("\\"), 1); // counted in characters
    EXPECT_EQ(s.replaceChar('\\', '/'), 1);
    EXPECT_STREQ(s.getText(), "\x95\x5C/x\x83\x5C");
}

} // namespace
