// The event reporter: parameters of every kind, catalogue texts with "$" references, reporting
// to the platform event log and the refusal of a library that is not given by absolute path.
#include "al_event.h"

#include "al_fixture.h"
#include "al_testhooks_event.h"

#include "qkwin/eventlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Category "ABC" = (1 << 10) | (2 << 5) | 3; the number 42 in it.
constexpr long kMsg = ((1L << 10) | (2L << 5) | 3L) * 10000L + 42;

class EventTest : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        unsetenv("KSE_EVENTLIB");
        ev_reset_for_test();
        ev_init("evtest", 0);
        ev_started();
    }
    void TearDown() override {
        ev_reset_for_test();
        unsetenv("KSE_EVENTLIB");
        unsetenv("EVTEST_VAR");
        AlRootFixture::TearDown();
    }
    std::vector<qk::EventRecord> records() { return qk::readEventLog("Application"); }
};

TEST_F(EventTest, ParametersOfEveryKindAreReportedToTheEventLog) {
    int anchor = 0;
    char pointer[32];
    snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(&anchor));

    EV_EVENT *inner = ev_new(0);
    ev_add_param(inner, ev_param(EV_PT_STRING, "inner"));
    ev_add_param(inner, ev_param(EV_PT_INT, 5));

    EV_EVENT *e = ev_new(0);
    ev_add_param(e, ev_param(EV_PT_POINTER, static_cast<void *>(&anchor)));
    ev_add_param(e, ev_param(EV_PT_DOUBLE, 1.5));
    ev_add_param(e, ev_param(EV_PT_LONG, -5L));
    ev_add_param(e, ev_param(EV_PT_ULONG, 4000000000UL));
    ev_add_param(e, ev_param(EV_PT_INT, -3));
    ev_add_param(e, ev_param(EV_PT_UINT, 3000000000U));
    ev_add_param(e, ev_param(EV_PT_STRING, "text"));
    ev_add_param(e, ev_param(EV_PT_STRING, static_cast<const char *>(nullptr)));
    ev_add_param(e, ev_param(EV_PT_DATA, "ab", 2));
    ev_add_param(e, ev_param(EV_PT_DATA, static_cast<const void *>(nullptr), 0));
    ev_add_param(e, ev_param(EV_EVENT_USED, inner));
    ev_add_param(e, ev_param(42, 0));
    ev_add_param(e, ev_param_fmt("%s-%d\n", "fmt", 9));
    ev_report(nullptr, 0, 2, e, ev_param(EV_PT_STRING, nullptr));

    auto log = records();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(log[0].source, "evtest");
    EXPECT_EQ(log[0].eventId, 0u);
    ASSERT_EQ(log[0].strings.size(), 1u);
    // The last parameter ends in a line feed, which the report drops.
    EXPECT_EQ(log[0].strings[0],
              std::string(pointer) +
                  " 1.500000 -5 4000000000 -3 3000000000 text (NULLSTR) Data not implemented "
                  "(NULLDATA) inner 5 Unknown param type 42 fmt-9");

    // Everything was released: all 16 events are free again.
    for (int i = 0; i < EV_MAX_EVENTS; i++)
        EXPECT_EQ(ev_new(1)->type, EV_EVENT_USED) << i;
}

TEST_F(EventTest, SeverityGivesTheEventTypeAndTheMessageNumberTheId) {
    const std::pair<int, WORD> cases[] = {{-1, EVENTLOG_ERROR_TYPE},
                                          {0, EVENTLOG_INFORMATION_TYPE},
                                          {1, EVENTLOG_INFORMATION_TYPE},
                                          {2, EVENTLOG_WARNING_TYPE},
                                          {3, EVENTLOG_ERROR_TYPE}};
    for (auto [severity, type] : cases) {
        EV_EVENT *e = ev_new(kMsg);
        ev_add_param(e, ev_param(EV_PT_INT, severity));
        ev_report(nullptr, 0, severity, e, nullptr);
    }
    auto log = records();
    ASSERT_EQ(log.size(), 5u);
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log[i].type, cases[i].second) << i;
        EXPECT_EQ(log[i].eventId, static_cast<DWORD>(kMsg));
        EXPECT_EQ(log[i].strings[0], "ABC0042: Message not found. " + std::to_string(cases[i].first));
    }
}

TEST_F(EventTest, CatalogueTextsExpandTheirReferences) {
    setenv("EVTEST_VAR", "val", 1);
    struct Case {
        const char *message;
        const char *expected;
    };
    const Case cases[] = {
        {"A $1 B $2(%5d)", "A abc B     7"},
        {"$1", "abc 7"},
        {"$3 x", "$3? x abc 7"},
        {"$3(-)x", "x abc 7"},
        {"$2(-)$1", "abc"},
        {"$$1 $q", "$1 q abc 7"},
        {"$0:", "ABC0042: abc 7"},
        {"${EVTEST_VAR}", "val abc 7"},
        {"${EVTEST_VAR", "EVTEST_VAR abc 7"},
        {"line\\n", "line\nabc 7"},
        {"$1(<%s>) $2(%03x)", "<abc> 007"},
        {"$2(%-4d|)", "7   | abc"},
        {"$2(% 5.2f)", "7 abc"}, // a double's conversion does not fit an int: default format
        {"$1(%n)", "abc 7"},     // refused conversions fall back to the default format
        {"$1(%*s)", "abc 7"},
        {"$2(%d%d)", "7 abc"},
        {"$1(%99999s)", "abc 7"},
        {"$2(", "7( abc"},                  // no closing parenthesis: no format
        {"100%% $2(%d%%)", "100%% 7% abc"}, // a "%%" outside "$n()" is plain text
        {"end$", "end abc 7"},
    };
    for (const Case &c : cases) {
        writeKse("lib/textinf/EV_ABC02",
                 std::string("# events\nABC0041 \"other\"\nABC0042 \"") + c.message + "\"\n");
        EV_EVENT *e = ev_new(kMsg);
        ev_add_param(e, ev_param(EV_PT_STRING, "abc"));
        ev_add_param(e, ev_param(EV_PT_INT, 7));
        EXPECT_STREQ(ev_format(e), c.expected) << c.message;
        EXPECT_EQ(e->type, EV_PT_FREE);
    }
}

TEST_F(EventTest, TablesRunOut) {
    EV_EVENT *events[EV_MAX_EVENTS];
    for (EV_EVENT *&e : events)
        e = ev_new(0);
    EV_EVENT *none = ev_new(0);
    EXPECT_EQ(none->type, EV_EVENT_NOFREE);
    ev_add_param(none, ev_param(EV_PT_INT, 1));
    EXPECT_STREQ(ev_format(none), "No free event (16 used)");
    EXPECT_EQ(none->count, 0);

    ev_free(events[3]);
    EXPECT_STREQ(ev_format(events[3]), "Event already free");
    EXPECT_STREQ(ev_format(nullptr), "NULL event");
    EXPECT_EQ(ev_new(0), events[3]);

    // The parameter table holds 256; the one taken by the int above is among them.
    int made = 1;
    while (ev_param(EV_PT_INT, made))
        made++;
    EXPECT_EQ(made, EV_PARAM_TABLE);
    EXPECT_EQ(ev_param_fmt("x"), nullptr);
    ev_add_param(events[0], nullptr);
    EXPECT_EQ(events[0]->count, 0);

    // 17 parameters: the last is not added.
    for (int i = 0; i < 17; i++)
        ev_add_param(events[1], reinterpret_cast<EV_PARAM *>(events[2]));
    EXPECT_EQ(events[1]->count, EV_MAX_PARAMS);
}

// Whether a file is mapped into this process.
bool mapped(const std::string &file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0)
            return true;
    return false;
}

TEST_F(EventTest, OnlyAnAbsoluteLibraryPathIsLoaded) {
    // A real library without the reporter's functions: loading it shows in the process's maps.
    std::filesystem::create_directories(path("lib"));
    std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", path("lib/evlib.so"));
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(path(""));
    for (const char *setting : {"evlib.so", "lib/evlib.so", "./lib/evlib.so"}) {
        ev_reset_for_test();
        ev_init("evtest", 0);
        setenv("KSE_EVENTLIB", setting, 1);
        EV_EVENT *e = ev_new(0);
        ev_add_param(e, ev_param(EV_PT_STRING, "lost"));
        ev_report(nullptr, 0, 3, e, nullptr);
        EXPECT_EQ(e->type, EV_PT_FREE) << setting;
        EXPECT_FALSE(mapped(path("lib/evlib.so"))) << setting;
    }
    std::filesystem::current_path(cwd);

    // The same library by absolute path is loaded; it has no report function, so nothing is
    // reported anywhere.
    ev_reset_for_test();
    ev_init("evtest", 0);
    setenv("KSE_EVENTLIB", path("lib/evlib.so").c_str(), 1);
    EV_EVENT *e = ev_new(0);
    ev_add_param(e, ev_param(EV_PT_STRING, "lost"));
    ev_report(nullptr, 0, 3, e, nullptr);
    EXPECT_TRUE(mapped(path("lib/evlib.so")));
    EXPECT_EQ(e->type, EV_PT_FREE);
    EXPECT_TRUE(records().empty());
}

} // namespace
