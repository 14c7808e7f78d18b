// Message text files on a fixture root, message variables, severity words, the event notation
// and base names.
#include "al_fixture.h"
#include "al_init.h"
#include "al_log.h"
#include "al_textinf.h"
#include "al_user.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>

namespace {

class AlTextinf : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        // The "txt" log collects the format errors that ReadsEntriesAndReportsFormatErrors looks
        // for in log/txt.log.
        al_log_open("txt", LOG_FILE);
        *al_event_ctx() = {};
    }
    void TearDown() override {
        *al_event_ctx() = {};
        AlRootFixture::TearDown();
    }
    // Expands one variable spec into an AL_MSGVAR_SIZE buffer; the default scope is MSGVAR_EVENT,
    // so other variables must pass their scope.
    std::string var(const char *spec, int scope = MSGVAR_EVENT) {
        char out[AL_MSGVAR_SIZE];
        al_msgvar(out, spec, scope);
        return out;
    }
};

// hashtext callback that stores each key and text in the map given as context; returning 0 lets
// hashtext go on to the next entry.
int collect(const char *key, const char *text, void *context) {
    (*static_cast<std::map<std::string, std::string> *>(context))[key] = text;
    return 0;
}

TEST_F(AlTextinf, ReadsEntriesAndReportsFormatErrors) {
    // hashtext("EV_DBS", '2') reads lib/textinf/EV_DBS02: the base, a 0, then the given character,
    // as with X01 below. Comment and blank lines are skipped, and spaces around the key are
    // allowed.
    writeKse("lib/textinf/EV_DBS02", "# comment\n"
                                     "\n"
                                     "   NAME   \"say \\\"hi\\\"\\tnow\"\n"
                                     "MB \"\x9b\"\"\x9bok\"\n"
                                     "NOQUOTE text\n"
                                     "LONELY\n"
                                     "OPEN \"never closed\n"
                                     "LAST \"end\"\n");
    std::map<std::string, std::string> got;
    // Malformed lines are logged and skipped, so the whole read still returns 0.
    EXPECT_EQ(hashtext("EV_DBS", '2', collect, &got), 0);
    EXPECT_EQ(got["NAME"], "say \"hi\"\tnow");
    // The four-byte character is copied whole, even with a quote inside it.
    EXPECT_EQ(got["MB"], std::string("\x9b\"\"\x9bok"));
    EXPECT_EQ(got["LAST"], "end");
    EXPECT_EQ(got.size(), 3u);
    std::string log = readFile(kse("log/txt.log"));
    // Positions are the text file's lines: the fifth lacks an opening quote, the sixth has no
    // text, and the seventh never closes its quote.
    EXPECT_NE(log.find("Unexpected char at 5 of lib/textinf/EV_DBS02, \" expected."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Unexpected eof at 6 of lib/textinf/EV_DBS02"), std::string::npos);
    EXPECT_NE(log.find("Unexpected eof at 7 of lib/textinf/EV_DBS02"), std::string::npos);
}

TEST_F(AlTextinf, RoutineResultStopsAndMissingPieces) {
    writeKse("lib/textinf/X01", "A \"1\"\nB \"2\"\nC \"3\"\n");
    // Static, so the lambda needs no capture and can convert to the plain function pointer
    // hashtext takes.
    static int seen;
    seen = 0;
    auto stop_at_b = [](const char *key, const char *, void *) -> int {
        seen++;
        return key[0] == 'B' ? 42 : 0;
    };
    // The first nonzero result ends the scan and is returned: A gives 0 and B gives 42, so C is
    // never visited and seen is 2.
    EXPECT_EQ(hashtext("X", '1', stop_at_b, nullptr), 42);
    EXPECT_EQ(seen, 2);
    // A null routine and a missing file, lib/textinf/Y01, both give -1.
    EXPECT_EQ(hashtext("X", '1', nullptr, nullptr), -1);
    EXPECT_EQ(hashtext("Y", '1', stop_at_b, nullptr), -1);
}

TEST_F(AlTextinf, VariablesOfTheTable) {
    ASSERT_EQ(init_user(), 0);
    EXPECT_EQ(var("user"), "tester");
    EXPECT_EQ(var("portset", MSGVAR_ANY), "6.1c.06.05");
    EXPECT_EQ(var("machineid", MSGVAR_ANY), "Intel");
    EXPECT_EQ(var("win"), "");
    EXPECT_EQ(var("keyword"), "<Unknown>");
    EXPECT_EQ(var("line"), "0");
    EXPECT_EQ(var("level"), "DEBUG");
    // Text after the colon formats the severity word, so %c gives its first letter.
    EXPECT_EQ(var("level:%c"), "D");
    EXPECT_EQ(var("event"), "@@@0000");
    EXPECT_EQ(var("pid"), std::to_string(getpid()));
    EXPECT_EQ(var("uid"), "0");
    EXPECT_EQ(var("errnostr"), "Errno 0");
    kdb_errno = 111;
    // kdberrstr adds the error text in parentheses when kdb_errno has one; at 0 only the number is
    // shown.
    EXPECT_EQ(var("kdberrstr"), "kdb_errno 111 (No record found)");
    EXPECT_EQ(var("kdberror"), "111");
    kdb_errno = 0;
    EXPECT_EQ(var("kdberrstr"), "kdb_errno 0");
    // Scope: file variables need scope 2; event variables need 1.
    EXPECT_EQ(var("file"), "${file: invalid scope}");
    EXPECT_EQ(var("file", MSGVAR_FILE), "");
    EXPECT_EQ(var("user", MSGVAR_ANY), "${user: invalid scope}");
    // Names outside the table come from the environment.
    setenv("QK_MSGVAR_PROBE", "probe value", 1);
    EXPECT_EQ(var("QK_MSGVAR_PROBE"), "probe value");
    unsetenv("QK_MSGVAR_PROBE");
    // A name unknown to both the table and the environment expands to an empty string, not an
    // error text.
    EXPECT_EQ(var("QK_MSGVAR_PROBE"), "");
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(var("cwd"), cwd);
}

TEST_F(AlTextinf, EventContextVariables) {
    al_event_context *ctx = al_event_ctx();
    // Trace: category 330042 / 10000 = 33, number 330042 % 10000 = 42. The category is written as
    // three five-bit groups, each as '@' plus its value (0, 1, 1 give "@AA"), and the number is
    // padded to four digits, giving "@AA0042".
    ctx->event = 10000 * 33 + 42; // category 33 = 0b00000 00001 00001
    ctx->severity = 2;
    ctx->saved_errno = 2;
    ctx->keyword = "kw";
    // session is called when the variable is expanded.
    ctx->session = [] { return "sess1"; };
    struct tm t = {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 12;
    // mktime reads t as local time, so date and time come out as set whatever the time zone.
    ctx->time = mktime(&t);
    // A 300-byte trace file, of which the stacktrace variable keeps 256 bytes.
    std::string trace = writeFile("trace.txt", std::string(300, 'x'));
    ctx->stacktrace_file = trace.c_str();
    EXPECT_EQ(var("event"), "@AA0042");
    EXPECT_EQ(var("category"), "@AA");
    EXPECT_EQ(var("evnum"), "0042");
    EXPECT_EQ(var("level"), "WARNING");
    EXPECT_EQ(var("date"), "24-03-05");
    EXPECT_EQ(var("date:%Y"), "2024");
    EXPECT_EQ(var("time"), "12:00:00");
    EXPECT_EQ(var("session"), "sess1");
    EXPECT_EQ(var("keyword"), "kw");
    EXPECT_EQ(var("errnostr"), std::string("Errno 2 (") + strerror(2) + ")");
    EXPECT_EQ(var("stacktrace").size(), 256u);
}

// Each format gets the severity word or number as its one argument: %c gives the first letter, %d
// the number, and a null format the bare word.
TEST(AlTextinfPlain, SeverityWordsAndEventCodes) {
    char out[64];
    struct Case {
        const char *format;
        int severity;
        const char *want;
    } cases[] = {
        {"%c", 2, "W"},          {"%d", 2, "2"},     {"<%s", 3, "<ERROR"},  {"[%s]", 3, "ERROR"},
        {"%-8s", 1, "INFO    "}, {"%x", 4, "FATAL"}, {nullptr, 0, "DEBUG"}, {"%s%s", 1, "INFO"},
        {"%n%d", 1, "INFO"}, // never more than one argument's worth
    };
    for (const Case &c : cases) {
        al_severity_text(out, c.format, c.severity);
        EXPECT_STREQ(out, c.want) << (c.format ? c.format : "(null)");
    }
    // The code joins the category letters and the four-digit number: 10000 is category 1, number
    // 0, so "@@A0000".
    al_event_code(out, 10000);
    EXPECT_STREQ(out, "@@A0000");
    al_event_code(out, 3276799999L);
    EXPECT_STREQ(out, "___9999");
    al_event_category(out, 1);
    EXPECT_STREQ(out, "@@A");
    al_event_number(out, 7);
    EXPECT_STREQ(out, "0007");
}

TEST(AlTextinfPlain, BaseNamesAndSeparators) {
    // Everything up to the last '/' or '\\' is dropped, taking a "host!" prefix with it; both
    // separator search functions accept either slash and return null when there is none.
    EXPECT_STREQ(al_basename("host!/usr/bin/prog"), "prog");
    EXPECT_STREQ(al_basename("/prog"), "prog");
    EXPECT_STREQ(al_basename("C:\\dir\\file.txt"), "file.txt");
    EXPECT_STREQ(al_basename("plain"), "plain");
    const char *p = "a/b\\c";
    EXPECT_EQ(al_first_sep(p), p + 1);
    EXPECT_EQ(al_last_sep(p), p + 3);
    EXPECT_EQ(al_first_sep("none"), nullptr);
    EXPECT_EQ(al_last_sep("none"), nullptr);
}

} // namespace
