/*
 * Checks SAnsiString, a byte string whose copies share a buffer until one of them changes. Every
 * empty string shares one constant buffer, reported with capacity -1. Growth, self-appends and
 * overflowing sizes are expected to keep the text intact. Tests on LocaleFixture set the ANSI code
 * page (932 or UTF-8, 65001) so that positions, searches, trimming and case changes handle each
 * multi-byte character as one unit. Exhausting memory is checked in a separate helper program
 * whose output is inspected.
 */
#include "sstring.h"

#include "testsupport.h"

#include "qktestsan.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using namespace SAnsiStringOps;

// Building from c_str() with length() keeps any zero bytes inside the text.
std::string str(const SAnsiString &s) { return std::string(s.c_str(), s.length()); }

TEST(SAnsiString, EmptyStringsShareTheConstantBuffer) {
    SAnsiString blank;
    SAnsiString fromNull(static_cast<const char *>(nullptr));
    SAnsiString fromEmpty("");
    SAnsiString noBytes("abc", size_t{0});
    SAnsiString trimmed(" \t\r\n ");
    trimmed.trimLeft();
    SAnsiString trimmedRight("  ");
    trimmedRight.trimRight();
    SAnsiString assigned("x");
    assigned = "";
    // Each route to an empty string ends on the constant buffer: null, "", a zero count, trimmed
    // to nothing, or assigned "".
    for (const SAnsiString *s : {&fromNull, &fromEmpty, &noBytes, &trimmed, &trimmedRight, &assigned}) {
        EXPECT_TRUE(s->sharesBufferWith(blank));
        EXPECT_EQ(s->capacity(), -1);
        EXPECT_STREQ(s->c_str(), "");
    }
    // The constant buffer counts as shared even with a single holder, so no write ever happens in
    // it. Its size of 1 is the terminating zero.
    EXPECT_FALSE(blank.isUnique()); // never changed in place, never freed
    EXPECT_EQ(blank.getBufferSize(), 1u);
}

TEST(SAnsiString, CopiesShareUntilOneChanges) {
    SAnsiString a("hello");
    // A new buffer holds the text, its zero and 32 spare bytes: 5 + 1 + 32 = 38.
    EXPECT_EQ(a.capacity(), 5 + 1 + 32);
    SAnsiString b = a;
    EXPECT_TRUE(b.sharesBufferWith(a));
    EXPECT_FALSE(a.isUnique());
    // Appending to the shared copy gives b its own buffer, leaving a as sole holder, so a's
    // isUnique becomes true.
    b.append("!");
    EXPECT_EQ(str(a), "hello");
    EXPECT_EQ(str(b), "hello!");
    EXPECT_TRUE(a.isUnique());

    SAnsiString c = a;
    const char *pos = c.begin() + 1;
    // Because c shared a's buffer, erase copies first, and pos is expected to move to the same
    // offset, 1, in c's new buffer.
    c.erase(pos, 2);
    EXPECT_EQ(str(c), "hlo");
    EXPECT_EQ(pos, c.begin() + 1);
    EXPECT_EQ(str(a), "hello");
    SAnsiString d = a;
    // toLower leaves a shared buffer alone when no letter would change.
    d.toLower(); // nothing to change: keeps sharing
    EXPECT_TRUE(d.sharesBufferWith(a));
    d = "HeLLo";
    d.toLower();
    EXPECT_EQ(str(d), "hello");
}

TEST(SAnsiString, AppendGrowth) {
    const std::string ten = "0123456789";
    const std::string forty(40, 'x');

    SAnsiString roomy(ten.c_str());
    const char *before = roomy.c_str();
    roomy.append("abcde");
    EXPECT_EQ(roomy.c_str(), before); // spare capacity: no new block
    // The capacity is 10 + 1 + 32 = 43, which has room for 5 more, so neither the block nor the
    // pointer changes.
    EXPECT_EQ(roomy.capacity(), 43);

    SAnsiString unique(ten.c_str());
    unique.append(forty.c_str());
    EXPECT_EQ(unique.capacity(), 61); // 40 + 2 * 10 + 1, reallocated in place
    EXPECT_EQ(str(unique), ten + forty);

    SAnsiString shared(ten.c_str());
    SAnsiString holder = shared;
    shared.append(forty.c_str());
    // 93 is the 61 of the unique case plus the 32 spare bytes a new buffer gets.
    EXPECT_EQ(shared.capacity(), 93); // a new buffer with its 32 spare bytes
    EXPECT_EQ(str(holder), ten);

    SAnsiString fits(ten.c_str());
    SAnsiString other = fits;
    fits.append("ab");
    EXPECT_EQ(fits.capacity(), 10 + 2 + 33); // shared with room: exactly the new text

    SAnsiString blank;
    // Appending nothing to an empty string keeps it on the constant buffer.
    blank.append("", 0);
    EXPECT_EQ(blank.capacity(), -1);
}

TEST(SAnsiString, AppendingItselfDoublesTheText) {
    // A 5-character text doubles within its 38-byte buffer. A 40-character text has 73, too few
    // for 80, so the copy must be read from the old buffer while the new one is filled.
    for (size_t n : {5u, 40u}) { // with and without room for the copy
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += static_cast<char>('a' + i % 26);
        SAnsiString s(text.c_str());
        s.append(s);
        EXPECT_EQ(str(s), text + text);
        SAnsiString shared(text.c_str());
        SAnsiString holder = shared;
        shared << shared;
        EXPECT_EQ(str(shared), text + text);
        EXPECT_EQ(str(holder), text);
        SAnsiString tail(text.c_str());
        // The source here is a slice of s's own text, which must still read correctly if the
        // append moves the buffer.
        tail.append(tail.c_str() + 1, 2);
        EXPECT_EQ(str(tail), text + text.substr(1, 2));
    }
}

TEST(SAnsiString, OverflowingSizesThrowAndKeepTheText) {
    SAnsiString s("keep");
    SAnsiString shared = s;
    try {
        // INT_MAX plus the current length cannot be held, so append throws std::bad_alloc before
        // touching anything, and s still shares with shared.
        s.append(s.c_str(), static_cast<size_t>(INT_MAX));
        FAIL() << "no exception";
    } catch (const std::bad_alloc &e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
    EXPECT_THROW(s.reserve(static_cast<size_t>(-1)), std::bad_alloc);
    EXPECT_EQ(str(s), "keep");
    EXPECT_TRUE(s.sharesBufferWith(shared));
}

TEST(SAnsiString, ConstructionForms) {
    EXPECT_EQ(str(SAnsiString("ab\0cd", 5)), std::string("ab\0\0\0", 5)); // zero ends the copy, length kept
    const char *text = "range";
    EXPECT_EQ(str(SAnsiString(text + 1, text + 4)), "ang");
    EXPECT_EQ(str(SAnsiString(SAnsiChar('q'))), "q");
    // SAnsiChar() is the zero character, which gives an empty string.
    EXPECT_TRUE(SAnsiString(SAnsiChar()).isEmpty());

    struct Case {
        SAnsiString got;
        const char *want;
    } numbers[] = {
        {SAnsiString(-42), "-42"},
        {SAnsiString(255, 16), "ff"},
        {SAnsiString(-1, 16), "ffffffff"},
        {SAnsiString(7u), "7"},
        {SAnsiString(-5L), "-5"},
        {SAnsiString(4096UL, 8), "10000"},
        {SAnsiString(0xFFFFFFFFu), "4294967295"},
        {SAnsiString(35, 36), "z"},
    };
    for (const Case &c : numbers)
        EXPECT_EQ(str(c.got), c.want);

    SAnsiString s("self");
    // Assigning from its own c_str(), whole or as a tail, must read the source before the buffer
    // is replaced.
    s = s.c_str(); // its own text: nothing changes
    EXPECT_EQ(str(s), "self");
    s = s.c_str() + 2; // a tail of its own text
    EXPECT_EQ(str(s), "lf");
}

TEST(SAnsiString, StreamOperatorsAndConcatenation) {
    SAnsiString s;
    // A null const char * appends nothing, and a char appends as a single character, not as a
    // number.
    s << "n=" << -12L << ',' << 34UL << ',' << 5 << ',' << 6u << static_cast<const char *>(nullptr)
      << SAnsiString("!");
    EXPECT_EQ(str(s), "n=-12,34,5,6!");
    SAnsiString left("ab");
    SAnsiString joined = left + SAnsiString("cd");
    EXPECT_EQ(str(joined), "abcd");
    EXPECT_EQ(str(left), "ab");
}

TEST(SAnsiString, ReadingAndPositions) {
    SAnsiString s("a,b,c");
    // A failed search returns end(), not a null pointer.
    EXPECT_EQ(s.find(",b"), s.begin() + 1);
    EXPECT_EQ(s.find("x"), s.end());
    EXPECT_EQ(s.findChar(','), s.begin() + 1);
    EXPECT_EQ(s.findLastChar(','), s.begin() + 3);
    EXPECT_EQ(s.findChar('x'), s.end());
    EXPECT_EQ(s.findLastChar('x'), s.end());
    EXPECT_TRUE(s.charAt(2) == SAnsiChar('b'));
    // charAt counts characters from 0 and gives the zero character past the end.
    EXPECT_TRUE(s.charAt(99).isZero());
    EXPECT_EQ(str(s.left(3)), "a,b");
    EXPECT_EQ(str(s.mid(2)), "b,c");
    EXPECT_EQ(str(s.leftOf(s.begin() + 2)), "a,");
    // Both advanceChars and nextChar stop at end().
    EXPECT_EQ(SAnsiString::advanceChars(s.begin(), 99), s.end());
    EXPECT_EQ(SAnsiString::nextChar(s.end()), s.end());

    // right() of the whole text or more is the same string.
    EXPECT_TRUE(s.right(5).sharesBufferWith(s));
    EXPECT_TRUE(s.right(9).sharesBufferWith(s));
    SAnsiString tail = s.right(2);
    EXPECT_EQ(str(tail), ",c");
    EXPECT_FALSE(tail.sharesBufferWith(s));

    EXPECT_TRUE(SAnsiString("x") == "x");
    EXPECT_TRUE(SAnsiString("x") != SAnsiString("X"));
    EXPECT_TRUE(SAnsiString("a") < SAnsiString("b"));
}

TEST(SAnsiString, TrimsAndTrailingCharacter) {
    SAnsiString s(" \t pad \r\n");
    s.trimLeft();
    EXPECT_EQ(str(s), "pad \r\n");
    s.trimRight();
    EXPECT_EQ(str(s), "pad");
    SAnsiString clean("pad");
    SAnsiString copy = clean;
    copy.trimLeft();
    copy.trimRight();
    EXPECT_TRUE(copy.sharesBufferWith(clean)); // nothing to trim: same buffer
    SAnsiString nbsp("\xA0x\xA0");             // U+00A0 in 1252
    nbsp.trimLeft();
    nbsp.trimRight();
    EXPECT_EQ(str(nbsp), "x");

    struct Case {
        const char *text, *want;
    } cases[] = {{"dir", "dir/"}, {"dir/", "dir/"}, {"", ""}};
    for (const Case &c : cases) {
        SAnsiString d(c.text);
        d.ensureTrailingChar('/');
        EXPECT_EQ(str(d), c.want);
    }
}

TEST(SAnsiString, WideConversionsReportFailure) {
    SAnsiString s("old");
    // A character with no form in 1252 makes fromWide fail and keep the old text. nullptr succeeds
    // and also keeps it, and u"" empties the string onto the constant buffer.
    EXPECT_FALSE(s.fromWide(u"a\u4E2D")); // no form in 1252
    EXPECT_EQ(str(s), "old");
    EXPECT_TRUE(s.fromWide(nullptr));
    EXPECT_EQ(str(s), "old");
    EXPECT_TRUE(s.fromWide(u"caf\u00E9\u20AC"));
    // In 1252, U+20AC is the single byte 0x80.
    EXPECT_EQ(str(s), "caf\xE9\x80");
    EXPECT_TRUE(s.fromWide(u""));
    EXPECT_EQ(s.capacity(), -1);

    SWideString w;
    EXPECT_TRUE(SStringConv::FromAnsi(w, "\x80x"));
    EXPECT_TRUE(w == SWideString(u"\u20ACx"));
    // A null source keeps w's text, and appending the zero wide character adds nothing.
    EXPECT_TRUE(SStringConv::FromAnsi(w, nullptr));
    EXPECT_EQ(w.length(), 2u);
    w.appendChar(u'!');
    w.appendChar(SWideChar());
    EXPECT_TRUE(w == SWideString(u"\u20ACx!"));

    SAnsiString t;
    EXPECT_TRUE(SStringConv::FromString(t, "text"));
    EXPECT_EQ(str(t), "text");
}

using SAnsiStringDbcs = utiltest::LocaleFixture;

// "表" is 0x95 0x5C in code page 932: its trail byte is a backslash.
TEST_F(SAnsiStringDbcs, DoubleByteCharactersAreNeverSplit) {
    setAcp("932");
    const SAnsiChar kanji = SAnsiChar::at("\x95\x5C");
    SAnsiString s("a\x95\x5C"
                  "b\\\x95\x5C");
    // charAt counts characters, so index 1 is the whole two-byte character and index 2 is 'b'.
    EXPECT_TRUE(s.charAt(1) == kanji);
    EXPECT_TRUE(s.charAt(2) == SAnsiChar('b'));
    EXPECT_EQ(str(s.left(2)), "a\x95\x5C");
    // right counts characters: right(1) is two bytes, right(4) is six of the seven bytes, and
    // right(5) covers all five characters, so it shares the buffer.
    EXPECT_EQ(str(s.right(1)), "\x95\x5C");
    EXPECT_EQ(str(s.right(4)), "\x95\x5C"
                               "b\\\x95\x5C");
    EXPECT_TRUE(s.right(5).sharesBufferWith(s));
    // Every search skips the 0x5C trail bytes and finds the one real backslash at byte 4.
    EXPECT_EQ(s.findChar('\\'), s.begin() + 4);
    EXPECT_EQ(s.findLastChar('\\'), s.begin() + 4);
    EXPECT_EQ(s.find("\\"), s.begin() + 4);
    EXPECT_EQ(s.findChar(kanji), s.begin() + 1);

    SAnsiString e = s;
    const char *pos = e.begin() + 1;
    // A count of 1 removes one character, meaning both bytes of the kanji.
    e.erase(pos, 1);
    EXPECT_EQ(str(e), "ab\\\x95\x5C");
    EXPECT_EQ(pos, e.begin() + 1);

    SAnsiString dir("C:\\\x95\x5C");
    // The last byte is 0x5C, but only as a trail byte, so a backslash is still appended.
    dir.ensureTrailingChar('\\');
    EXPECT_EQ(str(dir), "C:\\\x95\x5C\\");

    // U+3000 (0x81 0x40) is white space.
    SAnsiString padded("\x81\x40 \x95\x5C\x81\x40");
    padded.trimLeft();
    EXPECT_EQ(str(padded), "\x95\x5C\x81\x40");
    padded.trimRight();
    EXPECT_EQ(str(padded), "\x95\x5C");

    // Full-width A (0x82 0x60) lower-cases to full-width a (0x82 0x81); a lone
    // lead byte at the end stays.
    SAnsiString mixed("\x82\x60"
                      "B\x95\x5C\x95");
    mixed.toLower();
    EXPECT_EQ(str(mixed), "\x82\x81"
                          "b\x95\x5C\x95");

    SWideString w;
    // Text ending on a lone lead byte fails and leaves w empty.
    EXPECT_FALSE(SStringConv::FromAnsi(w, "a\x95"));
    EXPECT_TRUE(w.isEmpty());
    EXPECT_TRUE(SStringConv::FromAnsi(w, "a\x95\x5C"));
    EXPECT_TRUE(w == SWideString(u"a\u8868"));
}

TEST_F(SAnsiStringDbcs, LowerCaseOfAnotherByteLength) {
    // With UTF-8 the lowered text can change byte length. "grow" goes from 80 bytes to 120, beyond
    // the 80 + 1 + 32 = 113 of its buffer.
    setAcp("65001");
    // U+0130 (2 bytes) lower-cases to 'i' (1 byte), U+023A (2 bytes) to U+2C65 (3 bytes).
    SAnsiString shrink("X\xC4\xB0Y");
    shrink.toLower();
    EXPECT_EQ(str(shrink), "xiy");
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "\xC8\xBA";
    SAnsiString grow(many.c_str());
    grow.toLower();
    std::string want;
    for (int i = 0; i < 40; ++i)
        want += "\xE2\xB1\xA5";
    EXPECT_EQ(str(grow), want);
}

// Exhaustion runs in a child under an address-space limit.
TEST(SAnsiString, ExhaustedMemoryThrowsAndKeepsTheText) {
    if (*qk::test::sanitizer())
        GTEST_SKIP() << "a sanitizer's allocator reserves its shadow memory up front and aborts instead of "
                        "failing an allocation under an address-space limit";
    std::string output;
    // The helper's exit status and its output decide the result; "FAILED" in the output marks a
    // check that failed in the child.
    int status = qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/string_exhaustion", {}, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
}

} // namespace
