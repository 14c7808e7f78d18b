/*
 * Tests the multibyte helpers against the active ANSI code page: 1252 by default, with 932 and
 * 65001 set through setAcp inside the fixture root, plus collation and lower-casing outside any
 * root. mbLen gives the byte length of the next character, 0 at a NUL and -1 for incomplete or
 * undefined input. mbToWc and wcToMb convert one character, and mbsToWcs and wcsToMbs convert
 * strings, returning only the count when the destination is null and -1 when something cannot be
 * converted.
 */
#include "qkwin/mbstring.h"

#include "qkwin/locale.h"
#include "qkwin/registry.h"

#include "qktest.h"
#include "qktestacp.h"

#include <cstring>
#include <string>

namespace {

// The fixture's root gives setAcp a registry in which to write the code page.
class MbStringAcp : public qk::test::RootFixture {};
using qk::test::setAcp;

// u casts to unsigned char pointers, which the _mbs functions take.
const unsigned char *u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

TEST_F(MbStringAcp, SingleBytePageByDefault) {
    ASSERT_EQ(GetACP(), 1252u);
    // In a single-byte page every byte is one character, so only the first byte counts.
    EXPECT_EQ(qk::mbLen("\x95\x5C", 6), 1);
    EXPECT_EQ(qk::mbLen("", 6), 0);
    // A limit of 0 cannot hold even one byte, so the result is -1.
    EXPECT_EQ(qk::mbLen("a", 0), -1);
    char16_t wc = 0;
    EXPECT_EQ(qk::mbToWc(&wc, "\x80", 1), 1);
    EXPECT_EQ(wc, u'\u20AC');
    // An empty string converts to the NUL character and consumes 0 bytes.
    EXPECT_EQ(qk::mbToWc(&wc, "", 1), 0);
    EXPECT_EQ(wc, 0);

    char out[4] = {};
    EXPECT_EQ(qk::wcToMb(out, u'\u00E9'), 1);
    EXPECT_EQ(out[0], '\xE9');
    EXPECT_EQ(qk::wcToMb(out, u'\u4E2D'), -1); // no exact form, no '?' substituted
    // A wide NUL converts to one byte.
    EXPECT_EQ(qk::wcToMb(out, 0), 1);

    // With a null destination only the count is returned, without the NUL: "caf" plus one byte for
    // the accented letter gives 4.
    EXPECT_EQ(qk::wcsToMbs(nullptr, u"caf\u00E9", 0), 4u);
    EXPECT_EQ(qk::wcsToMbs(nullptr, u"a\u4E2Db", 0), static_cast<size_t>(-1));
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(qk::wcsToMbs(buf, u"abc", 2), 2u);
    EXPECT_EQ(std::string(buf, 3), "abx"); // no room for the NUL: none written
    // With room for the NUL, the string is terminated and the count still excludes the NUL.
    EXPECT_EQ(qk::wcsToMbs(buf, u"abc", sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");

    char16_t wide[8];
    EXPECT_EQ(qk::mbsToWcs(nullptr, "\x80x", 0), 2u);
    EXPECT_EQ(qk::mbsToWcs(wide, "\x80x", 8), 2u);
    EXPECT_EQ(std::u16string(wide), u"\u20ACx");

    // _mbstrlen counts characters, not bytes, and _mbsstr returns a pointer into the searched
    // string.
    EXPECT_EQ(_mbstrlen("caf\xE9"), 4u);
    EXPECT_EQ(_mbsstr(u("abcabc"), u("ca")), u("abcabc") + 2);
}

TEST_F(MbStringAcp, DoubleBytePageKeepsPairsTogether) {
    setAcp("932");
    // "表" is 0x95 0x5C: its trail byte is a backslash.
    const char *text = "a\x95\x5C\\b";
    // From the lead byte at text + 1 the pair is 2 bytes long.
    EXPECT_EQ(qk::mbLen(text + 1, 6), 2);
    EXPECT_EQ(qk::mbLen(text + 1, 1), -1); // incomplete
    EXPECT_EQ(qk::mbLen("\x95", 6), -1);   // lead byte before the NUL
    EXPECT_EQ(qk::mbLen("\xB1", 6), 1);    // half-width katakana
    EXPECT_EQ(qk::mbLen("\x80", 6), -1);   // undefined in this page
    char16_t wc = 0;
    EXPECT_EQ(qk::mbToWc(&wc, text + 1, 6), 2);
    EXPECT_EQ(wc, u'\u8868');

    const unsigned char *found = _mbsstr(u(text), u("\\"));
    // The search steps over whole characters, so it finds the standalone backslash at offset 3.
    EXPECT_EQ(found, u(text) + 3); // not the trail byte at text + 2
    // The only backslash byte here is a trail byte, so there is no match.
    EXPECT_EQ(_mbsstr(u("\x95\x5C"), u("\\")), nullptr);
    // a, the pair, the backslash and b make 4 characters, while a lead byte cut off by the NUL
    // gives -1.
    EXPECT_EQ(_mbstrlen(text), 4u);
    EXPECT_EQ(_mbstrlen("a\x95"), static_cast<size_t>(-1));

    char out[4];
    EXPECT_EQ(qk::wcToMb(out, u'\u8868'), 2);
    EXPECT_EQ(std::string(out, 2), "\x95\x5C");
    char buf[4];
    // With a limit of 2, 'a' fits but the pair would need bytes 1 and 2, so the conversion stops
    // at 1 byte.
    EXPECT_EQ(qk::wcsToMbs(buf, u"a\u8868", 2), 1u); // the pair does not fit in the second byte
    EXPECT_EQ(qk::wcsToMbs(nullptr, u"a\u8868", 0), 3u);
    char16_t wide[4];
    // Four wide characters fill the buffer exactly with no room for a NUL, so the comparison gives
    // the length explicitly.
    EXPECT_EQ(qk::mbsToWcs(wide, text, 4), 4u);
    EXPECT_EQ(std::u16string(wide, 4), u"a\u8868\\b");
    EXPECT_EQ(qk::mbsToWcs(nullptr, "a\x95", 0), static_cast<size_t>(-1));
}

TEST_F(MbStringAcp, Utf8SequencesAndSurrogatePairs) {
    setAcp("65001");
    const char *clef = "\xF0\x9D\x84\x9E"; // U+1D11E
    EXPECT_EQ(qk::mbLen(clef, 6), 4);
    // Three bytes of a four-byte sequence are incomplete.
    EXPECT_EQ(qk::mbLen(clef, 3), -1);
    EXPECT_EQ(qk::mbLen("\xC3\xA9", 6), 2);
    EXPECT_EQ(qk::mbLen("\xC0\xAF", 6), -1);     // overlong
    EXPECT_EQ(qk::mbLen("\xED\xA0\x80", 6), -1); // encoded surrogate
    // mbToWc yields a single unit, and a character beyond U+FFFF needs two, so it returns -1.
    EXPECT_EQ(qk::mbToWc(nullptr, clef, 6), -1); // needs two units

    char16_t wide[4];
    EXPECT_EQ(qk::mbsToWcs(wide, clef, 1), 0u); // never half a pair
    // The full sequence converts to a surrogate pair of 2 units.
    EXPECT_EQ(qk::mbsToWcs(wide, clef, 4), 2u);
    EXPECT_EQ(std::u16string(wide, 2), u"\U0001D11E");
    EXPECT_EQ(qk::wcsToMbs(nullptr, u"\U0001D11E", 0), 4u);
    EXPECT_EQ(qk::wcsToMbs(nullptr, u"a\xD834", 0), static_cast<size_t>(-1)); // lone surrogate
    char out[4];
    EXPECT_EQ(qk::wcToMb(out, u'\u20AC'), 3);
    // Two 2-byte sequences and one ASCII byte make 3 characters.
    EXPECT_EQ(_mbstrlen("\xC3\xA9t\xC3\xA9"), 3u);
}

TEST(MbString, CollationIsATotalOrderThatOnlyEqualBytesTie) {
    // Outside a root the code page is 1252: 0x80 is U+20AC, 0xE9 U+00E9.
    EXPECT_EQ(_mbscoll(u("abc"), u("abc")), 0);
    EXPECT_LT(_mbscoll(u("abc"), u("abd")), 0);
    EXPECT_LT(_mbscoll(u("ab"), u("abc")), 0);
    EXPECT_GT(_mbscoll(u("\x80"), u("\xE9")), 0); // by the wide values, not the bytes
    EXPECT_LT(_mbscoll(u("\xE9"), u("\x80")), 0);
    EXPECT_LT(_mbscoll(u(""), u("a")), 0);
}

TEST(MbString, CaseInsensitiveCollation) {
    EXPECT_EQ(_mbsicoll(u("TT"), u("tt")), 0);
    // Case-folded wide values compare equal even though the bytes differ.
    EXPECT_EQ(_mbsicoll(u("\xC9t\xE9"), u("\xE9T\xC9")), 0); // 1252: U+00C9 and U+00E9
    EXPECT_LT(_mbsicoll(u("ab"), u("AC")), 0);
    EXPECT_GT(_mbsicoll(u("b"), u("A")), 0);
    // A null string sorts before a non-empty one.
    EXPECT_LT(_mbsicoll(nullptr, u("a")), 0);
}

TEST(MbString, LowerCaseMapping) {
    struct Case {
        char16_t upper, lower;
    } cases[] = {{u'A', u'a'},           {u'Z', u'z'},
                 {u'a', u'a'},           {u'1', u'1'},
                 {u'\u00C0', u'\u00E0'}, {u'\u00D7', u'\u00D7'},
                 {u'\u0178', u'\u00FF'}, {u'\u0130', u'i'},
                 {u'\u0100', u'\u0101'}, {u'\u0101', u'\u0101'},
                 {u'\u03A3', u'\u03C3'}, {u'\u0414', u'\u0434'},
                 {u'\u1E9E', u'\u00DF'}, {u'\u2126', u'\u03C9'},
                 {u'\uFF21', u'\uFF41'}, {char16_t(0xD800), char16_t(0xD800)},
                 {u'\u4E2D', u'\u4E2D'}};
    for (const Case &c : cases)
        EXPECT_EQ(static_cast<int>(qk::towLower(c.upper)), static_cast<int>(c.lower))
            << std::hex << int(c.upper);
}

} // namespace
