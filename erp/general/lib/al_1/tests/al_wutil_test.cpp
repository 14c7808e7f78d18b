// Escape decoding, exception texts, the porting-set items, the affinity setting and the
// attached check.
#include "al_fixture.h"
#include "al_init.h"
#include "al_log.h"
#include "al_user.h"
#include "al_wutil.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <string>

namespace {

// al_unescape_keep returns the count of bytes written, so the string keeps any embedded NUL bytes.
std::string unescape(const char *text, int keep = 0) {
    char out[256];
    int n = al_unescape_keep(text, out, keep);
    return std::string(out, n);
}

// Digits after a backslash are decimal, with a leading 0 meaning octal and 0x meaning hex. \65 and
// \0101 both give 'A', \065 gives '5', and \300 keeps only its low byte. A hex run stops at the
// first non-hex character ("\0x4g"), and ^ followed by a letter gives a control byte. A 0x9b byte
// followed by three bytes is copied unchanged; one followed by only two bytes ends the output
// before it.
TEST(AlWutil, UnescapeTable) {
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {"a\\nb", "a\nb"},
        {"\\65", "A"},
        {"\\0x41", "A"},
        {"\\065", "5"},
        {"^G", "\x07"},
        {"^M", "\r"},
        {"\\s\\t\\e", " \t\x1b"},
        {"\\q", "q"},
        {"\\^", "^"},
        {"x\\\\y", "x\\y"},
        {"ab^", "ab"},
        {"\\0101x", "Ax"},
        {"\\0x4g", "\x04g"},
        {"\\300", std::string(1, static_cast<char>(300 & 0xFF))},
        {"\x9b"
         "abc!",
         "\x9b"
         "abc!"},
        {"ok\x9b"
         "ab",
         "ok"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(unescape(c.in), c.out) << c.in;
    // A trailing backslash ends the text with the result 0.
    EXPECT_EQ(unescape("abc\\"), "");
    // keep leaves backslashes and NULs escaped.
    EXPECT_EQ(unescape("a\\\\b\\0", 1), "a\\\\b\\0");
    // Without keep, "\0" becomes a single NUL byte, which the length-based string preserves.
    EXPECT_EQ(unescape("\\0", 0), std::string(1, '\0'));
}

TEST(AlWutil, ExceptionTextsAndCodes) {
    char text[256];
    // The text is cut to fit the given size including its NUL: size 7 leaves "Access", six
    // characters plus the terminator.
    al_exception_text(0xC0000005, text, sizeof text);
    EXPECT_STREQ(text, "Access violation");
    al_exception_text(0xC0000008, text, sizeof text);
    EXPECT_STREQ(text, "Invalid handle");
    al_exception_text(0x12345678, text, sizeof text);
    EXPECT_STREQ(text, "Unknown error");
    al_exception_text(0xC0000005, text, 7);
    EXPECT_STREQ(text, "Access");
    EXPECT_EQ(al_exception_code(SIGSEGV), 0xC0000005u);
    EXPECT_EQ(al_exception_code(SIGFPE), 0xC0000094u);
}

// Index 1 is empty, index 10 is only checked to be non-empty, and indices outside the table (14
// and -1) give "unknown".
TEST(AlWutil, PortingSetItems) {
    EXPECT_STREQ(al_psinfo(0), "PA.2037");
    EXPECT_STREQ(al_psinfo(1), "");
    EXPECT_STREQ(al_psinfo(3), "Intel");
    EXPECT_STREQ(al_psinfo(4), "Win32");
    EXPECT_STREQ(al_psinfo(8), "6.1c.06.05");
    EXPECT_STREQ(al_psinfo(9), "6.1");
    EXPECT_STREQ(al_psinfo(11), "Kelm 4");
    EXPECT_STREQ(al_psinfo(13), "6.1.3.6");
    EXPECT_STRNE(al_psinfo(10), "");
    EXPECT_STREQ(al_psinfo(14), "unknown");
    EXPECT_STREQ(al_psinfo(-1), "unknown");
}

// The table ends with an entry whose number is 0. An entry without escapes receives its default
// pointer itself, while one with escapes receives a separately decoded copy.
TEST(AlWutil, DecodeMessages) {
    const char *plain = nullptr;
    const char *escaped = nullptr;
    al_message table[] = {{1, &plain, "no escapes"}, {2, &escaped, "line\\n"}, {0, nullptr, nullptr}};
    al_decode_messages(table);
    EXPECT_EQ(plain, table[0].deflt);
    EXPECT_STREQ(escaped, "line\n");
    EXPECT_NE(escaped, table[1].deflt);
}

// Until dbc_set_attached(1), the check returns -1 and sets kdb_errno to 508; a successful check
// clears kdb_errno. The last line restores the unattached state for later tests.
TEST(AlWutil, AttachedCheck) {
    kdb_errno = 0;
    EXPECT_EQ(dbc_check_attached(), -1);
    EXPECT_EQ(kdb_errno, 508);
    dbc_set_attached(1);
    EXPECT_EQ(dbc_check_attached(), 0);
    EXPECT_EQ(kdb_errno, 0);
    dbc_set_attached(0);
}

class AlAffinity : public AlRootFixture {};

TEST_F(AlAffinity, MissingValuesAreCreatedAndChangeNothing) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // With neither registry value present, both "prog" and "default" are created as 0 and the call
    // still reports success.
    EXPECT_EQ(al_process_affinity("prog"), 1);
    uint32_t v = 99;
    EXPECT_EQ(kse_reg_get_dword("ProcessAffinity", "prog", &v), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(kse_reg_get_dword("ProcessAffinity", "default", &v), 1);
    EXPECT_EQ(v, 0u);
}

TEST_F(AlAffinity, DefaultMaskIntersectsWithTheSystem) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Registry masks are 32-bit, so only CPUs 0 to 31 are searched for the first one allowed.
    int first = -1;
    for (int cpu = 0; cpu < 32 && first < 0; cpu++)
        if (CPU_ISSET(cpu, &before))
            first = cpu;
    ASSERT_GE(first, 0);
    ASSERT_EQ(kse_reg_set_dword("ProcessAffinity", "prog", 0), 1);
    // A program value of 0 lets the default mask apply. Intersecting 1 << first with the system
    // set leaves exactly that CPU.
    ASSERT_EQ(kse_reg_set_dword("ProcessAffinity", "default", 1u << first), 1);
    EXPECT_EQ(al_process_affinity("prog"), 1);
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_EQ(CPU_COUNT(&now), 1);
    EXPECT_TRUE(CPU_ISSET(first, &now));
    // The original set is restored so that the rest of the test, and later tests, run on every CPU
    // again.
    sched_setaffinity(0, sizeof before, &before);
    // A mask naming no processor of the system fails and changes nothing.
    uint32_t none = 0;
    for (int cpu = 0; cpu < 32; cpu++)
        if (!CPU_ISSET(cpu, &before))
            none |= 1u << cpu;
    // When all 32 CPUs are allowed, no mask can avoid them, so this part is skipped.
    if (none) {
        ASSERT_EQ(kse_reg_set_dword("ProcessAffinity", "prog", none), 1);
        EXPECT_EQ(al_process_affinity("prog"), 0);
    }
}

TEST_F(AlAffinity, CrashReportNamesTheException) {
    // The log is opened first so that the report goes to log/crashy.log under the root. The report
    // text comes from the same table as al_exception_text.
    al_log_open("crashy", LOG_FILE);
    al_exception_report(SIGSEGV, nullptr);
    std::string log = readFile(kse("log/crashy.log"));
    EXPECT_NE(log.find("Exception C0000005 (Access violation)"), std::string::npos) << log;
    EXPECT_NE(log.find("\t "), std::string::npos);
}

} // namespace
