// The direct-access driver through the real chain: qkengine loads
// qkdirectdriver, which binds qkdirectproxy; the bridge starts qkdirecthost,
// which loads the 42b7 connector and logs on to the ERP stand-ins. Silent
// logon to companies 100 and 200 with the record written back, a wrong
// password with the chain's text and no host process left, and the logon
// dialog of prompt mode 2 from a UI script.
#include "directdriver_e2e.h"

namespace {

using ddtest::DirectDriverE2E;
using ddtest::hostsLeftOf;
using nlohmann::json;

TEST_F(DirectDriverE2E, SilentLogonToTwoCompaniesWritesTheRecordBackAndLogsOff) {
    std::vector<json> lines;
    pid_t pid = 0;
    EXPECT_EQ(runEngine(silentLogonSteps(true), lines, {"ERP_PASSWORD=secret12"}, &pid), 0) << output_;
    json logon = step(lines, "SQLLogOnSQLServerVer16");
    EXPECT_EQ(logon.value("result", -1), 0) << output_;
    EXPECT_EQ(logon["logon"], logonRecord()) << output_;
    EXPECT_EQ(step(lines, "SQLLogOffSQLServer").value("result", -1), 0);
    EXPECT_EQ(output_.find("secret12"), std::string::npos);
    EXPECT_EQ(hostsLeftOf(pid), 0);
}

TEST_F(DirectDriverE2E, AWrongPasswordGivesTheChainsTextAndLeavesNoHost) {
    std::vector<json> lines;
    pid_t pid = 0;
    EXPECT_EQ(runEngine(silentLogonSteps(false), lines, {"ERP_PASSWORD=wrong-password"}, &pid), 0) << output_;
    json logon = step(lines, "SQLLogOnSQLServerVer16");
    EXPECT_EQ(logon.value("result", -1), 1) << output_;
    EXPECT_FALSE(logon.value("handle", true));
    EXPECT_FALSE(logon.value("errorText", "").empty()) << output_;
    EXPECT_EQ(output_.find("wrong-password"), std::string::npos);
    // The bridge object was destroyed with its host.
    EXPECT_EQ(hostsLeftOf(pid), 0);
    // The log names the cause, and where.
    EXPECT_NE(
        driverLog().find("ERP logon failed with status 511: The ERP user could not be initialised. (logon "
                         "refused by the login daemon at 127.0.0.1:" +
                         std::to_string(standins_.port()) + ": "),
        std::string::npos)
        << driverLog();
}

TEST_F(DirectDriverE2E, ALoginDaemonOutOfReachIsNamedInTheLog) {
    qk::test::RefusingPort refusing;
    json steps = silentLogonSteps(false);
    steps[1]["logon"] = logonRecord("100,200", refusing.port());
    std::vector<json> lines;
    EXPECT_EQ(runEngine(steps, lines, {"ERP_PASSWORD=secret12"}), 0) << output_;
    EXPECT_EQ(step(lines, "SQLLogOnSQLServerVer16").value("result", -1), 1) << output_;
    EXPECT_NE(driverLog().find("ERP logon failed with status 511: The ERP user could not be initialised. "
                               "(cannot reach the login daemon at 127.0.0.1:" +
                               std::to_string(refusing.port()) + ": "),
              std::string::npos)
        << driverLog();
}

TEST_F(DirectDriverE2E, PromptMode2LogsOnThroughTheDialog) {
    std::string ui = writeFile("ui.txt", "dialog 13400\n  type 13406 \"secret12\"\n  click 1\nend\n");
    std::string record = path("ui.jsonl");
    json steps = {{{"call", "SQLInitPhysicalDatabase"}},
                  {{"call", "SQLLogOnSQLServerWithExtendableOptions"},
                   {"session", "erp"},
                   {"options", {{"size", 12}, {"promptMode", 2}}},
                   {"logon", logonRecord("100")}},
                  {{"call", "SQLLogOffSQLServer"}, {"session", "erp"}},
                  {{"call", "SQLTermPhysicalDatabase"}}};
    std::vector<json> lines;
    EXPECT_EQ(runEngine(steps, lines, {"QK_UI_SCRIPT=" + ui, "QK_UI_RECORD=" + record}), 0) << output_;
    EXPECT_EQ(step(lines, "SQLLogOnSQLServerWithExtendableOptions").value("result", -1), 0) << output_;
    std::string events = readFile(record);
    EXPECT_NE(events.find("\"event\":\"init\",\"dialog\":13400"), std::string::npos) << events;
    EXPECT_EQ(events.find("secret12"), std::string::npos);
}

} // namespace
