/*
 * Exercises the code page conversions through MultiByteToWideChar, WideCharToMultiByte and the
 * qk::toWide and qk::toNarrow helpers. It covers single-byte, double-byte and UTF-8 pages, and
 * strict and lenient handling of what a page lacks. It also covers the size-query and short-buffer
 * protocol, argument errors, lead-byte tables, character stepping and lowering. The decode and
 * encode helpers wrap the two-call sizing pattern most cases use. Tests on the Root fixture also
 * set the ANSI code page.
 */
#include "qkwin/codepage.h"
#include "qkwin/registry.h"

#include "qktest.h"
#include "qktestacp.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Root = qk::test::RootFixture;

// Decodes with the Windows call, sizing first; returns the error code in *err.
std::u16string decode(UINT cp, const std::string &s, DWORD flags = 0, DWORD *err = nullptr) {
    SetLastError(0);
    // The first call only sizes: a null buffer with size 0 returns the count needed. A failure
    // here leaves n at 0, so the second call is skipped and an empty string comes back.
    int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0)
        n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n);
    if (err)
        *err = n > 0 ? 0 : GetLastError();
    out.resize(n > 0 ? n : 0);
    return out;
}

std::string encode(UINT cp, const std::u16string &s, DWORD flags = 0, DWORD *err = nullptr,
                   const char *defaultChar = nullptr, BOOL *used = nullptr) {
    SetLastError(0);
    // Same two-pass pattern for the narrow direction; defaultChar and used go to both passes, so
    // used reflects the final conversion.
    int n =
        WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0, defaultChar, used);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        n = WideCharToMultiByte(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n, defaultChar,
                                used);
    if (err)
        *err = n > 0 ? 0 : GetLastError();
    out.resize(n > 0 ? n : 0);
    return out;
}

TEST(CodePage, EveryOfferedCodePageConverts) {
    for (UINT cp : {437u,  737u,  775u,  850u,  852u,  855u,  857u,  858u,  860u,  861u,  862u,
                    863u,  864u,  865u,  866u,  869u,  874u,  932u,  936u,  949u,  950u,  1250u,
                    1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 1361u, 65001u}) {
        CPINFO info;
        EXPECT_TRUE(GetCPInfo(cp, &info)) << cp;
        bool ok = false;
        // Only the first two units are compared, since the third byte or character may be missing
        // from a page and come out replaced. Strict mode is off, so ok must still be true.
        EXPECT_EQ(qk::toWide(cp, "Az\xA4", false, &ok).substr(0, 2), u"Az") << cp;
        EXPECT_TRUE(ok) << cp;
        EXPECT_EQ(qk::toNarrow(cp, u"Az\u4E2D").substr(0, 2), "Az") << cp;
    }
}

TEST(CodePage, Cp1252EveryByteRoundTripsAndUndefinedBytesAreC1) {
    std::string all;
    // Byte 0 is left out, so wide[b - 1] holds the character for byte b.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    DWORD err = 1;
    std::u16string wide = decode(1252, all, MB_ERR_INVALID_CHARS, &err);
    ASSERT_EQ(err, 0u);
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
    EXPECT_EQ(wide[0x9F - 1], u'\u0178');
    // Bytes the page leaves undefined map to the code unit of the same value. That is what lets
    // all 255 bytes pass the strict decode and encode back exactly.
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(wide[b - 1], static_cast<char16_t>(b)) << b;
    EXPECT_EQ(wide[0xE9 - 1], u'\u00E9');
    EXPECT_EQ(encode(1252, wide, WC_ERR_INVALID_CHARS, &err), all);
    EXPECT_EQ(err, 0u);
}

TEST(CodePage, SingleBytePagesRoundTripWhatTheyDefine) {
    for (UINT cp : {874u, 1250u, 1251u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 437u, 850u}) {
        for (int b = 1; b < 256; ++b) {
            std::string one(1, static_cast<char>(b));
            DWORD err = 0;
            std::u16string w = decode(cp, one, MB_ERR_INVALID_CHARS, &err);
            if (b < 0xA0) { // ASCII, and the C1 range, which never fails
                ASSERT_EQ(err, 0u) << cp << " byte " << b;
            }
            // From 0xA0 up a page may leave a byte undefined. Strict decoding then fails with
            // ERROR_NO_UNICODE_TRANSLATION, and lenient decoding gives '?'.
            if (err) {
                EXPECT_EQ(err, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
                EXPECT_EQ(decode(cp, one), u"?");
                continue;
            }
            // A defined byte must be exactly one unit and must encode back, strictly, to the same
            // byte.
            ASSERT_EQ(w.size(), 1u) << cp << " byte " << b;
            EXPECT_EQ(encode(cp, w, WC_ERR_INVALID_CHARS), one) << cp << " byte " << b;
        }
    }
    // Combining marks stay separate characters in both directions.
    EXPECT_EQ(decode(1258, "A\xEC"), u"A\u0301");
    EXPECT_EQ(encode(1258, u"A\u0301"), "A\xEC");
    EXPECT_EQ(decode(1255, "\xE0\xC8"), u"\u05D0\u05B8");
}

TEST(CodePage, Cp932KeepsBackslashTrailBytesWithTheirLead) {
    // "ソ", "表" and "能" end in 0x5C; the path separators are plain backslashes.
    const std::string sjis = "C:\\\x83\x5C\x95\x5C\\\x94\x5C\x97\xCD\\\xB1.txt";
    const std::u16string wide = u"C:\\\u30BD\u8868\\\u80FD\u529B\\\uFF71.txt";
    EXPECT_EQ(decode(932, sjis, MB_ERR_INVALID_CHARS), wide);
    EXPECT_EQ(encode(932, wide, WC_ERR_INVALID_CHARS), sjis);

    // A lead byte at the end, or before a byte that cannot trail it, is invalid.
    DWORD err = 0;
    // Lenient decoding turns the dangling lead into '?', and the byte after it is not swallowed,
    // so 0x0A survives as a newline.
    EXPECT_EQ(decode(932, "A\x95"), u"A?");
    EXPECT_EQ(decode(932, "\x95\x0A"
                          "B"),
              u"?\nB");
    EXPECT_TRUE(decode(932, "A\x95", MB_ERR_INVALID_CHARS, &err).empty());
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    WCHAR buf[8];
    // With length -1 the NUL is converted too, giving three units: 'A', '?' for the lone lead
    // byte, and the NUL.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "A\x95", -1, buf, 8), 3);
    EXPECT_EQ(std::u16string(buf, 3), std::u16string(u"A?\0", 3));
}

TEST(CodePage, BestFitMappingsOnlyWhenAllowed) {
    // The yen sign becomes the backslash byte only by best fit.
    EXPECT_EQ(encode(932, u"a\u00A5\u2212"), "a\\\x81\x7C");
    BOOL used = TRUE;
    // WC_NO_BEST_FIT_CHARS turns both into the default '?' and sets used, while the character the
    // page really holds still encodes.
    EXPECT_EQ(encode(932, u"a\u00A5\u2212\u8868", WC_NO_BEST_FIT_CHARS, nullptr, nullptr, &used),
              "a??\x95\x5C");
    EXPECT_TRUE(used);
    DWORD err = 0;
    encode(932, u"\u00A5", WC_ERR_INVALID_CHARS, &err);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    bool usedDefault = false;
    // The strict helper conversion of the same character yields an empty string.
    EXPECT_EQ(qk::toNarrow(932, u"\u00A5", true, &usedDefault), "");
}

TEST(CodePage, DoubleBytePagesConvertSamplesBothWays) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string wide;
    };
    const Case cases[] = {
        {936, "\xD6\xD0\xCE\xC4 \x80", u"中文 €"},
        {949, "\xC7\xD1\xB1\xB9\x8C\x63", u"한국똠"},
        {950, "\xA4\xA4\xA4\xE5\\\xA3\xE1", u"中文\\€"},
        {1361, "\xD0\x65\x8A\x82\\\xF3\xE9", u"한국\\中"},
    };
    // Each sample must survive a strict round trip. A backslash between characters checks that a
    // 0x5C outside a pair stays a plain separator.
    for (const auto &c : cases) {
        EXPECT_EQ(decode(c.cp, c.bytes, MB_ERR_INVALID_CHARS), c.wide) << c.cp;
        EXPECT_EQ(encode(c.cp, c.wide, WC_ERR_INVALID_CHARS), c.bytes) << c.cp;
    }
}

TEST(CodePage, LongDoubleByteTextWithABadCharacterInTheMiddle) {
    // Long enough to cross the converter's internal chunks.
    std::string bytes;
    std::u16string wide;
    // 3000 repetitions of 3 bytes put 9000 bytes on each side of the bad byte.
    for (int i = 0; i < 3000; ++i) {
        bytes += "\x95\x5C"
                 "a";
        wide += u"表a";
    }
    std::string bad = bytes + "\x80" + bytes;
    // Exactly one '?' in the middle shows that no character near a chunk edge is lost or doubled,
    // in either direction.
    EXPECT_EQ(decode(932, bad), wide + u"?" + wide);
    EXPECT_EQ(encode(932, wide + u"\u00E9" + wide), bytes + "?" + bytes);
    // Strict mode rejects the whole input even on the size query.
    EXPECT_EQ(
        MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bad.data(), static_cast<int>(bad.size()), nullptr, 0),
        0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, Utf8BeyondTheBmpAndInvalidSequences) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    const std::u16string wide = u"a\u00E9\u20AC\U0001F600z";
    // Six units, because the character beyond the BMP takes a surrogate pair.
    ASSERT_EQ(wide.size(), 6u);
    EXPECT_EQ(decode(CP_UTF8, utf8, MB_ERR_INVALID_CHARS), wide);
    EXPECT_EQ(encode(CP_UTF8, wide, WC_ERR_INVALID_CHARS), utf8);

    // Each maximal invalid part becomes one '?'.
    const std::pair<std::string, std::u16string> bad[] = {
        {"\xC0\x80", u"??"},      // overlong
        {"\xED\xA0\x80", u"???"}, // an encoded surrogate
        {"\xE2\x82"
         "x",
         u"?x"},                // truncated
        {"\xF0\x9F\x98", u"?"}, // truncated at the end
        {"\xF5\x80", u"??"},    // beyond U+10FFFF
        {"\x80"
         "a\xFF",
         u"?a?"},                      // stray bytes
        {"\xF4\x90\x80\x80", u"????"}, // above U+10FFFF
    };
    for (const auto &[in, out] : bad) {
        EXPECT_EQ(decode(CP_UTF8, in), out) << in;
        DWORD err = 0;
        // Strict decoding of any of these gives nothing at all, not a partial result.
        EXPECT_TRUE(decode(CP_UTF8, in, MB_ERR_INVALID_CHARS, &err).empty());
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

// The one UTF-8 encoder: every code point UTF-8 carries, and U+FFFD for what
// it cannot (lone surrogates, values above U+10FFFF).
TEST(Utf8, EncodesEachCodePointAndReplacesWhatUtf8CannotCarry) {
    const std::pair<char32_t, std::string> cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto &[cp, bytes] : cases) {
        std::string out;
        qk::appendUtf8(out, cp);
        EXPECT_EQ(out, bytes) << std::hex << static_cast<uint32_t>(cp);
    }
    const char16_t kHigh = 0xD800, kLow = 0xDC00;
    EXPECT_EQ(qk::utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // A low unit before a high one forms no pair, so each of the three lone units becomes U+FFFD
    // while 'x' passes through.
    EXPECT_EQ(qk::utf16ToUtf8(std::u16string{kLow, kHigh, u'x', kHigh}),
              "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(CodePage, DefaultCharacterIsUsedAndReported) {
    const char16_t kHigh = 0xD800, kLow = 0xDC00; // lone surrogates
    struct Case {
        UINT cp;
        std::u16string in;
        const char *defaultChar;
        std::string out;
        BOOL used;
    };
    const Case cases[] = {
        {1252, u"a\u4E2Db", nullptr, "a?b", TRUE},
        {1252, u"a\u4E2Db", "*", "a*b", TRUE},
        {1252, u"a\u00E9b", "*",
         "a\xE9"
         "b",
         FALSE},
        {1252, u"\U0001F600", nullptr, "??", TRUE}, // one per unit of the pair
        {932, u"x\u00E9", "\x81\x45", "x\x81\x45", TRUE},
        {936, {kHigh, u'z'}, nullptr, "?z", TRUE},
        {CP_UTF8, u"\u4E2D", nullptr, "\xE4\xB8\xAD", FALSE},
        {CP_UTF8, {u'a', kLow, u'b'}, nullptr, "a?b", TRUE},
        {CP_UTF8, {u'a', kHigh}, "*", "a*", TRUE},
    };
    for (const auto &c : cases) {
        // Starts at -1, so the check shows that the conversion wrote the flag.
        BOOL used = -1;
        DWORD err = 0;
        EXPECT_EQ(encode(c.cp, c.in, 0, &err, c.defaultChar, &used), c.out) << c.cp;
        EXPECT_EQ(used, c.used) << c.cp << " " << c.out;
        // Asking to fail on them fails in every code page.
        encode(c.cp, c.in, WC_ERR_INVALID_CHARS, &err, c.defaultChar, &used);
        EXPECT_EQ(err, c.used ? static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION) : 0u)
            << c.cp << " " << c.out;
    }
}

TEST(CodePage, BufferProtocol) {
    WCHAR w[8];
    // Size query, short, exact, and -1 counting the NUL.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc\x80", 4, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc\x80", 4, w, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc\x80", 4, w, 4), 4);
    EXPECT_EQ(std::u16string(w, 4), u"abc€");
    // With -1 the NUL counts: "ab" needs 3 units, and a 2-unit buffer fails rather than dropping
    // the terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, w, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, w, 3), 3);
    EXPECT_EQ(std::u16string(w, 3), std::u16string(u"ab\0", 3));

    char b[8];
    // One character may need several bytes: the size query counts 3, and a 2-byte buffer fails.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, b, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, b, 3, nullptr, nullptr), 3);
    // The double-byte character takes 2 bytes; with 'x' and the NUL that makes 4.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"表x", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"表x", -1, b, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"表x", -1, b, 4, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(b, 4), std::string("\x95\x5Cx\0", 4));
}

TEST(CodePage, BadArgumentsAndUnknownCodePages) {
    // Static so the capture-less lambdas, stored as plain function pointers, can reach them.
    static WCHAR w[4];
    static char b[4];
    static CPINFO info;
    struct Case {
        const char *what;
        int (*call)();
        DWORD error;
    };
    // Only -1 is a special length: 0 and -2 are rejected, as is any flag bit the call does not
    // know.
    const Case cases[] = {
        {"null source", [] { return MultiByteToWideChar(1252, 0, nullptr, 1, w, 4); },
         ERROR_INVALID_PARAMETER},
        {"empty source", [] { return MultiByteToWideChar(1252, 0, "a", 0, w, 4); }, ERROR_INVALID_PARAMETER},
        {"length -2", [] { return MultiByteToWideChar(1252, 0, "a", -2, w, 4); }, ERROR_INVALID_PARAMETER},
        {"negative size", [] { return MultiByteToWideChar(1252, 0, "a", 1, w, -1); },
         ERROR_INVALID_PARAMETER},
        {"null buffer", [] { return MultiByteToWideChar(1252, 0, "a", 1, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {"unknown flag", [] { return MultiByteToWideChar(1252, 0x100, "a", 1, w, 4); }, ERROR_INVALID_FLAGS},
        {"unknown page", [] { return MultiByteToWideChar(12345, 0, "a", 1, w, 4); }, ERROR_INVALID_PARAMETER},
        {"UTF-7", [] { return MultiByteToWideChar(65000, 0, "a", 1, w, 4); }, ERROR_INVALID_PARAMETER},
        {"wide null source", [] { return WideCharToMultiByte(1252, 0, nullptr, 1, b, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"wide empty source", [] { return WideCharToMultiByte(1252, 0, u"a", 0, b, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"wide null buffer",
         [] { return WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"wide unknown flag", [] { return WideCharToMultiByte(1252, 0x10, u"a", 1, b, 4, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {"wide unknown page", [] { return WideCharToMultiByte(12345, 0, u"a", 1, b, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"lead byte of unknown page", [] { return IsDBCSLeadByteEx(12345, 0x81); }, ERROR_INVALID_PARAMETER},
        {"info of unknown page", [] { return GetCPInfo(12345, &info); }, ERROR_INVALID_PARAMETER},
        {"info without record", [] { return GetCPInfo(1252, nullptr); }, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        // Cleared first, so a stale error cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(CodePage, LeadBytesAndCodePageInfo) {
    struct Case {
        UINT cp;
        BYTE b;
        BOOL lead;
    };
    // Each range edge is tested from both sides, since the ranges include both ends.
    const Case cases[] = {
        {932, 0x80, FALSE},   {932, 0x81, TRUE},   {932, 0x9F, TRUE},   {932, 0xA0, FALSE},
        {932, 0xDF, FALSE},   {932, 0xE0, TRUE},   {932, 0xFC, TRUE},   {932, 0xFD, FALSE},
        {932, 0x5C, FALSE},   {936, 0x80, FALSE},  {936, 0x81, TRUE},   {936, 0xFE, TRUE},
        {936, 0xFF, FALSE},   {949, 0xFE, TRUE},   {950, 0x81, TRUE},   {1361, 0x83, FALSE},
        {1361, 0x84, TRUE},   {1361, 0xD3, TRUE},  {1361, 0xD4, FALSE}, {1361, 0xD8, TRUE},
        {1361, 0xDE, TRUE},   {1361, 0xDF, FALSE}, {1361, 0xE0, TRUE},  {1361, 0xF9, TRUE},
        {1361, 0xFA, FALSE},  {1252, 0x81, FALSE}, {874, 0xA1, FALSE},  {65001, 0xC3, FALSE},
        {65001, 0xF0, FALSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);

    CPINFO info;
    ASSERT_TRUE(GetCPInfo(932, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    EXPECT_EQ(info.DefaultChar[0], '?');
    // LeadByte holds pairs of range bounds, zero after the last pair; comparing all MAX_LEADBYTES
    // bytes also checks that zero tail.
    const BYTE lead932[MAX_LEADBYTES] = {0x81, 0x9F, 0xE0, 0xFC};
    EXPECT_EQ(0, std::memcmp(info.LeadByte, lead932, MAX_LEADBYTES));
    ASSERT_TRUE(GetCPInfo(1361, &info));
    const BYTE lead1361[MAX_LEADBYTES] = {0x84, 0xD3, 0xD8, 0xDE, 0xE0, 0xF9};
    EXPECT_EQ(0, std::memcmp(info.LeadByte, lead1361, MAX_LEADBYTES));
    ASSERT_TRUE(GetCPInfo(1252, &info));
    EXPECT_EQ(info.MaxCharSize, 1u);
    // A single-byte page has an empty range list.
    EXPECT_EQ(info.LeadByte[0], 0);
    ASSERT_TRUE(GetCPInfo(CP_UTF8, &info));
    // UTF-8 reports up to 4 bytes per character, though IsDBCSLeadByteEx counts none of its bytes
    // as lead bytes.
    EXPECT_EQ(info.MaxCharSize, 4u);
    EXPECT_EQ(info.DefaultChar[0], '?');
}

TEST(CodePage, CharNextStepsOverWholeCharacters) {
    struct Case {
        WORD cp;
        const char *s;
        int step;
    };
    const Case cases[] = {
        {932,
         "\x95\x5C"
         "a",
         2},                   // pair with a backslash trail byte
        {932, "\x95", 1},      // lead byte before the NUL
        {932, "\xB1\x5C", 1},  // half-width katakana is one byte
        {932, "", 0},          // never past the NUL
        {1252, "\x95\x5C", 1}, //
        {936, "\xD6\xD0", 2},  //
        {65001, "\xF0\x9F\x98\x80", 4},
        {65001,
         "\xC3\xA9"
         "a",
         2},
        {65001, "\xE2\x82", 2}, // truncated before the NUL
        {65001, "\x80\x80", 1}, // a stray continuation byte
    };
    // CharNextExA never passes the terminating NUL: a lead byte or a truncated sequence just
    // before it steps only as far as the NUL, and an empty string stays put.
    for (const auto &c : cases)
        EXPECT_EQ(CharNextExA(c.cp, c.s, 0) - c.s, c.step) << c.cp << " " << c.s;

    // Walking a path finds the separators that are not trail bytes.
    const char *path = "\x95\x5C\\\x83\x5C\\a";
    std::vector<int> seps;
    // Stepping by characters skips the 0x5C trail bytes at offsets 1 and 4, so only the real
    // separators at 2 and 5 are seen.
    for (const char *p = path; *p; p = CharNextExA(932, p, 0))
        if (*p == '\\')
            seps.push_back(static_cast<int>(p - path));
    EXPECT_EQ(seps, (std::vector<int>{2, 5}));
}

TEST(CodePage, ThreadsConvertAtTheSameTime) {
    const std::string sjis = "\x95\x5C\x83\x5Cx";
    const std::string gbk = "\xD6\xD0\xCE\xC4y";
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so no counter is shared between threads.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // 500 rounds per thread, each mixing two pages in both directions, so conversions
            // overlap.
            for (int i = 0; i < 500; ++i) {
                if (qk::toWide(932, sjis) != u"表ソx" || qk::toWide(936, gbk) != u"中文y" ||
                    qk::toNarrow(932, u"表ソx") != sjis || qk::toNarrow(936, u"中文y") != gbk)
                    ++failures[t];
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(CodePage, HelpersReportFailure) {
    bool ok = false;
    // The third argument asks for strict conversion and ok reports success. Lenient replacement
    // still counts as success; a strict failure returns empty, sets ok false and leaves
    // ERROR_NO_UNICODE_TRANSLATION.
    EXPECT_EQ(qk::toWide(CP_UTF8, "\xF0\x9F\x98\x80", true, &ok), u"\U0001F600");
    EXPECT_TRUE(ok);
    EXPECT_EQ(qk::toWide(CP_UTF8, "a\xFF", false, &ok), u"a?");
    EXPECT_TRUE(ok);
    EXPECT_EQ(qk::toWide(CP_UTF8, "a\xFF", true, &ok), u"");
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // An unknown page fails even without strict mode.
    EXPECT_EQ(qk::toWide(4242, "a", false, &ok), u"");
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    bool used = true;
    // For toNarrow the fourth argument reports whether the default character was needed.
    EXPECT_EQ(qk::toNarrow(CP_UTF8, u"\U0001F600", false, &used), "\xF0\x9F\x98\x80");
    EXPECT_FALSE(used);
    EXPECT_EQ(qk::toNarrow(1252, u"\u20AC\u4E2D", false, &used), "\x80?");
    EXPECT_TRUE(used);
    EXPECT_EQ(qk::toNarrow(1252, u"\u4E2D", true, &used), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(qk::toNarrow(1252, u""), "");
}

class CodePageAcp : public Root {};
using qk::test::setAcp;

TEST_F(CodePageAcp, DefaultsTo1252) {
    // With no configured code page the ANSI page is the single-byte 1252, so 0x95 is no lead byte
    // and CharNextA moves one byte.
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(qk::toWide(CP_ACP, "\x95\x5C"), u"\u2022\\");
    EXPECT_FALSE(IsDBCSLeadByte(0x95));
    const char *s = "\x95\x5C";
    EXPECT_EQ(CharNextA(s), s + 1);
}

// The code page is read once per root, as it is fixed for a machine: configure it first.
TEST_F(CodePageAcp, FollowsTheConfiguredCodePage) {
    setAcp("932");
    ASSERT_EQ(GetACP(), 932u);
    // CP_THREAD_ACP follows the configured page just as CP_ACP does.
    for (UINT cp : {CP_ACP, CP_THREAD_ACP})
        EXPECT_EQ(decode(cp, "\x95\x5C"), u"表") << cp;
    EXPECT_EQ(encode(CP_ACP, u"表"), "\x95\x5C");
    EXPECT_TRUE(IsDBCSLeadByte(0x95));
    const char *s = "\x95\x5C";
    EXPECT_EQ(CharNextA(s), s + 2);
    CPINFO info;
    ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
    EXPECT_EQ(info.MaxCharSize, 2u);
    // The OEM code page is whatever GetOEMCP names.
    EXPECT_EQ(qk::toWide(CP_OEMCP, "\xE9\x82"), qk::toWide(GetOEMCP(), "\xE9\x82"));
}

TEST(CodePage, CharLowerLowersEachCharacterInPlace) {
    char text[] = "C:\\PROGRAM FILES\\\xC0\xC9";
    // Lowered in place, with the same pointer returned; the two high bytes are lowered as well.
    EXPECT_EQ(CharLowerA(text), text);
    EXPECT_STREQ(text, "c:\\program files\\\xE0\xE9");
    // A pointer value that fits in the low word is taken as one character, and the lowered
    // character comes back as the pointer value.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(uintptr_t{'Q'}))),
              uintptr_t{'q'});
}

TEST_F(CodePageAcp, CharLowerLeavesTrailBytesOfDoubleByteCharacters) {
    setAcp("932");
    ASSERT_EQ(GetACP(), 932u);
    // 0x95 0x5C is one character; "A" after it is lowered, the trail byte kept.
    char text[] = "\x95\x5C"
                  "A\x83\x41";
    // The 0x41 in the second pair equals 'A' as a lone byte, yet it stays unchanged because it
    // trails 0x83.
    CharLowerA(text);
    EXPECT_STREQ(text, "\x95\x5C"
                       "a\x83\x41");
}

} // namespace
