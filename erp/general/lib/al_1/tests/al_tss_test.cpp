/*
 * Tests the TSS character layer: splitting byte strings into 32-bit character codes and back,
 * converting between TSS codes and external codes through registered character sets, case mapping,
 * sort weights, percent protection and locale selection. Sets are registered for the whole
 * process, and a set number can be registered only once, so the two test sets and the per-method
 * sets are added only when missing. SetUp leaves each test in the default locale, which is
 * identity mode, with recordReport as error handler, so every report lands in g_reports. useSet
 * then switches to a table-driven set by name, and TearDown restores the default locale with no
 * handler. A 0x9b byte opens a four-byte character, whose bytes are packed high byte first into
 * one code.
 */
#include "al_alloc.h"
#include "al_tss.h"
#include "al_util.h"
#include "tss_locale.h"
#include "yy_exp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Severity and text of each report given to the handler, in order; SetUp clears it so checks see
// only the current test's reports.
std::vector<std::pair<int, std::string>> g_reports;

void recordReport(int severity, const char *text) { g_reports.emplace_back(severity, text); }

// Set numbers under which the multi-byte and single-byte test sets are registered.
constexpr int kMultiByte = 1;
constexpr int kSingleByte = 2;

// Registering an existing number fails, as LocaleSelection checks, so the sets are added only on
// the first call; an ASSERT failure here returns from this helper only.
void registerTestSets() {
    if (tss_charset(kMultiByte))
        return;
    TSSrange mb[2] = {};
    mb[0] = {0x00, 0x7f, 0x00, 0x7f, 0, 0x7f, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
    // This range pairs external two-byte codes from 0x8140 with TSS codes from 0x9b212121 at a
    // fixed offset; the checks below show 0x8141 and 0x9b212122 converting into each other.
    mb[1] = {0x8140,
             0x9ffc,
             0x9b212121,
             0x9b212121 + (0x9ffc - 0x8140),
             0x8140,
             0x9ffc,
             2,
             1,
             0x9b212121 - 0x8140,
             0,
             0,
             0,
             0,
             nullptr,
             nullptr};
    ASSERT_EQ(tss_register_charset(kMultiByte, "TESTMB", mb, 2), 0);
    TSSrange sb[2] = {};
    // Pairs each byte 0x80..0xff with a TSS code made of 0x9b2221 and that byte, which is why the
    // case and sort tests use 0x9b2221e9 for byte 0xe9.
    sb[0] = {0x80, 0xff, 0x9b222180, 0x9b2221ff, 0x80, 0xff, 1, 2, 0x9b222100, 0, 0, 0, 0, nullptr, nullptr};
    sb[1] = {0x00, 0x7f, 0x00, 0x7f, 0, 0x7f, 1, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
    ASSERT_EQ(tss_register_charset(kSingleByte, "TESTSB", sb, 2), 0);
}

class TssTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerTestSets();
        g_reports.clear();
        // The default locale puts conversion in identity mode; recordReport replaces the default
        // handler, which on a fatal report would end the process.
        TSSsetlocale(nullptr, recordReport);
    }
    void TearDown() override { TSSsetlocale(nullptr, nullptr); }
    // Selects a registered set by name and checks that conversion has left identity mode; a failed
    // ASSERT returns only from useSet, not from the test.
    static void useSet(const char *name) {
        tss_enable_conversion();
        ASSERT_EQ(TSSsetlocale(name, recordReport), 0);
        ASSERT_FALSE(tss_identity_mode());
    }
};

// Builds a string from byte values, so bytes above 0x7f need no escapes in a literal.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

TEST_F(TssTest, UnpackAndPack) {
    // Trace: 'A' gives 65, then 0x9b opens a four-byte character packed as 0x9b217e7e, then 'B'
    // gives 66: six bytes become three codes and a 0 terminator follows.
    std::string text = bytes({0x41, 0x9b, 0x21, 0x7e, 0x7e, 0x42});
    uint32_t codes[8];
    ASSERT_EQ(tss_to_codes(codes, text.c_str(), static_cast<int>(text.size()), 8), 3);
    EXPECT_EQ(codes[0], 65u);
    EXPECT_EQ(codes[1], 0x9b217e7eu);
    EXPECT_EQ(codes[2], 66u);
    EXPECT_EQ(codes[3], 0u);
    char back[16];
    // Packs the three codes back into the same six bytes; the count leaves out the terminator.
    EXPECT_EQ(tss_from_codes(back, codes, 3, sizeof back), 6);
    EXPECT_EQ(std::string(back), text);
    // Reads up to the string's null byte instead of a given length, and gets the same three codes.
    EXPECT_EQ(tss_unpack(codes, text.c_str()), 3);

    struct Case {
        std::string in;
        int inlen, capacity, count;
    };
    const Case cases[] = {
        {bytes({0x41, 0x9b, 0x21}), 3, 8, 1},             // cut four-byte character
        {bytes({0x41, 0x9b, 0x21, 0x7e, 0x7e}), 4, 8, 1}, // input length ends inside it
        {bytes({0x41, 0x42, 0x43}), 3, 3, 2},             // capacity - 1 codes
        {bytes({0x41, 0x42, 0x43}), 2, 8, 2},             // never past the input length
    };
    for (const Case &c : cases)
        EXPECT_EQ(tss_to_codes(codes, c.in.c_str(), c.inlen, c.capacity), c.count)
            << c.inlen << " " << c.capacity;

    const uint32_t two[] = {0x41, 0x9b217e7e, 0};
    // Room for 4 bytes: 'A' fits, but the four-byte code would need 5 more, so only 1 byte is
    // written and still terminated.
    EXPECT_EQ(tss_from_codes(back, two, 5, 4), 1); // the four-byte code does not fit
    EXPECT_EQ(back[1], '\0');
    EXPECT_EQ(tss_from_codes(back, two, 2, 5), 5); // no room for the terminator
}

// In identity mode each byte is copied except the two taken as markers; with 3 bytes of room only
// 2 are written, leaving space for the terminator.
TEST_F(TssTest, IdentityModeDropsMarkersOnly) {
    std::string in = bytes({0x41, 0x8c, 0x42, 0x85, 0x9a, 0xe9});
    char out[16];
    EXPECT_EQ(tss_to_extmbs(out, in.c_str(), static_cast<int>(in.size()), sizeof out), 4);
    EXPECT_EQ(std::string(out), bytes({0x41, 0x42, 0x85, 0xe9}));
    EXPECT_EQ(tss_to_extmbs(out, in.c_str(), static_cast<int>(in.size()), 3), 2);
    EXPECT_EQ(tss_ext_to_tss(0xe9), 0xe9u);
    EXPECT_TRUE(g_reports.empty());
}

// Each negative result names a cause and reports severity 2: -1 when the target is too small
// (error 41), -2 for a cut four-byte character (42), -3 for a code with no range (30). The bytes
// converted before the failure stay in the output.
TEST_F(TssTest, TableModeConvertsHighByteFirst) {
    useSet("TESTMB");
    struct Case {
        std::string in;
        int outsize;
        int result;
        std::string out;
        int error; // last reported code, 0 for none
    };
    const Case cases[] = {
        {bytes({0x41, 0x9b, 0x21, 0x21, 0x22, 0x8c}), 4, 3, bytes({0x41, 0x81, 0x41}), 0},
        {bytes({0x41, 0x9b, 0x21, 0x21, 0x22}), 3, -1, "A", 41},
        {bytes({0x41, 0x9b, 0x21}), 8, -2, "A", 42},
        {bytes({0x41, 0x9b, 0x30, 0x21, 0x21}), 8, -3, "A", 30},
        {bytes({0x85, 0x41}), 8, 2, bytes({0x85, 0x41}), 0},
    };
    for (const Case &c : cases) {
        g_reports.clear();
        char out[16];
        EXPECT_EQ(tss_to_extmbs(out, c.in.c_str(), static_cast<int>(c.in.size()), c.outsize), c.result);
        EXPECT_EQ(std::string(out), c.out);
        if (c.error) {
            ASSERT_FALSE(g_reports.empty());
            EXPECT_EQ(tss_last_error(), c.error);
            EXPECT_EQ(g_reports.back().first, 2);
        } else {
            EXPECT_TRUE(g_reports.empty());
        }
    }
    g_reports.clear();
    char out[16];
    // Output "A" plus 0x81 0x41 and a terminator needs 4 bytes, so a 3-byte target fails and the
    // report gives both sizes.
    tss_to_extmbs(out, bytes({0x41, 0x9b, 0x21, 0x21, 0x22}).c_str(), 5, 3);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0].second,
              "(TESTMB) *** Error in TSStssmbs_n2extmbs_n:\nTarget string (3) not big enough (source 5)\n");

    // tss_ext_to_tss uses the current set, TESTMB here; 0xa000 lies past 0x9ffc, so it converts to
    // 0 and sets error 30.
    EXPECT_EQ(TSStsswc2extwc(0x9b212122), 0x8141u);
    EXPECT_EQ(TSSextwc2tsswc(0x8141, kMultiByte), 0x9b212122u);
    EXPECT_EQ(tss_ext_to_tss(0x8141), 0x9b212122u);
    EXPECT_EQ(TSSextwc2tsswc(0xa000, kMultiByte), 0u);
    EXPECT_EQ(tss_last_error(), 30);

    const uint32_t codes[] = {0x41, 0x9b212121, 0x9b302121, 0x86, 0};
    // 0x9b212121 becomes 0x81 0x40 and 0x9b302121 gives nothing, so four bytes are written.
    EXPECT_EQ(TSStsswcs2extmbs(out, codes), 4); // the unknown code is left out
    EXPECT_EQ(std::string(out), bytes({0x41, 0x81, 0x40, 0x86}));
    // 0x9b212123 is one past the range start and comes out as 0x81 0x42; 'z' is copied.
    tss_log_text(out, bytes({0x9b, 0x21, 0x21, 0x23, 0x7a}).c_str());
    EXPECT_EQ(std::string(out), bytes({0x81, 0x42, 0x7a}));

    // For a code with no range the call returns -1 but still fills info with font 1, width 1,
    // fontcode 32 and keeps the asked code in extcode.
    TSScharinfo info{};
    EXPECT_EQ(TSSextwc_charinfo(&info, 0x8140), 0);
    EXPECT_EQ(info.font, 1);
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.fontcode, 0x8140u);
    EXPECT_EQ(TSSextwc_charinfo(&info, 0x41), 0);
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(TSSextwc_charinfo(&info, 0xa000), -1);
    EXPECT_EQ(info.font, 1);
    EXPECT_EQ(info.width, 1);
    EXPECT_EQ(info.fontcode, 32u);
    EXPECT_EQ(info.extcode, 0xa000);
}

// Each method gets its own one-range set numbered 10 plus the method, with offset 0x100 and masks
// 0x0f0f for both directions. Method 0 shows the offset alone: 0x1234 + 0x100 = 0x1334 in, 0x2345
// - 0x100 = 0x2245 out.
TEST_F(TssTest, ConversionMethodsPerDirection) {
    struct Case {
        int method;
        uint32_t in, out; // ext 0x1234 to TSS; TSS 0x2345 to ext
    };
    const Case cases[] = {
        {0, 0x1334, 0x2245}, {1, 0x0425, 0x1336}, {2, 0x2243, 0x3154},
        {3, 0x0304, 0x0205}, {4, 0x203f, 0x2f4f}, {5, 0x1334, 0x2245}, // expression: the value itself
    };
    for (const Case &c : cases) {
        int setnr = 10 + c.method;
        if (!tss_charset(setnr)) {
            TSSrange r = {0,
                          0xffff,
                          0,
                          0xffffffff,
                          0,
                          0xffff,
                          2,
                          0,
                          0x100,
                          static_cast<uint8_t>(c.method),
                          static_cast<uint8_t>(c.method),
                          0x0f0f,
                          0x0f0f,
                          nullptr,
                          nullptr};
            // The set stays registered for the process, so its expression lives in the permanent
            // memory, as those of the sets read from the files do.
            if (c.method == 5)
                r.expr_in = r.expr_out = yy_exp_compile(
                    "$$", [](size_t n) { return mem_alloc(static_cast<int>(n), MEM_PERMANENT, nullptr); });
            ASSERT_EQ(tss_register_charset(setnr, ("METHOD" + std::to_string(c.method)).c_str(), &r, 1), 0);
        }
        EXPECT_EQ(TSSextwc2tsswc(0x1234, setnr), c.in) << c.method;
        unsigned char out[4];
        // The external code is written as two bytes, high byte first, and the count 2 is returned.
        ASSERT_EQ(TSStsswc2extmbs(out, 0x2345, setnr), 2);
        EXPECT_EQ((out[0] << 8) | out[1], static_cast<int>(c.out)) << c.method;
    }
    TSSrange wide = {0, 0xff, 0, 0xff, 0, 0xff, 5, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
    // Width 5 cannot be written: TSStsswc2extmbs returns 0 with error 38, while an unknown set
    // gives -1.
    ASSERT_TRUE(tss_charset(20) || tss_register_charset(20, "WIDTH5", &wide, 1) == 0);
    unsigned char out[8];
    EXPECT_EQ(TSStsswc2extmbs(out, 0x41, 20), 0);
    EXPECT_EQ(tss_last_error(), 38);
    EXPECT_EQ(TSStsswc2extmbs(out, 0x41, 99), -1); // no such set
}

TEST_F(TssTest, CaseConversion) {
    // In the default locale 0xc9 and 0xe9 form a case pair; 0xdf and 0xf7 map to themselves.
    EXPECT_EQ(tss_char_toupper('a'), 'A');
    EXPECT_EQ(tss_char_tolower(0xc9), 0xe9u);
    EXPECT_EQ(tss_char_toupper(0xdf), 0xdfu);
    EXPECT_EQ(tss_char_toupper(0xf7), 0xf7u); // no pair
    EXPECT_EQ(tss_byte_toupper(0xff), 0xff);
    EXPECT_EQ(tss_byte_tolower('Q'), 'q');

    useSet("TESTSB");
    // With TESTSB a four-byte code is case-mapped through its last byte, keeping the 0x9b2221
    // part.
    EXPECT_EQ(tss_char_toupper(0x9b2221e9), 0x9b2221c9u);
    EXPECT_EQ(tss_char_tolower(0x9b2221c9), 0x9b2221e9u);
    std::string text = bytes({0x61, 0x9b, 0x22, 0x21, 0xe9, 0x62});
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    // Works in place over the given length, changing the plain letters and the last byte of the
    // four-byte character.
    tss_str_toupper(buf.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(buf.data()), bytes({0x41, 0x9b, 0x22, 0x21, 0xc9, 0x42}));
    // With length 3 only 'A' turns back to 'a'; the four-byte character cut by the length and the
    // later bytes stay as they were.
    tss_str_convert_case(buf.data(), 3); // stops inside the four-byte character
    EXPECT_EQ(std::string(buf.data()), bytes({0x61, 0x9b, 0x22, 0x21, 0xc9, 0x42}));

    useSet("TESTMB"); // multi-byte: larger codes stay
    EXPECT_EQ(tss_char_toupper(0x9b212122), 0x9b212122u);
}

TEST_F(TssTest, SortValuesAndCaseBlindComparison) {
    // In the default locale bytes sort by their weight, '0' keeps its own value, and codes wider
    // than a byte sort as themselves.
    EXPECT_EQ(tss_sort_value('a'), 127u);
    EXPECT_EQ(tss_sort_value('B'), 73u);
    EXPECT_EQ(tss_sort_value(0xc0), 66u);
    EXPECT_EQ(tss_sort_value('Z'), 119u);
    EXPECT_EQ(tss_sort_value(0xdf), 170u);
    EXPECT_EQ(tss_sort_value(0xff), 182u);
    EXPECT_EQ(tss_sort_value('z'), 183u);
    EXPECT_EQ(tss_sort_value(0xd7), 254u);
    EXPECT_EQ(tss_sort_value(0xf7), 255u);
    EXPECT_EQ(tss_sort_value('0'), '0');
    EXPECT_EQ(tss_sort_value(0x9b210000), 0x9b210000u);
    // The weights are a permutation.
    std::vector<bool> seen(256);
    // Each of the 256 bytes has a different weight, so no two bytes sort as equal.
    for (int c = 0; c < 256; ++c)
        seen[tss_byte_weight(c)] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);

    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {{"abc", "ABC", 0}, {"Abc", "abd", -1}, {"ab", "abc", -1},
                          {"abc", "ab", 1},  {"", "", 0},        {"\xe9t\xe9", "\xc9T\xc9", 1}};
    for (const Case &c : cases) {
        int r = al_strcasecmp(c.a, c.b);
        // Only the sign of al_strcasecmp is checked, since its size may vary; a string sorts
        // before any longer string that starts with it.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }

    useSet("TESTSB");
    // TESTSB sorts a four-byte code by the weight of its last byte; TESTMB shifts the external
    // code to the top bits: 'A' becomes 0x41 << 24 and 0x9b212121 becomes 0x8140 << 16.
    EXPECT_EQ(tss_sort_value(0x9b2221e9), static_cast<uint32_t>(tss_byte_weight(0xe9)));
    useSet("TESTMB");
    EXPECT_EQ(tss_sort_value('A'), 0x41u << 24);
    EXPECT_EQ(tss_sort_value(0x9b212121), 0x8140u << 16);
}

TEST_F(TssTest, PercentProtectionAndCharacterSets) {
    std::string in = "%a" + bytes({0x9b, 0x25, 0x25, 0x41}) + "%";
    char out[16];
    // Mode 1 turns each '%' inside a four-byte character into 0x01 and leaves free '%' bytes
    // alone; the result counts changed bytes, 2 here, and mode 0 turns them back.
    EXPECT_EQ(tss_protect_percent(out, in.c_str(), sizeof out, 1), 2);
    EXPECT_EQ(std::string(out), "%a" + bytes({0x9b, 0x01, 0x01, 0x41}) + "%");
    char back[16];
    EXPECT_EQ(tss_protect_percent(back, out, sizeof back, 0), 2);
    EXPECT_EQ(std::string(back), in);
    // With size 5 only four bytes are copied, so just one '%' inside the character is reached and
    // counted.
    EXPECT_EQ(tss_protect_percent(out, in.c_str(), 5, 1), 1); // at most size - 1 bytes
    EXPECT_EQ(std::string(out), "%a" + bytes({0x9b, 0x01}));

    for (int c : {' ', '\t', '\r', '\n', '\v', '\f'})
        EXPECT_TRUE(tss_is_space(c)) << c;
    EXPECT_FALSE(tss_is_space('a'));
    EXPECT_TRUE(tss_is_digit('7'));
    EXPECT_FALSE(tss_is_digit('a'));
}

TEST_F(TssTest, LocaleSelection) {
    // ISO-8859-1 and an unknown name both succeed and leave conversion in identity mode.
    EXPECT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
    EXPECT_TRUE(tss_identity_mode());
    EXPECT_STREQ(tss_current_locale_name(), "ISO-8859-1");
    EXPECT_EQ(TSSsetlocale("NOSUCH", nullptr), 0); // falls back to the default locale
    EXPECT_TRUE(tss_identity_mode());
    EXPECT_EQ(tss_register_charset(kMultiByte, "AGAIN", nullptr, 0), -1);
    EXPECT_TRUE(tss_charset(kSingleByte)->single_byte);
    EXPECT_FALSE(tss_charset(kMultiByte)->single_byte);
}

// EXPECT_EXIT runs each lambda in a child process, so clearing the handler there leaves the other
// tests untouched. Without a handler the report goes to stderr as "*** Error in" the routine name;
// severity 1 exits with code 1, while severity 2 returns, so the child reaches exit(7).
TEST(TssError, WithoutHandlerAFatalReportEndsTheProcess) {
    auto fatal = [] {
        tss_set_error_handler(nullptr);
        tss_error("TSStsswc2extwc", 1, 30, 0x9bu);
    };
    EXPECT_EXIT(fatal(), ::testing::ExitedWithCode(1),
                "\\*\\*\\* Error in TSStsswc2extwc:\nCan't convert TSS character 0x9b\n");
    auto warning = [] {
        tss_set_error_handler(nullptr);
        tss_error(nullptr, 2, 42);
        exit(7);
    };
    EXPECT_EXIT(warning(), ::testing::ExitedWithCode(7), "Incomplete multibyte string detected");
}

} // namespace
