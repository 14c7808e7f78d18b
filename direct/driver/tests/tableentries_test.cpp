// The table entries through the fake bridge in this process: list capacity,
// the fetch-options dialog on the ask flag or "Reprompt Fetch Options" (its
// Cancel keeps the pattern), a filter that does not translate, and an open
// refused in the second company without asking for the description.
#include "driverfixture.h"
#include "engrecords.h"
#include "qkengine/sqldriver.h"

#include "qkwin/uihost.h"

#include <gtest/gtest.h>

#include <memory>

using drvtest::DriverFixture;
using drvtest::FakeBridge;

namespace {

// Fixture with 25 tables, t01 to t25. t07 is permitted only in company 100, so an open fails in
// any other company the session holds.
class TableEntriesTest : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_TRUE(fake.loaded());
        nlohmann::json scenario = drvtest::defaultScenario();
        for (int i = 1; i <= 25; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "t%02d", i);
            scenario["tables"][name] = {{"description", std::string("Table ") + name}};
        }
        scenario["permissions"] = {{"t07", {100}}};
        fake.configure(scenario);
    }
    // Logs off only if logOn succeeded. It also removes the scripted UI host from the process-wide
    // slot before the fixture and its host go away.
    void TearDown() override {
        if (server)
            SQLLogOffSQLServer(server, nullptr);
        qk::setUiHost(nullptr);
        DriverFixture::TearDown();
    }
    // The connection string gives companies 100 and 200. The record is cleared afterwards, so the
    // logon's own calls are not counted by the tests.
    void logOn() {
        char text[SQL_ERROR_TEXT_SIZE] = {};
        ASSERT_EQ(SQLInitPhysicalDatabase(text), SQL_OK) << text;
        SQLLogonRecord record{};
        qkeng::buildLogonRecord({"Kelm", "erp1;100", "VER=42b7;KSE=prod;COMP=100,200;PROT=0;", "admin"},
                                record);
        char password[SQL_PASSWORD_SIZE] = "secret";
        ASSERT_EQ(SQLLogOnSQLServerVer16(&record, &server, password, 1, text), SQL_OK) << text;
        fake.clearRecord();
    }
    // Installs a scripted host that answers dialogs the way the script describes.
    void script(const std::string &text) {
        auto parsed = qk::UiScript::parse(text);
        ASSERT_TRUE(parsed);
        host = std::make_unique<qk::ScriptedUiHost>(*parsed);
        qk::setUiHost(host.get());
    }
    // The names of a table list with a filter of the pattern and ask flag.
    std::vector<std::string> list(const char *pattern, bool ask, uint16_t capacity,
                                  SQLResult expected = SQL_OK, std::string *patternAfter = nullptr) {
        SQLTableListFilter filter{};
        qkeng::buildTableListFilter(pattern, ask, filter);
        std::vector<char *> names(capacity), descriptions(capacity);
        std::vector<uint16_t> kinds(capacity);
        uint32_t count = 99;
        char text[SQL_ERROR_TEXT_SIZE] = {};
        EXPECT_EQ(SQLFetchTableNameListWithDescriptions(server, nullptr, names.data(), descriptions.data(),
                                                        kinds.data(), capacity, &count, &filter, text),
                  expected)
            << text;
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(names[i]);
        SQLFreeTableNameListWithDescriptions(names.data(), descriptions.data(), count, nullptr);
        if (patternAfter)
            *patternAfter = qkeng::fieldText(filter.pattern, sizeof filter.pattern);
        return out;
    }

    FakeBridge fake;
    SQLServerHandle server = nullptr;
    std::unique_ptr<qk::ScriptedUiHost> host;
};

TEST_F(TableEntriesTest, CapacityAskFlagAndFiltersThatDoNotTranslate) {
    logOn();
    // With 25 tables and room for 10, exactly 10 names come back.
    EXPECT_EQ(list("", false, 10).size(), 10u);
    // "t2%" matches t20 to t25, which is six names.
    EXPECT_EQ(list("t2%", false, 10), (std::vector<std::string>{"t20", "t21", "t22", "t23", "t24", "t25"}));
    // The ask flag shows the dialog; its text becomes the pattern.
    script("dialog 13470\n  type 13471 \"t0_\"\n  click 1\nend\n");
    std::string pattern;
    // The dialog replaces "t2%" with "t0_". That pattern matches t01 to t09, giving 9 names, and
    // the new text is written back into the filter.
    EXPECT_EQ(list("t2%", true, 30, SQL_OK, &pattern).size(), 9u);
    EXPECT_EQ(pattern, "t0_");
    // A pattern with a double quote is refused and lists nothing.
    EXPECT_TRUE(list("t\"1", false, 10, SQL_FAILED).empty());
}

// The setting shows the dialog even without the ask flag. Cancel (control 2) drops the typed "zzz"
// and keeps "t1%", so t10 to t19 give 10 names.
TEST_F(TableEntriesTest, RepromptShowsTheDialogAndCancelKeepsThePattern) {
    setSetting("Reprompt Fetch Options", "1");
    logOn();
    script("dialog 13470\n  type 13471 \"zzz\"\n  click 2\nend\n");
    std::string pattern;
    EXPECT_EQ(list("t1%", false, 30, SQL_OK, &pattern).size(), 10u);
    EXPECT_EQ(pattern, "t1%");
    bool shown = false;
    for (const qk::UiEvent &e : host->record())
        shown = shown || e.dialog == 13470;
    EXPECT_TRUE(shown);
}

// Opening t07 checks permission in each company. Company 200 refuses it, so the open fails before
// any description is asked for. The only calls are the two permission checks. The handle stays
// null, recognised is reset to 0, and the error names company 200.
TEST_F(TableEntriesTest, AnOpenRefusedInCompany200AsksForNoDescription) {
    logOn();
    uint16_t mode = 2, recognised = 9;
    SQLOpenTableRecord record{};
    record.dateTimeMode = &mode;
    SQLTableHandle table = nullptr;
    char text[SQL_ERROR_TEXT_SIZE] = {};
    EXPECT_EQ(SQLOpenDataFileIfRecognizedVer19(server, &record, "t07", 0, nullptr, &recognised, &table, text),
              SQL_ERROR);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(recognised, 0);
    EXPECT_NE(std::string(text).find("200"), std::string::npos) << text;
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"KBCheckTablePermissionBySession",
                                                      "KBCheckTablePermissionBySession"}));
    // t08 has no restriction, so the same call succeeds and sets recognised to 1. Closing resets
    // the caller's handle to null.
    EXPECT_EQ(SQLOpenDataFileIfRecognizedVer19(server, &record, "t08", 0, "a", &recognised, &table, text),
              SQL_OK);
    EXPECT_EQ(recognised, 1);
    SQLCloseDataFile(server, &table, nullptr);
    EXPECT_EQ(table, nullptr);
}

} // namespace
