/*
 * Tests the debug settings that gate assertion reports and traces and hand their text to named
 * sinks. The fixture makes a settings object with one recording sink, installs it as the
 * process-wide settings and puts back the previous ones in TearDown, so each test starts from
 * default settings. RecordingSink stores each level and text, can be switched inactive, can log
 * its name into a shared list to show calling order, and can run a callback from inside write to
 * test reports made during a write. The tests check gating by the assertion flag, trace level and
 * file filter, the exact report text, sink order, and the stack dump.
 */
#include "sdebugsettings.h"

#include "sassert_hook.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Keeps what it is given; optionally reports from inside its own write.
class RecordingSink : public STraceSink {
  public:
    // The settings skip a sink that reports itself inactive, as the sink-order test shows with
    // "c-sink".
    bool isActive() override { return active; }
    // The text is stored before the callback runs, so a nested report from onWrite cannot come
    // before it.
    void write(int level, const SAnsiString &text) override {
        texts.emplace_back(level, text.c_str());
        if (log)
            log->push_back(name);
        if (onWrite)
            onWrite();
    }

    bool active = true;
    std::function<void()> onWrite;
    std::vector<std::string> *log = nullptr;
    std::string name;
    std::vector<std::pair<int, std::string>> texts;
};

class DebugSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture's sink is added as "b-sink", so sinks later named "a-sink" and "d-sink" are
        // called before and after it.
        settings = new SDebugSettings;
        sink = new RecordingSink;
        settings->addSink(SAnsiString("b-sink"), sink);
        // install returns the settings it replaces, which TearDown reinstalls before deleting this
        // object, so no deleted settings stay installed.
        previous = SDebugSettings::install(settings);
    }
    void TearDown() override {
        SDebugSettings::install(previous);
        sink->Release();
        delete settings;
    }

    std::vector<std::string> textsAt(int level) const {
        std::vector<std::string> out;
        for (const auto &t : sink->texts)
            if (t.first == level)
                out.push_back(t.second);
        return out;
    }

    SDebugSettings *settings = nullptr;
    SDebugSettings *previous = nullptr;
    RecordingSink *sink = nullptr;
};

// Nothing is installed here, so every check is false and every report is dropped, however the
// local settings are set.
TEST(DebugSettings, OffWithoutInstalledSettings) {
    SDebugSettings settings;
    auto *sink = new RecordingSink;
    settings.addSink(SAnsiString("s"), sink);
    settings.setAssertions(true);
    settings.setLevel(0, true);
    ASSERT_EQ(SDebugSettings::installed(), nullptr);
    EXPECT_FALSE(SAssertEnabled("sstring"));
    EXPECT_FALSE(STraceEnabled(0, "sstring"));
    SAssertFailed("sstring", 1, "x");
    STraceMessage("%s", "text");
    EXPECT_FALSE(STraceWrite(0, "m", 1, SAnsiString("text")));
    EXPECT_TRUE(sink->texts.empty());
    sink->Release();
}

TEST_F(DebugSettingsTest, AssertionReportText) {
    EXPECT_FALSE(SAssertEnabled("sstring")); // assertions are off by default
    settings->setAssertions(true);
    EXPECT_TRUE(SAssertEnabled("sstring"));
    SAssertFailed("sstring", 42, "buffer != 0");
    // Without a message the report says "no message"; the fourth argument takes its place.
    SAssertFailed("registry", 7, "key", "open failed");
    EXPECT_EQ(textsAt(0),
              (std::vector<std::string>{"assert failure: (sstring:42). (buffer != 0 : no message).",
                                        "assert failure: (registry:7). (key : open failed)."}));
}

TEST_F(DebugSettingsTest, FileFilter) {
    settings->setAssertions(true);
    // enableFile alone does not filter; only after setFileFilter(true) are files outside the
    // enabled list refused.
    settings->setFiltersActive(true);
    settings->enableFile(SAnsiString("sstring"));
    EXPECT_TRUE(SAssertEnabled("registry")); // file filter still off
    settings->setFileFilter(true);
    EXPECT_TRUE(SAssertEnabled("sstring"));
    EXPECT_FALSE(SAssertEnabled("registry"));

    // Traces compare the file name of the module path.
    settings->enableFile(SAnsiString("registry.cpp"));
    EXPECT_FALSE(STraceEnabled(0, "src/registry.cpp")); // level 0 is off
    settings->setLevel(0, true);
    // Both slash kinds separate folders, so only "registry.cpp" is compared with the enabled
    // names.
    EXPECT_TRUE(STraceEnabled(0, "src\\utility/registry.cpp"));
    EXPECT_FALSE(STraceEnabled(0, "src/sfile.cpp"));
    EXPECT_FALSE(STraceEnabled(1, "registry.cpp"));
    EXPECT_FALSE(STraceEnabled(2, "registry.cpp"));
}

TEST_F(DebugSettingsTest, TracesAndLevels) {
    // The format is filled from the arguments, and the text gets the "trace message: " prefix
    // shown below.
    STraceMessage("opened %s with %d rows", "t1", "12");
    EXPECT_TRUE(STraceWrite(0, "registry", 9, SAnsiString("located")));
    // A level-0 write with a module and line gets a "(module:line): " prefix, while the level-1
    // text arrives with none.
    EXPECT_TRUE(STraceWrite(1, "registry", 9, SAnsiString("detail")));
    EXPECT_EQ(sink->texts, (std::vector<std::pair<int, std::string>>{
                               {0, "trace message: opened t1 with 12 rows"},
                               {0, "(registry:9): trace message: located"},
                               {1, "detail"},
                           }));
    // Level-1 texts are also given at level 0 when level 0 is on.
    sink->texts.clear();
    settings->setLevel(0, true);
    STraceWrite(1, nullptr, 0, SAnsiString("both"));
    EXPECT_EQ(sink->texts, (std::vector<std::pair<int, std::string>>{{1, "both"}, {0, "both"}}));
}

TEST_F(DebugSettingsTest, SinksInNameOrderAndOnlyActive) {
    std::vector<std::string> log;
    auto *first = new RecordingSink;
    auto *idle = new RecordingSink;
    auto *last = new RecordingSink;
    idle->active = false;
    first->name = "a";
    sink->name = "b";
    last->name = "d";
    // Each sink logs its name into the shared list, so log records the calling order across all
    // sinks.
    first->log = sink->log = last->log = &log;
    settings->addSink(SAnsiString("d-sink"), last);
    settings->addSink(SAnsiString("c-sink"), idle);
    settings->addSink(SAnsiString("a-sink"), first);
    // A sink that removes another while the writer runs over them.
    first->onWrite = [&] { settings->removeSink(SAnsiString("d-sink")); };
    // The settings still hold "d-sink" after the test drops its own reference.
    last->Release();
    STraceWrite(0, nullptr, 0, SAnsiString("one"));
    STraceWrite(0, nullptr, 0, SAnsiString("two"));
    // Sinks run by name, and inactive "c-sink" is skipped; "d-sink" still gets the first write,
    // removed by a's callback during it, and is gone by the second.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "d", "a", "b"}));
    EXPECT_TRUE(idle->texts.empty());
    first->Release();
    idle->Release();
}

TEST_F(DebugSettingsTest, ReportFromInsideSinkIsDropped) {
    settings->setAssertions(true);
    // The nested report is made while a sink is writing and is dropped, so only the outer text
    // arrives and no recursion follows.
    sink->onWrite = [] { SAssertFailed("sink", 1, "nested"); };
    SAssertFailed("outer", 1, "x");
    ASSERT_EQ(sink->texts.size(), 1u);
    EXPECT_EQ(sink->texts[0].second, "assert failure: (outer:1). (x : no message).");
}

TEST_F(DebugSettingsTest, TemplateMismatchIsReported) {
    settings->setAssertions(true);
    // The template has two placeholders but gets one variable; format leaves the missing one empty
    // and raises an assertion report.
    SResString message{SAnsiString("%1 %2")};
    message.addVariable(SAnsiString("a"));
    EXPECT_STREQ(message.format().c_str(), "a ");
    ASSERT_EQ(textsAt(0).size(), 1u);
    const std::string report = textsAt(0)[0];
    EXPECT_EQ(report.rfind("assert failure: (sresstring:", 0), 0u) << report;
    EXPECT_NE(
        report.find("). (false : Error printing out correct message for id: 0 Check number of variables "
                    "and /%%i is matched or not. If id is 0 then check for correct number of variables)."),
        std::string::npos)
        << report;
}

TEST_F(DebugSettingsTest, LibraryChecksReportTheCallersLine) {
    // Assertions are off at this point, so this call reports nothing.
    utilityAssert("refcount", "m_p!=NULL"); // off: nothing
    settings->setAssertions(true);
    // utilityAssert reports the line it was called from, so the expected texts use this line and
    // the next.
    int line = __LINE__ + 1;
    utilityAssert("refcount", "m_p!=NULL");
    utilityAssert("sstring", "FALSE", "MakeLowerCaseChar: Fail to convert to wchar_t");
    EXPECT_EQ(textsAt(0),
              (std::vector<std::string>{
                  "assert failure: (refcount:" + std::to_string(line) + "). (m_p!=NULL : no message).",
                  "assert failure: (sstring:" + std::to_string(line + 1) +
                      "). (FALSE : MakeLowerCaseChar: Fail to convert to wchar_t).",
              }));
}

TEST_F(DebugSettingsTest, StackDumpNamesTheCaller) {
    settings->setAssertions(true);
    settings->setStackDump(true);
    // With stack dump on, one failure yields two texts: the report, then the dump.
    SAssertFailed("sstring", 3, "x");
    std::vector<std::string> texts = textsAt(0);
    ASSERT_EQ(texts.size(), 2u);
    const std::string &dump = texts[1];
    ASSERT_EQ(dump.rfind("Stack Dump:0x", 0), 0u) << dump;
    // The walk starts at the reporting routine, not inside the walker.
    std::string firstLine = dump.substr(0, dump.find('\n'));
    EXPECT_NE(firstLine.find("SAssertFailed"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("collectStack"), std::string::npos) << dump;
    EXPECT_NE(dump.find("DebugSettingsTest_StackDumpNamesTheCaller_Test::TestBody()"), std::string::npos)
        << dump;
    // A module's source lines come from its debug information.
    EXPECT_EQ(dump.find("sdebugsettings_test.cpp, Line ") != std::string::npos, utiltest::kDebugInfo) << dump;
}

} // namespace
