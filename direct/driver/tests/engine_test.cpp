// The deliverable as the engine stand-in drives it: exactly its exports, a
// script of the frame's calls against the fake bridge (golden output), and
// a clear error for a bad script.
#include "driverfixture.h"
#include "qkengine/sqldriver.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using drvtest::DriverFixture;

namespace {

// Every entry of the engine's interface 1.52.
const std::set<std::string> kExports = {
#define QK_EXPORT_NAME(name) #name,
    SQLDRIVER_ENTRIES_152(QK_EXPORT_NAME)
#undef QK_EXPORT_NAME
};

TEST(ExportsTest, TheDriverExportsExactlyTheEnginesEntries) {
    EXPECT_EQ(qk::test::exportedNames(qk::test::binDir() + "/qkdirectdriver.so"), kExports);
}

class EngineTest : public DriverFixture {
  protected:
    int runEngine(const std::string &script, std::string &output, std::vector<std::string> env = {}) {
        std::string file = writeFile("script.json", script);
        std::string record = path("bridge.jsonl");
        env.push_back("QK_FAKE_BRIDGE_SCENARIO=" +
                      writeFile("scenario.json", drvtest::defaultScenario().dump()));
        env.push_back("QK_FAKE_BRIDGE_RECORD=" + record);
        return qk::test::runProgram(qk::test::binDir() + "/qkengine",
                                    {"--driver", "qkdirectdriver", "--script", file}, &output, env);
    }
};

TEST_F(EngineTest, AScriptOfTheFrameGivesTheGoldenOutput) {
    std::string output;
    int status = runEngine(R"({"steps": [
  {"call": "SQLInitPhysicalDatabase"},
  {"call": "SQLGetCapability", "capability": 2},
  {"call": "SQLCanReadRangeOfValues"},
  {"call": "SQLServerCompatible"},
  {"call": "SQLFetchDatabaseNameVer17"},
  {"call": "SQLFetchDatabasebitmap"},
  {"call": "SQLFetchJoinOptionInfo", "capacity": 8},
  {"call": "SQLGetQuoteCharInfoFromServer"},
  {"call": "SQLLogOnSQLServerVer16", "session": "erp", "noPrompt": 1, "passwordEnv": "ERP_PASSWORD",
   "logon": {"serverType": "Kelm", "serverName": "*KELMSERVER*;100",
             "databaseName": "VER=42b7;KSE=prod;COMP=100,200;PROT=0;SRV=erp1;", "userName": "admin"}},
  {"call": "SQLLogOffSQLServer", "session": "erp"},
  {"call": "SQLLogOnSQLServerWithExtendableOptions", "session": "bad", "passwordEnv": "WRONG_PASSWORD",
   "options": {"size": 12, "promptMode": 0},
   "logon": {"serverName": "erp1;100", "databaseName": "VER=42b7;KSE=prod;COMP=100;", "userName": "admin"}},
  {"call": "SQLLogOnSQLServerWithPrivateInfo", "session": "x", "privateInfo": "VER=42b7"},
  {"call": "KelmShowDBPDlg"},
  {"call": "SQLTermPhysicalDatabase"}
]})",
                           output, {"ERP_PASSWORD=secret", "WRONG_PASSWORD=letmein"});
    EXPECT_EQ(status, 0) << output;
    std::ifstream golden(std::string(QK_DRIVER_SOURCE_DIR) + "/tests/data/engine_frame.jsonl");
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(output, expected.str());
    EXPECT_EQ(output.find("secret"), std::string::npos);
    EXPECT_EQ(output.find("letmein"), std::string::npos);
    // The engine's process wrote a log of its own, named by its process id.
    std::vector<std::string> logs;
    if (DIR *dir = opendir(path("log").c_str())) {
        while (dirent *e = readdir(dir))
            if (std::string(e->d_name).rfind("qkdirectdriver", 0) == 0)
                logs.push_back(e->d_name);
        closedir(dir);
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0], "qkdirectdriver" + std::to_string(getpid()) + ".log");
    std::string log = readFile(path("log/" + logs[0]));
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("----- SQLLogOnSQLServerWithExtendableOptions\r\n"), std::string::npos);
}

// Tables, field information, link paths, server functions and reading two
// linked tables of companies 100 and 200 with a range, a sort, enumeration
// texts, memos and a server value, through the fake bridge: the golden output.
TEST_F(EngineTest, TablesAndReadingGiveTheGoldenOutput) {
    std::string output,
        scenario = readFile(std::string(QK_DRIVER_SOURCE_DIR) + "/tests/data/engine_read_scenario.json");
    int status = qk::test::runProgram(qk::test::binDir() + "/qkengine",
                                      {"--driver", "qkdirectdriver", "--script",
                                       std::string(QK_DRIVER_SOURCE_DIR) + "/tests/data/engine_read.json"},
                                      &output,
                                      {"ERP_PASSWORD=secret",
                                       "QK_FAKE_BRIDGE_SCENARIO=" + writeFile("scenario.json", scenario),
                                       "QK_FAKE_BRIDGE_RECORD=" + path("bridge.jsonl")});
    EXPECT_EQ(status, 0) << output;
    if (getenv("QK_WRITE_GOLDEN"))
        std::ofstream(std::string(QK_DRIVER_SOURCE_DIR) + "/tests/data/engine_read.jsonl") << output;
    EXPECT_EQ(output, readFile(std::string(QK_DRIVER_SOURCE_DIR) + "/tests/data/engine_read.jsonl"));
    // The queries the bridge ran: the same texts for both companies, the
    // lookup re-run per driving row, the record lookup's literal quoted once.
    std::vector<std::string> queries;
    std::istringstream record(readFile(path("bridge.jsonl")));
    for (std::string line; std::getline(record, line);) {
        nlohmann::json call = nlohmann::json::parse(line);
        if (call["call"] == "KBBeginQuery")
            queries.push_back(std::to_string(call["args"]["company"].get<int>()) + " " +
                              call["args"]["from"].get<std::string>() + " | " +
                              call["args"]["where"].get<std::string>());
    }
    EXPECT_EQ(queries, (std::vector<std::string>{
                           "100 tdsls040 o,tccom010 c | (o.cuno=c.cuno) AND ((o.orno>=2))",
                           "200 tdsls040 o,tccom010 c | (o.cuno=c.cuno) AND ((o.orno>=2))",
                           "100 tdsls040 o | ",
                           "100 tccom010 c | (c.cuno=\"C1\")",
                           "100 tccom010 c | (c.cuno=\"C9\")",
                           "200 tdsls040 o | ",
                           "100 tccom010 c | ",
                           "200 tccom010 c | ",
                           "100 tccom010 c | (c.cuno=\"C1\")",
                           "200 tccom010 c | (c.cuno=\"C1\")",
                           "100 tccom010 c | (c.cuno=\"C\"\"9\")",
                           "200 tccom010 c | (c.cuno=\"C\"\"9\")",
                       }));
}

// Record lookups as the engine makes them: each value becomes the field's
// own with ConvertVorlan2Native, then SQLLookupMatchingRecurringRecord
// looks the record up. Each case is the lookup, the condition the bridge
// gets and the record it finds (-1: none).
TEST_F(EngineTest, RecordLookupsFindTheirRecords) {
    struct Case {
        const char *field;
        nlohmann::json value;
        std::string where;
        int id;
    };
    const std::string big = // 1e300 written whole
        "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
        "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
        "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
        "8115669472196386865459400540160.000000";
    const std::vector<Case> cases = {
        {"day", {{"date", "2024-02-29"}}, "(l.day=date.to.num(2024,02,29))", 7},
        {"amt", {{"number", 1e300}}, "(l.amt=" + big + ")", 8},
        // Dates outside the ERP's calendar equal no ERP date.
        {"day", {{"date", "10000-01-01"}}, "(l.day=-1)", -1},
        {"day", {{"date", "-0001-06-15"}}, "(l.day=-1)", -1},
    };
    nlohmann::json scenario = drvtest::defaultScenario();
    scenario["tables"]["tlkp"] = {{"description", "Lookups"},
                                  {"fields",
                                   {{{"name", "tlkp.id"}, {"kind", 1}, {"size", 4}},
                                    {{"name", "tlkp.day"}, {"kind", 4}, {"size", 4}},
                                    {{"name", "tlkp.amt"}, {"kind", 2}, {"size", 8}}}}};
    nlohmann::json steps =
        nlohmann::json::array({{{"call", "SQLInitPhysicalDatabase"}},
                               {{"call", "SQLLogOnSQLServerVer16"},
                                {"session", "erp"},
                                {"noPrompt", 1},
                                {"passwordEnv", "ERP_PASSWORD"},
                                {"logon",
                                 {{"serverName", "erp1;100"},
                                  {"databaseName", "VER=42b7;KSE=prod;COMP=100;PROT=0;SRV=erp1;"},
                                  {"userName", "admin"}}}},
                               {{"call", "SQLOpenDataFileIfRecognizedVer19"},
                                {"session", "erp"},
                                {"table", "tlkp"},
                                {"alias", "l"},
                                {"handle", "l"}}});
    for (const Case &c : cases) {
        nlohmann::json rows = nlohmann::json::array();
        if (c.id >= 0)
            rows.push_back({c.id, 20240229, 1.5});
        scenario["queries"].push_back({{"from", "tlkp l"}, {"where", c.where}, {"rows", rows}});
        steps.push_back({{"call", "read"},
                         {"session", "erp"},
                         {"tables", {"l"}},
                         {"lookups", {{{"fields", {c.field}}, {"values", {c.value}}}}}});
    }
    scenario["queries"].push_back({{"from", "tlkp l"}, {"rows", nlohmann::json::array()}});
    steps.push_back({{"call", "SQLCloseDataFile"}, {"handle", "l"}});
    steps.push_back({{"call", "SQLLogOffSQLServer"}, {"session", "erp"}});

    std::string output;
    int status = qk::test::runProgram(
        qk::test::binDir() + "/qkengine",
        {"--driver", "qkdirectdriver", "--script",
         writeFile("script.json", nlohmann::json{{"steps", steps}}.dump())},
        &output,
        {"ERP_PASSWORD=secret", "QK_FAKE_BRIDGE_SCENARIO=" + writeFile("scenario.json", scenario.dump()),
         "QK_FAKE_BRIDGE_RECORD=" + path("bridge.jsonl")});
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> wheres;
    std::istringstream record(readFile(path("bridge.jsonl")));
    for (std::string line; std::getline(record, line);) {
        nlohmann::json call = nlohmann::json::parse(line);
        if (call["call"] == "KBBeginQuery" && !call["args"]["where"].get<std::string>().empty())
            wheres.push_back(call["args"]["where"]);
    }
    std::vector<int> found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && entry.value("call", "") == "SQLLookupMatchingRecurringRecord")
            found.push_back(entry.contains("values") ? entry["values"].value("l.id", -1) : -1);
    }
    std::vector<std::string> expectedWheres;
    std::vector<int> expectedIds;
    for (const Case &c : cases) {
        expectedWheres.push_back(c.where);
        if (c.id >= 0)
            expectedIds.push_back(c.id);
    }
    EXPECT_EQ(wheres, expectedWheres);
    EXPECT_EQ(found, expectedIds) << output;
}

TEST_F(EngineTest, ABadScriptGivesAClearError) {
    std::string output;
    int status = runEngine(
        R"({"steps": [{"call": "SQLLogOnSQLServerVer16", "session": "erp", "password": "x"}]})", output);
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("step 1"), std::string::npos) << output;
}

} // namespace
