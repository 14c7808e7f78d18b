// The logon dialog, scripted through the UI host of the engine's process.
#include "xdfixture.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using xdtest::DriverTest;

// Runs logons through the engine with a UI record and an optional UI script, using a copy of the
// memo text folder under the test root.
class LogonDialog : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        fs::copy(QK_XMLDRIVER_DATA "/memo", path("memo"));
    }
    // The logon step (the dialog allowed) and its output line; the UI record.
    std::string logon(const std::string &server, const std::string &database, const std::string &ui,
                      std::string &record) {
        // Every call records UI events into ui.record; a script is given only when the test
        // supplies one, otherwise no dialog can be shown.
        std::vector<std::string> env = {"QK_UI_RECORD=" + path("ui.record")};
        if (!ui.empty()) {
            std::string text = ui;
            // $ROOT in a script becomes the test root, so typed paths point at the copied memo
            // folder.
            for (size_t at; (at = text.find("$ROOT")) != std::string::npos;)
                text.replace(at, 5, root());
            env.push_back("QK_UI_SCRIPT=" + writeFile("ui.script", text));
        }
        std::string out;
        EXPECT_EQ(engine(R"({"steps": [{"call": "SQLInitPhysicalDatabase"},
            {"call": "SQLLogOnSQLServerVer16", "session": "x", "noPrompt": 0, "passwordEnv": "XD_PASSWORD",
             "logon": {"serverName": ")" +
                             server + R"(", "userName": "_DBUSR=me;", "databaseName": ")" + database +
                             R"("}}]})",
                         out,
                         [&] {
                             // The password reaches the logon step through XD_PASSWORD.
                             env.push_back("XD_PASSWORD=pw");
                             return env;
                         }()),
                  0)
            << out;
        // The record is read and then removed, so each call sees only its own events.
        record = fs::exists(path("ui.record")) ? readFile(path("ui.record")) : "";
        fs::remove(path("ui.record"));
        std::vector<std::string> lines = xdtest::lines(out);
        // The third output line holds the logon step's result; the whole output is returned when
        // there is no such line.
        return lines.size() > 2 ? lines[2] : out;
    }
    static bool has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(LogonDialog, CancelOrNoDialogGivesSixAndNoConnection) {
    std::string record;
    // Click 2 is Cancel.
    std::string line = logon("", "", "dialog 101\n  click 2\nend\n", record);
    EXPECT_TRUE(has(line, R"("result":6,"handle":false)")) << line;
    EXPECT_TRUE(has(record, R"("event":"end","dialog":101,"depth":0,"result":2)")) << record;
    // Headless, the dialog cannot be shown: taken as Cancel.
    line = logon("_XML_", "_ISRC=0", "", record);
    EXPECT_TRUE(has(line, R"("result":6,"handle":false)")) << line;
    // A cancelled logon leaves no temporary files behind.
    EXPECT_TRUE(tempEntries().empty());
}

TEST_F(LogonDialog, ACompleteLogonNeedsNoDialog) {
    std::string record;
    // Kind 4 with an input folder is complete, so the logon opens without any dialog events.
    std::string line = logon("_XML_", "_ISRC=4;_IVAL=$ROOT/memo", "", record);
    EXPECT_TRUE(has(line, R"("result":0,"handle":true)")) << line;
    EXPECT_EQ(record, "");
    // The logon written back: the display name, user and database emptied.
    EXPECT_TRUE(has(line, R"("logon":{"serverType":"KelM TLX/XML","serverName":"_XML_","databaseName":"",)"
                          R"("userName":""})"))
        << line;
}

TEST_F(LogonDialog, OkWaitsForServerAndDatabaseAndAFailureIsShownBeforeTheDialogReturns) {
    std::string record;
    // The first OK is refused while the database is empty; "_ISRC=7" parses to kind 0 and its open
    // fails, with the text expected in a box; the second dialog only sets the database.
    std::string line = logon("", "", R"(dialog 101
  type 1011 "_XML_"
  click 1
  type 1014 "_ISRC=7"
  click 1
end
box ok
dialog 101
  type 1014 "_ISRC=4;_IVAL=$ROOT/memo"
  click 1
end
)",
                             record);
    EXPECT_TRUE(has(line, R"("result":0,"handle":true)")) << line;
    EXPECT_TRUE(has(line, R"("logon":{"serverType":"KelM TLX/XML","serverName":"_XML_","databaseName":"",)"
                          R"("userName":""})"))
        << line;
    std::vector<std::string> events = xdtest::lines(record);
    // OK is refused while the database is empty; the failed logon's text in a
    // box; the dialog again, with the server and the password kept.
    EXPECT_TRUE(has(record, R"("event":"refused","dialog":101,"depth":0,"action":"click 1")")) << record;
    EXPECT_TRUE(
        has(record, R"("event":"box","text":"Internal execution error!","caption":"","buttons":"ok")"))
        << record;
    // Both dialog inits, the first and the retry, must carry the server edit.
    size_t inits = 0;
    for (const std::string &e : events)
        if (has(e, R"("event":"init","dialog":101)")) {
            ++inits;
            EXPECT_TRUE(has(e, R"("id":1011)")) << e;
        }
    EXPECT_EQ(inits, 2u);
    // The last event is the second dialog ending with OK.
    EXPECT_TRUE(has(events.back(), R"("event":"end","dialog":101,"depth":0,"result":1)")) << events.back();
}

} // namespace
