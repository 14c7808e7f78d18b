// Resource tables and files: types, classes, yes/no, escapes, environment overrides,
// undefined keys and the loader's messages.
#include "al_alloc.h"
#include "al_fixture.h"
#include "al_log.h"
#include "al_resource.h"
#include "al_user.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Tests the resource loader against one shared table, g_table, whose entries point into the global
// g_v, so each test can read back what registration or a file load stored. The table and g_v
// outlive every test, so SetUp zeroes g_v, the handler counter and each entry's change and
// callback flags before each one. SetUp also opens the log that log() reads back, and the tests
// search it for the loader's messages. countOf counts overlapping occurrences of a substring by
// resuming the search one byte past each match, and the log tests use it to count message lines.
size_t countOf(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Destination of every table entry. The two char arrays pass their sizes to their entries as the
// field limit, so text is cut to 7 characters plus the terminator.
struct Values {
    char ch;
    int16_t num;
    int16_t oct;
    int32_t hex;
    unsigned char byte;
    double dbl;
    char text[8];
    char verbatim[16];
    char *ptr;
};
// Zeroed in SetUp, so a field without a default stays zero until a file sets it.
Values g_v;
int g_handled = 0;
std::string g_handler_value;
// Runs for the entry flagged RES_HANDLER, which has no storage pointer. It counts its calls and
// keeps the last value text, so the tests can check both the default "7" and a file's "3".
void handler(res_entry *, const char *value) {
    g_handled++;
    g_handler_value = value;
}

// Ends at the entry with an empty key, which is also where the SetUp loop stops. The fifth member
// is the field size for text entries and 0 for the others, and only "text" carries RES_ENV.
res_entry g_table[] = {
    {"ch", &g_v.ch, RES_CHAR, "a", 0, nullptr, nullptr, nullptr},
    {"num", &g_v.num, RES_SHORT, "-1", 0, nullptr, nullptr, nullptr},
    {"oct", &g_v.oct, RES_SHORT | RES_OCTAL, nullptr, 0, nullptr, nullptr, nullptr},
    {"hex", &g_v.hex, RES_LONG | RES_HEX, nullptr, 0, nullptr, nullptr, nullptr},
    {"byte", &g_v.byte, RES_BYTE, "0", 0, nullptr, nullptr, nullptr},
    {"dbl", &g_v.dbl, RES_DOUBLE, nullptr, 0, nullptr, nullptr, nullptr},
    {"text", g_v.text, RES_TEXT | RES_ENV, "dflt", sizeof g_v.text, nullptr, nullptr, nullptr},
    {"verbatim", g_v.verbatim, RES_TEXT | RES_VERBATIM, nullptr, sizeof g_v.verbatim, nullptr, nullptr,
     nullptr},
    {"ptr", &g_v.ptr, RES_STRPTR, nullptr, 0, nullptr, nullptr, nullptr},
    {"handled", nullptr, RES_SHORT | RES_HANDLER, "7", 0, handler, nullptr, nullptr},
    {"", nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr},
};

class AlResource : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        g_v = Values{};
        g_handled = 0;
        // Registration sets RES_CHANGED and change_resource sets RES_CALLBACK in this static
        // table, so both are cleared before each test.
        for (res_entry *e = g_table; e->key[0]; e++)
            e->flags &= ~(RES_CHANGED | RES_CALLBACK);
        // The same name is the prefix of "RODORev.num", which FileValuesByType expects to take
        // effect, while "*other.num" does not.
        al_log_open("RODORev", LOG_FILE);
    }
    std::string log() const { return readFile(kse("log/RODORev.log")); }
};

TEST_F(AlResource, RegisteringAppliesDefaultsWithHandlerAndEnvironment) {
    // RES_ENV makes registration read the variable TEXT, and its value replaces the default
    // "dflt".
    setenv("TEXT", "fromenv", 1);
    register_resources(g_table);
    EXPECT_EQ(g_v.ch, 'a');
    EXPECT_EQ(g_v.num, -1);
    EXPECT_STREQ(g_v.text, "fromenv") << "the key in upper case names the variable";
    EXPECT_EQ(g_handled, 1);
    EXPECT_EQ(g_handler_value, "7");
    // ch (entry 0) received only its default and stays unmarked, while text (entry 6) took the
    // environment value and is marked changed.
    EXPECT_EQ(g_table[0].flags & RES_CHANGED, 0u);
    EXPECT_NE(g_table[6].flags & RES_CHANGED, 0u);
    // Unset so the variable does not reach later tests in the same process.
    unsetenv("TEXT");
}

TEST_F(AlResource, FileValuesByType) {
    // Covers # and ! comment lines, a blank line, leading blanks, a CRLF ending, TRUE for a
    // number, a comma as decimal point, repeated keys where the later line wins, and keys
    // qualified by a program name.
    writeKse("lib/res", "# comment\n! comment\n\n"
                        "  ch: \\t\r\n"
                        "num: yes\n"
                        "oct: 4000\n"
                        "hex: ff\n"
                        "byte: TRUE\n"
                        "dbl: 2,5e1\n"
                        "text: yes\n"
                        "text: 0123456789\n"
                        "verbatim: a\\nb   \n"
                        "ptr: first\n"
                        "ptr: \\0x41\\065\\65^G\n"
                        "RODORev.num: 12\n"
                        "*other.num: 99\n"
                        ".handled: 3\n"
                        "unknown: x\n");
    // Of the 15 key lines, 13 are counted, and num ends as 12 rather than 99.
    EXPECT_EQ(load_resources("lib/res", g_table), 13);
    EXPECT_EQ(g_v.ch, '\t');
    EXPECT_EQ(g_v.num, 12);
    // oct is read as octal, so 4000 gives 4 × 512 = 2048, and hex reads ff as 255.
    EXPECT_EQ(g_v.oct, 2048);
    EXPECT_EQ(g_v.hex, 255);
    EXPECT_EQ(g_v.byte, 1);
    // 2,5e1 reads as 2.5 × 10 = 25, so the comma works as a decimal point.
    EXPECT_DOUBLE_EQ(g_v.dbl, 25.0);
    // The second text line replaces "yes", and its 10 digits are cut to 7 to fit the 8-byte field
    // with its terminator.
    EXPECT_STREQ(g_v.text, "0123456") << "cut to the field";
    // With RES_VERBATIM the backslash and n stay as two characters, but the trailing blanks are
    // still dropped.
    EXPECT_STREQ(g_v.verbatim, "a\\nb");
    // The second ptr line wins. A leading 0x means hex, a leading 0 octal and plain digits
    // decimal, so 0x41, 065 and 65 give A, 5 and A, and ^G gives control character 7.
    EXPECT_STREQ(g_v.ptr, "A5A\a");
    // The leading dot with no program name still reaches the handler entry, which receives the
    // text "3".
    EXPECT_EQ(g_handler_value, "3");
    EXPECT_EQ(set_resource("ch", "z", 1), -1) << "the table is registered only during the load";
}

TEST_F(AlResource, YesStaysTextForTexts) {
    writeKse("lib/res", "text: yes\n");
    // Unlike TRUE for the byte entry, yes is kept as the text itself for a text entry.
    EXPECT_EQ(load_resources("lib/res", g_table), 1);
    EXPECT_STREQ(g_v.text, "yes");
}

TEST_F(AlResource, FaultyLinesAreReportedAndSkipped) {
    // The second and third lines are faulty and are reported, so only num and the last ch line
    // count.
    writeKse("lib/res", "num: 5\nno colon here\nch:\n  \nch: q\n");
    EXPECT_EQ(load_resources("lib/res", g_table), 2);
    std::string text = log();
    EXPECT_NE(text.find("Missing ':' at line 2 of " + kse("lib/res")), std::string::npos);
    EXPECT_NE(text.find("Unexpected end of line at line 3 in file " + kse("lib/res")), std::string::npos);
    EXPECT_EQ(g_v.ch, 'q');
    // A missing file gives -1 rather than 0.
    EXPECT_EQ(load_resources("lib/none", g_table), -1);
}

TEST_F(AlResource, UndefinedKeysOnlyWhenAdding) {
    writeKse("lib/res", "foo: bar\n");
    register_resources(g_table);
    // With a null table only registered entries match, and the unknown key foo is not kept.
    EXPECT_EQ(load_resources("lib/res", nullptr), 0);
    EXPECT_EQ(al_undefined_resource("foo"), nullptr);
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "key" + std::to_string(i) + ": v" + std::to_string(i) + "\n";
    writeKse("lib/many", lines);
    // The name is given with a leading @ before the file's absolute path. Its 40 unknown keys are
    // more than the 32 entries the table starts with.
    EXPECT_EQ(al_load_resources_adding(kse("lib/many").insert(0, "@").c_str()), 40);
    EXPECT_STREQ(al_undefined_resource("key0"), "v0");
    EXPECT_STREQ(al_undefined_resource("key39"), "v39");
    // set_resource also updates a key kept as undefined, but returns -1 for a key that is known
    // nowhere.
    EXPECT_EQ(set_resource("key39", "w", 1), 0);
    EXPECT_STREQ(al_undefined_resource("key39"), "w");
    EXPECT_EQ(set_resource("nokey", "w", 1), -1);
}

// 10,000 unknown keys: the table grows by doubling, so it is reallocated a handful of times and the
// memory taken from the system stays proportional to the keys (a fixed step of 32 entries made
// 313 growths into fresh blocks, about 100 MB).
TEST_F(AlResource, UnknownKeysTableGrowsGeometrically) {
    constexpr int kKeys = 10000;
    std::string lines;
    char line[64];
    for (int i = 0; i < kKeys; i++) {
        snprintf(line, sizeof line, "unknown%05d: value %d\n", i, i);
        lines += line;
    }
    writeKse("lib/unknown", lines);
    // Reading the total before and after measures only what this load obtained.
    long before = mem_stats().total;
    al_debug_level |= 0x800; // traces each growth of the table
    // The growth trace goes to stderr and is captured so its lines can be counted.
    testing::internal::CaptureStderr();
    int loaded = al_load_resources_adding("lib/unknown");
    std::string trace = testing::internal::GetCapturedStderr();
    // Cleared at once so later tests do not trace.
    al_debug_level &= ~0x800u;
    long taken = mem_stats().total - before;
    EXPECT_EQ(loaded, kKeys);
    EXPECT_STREQ(al_undefined_resource("unknown00000"), "value 0");
    EXPECT_STREQ(al_undefined_resource("unknown09999"), "value 9999");
    size_t growths = countOf(trace, "Created space for ");
    EXPECT_GE(growths, 1u);
    // Going from 32 entries to 16,384, enough for 10,000 keys, takes nine doublings, and the bound
    // of 12 leaves some slack.
    EXPECT_LE(growths, 12u) << "one growth per doubling from 32 entries to 16,384";
    // The limit is 800 bytes per key, 8,000,000 in all.
    EXPECT_LT(taken, 800L * kKeys) << "bytes obtained from the system for " << kKeys << " keys";
}

// A file of 1,000 faulty lines logs the first 20 and one summary line, per file.
TEST_F(AlResource, FaultyLinesAreLoggedUpToALimitPerFile) {
    std::string lines;
    // Each pair adds one line without a colon and one that ends after the colon. So the first 20
    // faulty lines, ten of each kind, are the ones logged.
    for (int i = 0; i < 500; i++)
        lines += "no colon on this line\nch:\n";
    lines += "ch: q\n";
    writeKse("lib/bad", lines);
    EXPECT_EQ(load_resources("lib/bad", g_table), 1);
    EXPECT_EQ(g_v.ch, 'q');
    std::string text = log();
    EXPECT_EQ(countOf(text, "Missing ':' at line "), 10u);
    EXPECT_EQ(countOf(text, "Unexpected end of line at line "), 10u);
    EXPECT_NE(text.find("Missing ':' at line 19 of " + kse("lib/bad")), std::string::npos);
    EXPECT_NE(text.find("Unexpected end of line at line 20 in file " + kse("lib/bad")), std::string::npos);
    // 1,000 faulty lines minus the 20 logged leave 980 for the single summary.
    EXPECT_EQ(countOf(text, "980 more faulty lines in " + kse("lib/bad") + " not logged"), 1u) << text;
    EXPECT_EQ(countOf(text, "S T A R T of"), 21u);
    // The newline bound fails if the unlogged lines still add text to the log.
    EXPECT_LT(countOf(text, "\n"), 21u * 8 + 8);

    // The count starts again with each file; a file within the limit has no summary.
    writeKse("lib/few", "a\nb\nch: r\n");
    EXPECT_EQ(load_resources("lib/few", g_table), 1);
    text = log();
    // The new file adds two missing-colon messages, making 12, and adds no summary of its own.
    EXPECT_EQ(countOf(text, "Missing ':' at line "), 12u);
    EXPECT_EQ(countOf(text, " more faulty lines in "), 1u);
    // Loading the big file again logs a second summary, so the limit counts per load.
    EXPECT_EQ(load_resources("lib/bad", g_table), 1);
    EXPECT_EQ(countOf(log(), "980 more faulty lines in " + kse("lib/bad") + " not logged"), 2u);
}

TEST_F(AlResource, UserRecordLanguageFromEnvironmentWinsOverFiles) {
    // The user file says language 3, and the environment value 4 wins.
    setenv("KSE_LANG", "4", 1);
    writeKse("lib/user/utester", "language: 3\nRODORev.history: yes\nother.history: 0\n");
    ASSERT_EQ(init_user(), 0);
    EXPECT_EQ(al_user()->language, '4');
    // RODORev.history applies to this program and yes becomes 1. other.history: 0 does not undo
    // it.
    EXPECT_EQ(al_user()->history, 1);
}

TEST_F(AlResource, TableLimitAndChangeCallbacks) {
    // Six one-key tables, all with key "k", one more than the limit of five, so the sixth
    // registration is refused and logged.
    static res_entry tables[6][2];
    for (auto &t : tables) {
        t[0] = {"k", nullptr, RES_CHAR, nullptr, 0, nullptr, nullptr, nullptr};
        t[1] = {"", nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr};
    }
    for (auto &t : tables)
        register_resources(t);
    EXPECT_NE(log().find("Can't add more resources. Limit is 5 arrays"), std::string::npos);
    // change_resource finds k in the first table and marks it RES_CALLBACK. Both callbacks are
    // null here.
    EXPECT_EQ(change_resource("k", nullptr, nullptr), 0);
    EXPECT_NE(tables[0][0].flags & RES_CALLBACK, 0u);
    EXPECT_EQ(change_resource("missing", nullptr, nullptr), -1);
    EXPECT_NE(log().find("Resource 'missing' not found"), std::string::npos);
    res_entry bad = {"bad", &g_v.num, 0x2FF & ~RES_HANDLER & ~0x7F, nullptr, 0, nullptr, nullptr, nullptr};
    bad.flags = 0x200 | 0x1; // two types at once
    // The entry is refused because its flags hold two type values, and the refusal is logged under
    // its key.
    EXPECT_EQ(set_resource_entry(&bad, "1", 1), -1);
    EXPECT_NE(log().find("Bad resource type for 'bad'"), std::string::npos);
}

} // namespace
