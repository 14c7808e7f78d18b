/*
 * Exercises TSSsetlocale end to end. It writes, under the fixture's root, a compiled set file
 * built with TssCompiled, the locale list, per-locale font files, optional case and sort tables,
 * and Unicode maps. The tests then check conversion between external bytes and internal codes,
 * case, sort, digit and bidi tables, error codes, error reporting and the shared registry. Locale
 * state persists inside the library between calls, so SetUp and TearDown reset it with
 * tss_locale_reset_for_test and restore LANG and the C locale. Every report passes through
 * recordReport into g_reports.
 */
#include "al_fixture.h"
#include "al_testhooks_tss.h"
#include "al_tss.h"
#include "al_user.h"
#include "tss_compiled.h"
#include "tss_locale.h"
#include "tss_registry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds (severity, text) pairs in arrival order and is cleared in SetUp. Severity 2 appears for a
// missing locale list (code 23) and for an unreadable Unicode map.
std::vector<std::pair<int, std::string>> g_reports;
void recordReport(int severity, const char *text) { g_reports.emplace_back(severity, text); }

// Range fields are ext_low, ext_high, tss_low, font_low, width and font. In DBCS, external 0x8140
// maps to 0x9b212121 and each step adds one, so 0x8141 gives 0x9b212122. In LATINX, 0x80 maps to
// 0x9b222180, so 0xf7 gives 0x9b2221f7.
std::string standardSets() {
    TssCompiled c(10, 3);
    c.set(0, "ISO88591", {{0, 255, 0, 0, 1, 0}});
    // A double-byte set: ASCII and one block of two-byte characters.
    c.set(1, "DBCS", {{0, 0x7f, 0, 0, 1, 0}, {0x8140, 0x9ffc, 0x9b212121, 0x8140, 2, 1}});
    // A single-byte set whose upper half lies in font 2.
    c.set(2, "LATINX", {{0, 0x7f, 0, 0, 1, 0}, {0x80, 0xff, 0x9b222180, 0x80, 1, 2}});
    return c.data;
}

// Each line reads name: set, platform locale, eight limits, bidi flag, internal factor, database
// factor. sb_TEST thus gets factors 2 and 3, and he_TEST is bidi. ';' also separates fields, as
// nul_TEST shows. short_TEST lacks its platform locale and lost_TEST names an unknown set; both
// lines are reported and skipped. bad_TEST names a platform locale that does not exist, and
// font_TEST's font file lacks font 2.
const char *kLocales = "# test locales\n"
                       "ja_TEST: DBCS, C.UTF-8\n"
                       "  ! comment\n"
                       "sb_TEST: LATINX, C, 0,0,0,0, 0,0,0,0, 0, 2, 3\n"
                       "nul_TEST: DBCS; NULL\n"
                       "he_TEST: LATINX, C, 0,0,0,0, 0,0,0,0, 1\n"
                       "short_TEST: DBCS\n"
                       "lost_TEST: NOSUCH, C\n"
                       "bad_TEST: LATINX, xx_NOPE.NOWHERE\n"
                       "font_TEST: LATINX, C\n"
                       "no line without a colon\n";

// Builds 65535 big-endian 16-bit entries, entry i being first + i truncated to 16 bits, so 131070
// bytes in all. With first 0x100, entry 0x41 is 0x141.
std::string unicodeMap(uint16_t first) {
    std::string m;
    for (uint32_t i = 0; i < 65535; ++i) {
        uint16_t v = static_cast<uint16_t>(first + i);
        m += char(v >> 8);
        m += char(v);
    }
    return m;
}

class TssLocaleTest : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        const char *lang = getenv("LANG");
        // The stored "=" prefix distinguishes an unset LANG (empty string) from an empty one
        // ("="). TearDown skips the prefix when restoring.
        savedLang_ = lang ? std::string("=") + lang : "";
        tss_locale_reset_for_test();
        g_reports.clear();
        writeKse("lib/tss_c6.1", standardSets());
        writeKse("lib/tss_locale6.1", kLocales);
        for (const char *l : {"ja_TEST", "nul_TEST"})
            writeKse(std::string("lib/locale/") + l, "# fonts\nascii 1\n\njis0208 1\n");
        writeKse("lib/locale/sb_TEST", "ascii 1\niso8859-15 2\n");
        writeKse("lib/locale/he_TEST", "ascii 1\niso8859-8 2\n");
        writeKse("lib/locale/bad_TEST", "ascii 1\nupper 2\n");
        writeKse("lib/locale/font_TEST", "ascii 1\n"); // font 2 missing
        writeKse("lib/unicode/DBCS.U2N", unicodeMap(0x100));
        writeKse("lib/unicode/DBCS.N2U", unicodeMap(0x200));
    }
    void TearDown() override {
        tss_locale_reset_for_test();
        setlocale(LC_ALL, "C");
        if (savedLang_.empty())
            unsetenv("LANG");
        else
            setenv("LANG", savedLang_.c_str() + 1, 1);
        AlRootFixture::TearDown();
    }
    // Reports other than those of the locale file's faulty lines.
    static std::vector<std::string> otherReports() {
        std::vector<std::string> out;
        for (auto &[severity, text] : g_reports)
            if (text.find("Error in TSSread_locales") == std::string::npos)
                out.push_back(text);
        return out;
    }
    std::string savedLang_;
};

// Converting back: 'A', 0x9b212121, 'z' and 0x9b212122 give "A", 0x81 0x40, "z" and 0x81 0x41,
// because 0x9b212121 is the range's tss_low and so maps to ext_low 0x8140. LANG becomes the
// platform locale while LC_NUMERIC stays "C". Unicode map 1 comes from the .U2N file and map 2
// from the .N2U file.
TEST_F(TssLocaleTest, DoubleByteLocaleConvertsBothWays) {
    ASSERT_EQ(TSSsetlocale("ja_TEST", recordReport), 0);
    EXPECT_STREQ(tss_current_locale_name(), "ja_TEST");
    EXPECT_STREQ(tss_current_charset()->name, "DBCS");
    EXPECT_FALSE(tss_identity_mode());
    const TSSlocale *l = tss_current_locale();
    EXPECT_FALSE(l->flags & TSS_LOCALE_SINGLE_BYTE);
    EXPECT_EQ(l->nfonts, 2);
    EXPECT_EQ(l->int_factor, 1);
    EXPECT_EQ(l->db_factor, 1);
    EXPECT_EQ(l->ext_limits[1], 247); // defaults for limits left at 0
    EXPECT_STREQ(getenv("LANG"), "C.UTF-8");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    ASSERT_NE(tss_unicode_map(1), nullptr);
    EXPECT_EQ(tss_unicode_map(1)[0x41], 0x141);
    EXPECT_EQ(tss_unicode_map(2)[65534], uint16_t(0x200 + 65534));

    tss_enable_conversion();
    const char tss[] = "A\x9b\x21\x21\x21z\x9b\x21\x21\x22";
    char ext[32];
    int n = tss_to_extmbs(ext, tss, sizeof tss - 1, sizeof ext);
    EXPECT_EQ(std::string(ext, n), "A\x81\x40z\x81\x41");
    EXPECT_EQ(tss_ext_to_tss(0x8141), 0x9b212122u);
    EXPECT_EQ(tss_ext_to_tss('z'), uint32_t('z'));
    // Upper and lower case in a multi-byte set: bytes by table, larger codes unchanged.
    EXPECT_EQ(tss_char_toupper('a'), uint32_t('A'));
    EXPECT_EQ(tss_char_toupper(0x9b212121), 0x9b212121u);
    EXPECT_EQ(otherReports(), std::vector<std::string>{});
}

TEST_F(TssLocaleTest, SingleByteLocaleWithCaseAndSortFiles) {
    // Adds a case pair, removes another, reorders two characters and adds a digit.
    writeKse("lib/nlsinf/sb_TEST", "# tables\n"
                                   "(shift)\n"
                                   " \\0xbd \\0xbc\n"
                                   "\\0xe0 \\0xe0\n"
                                   "(end)\n"
                                   "(sort)\n"
                                   "b \\0x01\n"
                                   "\\0x01 b\n"
                                   "(end)\n"
                                   "(digit)\n"
                                   "x\n"
                                   "(end)\n");
    // sb_TEST's set has no Unicode map files. Skipping the maps keeps the missing-map report out
    // of otherReports.
    tss_skip_unicode_maps();
    ASSERT_EQ(TSSsetlocale("sb_TEST", recordReport), 0);
    const TSSlocale *l = tss_current_locale();
    EXPECT_TRUE(l->flags & TSS_LOCALE_SINGLE_BYTE);
    EXPECT_EQ(l->int_factor, 2);
    EXPECT_EQ(l->db_factor, 3);
    // A "(shift)" line pairs lower and upper case, so 0xbd uppers to 0xbc. A line pairing a byte
    // with itself removes its existing case pair, as for 0xe0.
    EXPECT_EQ(tss_byte_toupper(0xbd), 0xbc);
    EXPECT_EQ(tss_byte_tolower(0xbc), 0xbd);
    EXPECT_EQ(tss_byte_toupper(0xe0), 0xe0); // pair removed
    EXPECT_EQ(tss_byte_tolower(0xe0), 0xe0);
    EXPECT_EQ(tss_byte_weight('b'), 1);
    EXPECT_TRUE(tss_is_digit('x'));
    // Database limits: the lowest and the highest sort weight among 1..255.
    EXPECT_EQ(l->ext_limits[0], 'b');
    EXPECT_EQ(l->ext_limits[1], 0xf7);
    EXPECT_EQ(l->tss_limits[1], 0x9b2221f7u);
    EXPECT_EQ(l->ext_limits[4], 'b');
    tss_enable_conversion();
    EXPECT_EQ(tss_char_toupper(0x9b2221bd), 0x9b2221bcu); // via the external code's low byte
    EXPECT_LT(tss_sort_value('b'), tss_sort_value('a'));
    EXPECT_EQ(otherReports(), std::vector<std::string>{});
}

// A sort table that gives several characters one weight (here "(clear)" leaves them all at 0,
// the terminator's weight): the comparison ends at the end of either text, and the longer text
// sorts after the shorter. The second text is followed by more bytes, which must not be read.
TEST_F(TssLocaleTest, CaseInsensitiveComparisonEndsWithEitherTextUnderFlatWeights) {
    writeKse("lib/nlsinf/flat_TEST", "(sort)\n(clear)\n(end)\n");
    // The sort tables are loaded directly by name, without going through TSSsetlocale.
    read_iso_tables("flat_TEST");
    ASSERT_EQ(tss_byte_weight('c'), 0);
    const char shorter[] = "ab\0zz";
    EXPECT_GT(al_strcasecmp("abc", shorter), 0);
    EXPECT_LT(al_strcasecmp("ab", "abc"), 0);
    EXPECT_EQ(al_strcasecmp("xy", "AB"), 0) << "equal weights, equal lengths";
}

TEST_F(TssLocaleTest, DefaultLocaleAndFallbacks) {
    writeKse("lib/nlsinf/shift.tab", "(shift)\nq \\0x01\n(end)\n");
    ASSERT_EQ(TSSsetlocale(nullptr, recordReport), 0);
    EXPECT_STREQ(tss_current_locale_name(), "ISO-8859-1");
    EXPECT_TRUE(tss_identity_mode());
    EXPECT_EQ(tss_byte_toupper('q'), 'Q'); // no case file read without a name

    // A name the locale file lacks: the default locale, its case files still read.
    ASSERT_EQ(TSSsetlocale("zz_NONE", recordReport), 0);
    EXPECT_STREQ(tss_current_locale_name(), "ISO-8859-1");
    EXPECT_EQ(tss_byte_toupper('q'), 1);

    // The platform name "NULL" leaves LANG empty.
    ASSERT_EQ(TSSsetlocale("nul_TEST", recordReport), 0);
    EXPECT_STREQ(getenv("LANG"), "");

    // Lines without a platform name or with an unknown set were reported and skipped.
    TSSsetlocale("short_TEST", recordReport);
    EXPECT_STREQ(tss_current_locale_name(), "ISO-8859-1");
    bool bad_line = false, unknown_set = false;
    for (auto &[severity, text] : g_reports) {
        bad_line |=
            text ==
            "(short_TEST) *** Error in TSSread_locales:\nBad line in lib/tss_locale6.1 (short_TEST)\n";
        unknown_set |=
            text.find("Can't find TSS characterset 'NOSUCH' for locale 'lost_TEST'") != std::string::npos;
    }
    EXPECT_TRUE(bad_line);
    EXPECT_TRUE(unknown_set);
}

// Each case starts a fresh process state with the standard files, then spoils one.
TEST_F(TssLocaleTest, FailuresGiveTheirCodes) {
    struct Case {
        const char *what;
        const char *file; // relative to the root; null: none changed
        std::string content;
        bool remove;
        const char *locale;
        int code;
    };
    std::string version11 = standardSets();
    // The version is a big-endian u16, so byte 1 is its low byte and 10 becomes 11. Likewise byte
    // 3 raises the set count from 3 to 4 while the file holds only three sets.
    version11[1] = 11;
    std::string truncated = standardSets();
    truncated.resize(truncated.size() - 3);
    std::string tooManySets = standardSets();
    tooManySets[3] = 4;
    const Case cases[] = {
        {"version 11", "lib/tss_c6.1", version11, false, "ja_TEST", 24},
        {"truncated sets", "lib/tss_c6.1", truncated, false, "ja_TEST", 24},
        {"set count beyond the file", "lib/tss_c6.1", tooManySets, false, "ja_TEST", 24},
        {"missing sets", "lib/tss_c6.1", "", true, nullptr, 24},
        {"missing locales", "lib/tss_locale6.1", "", true, "ja_TEST", 23},
        {"internal factor 5", "lib/tss_locale6.1", "ja_TEST: DBCS, C, 0,0,0,0, 0,0,0,0, 0, 5, 1\n", false,
         "ja_TEST", 48},
        {"database factor 0", "lib/tss_locale6.1", "ja_TEST: DBCS, C, 0,0,0,0, 0,0,0,0, 0, 1, 0\n", false,
         "ja_TEST", 49},
        {"missing font file", "lib/locale/ja_TEST", "", true, "ja_TEST", 33},
        {"bad font line", "lib/locale/ja_TEST", "ascii\n", false, "ja_TEST", 34},
        {"font beyond the font list", nullptr, "", false, "font_TEST", 36},
        {"unknown platform locale", nullptr, "", false, "bad_TEST", 26},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tss_locale_reset_for_test();
        // SetUp rewrites the standard files after the reset, so each case spoils only its own
        // file.
        SetUp();
        if (c.file && c.remove)
            std::remove(kse(c.file).c_str());
        else if (c.file)
            writeKse(c.file, c.content);
        // Cases with a null locale still call with "ja_TEST"; only the file change matters for
        // them.
        EXPECT_EQ(TSSsetlocale(c.locale ? c.locale : "ja_TEST", recordReport), -1);
        EXPECT_EQ(tss_last_error(), c.code);
        // Every failure is reported with severity 1 except the missing locale list (code 23),
        // which has severity 2.
        EXPECT_EQ(g_reports.back().first, c.code == 23 ? 2 : 1);
        TearDown();
    }
}

#ifdef QK_TEST_LOCPATH
// A platform locale generated into the build folder, used in a child that sets LOCPATH first.
TEST_F(TssLocaleTest, GeneratedPlatformLocale) {
    writeKse("lib/tss_locale6.1", "de_TEST: ISO88591, de_DE.ISO-8859-1\n");
    writeKse("lib/locale/de_TEST", "latin1 1\n");
    // Running in a child keeps LOCPATH, LANG and the process locale from leaking into the rest of
    // the run. A named ISO88591 locale turns identity mode off, unlike the default locale.
    EXPECT_EXIT(
        {
            setenv("LOCPATH", QK_TEST_LOCPATH, 1);
            tss_skip_unicode_maps();
            int rc = TSSsetlocale("de_TEST", recordReport);
            const char *ctype = setlocale(LC_CTYPE, nullptr);
            const char *lang = getenv("LANG");
            bool ok = rc == 0 && strcmp(ctype, "de_DE.ISO-8859-1") == 0 &&
                      strcmp(setlocale(LC_NUMERIC, nullptr), "C") == 0 &&
                      strcmp(lang, "de_DE.ISO-8859-1") == 0 && tss_identity_mode() == 0 &&
                      tss_current_charset()->number == 0;
            fprintf(stderr, "rc=%d ctype=%s LANG=%s\n", rc, ctype, lang);
            exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "rc=0 ctype=de_DE.ISO-8859-1");
}
#endif

TEST_F(TssLocaleTest, RangeExpressionsAreCompiled) {
    TssCompiled c(10, 2);
    c.set(0, "ISO88591", {{0, 255, 0, 0, 1, 0}});
    // Method 5 computes the code from the expressions. External 0x41 gives 0x9b240000 + 0x41 + 16
    // = 0x9b240051, and the "out" expression reverses it: 0x51 - 16 = 0x41.
    c.set(7, "EXPR", {{0, 0xff, 0x9b240000, 0, 1, 0, 5, "$$ + 16", "$$ - 16"}});
    writeKse("lib/tss_c6.1", c.data);
    writeKse("lib/tss_locale6.1", "ex_TEST: EXPR, C\n");
    writeKse("lib/locale/ex_TEST", "ascii 1\n");
    tss_skip_unicode_maps();
    ASSERT_EQ(TSSsetlocale("ex_TEST", recordReport), 0);
    EXPECT_EQ(TSSextwc2tsswc(0x41, 7), 0x9b240051u);
    unsigned char out[4];
    ASSERT_EQ(TSStsswc2extmbs(out, 0x9b240051, 7), 1);
    EXPECT_EQ(out[0], 0x41);
}

TEST_F(TssLocaleTest, ShortMappingTableIsAWarning) {
    // 131068 bytes is one entry short of 131070. The map is dropped with a warning on stderr and a
    // severity-2 report, yet the locale is still set.
    writeKse("lib/unicode/DBCS.N2U", unicodeMap(0).substr(0, 131068));
    testing::internal::CaptureStderr();
    ASSERT_EQ(TSSsetlocale("ja_TEST", recordReport), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNI: Unable to read mapping table. \n");
    EXPECT_EQ(tss_unicode_map(2), nullptr);
    EXPECT_EQ(g_reports.back().first, 2);
    EXPECT_EQ(otherReports(),
              std::vector<std::string>{
                  "(ja_TEST) *** Error in TSSsetlocale:\nCan't open or read lib/unicode/DBCS.N2U\n"});
    // With the maps skipped nothing is looked for.
    tss_skip_unicode_maps();
    g_reports.clear();
    ASSERT_EQ(TSSsetlocale("ja_TEST", recordReport), 0);
    EXPECT_EQ(otherReports(), std::vector<std::string>{});
}

TEST_F(TssLocaleTest, BidiTables) {
    ASSERT_EQ(TSSsetlocale(nullptr, recordReport), 0);
    EXPECT_FALSE(tss_locale_has_bidi());
    struct {
        uint32_t code;
        int category;
    } defaults[] = {{'\t', 8}, {' ', 9},   {'5', 2},        {'A', 0},
                    {'[', 10}, {0xf7, 10}, {0x9b3021e0, 1}, {0x9b212121, 0}};
    for (auto &d : defaults)
        EXPECT_EQ(tss_bidi_category(d.code), d.category) << std::hex << d.code;

    // A BIDI locale whose upper half is a Hebrew font: those characters are right-to-left.
    ASSERT_EQ(TSSsetlocale("he_TEST", recordReport), 0);
    EXPECT_TRUE(tss_locale_has_bidi());
    EXPECT_EQ(tss_bidi_category(0x80), 1);
    EXPECT_EQ(tss_bidi_category(0xff), 1);
    EXPECT_EQ(tss_bidi_category('A'), 0);
    EXPECT_EQ(tss_bidi_category('['), 10);
    EXPECT_EQ(tss_bidi_category(0x9b3021e0), 10); // only the constructed table counts
    EXPECT_TRUE(tss_charset(tss_set_number("LATINX"))->bidi);
    EXPECT_EQ(tss_set_number("NOSUCH"), -1);
}

TEST_F(TssLocaleTest, ErrorReporterWithoutHandler) {
    tss_set_error_handler(nullptr);
    // With no handler installed, the error is written to stderr and the process exits with status
    // 1.
    EXPECT_EXIT(tss_error("fn", 1, 26, "xx"), testing::ExitedWithCode(1),
                "\\*\\*\\* Error in fn:\nCan't set NLS locale 'xx'");
    EXPECT_EXIT(
        {
            setenv("TSSABORT", "2", 1);
            tss_error(nullptr, 2, 40);
            fprintf(stderr, "first survived\n");
            tss_error(nullptr, 2, 40);
            exit(0);
        },
        testing::KilledBySignal(SIGABRT), "first survived\n.*tss_error: aborting process");
}

TEST_F(TssLocaleTest, SharedRegistry) {
    shm_registry_create(0, 7);
    // A registry created with 0 buckets rejects every add with -1.
    EXPECT_EQ(shm_registry_add("b61", "ttadv", "/x/ttadv", 1, 5), -1); // no buckets: holds nothing
    EXPECT_EQ(shm_registry_find("/x/ttadv"), nullptr);

    shm_registry_create(13, 7);
    // Add returns 0 for a new entry, 2 for a path already held by the same package, and 1 when it
    // sits beside another package's entry. Paths compare without regard to case, so
    // "/DD/b61/TDSLS" matches. A null package gives -1.
    EXPECT_EQ(shm_registry_add("b61", "tdsls", "/dd/B61/tdsls", 1, 10), 0);
    EXPECT_EQ(shm_registry_add("b61", "tdsls", "/DD/b61/TDSLS", 1, 11), 2); // same package
    EXPECT_EQ(shm_registry_add("c40", "tdsls", "/dd/b61/tdsls", 1, 12), 1); // beside another package
    EXPECT_EQ(shm_registry_add("x", "tab", "/kse/lib/tss_c6.1", SHM_REG_TSS_TABLE, 20), 0);
    EXPECT_EQ(shm_registry_add("y", "tab", "/kse/lib/tss_c6.1", 1, 21), 2); // a table of this module
    EXPECT_EQ(shm_registry_add(nullptr, "a", "b", 1, 1), -1);
    // The lookup finds the value of the last add for that path, 12, from the c40 entry.
    EXPECT_EQ(shm_dd_lookup("/dd/b61/TDSLS"), 12u);
    EXPECT_EQ(shm_dd_lookup("/none"), 0u);

    std::string full = std::string(kse_root()) + "/lib/tss_locale6.1";
    EXPECT_EQ(shm_registry_add("p", "loc", full.c_str(), SHM_REG_TSS_TABLE, 30), 0);
    // Table entries are looked up by a path relative to kse_root(), so the full path added above
    // is found as "lib/tss_locale6.1".
    EXPECT_EQ(shm_kse_lookup("lib/tss_locale6.1"), 30u);

    // Names like "ttadv" are found whatever the user's package.
    EXPECT_EQ(shm_registry_add("zz9", "ttadv", "/dd/zz9/ttadv", 1, 40), 0);
    EXPECT_EQ(shm_dd_attach("ttadv"), 40u);
    EXPECT_EQ(shm_dd_attach("tdsls"), 0u); // the user's package holds none
    // The root is reset so that later tests do not see this registry.
    shm_registry_set_root(nullptr);
}

} // namespace
