/*
 * Tests the locale layer's code pages, user LCID, locale info strings and date and time
 * formatting, first with built-in defaults and then with settings written into the registry under
 * the fixture root. The Locale fixture writes registry strings through setString and its intl and
 * codePage wrappers before the queries read them. The free helpers localeInfo, date and timeText
 * wrap the A-suffixed calls and turn a failure into "<failed>", so each check compares plain
 * strings. Tests without the fixture run outside a root and can only see defaults.
 */
#include "qkwin/locale.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include "qktest.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Every field is narrowed to WORD with no range check, so values such as month 13 or hour 24 reach
// the formatter unchanged, which the invalid-date test relies on.
SYSTEMTIME makeTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    st.wDayOfWeek = 6; // wrong on purpose: the day of the week is computed
    return st;
}

std::string localeInfo(LCID lcid, LCTYPE type) {
    char buf[128] = {};
    int n = GetLocaleInfoA(lcid, type, buf, sizeof buf);
    // On success n must count the string plus its NUL, so "." gives 2; on failure n is 0 and is
    // compared with 0. The LCTYPE is streamed in hex so a failing check names it.
    EXPECT_EQ(n, n ? static_cast<int>(std::string(buf).size() + 1) : 0) << std::hex << type;
    return n ? buf : "<failed>";
}

// A null format is passed straight through, which makes the call use the locale's own picture. The
// lcid parameter lets a test name a locale other than the user's.
std::string date(const SYSTEMTIME &st, const char *format, DWORD flags = 0, LCID lcid = LOCALE_USER_DEFAULT) {
    char buf[128];
    // buf is left uninitialized because it is only read when the call returns nonzero.
    return GetDateFormatA(lcid, flags, &st, format, buf, sizeof buf) ? buf : "<failed>";
}

std::string timeText(const SYSTEMTIME &st, const char *format, DWORD flags = 0) {
    char buf[128];
    return GetTimeFormatA(LOCALE_USER_DEFAULT, flags, &st, format, buf, sizeof buf) ? buf : "<failed>";
}

// RootFixture supplies the root directory behind path() and root(), and the registry calls below
// write into that root's registry.
class Locale : public qk::test::RootFixture {
  protected:
    static void setString(HKEY root, const char *path, const char *name, const std::string &value) {
        HKEY key = nullptr;
        // ASSERT inside a void helper returns from setString only; the calling test keeps running
        // after a failed write.
        ASSERT_EQ(RegCreateKeyA(root, path, &key), ERROR_SUCCESS);
        // The stored size includes the terminating NUL, so "1250" is written as 5 bytes.
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // intl writes the per-user overrides under HKCU Control Panel\International, which the
    // user-locale queries read.
    static void intl(const char *name, const std::string &value) {
        setString(HKEY_CURRENT_USER, "Control Panel\\International", name, value);
    }
    // codePage writes under HKLM, where GetACP and GetOEMCP look for ACP and OEMCP.
    static void codePage(const char *name, const std::string &value) {
        setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", name, value);
    }
};

// With nothing written, the user locale is 0x409 and both code pages are 1252.
TEST_F(Locale, DefaultsWithoutSettings) {
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 1252u);
    EXPECT_EQ(GetUserDefaultLCID(), 0x409u);
    EXPECT_EQ(GetUserDefaultLangID(), 0x409);
    struct Case {
        LCTYPE type;
        const char *want;
    } cases[] = {
        {LOCALE_SDECIMAL, "."},
        {LOCALE_STHOUSAND, ","},
        {LOCALE_SSHORTDATE, "yyyy-MM-dd"},
        {LOCALE_SLONGDATE, "dddd, MMMM d, yyyy"},
        {LOCALE_STIMEFORMAT, "HH:mm:ss"},
        {LOCALE_SDATE, "-"},
        {LOCALE_STIME, ":"},
        {LOCALE_SABBREVLANGNAME, "ENU"},
        {LOCALE_SISO639LANGNAME, "en"},
        {LOCALE_SLANGUAGE, "English (United States)"},
        {LOCALE_IDEFAULTANSICODEPAGE, "1252"},
        {LOCALE_IDEFAULTCODEPAGE, "1252"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, c.type), c.want) << std::hex << c.type;

    // 2024-02-29 is a leap day and a Thursday, so the long date proves the weekday is computed and
    // not taken from makeTime's deliberately wrong wDayOfWeek.
    SYSTEMTIME st = makeTime(2024, 2, 29, 13, 5, 9);
    EXPECT_EQ(date(st, nullptr, DATE_SHORTDATE), "2024-02-29");
    EXPECT_EQ(date(st, nullptr, DATE_LONGDATE), "Thursday, February 29, 2024");
    EXPECT_EQ(timeText(st, nullptr), "13:05:09");
    // The flags change nothing here because the default time picture is already 24-hour and has no
    // time marker.
    EXPECT_EQ(timeText(st, nullptr, TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT), "13:05:09");
    // All the queries above only read, so no registry file may appear under the root.
    EXPECT_NE(::access(path("registry.db").c_str(), F_OK), 0) << "reading creates no registry";
}

TEST_F(Locale, ConfiguredSettingsApplyToTheUserLocale) {
    intl("sDecimal", ",");
    intl("sThousand", ".");
    intl("sShortDate", "dd.MM.yyyy");
    intl("sTimeFormat", "h:mm:ss tt");
    // The Locale value is hex text, and the test expects GetUserDefaultLCID to return it as 0x407.
    intl("Locale", "00000407");
    // sLanguage holds the abbreviated language name, which LOCALE_SABBREVLANGNAME is expected to
    // return below.
    intl("sLanguage", "DEU");
    codePage("ACP", "1250");
    codePage("OEMCP", "852");

    EXPECT_EQ(GetACP(), 1250u);
    EXPECT_EQ(GetOEMCP(), 852u);
    EXPECT_EQ(GetUserDefaultLCID(), 0x407u);
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), ",");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND), ".");
    // sDate and sTime are never written; the expected "." and ":" match the separators in the
    // configured short date and time pictures.
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SDATE), ".");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_STIME), ":");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME), "DEU");
    // The ISO name and the full language name are not set directly; they are expected to follow
    // the configured LCID 0x407.
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME), "de");
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SLANGUAGE), "German (Germany)");
    EXPECT_EQ(localeInfo(0x407, LOCALE_SDECIMAL), ",") << "the user's LCID named outright";
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE), "1250");
    // LOCALE_IDEFAULTCODEPAGE reports the OEMCP value (852), while the ANSI entry reports ACP
    // (1250).
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTCODEPAGE), "852");

    // Without the user's overrides, and for other locales: the built-in defaults.
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL | LOCALE_NOUSEROVERRIDE), ".");
    // Naming a different LCID ignores the user's overrides even while they are set.
    EXPECT_EQ(localeInfo(0x409, LOCALE_SDECIMAL), ".");
    EXPECT_EQ(localeInfo(0x40C, LOCALE_SISO639LANGNAME), "fr");
    EXPECT_EQ(localeInfo(0x40C, LOCALE_SABBREVLANGNAME), "FRA");
    EXPECT_EQ(localeInfo(0x42B, LOCALE_SISO639LANGNAME), "en") << "a language without an entry";

    SYSTEMTIME st = makeTime(2024, 2, 29, 13, 5, 9);
    // The short date uses the configured sShortDate picture, while naming 0x409 gives that
    // locale's built-in picture.
    EXPECT_EQ(date(st, nullptr, DATE_SHORTDATE), "29.02.2024");
    EXPECT_EQ(date(st, nullptr, DATE_SHORTDATE, 0x409), "2024-02-29");
    // The configured "h:mm:ss tt" turns hour 13 into "1" with "PM"; the flags force 24-hour output
    // and drop the marker, giving "13:05:09".
    EXPECT_EQ(timeText(st, nullptr), "1:05:09 PM");
    EXPECT_EQ(timeText(st, nullptr, TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT), "13:05:09");
}

// Pointing QK_ROOT at an empty directory brings GetACP back to 1252, and restoring it brings back
// 1250. So the code page is looked up for the current root and not kept from the first read.
TEST_F(Locale, CodePagesAreReadAgainForAnotherRoot) {
    codePage("ACP", "1250");
    EXPECT_EQ(GetACP(), 1250u);
    EXPECT_EQ(GetOEMCP(), 1250u) << "OEMCP follows ACP when unset";
    std::string other = path("other");
    // The other root is a fresh directory with no registry, so only defaults can apply there.
    ASSERT_TRUE(qk::makeDirs(other));
    ::setenv("QK_ROOT", other.c_str(), 1);
    EXPECT_EQ(GetACP(), 1252u);
    ::setenv("QK_ROOT", root().c_str(), 1);
    // Restores QK_ROOT to the fixture's root so that the written ACP applies again.
    EXPECT_EQ(GetACP(), 1250u);
}

TEST(LocaleWithoutRoot, AnswersWithDefaultsInsteadOfTouchingState) {
    // This test runs without the fixture, and asserting QK_ROOT is unset keeps a leftover root
    // from being read.
    ASSERT_EQ(std::getenv("QK_ROOT"), nullptr);
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(localeInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL), ".");
}

// Single letters print without padding and doubled letters pad to two digits. A single y gives the
// year mod 100 unpadded, so 2005 prints "5". Quoted text is copied as is, and '' yields one
// apostrophe both inside and outside quotes. Time letters such as h and m are copied literally,
// and an unterminated quote runs to the end of the picture.
TEST(DateFormat, Pictures) {
    SYSTEMTIME leap = makeTime(2024, 2, 29);
    SYSTEMTIME early = makeTime(2005, 1, 5);
    struct Case {
        // The references bind to leap and early, which outlive the cases array.
        const SYSTEMTIME &st;
        const char *format, *want;
    } cases[] = {
        {leap, "d/M/y", "29/2/24"},
        {early, "d/M/y", "5/1/5"},
        {early, "dd MM yy", "05 01 05"},
        {leap, "ddd, MMM d yyyy", "Thu, Feb 29 2024"},
        {early, "dddd MMMM", "Wednesday January"},
        {leap, "'Date: 'dd.MM.yyyy", "Date: 29.02.2024"},
        {leap, "'It''s' d", "It's 29"},
        {leap, "yyyy''MM", "2024'02"},
        {leap, "d hh:mm", "29 hh:mm"},
        {leap, "'unterminated d", "unterminated d"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(date(c.st, c.format), c.want) << c.format;
}

// Hour 0 in 12-hour form prints as 12, and a single t gives only the marker's first letter.
// TIME_NOSECONDS and TIME_NOMINUTESORSECONDS drop the removed fields together with the separator
// before them. TIME_NOTIMEMARKER drops tt and its adjoining space on either side, and quoted text
// after a removed field is kept.
TEST(TimeFormat, PicturesAndFlags) {
    SYSTEMTIME midnight = makeTime(2024, 1, 1, 0, 5, 9);
    SYSTEMTIME afternoon = makeTime(2024, 1, 1, 13, 5, 9);
    SYSTEMTIME morning = makeTime(2024, 1, 1, 9, 7, 3);
    struct Case {
        const SYSTEMTIME &st;
        const char *format;
        DWORD flags;
        const char *want;
    } cases[] = {
        {midnight, "h:mm:ss tt", 0, "12:05:09 AM"},
        {afternoon, "hh:mm:ss t", 0, "01:05:09 P"},
        {afternoon, "h:mm:ss tt", TIME_NOSECONDS, "1:05 PM"},
        {afternoon, "h:mm:ss tt", TIME_NOMINUTESORSECONDS, "1 PM"},
        {afternoon, "h:mm:ss tt", TIME_NOTIMEMARKER, "1:05:09"},
        {afternoon, "h:mm:ss tt", TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT, "13:05:09"},
        {afternoon, "tt h:mm", TIME_NOTIMEMARKER, "1:05"},
        {morning, "H 'Uhr' m", 0, "9 Uhr 7"},
        {morning, "HH:mm:ss 'o''clock'", TIME_NOSECONDS, "09:07 o'clock"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(timeText(c.st, c.format, c.flags), c.want) << c.format << " flags " << c.flags;
}

TEST(DateFormat, InvalidDatesAndTimesFail) {
    struct Case {
        int y, mo, d;
    } dates[] = {{2024, 0, 1},  {2024, 13, 1}, {2024, 1, 0},  {2023, 2, 29},
                 {1900, 2, 29}, {2024, 2, 30}, {2024, 4, 31}, {1600, 12, 31}};
    char buf[64];
    for (const auto &c : dates) {
        SYSTEMTIME st = makeTime(c.y, c.mo, c.d);
        // The last error is cleared before each call so that GetLastError reflects only this call.
        SetLastError(0);
        EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buf, sizeof buf), 0)
            << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    SYSTEMTIME ok = makeTime(2000, 2, 29);
    // 2000 is divisible by 400, so it is a leap year; the 11 is "2000-02-29" (10 chars) plus the
    // NUL.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &ok, nullptr, buf, sizeof buf), 11);

    struct TimeCase {
        int h, mi, s, ms;
    } times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
    for (const auto &c : times) {
        SYSTEMTIME st = makeTime(2024, 1, 1, c.h, c.mi, c.s, c.ms);
        SetLastError(0);
        EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 12, &st, nullptr, buf, sizeof buf), 0)
            << c.h << ":" << c.mi;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(DateFormat, SizesFlagsAndShortBuffers) {
    SYSTEMTIME st = makeTime(2024, 2, 29, 13, 5, 9);
    // A null buffer with size 0 returns the size needed including the NUL: 10+1 for the date, 5+1
    // for "HH:mm", and 18+1 for the long date picture.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "yyyy-MM-dd", nullptr, 0), 11);
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, "HH:mm", nullptr, 0), 6);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, nullptr, 0), 19);

    char buf[10] = "untouched";
    SetLastError(0);
    // A buffer of 10 is one byte short of the 11 needed, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &st, "yyyy-MM-dd", buf, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, "HH:mm", buf, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SLONGDATE, buf, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // DATE_SHORTDATE cannot be combined with an explicit picture or with DATE_LONGDATE, and an
    // unknown LCTYPE is also reported as ERROR_INVALID_FLAGS.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, "yyyy", buf, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &st, nullptr, buf, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x7777, buf, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

// The "intl" profile section is served from the International key, with section and key matched
// case-insensitively. The count excludes the NUL, and a buffer of 3 truncates "DEU" to "DE". A
// stored empty value returns empty and not the default. Trailing spaces are trimmed from a
// default, so "fallback  " gives 8. Another section returns the default, and a null default
// returns empty.
TEST_F(Locale, ProfileSectionIntlReadsTheInternationalKey) {
    char buf[32];
    EXPECT_EQ(GetProfileStringA("intl", "sLanguage", "", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "ENU") << "an unset setting has its built-in value";

    intl("sLanguage", "DEU");
    EXPECT_EQ(GetProfileStringA("Intl", "SLANGUAGE", "", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "DEU");
    EXPECT_EQ(GetProfileStringA("intl", "sLanguage", "", buf, 3), 2u);
    EXPECT_STREQ(buf, "DE");

    intl("sLanguage", "");
    EXPECT_EQ(GetProfileStringA("intl", "sLanguage", "x", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(GetProfileStringA("intl", "sNoSuch", "fallback  ", buf, sizeof buf), 8u);
    EXPECT_STREQ(buf, "fallback");
    EXPECT_EQ(GetProfileStringA("windows", "sLanguage", "other", buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "other");
    EXPECT_EQ(GetProfileStringA("windows", "device", nullptr, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

} // namespace
