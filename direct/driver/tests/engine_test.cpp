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

    // The engine's initialisation and a silent logon to company 100 of the
    // default scenario, then the steps.
    static nlohmann::json afterLogon(const nlohmann::json &steps) {
        nlohmann::json all =
            nlohmann::json::array({{{"call", "SQLInitPhysicalDatabase"}},
                                   {{"call", "SQLLogOnSQLServerVer16"},
                                    {"session", "erp"},
                                    {"noPrompt", 1},
                                    {"passwordEnv", "ERP_PASSWORD"},
                                    {"logon",
                                     {{"serverName", "erp1;100"},
                                      {"databaseName", "VER=42b7;KSE=prod;COMP=100;PROT=0;SRV=erp1;"},
                                      {"userName", "admin"}}}}});
        all.insert(all.end(), steps.begin(), steps.end());
        return all;
    }
    // Runs the engine on the steps against the scenario; the output lines
    // as JSON.
    std::vector<nlohmann::json> runScenario(const nlohmann::json &scenario, const nlohmann::json &steps) {
        std::string output;
        int status = qk::test::runProgram(
            qk::test::binDir() + "/qkengine",
            {"--driver", "qkdirectdriver", "--script",
             writeFile("script.json", nlohmann::json{{"steps", steps}}.dump())},
            &output,
            {"ERP_PASSWORD=secret", "QK_FAKE_BRIDGE_SCENARIO=" + writeFile("scenario.json", scenario.dump()),
             "QK_FAKE_BRIDGE_RECORD=" + path("bridge.jsonl")});
        EXPECT_EQ(status, 0) << output;
        std::vector<nlohmann::json> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
    // Opens the table as "c", reads it linked from "o" (the driving field to
    // its field v) and closes it.
    static void addLinkedRead(nlohmann::json &steps, const std::string &table, const char *drivingField) {
        steps.push_back({{"call", "SQLOpenDataFileIfRecognizedVer19"},
                         {"session", "erp"},
                         {"table", table},
                         {"alias", "c"},
                         {"handle", "c"}});
        steps.push_back({{"call", "read"},
                         {"session", "erp"},
                         {"tables", {"o", "c"}},
                         {"memos", false},
                         {"links",
                          {{{"first", "o"},
                            {"second", "c"},
                            {"fields", nlohmann::json::array({{drivingField, "v"}})},
                            {"joinType", 4}}}}});
        steps.push_back({{"call", "SQLCloseDataFile"}, {"handle", "c"}});
    }
    // The table list and condition of every query the bridge began, as
    // "from | where".
    std::vector<std::string> begunQueries() const {
        std::vector<std::string> queries;
        std::istringstream record(readFile(path("bridge.jsonl")));
        for (std::string line; std::getline(record, line);) {
            nlohmann::json call = nlohmann::json::parse(line);
            if (call["call"] == "KBBeginQuery")
                queries.push_back(call["args"]["from"].get<std::string>() + " | " +
                                  call["args"]["where"].get<std::string>());
        }
        return queries;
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
// looks the record up; keys of several ERP types mix in either order, each
// value read as its own field's. Each case is the lookup, the condition the
// bridge gets ("": none) and the record it finds (-1: none).
TEST_F(EngineTest, RecordLookupsFindTheirRecords) {
    struct Case {
        std::vector<std::string> fields;
        nlohmann::json values;
        std::string where;
        int id;
    };
    const std::string big = // 1e300 written whole
        "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
        "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
        "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
        "8115669472196386865459400540160.000000";
    const nlohmann::json jul29 = {{"date", "2021-07-29"}}, jul30 = {{"date", "2021-07-30"}};
    const nlohmann::json noon = {{"dateTime", {"2024-07-01", 12 * 3600}}};
    const std::vector<Case> cases = {
        {{"day"}, {{{"date", "2024-02-29"}}}, "(l.day=date.to.num(2024,02,29))", 7},
        {{"amt"}, {{{"number", 1e300}}}, "(l.amt=" + big + ")", 8},
        // Dates outside the ERP's calendar equal no value of the field: the
        // lookup asks the ERP nothing and finds no record.
        {{"day"}, {{{"date", "10000-01-01"}}}, "", -1},
        {{"day"}, {{{"date", "-0001-06-15"}}}, "", -1},
        {{"num", "day"}, {{{"number", 4}}, jul29}, "(l.num=4 AND l.day=date.to.num(2021,07,29))", 1},
        {{"day", "num"}, {jul30, {{"number", 7}}}, "(l.day=date.to.num(2021,07,30) AND l.num=7)", 2},
        {{"code", "day"},
         {{{"text", "C001"}}, jul30},
         "(l.code=\"C001\" AND l.day=date.to.num(2021,07,30))",
         3},
        {{"state", "num"}, {{{"number", 2}}, {{"number", 7}}}, "(l.state=2 AND l.num=7)", 4},
        {{"num", "day"},
         {{{"number", 4}}, {{"date", "2021-08-01"}}},
         "(l.num=4 AND l.day=date.to.num(2021,08,01))",
         -1},
        // A date and time is looked up as the ERP's UTC seconds of the local
        // time (an hour ahead of UTC here).
        {{"at"}, {noon}, "(l.at=1719831600)", 5},
        {{"num", "at"}, {{{"number", 7}}, noon}, "(l.num=7 AND l.at=1719831600)", 6},
        {{"at"}, {{{"dateTime", {"2024-07-01", 43201}}}}, "(l.at=1719831601)", -1},
    };
    nlohmann::json scenario = drvtest::defaultScenario();
    scenario["utcOffset"] = 3600;
    scenario["tables"]["tlkp"] = {{"description", "Lookups"},
                                  {"fields",
                                   {{{"name", "tlkp.id"}, {"kind", 1}, {"size", 4}},
                                    {{"name", "tlkp.day"}, {"kind", 4}, {"size", 4}},
                                    {{"name", "tlkp.amt"}, {"kind", 2}, {"size", 8}},
                                    {{"name", "tlkp.num"}, {"kind", 1}, {"size", 4}},
                                    {{"name", "tlkp.code"}, {"kind", 3}, {"size", 6}},
                                    {{"name", "tlkp.state"}, {"kind", 5}, {"size", 4}},
                                    {{"name", "tlkp.at"}, {"kind", 10}, {"size", 8}}}}};
    nlohmann::json steps = nlohmann::json::array({{{"call", "SQLOpenDataFileIfRecognizedVer19"},
                                                   {"session", "erp"},
                                                   {"table", "tlkp"},
                                                   {"alias", "l"},
                                                   {"handle", "l"}}});
    std::vector<std::string> expectedQueries;
    std::vector<int> expectedIds;
    for (const Case &c : cases) {
        if (!c.where.empty()) {
            if (c.id >= 0)
                scenario["queries"].push_back(
                    {{"from", "tlkp l"},
                     {"where", c.where},
                     {"rows", {{c.id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}}});
            expectedQueries.push_back("tlkp l | " + c.where);
        }
        expectedIds.push_back(c.id);
        steps.push_back({{"call", "read"},
                         {"session", "erp"},
                         {"tables", {"l"}},
                         {"lookups", {{{"fields", c.fields}, {"values", c.values}}}}});
    }
    // A record whose date holds -1, which the ERP's date conversion gives
    // for a day that is no date.
    scenario["queries"].push_back({{"from", "tlkp l"},
                                   {"where", "(l.day=-1)"},
                                   {"rows", {{9, -1, 0.0, nullptr, nullptr, nullptr, nullptr}}}});
    scenario["queries"].push_back({{"from", "tlkp l"}, {"rows", nlohmann::json::array()}});
    steps.push_back({{"call", "SQLCloseDataFile"}, {"handle", "l"}});
    steps.push_back({{"call", "SQLLogOffSQLServer"}, {"session", "erp"}});

    // The record each read step's lookup found.
    std::vector<int> found;
    int id = -1;
    std::string output;
    for (const nlohmann::json &entry : runScenario(scenario, afterLogon(steps))) {
        output += entry.dump() + "\n";
        std::string call = entry.is_object() ? entry.value("call", "") : "";
        if (call == "SQLLookupMatchingRecurringRecord") {
            EXPECT_EQ(entry.value("result", -1), 0) << entry.dump();
            id = entry.value("values", nlohmann::json::object()).value("l.id", -1);
        } else if (call == "read") {
            found.push_back(id);
            id = -1;
        }
    }
    // The lookups' queries, beside the one of each read step's build.
    std::vector<std::string> queries;
    for (const std::string &q : begunQueries())
        if (q != "tlkp l | ")
            queries.push_back(q);
    EXPECT_EQ(queries, expectedQueries) << output;
    EXPECT_EQ(found, expectedIds) << output;
}

// Lookup links from a date column, re-run for each row of the driving
// table: a date outside the ERP's calendar equals nothing that a column of
// any type holds, so the lookup finds no record and asks the ERP nothing,
// while a date inside it is looked up as before. The ERP here holds a
// record with -1 in the driven column and answers it to every condition
// that -1 meets.
TEST_F(EngineTest, LookupLinksDrivenByDatesOutsideTheCalendarFindNoRecord) {
    struct Case {
        int kind; // the driven column's ERP type
        unsigned size;
        nlohmann::json minusOne;    // the record's cell of the driven column
        std::string insideCalendar; // the condition of the date 2024-02-29
    };
    const std::vector<Case> cases = {
        {1, 4, -1, "(c.v=date.to.num(2024,02,29))"},
        {2, 8, -1.0, "(c.v=)"}, // a date's float literal is empty
        {3, 8, "-1", "(c.v=\"738945\")"},
        {4, 4, -1, "(c.v=date.to.num(2024,02,29))"},
        {5, 4, -1, "(c.v=date.to.num(2024,02,29))"},
        {7, 4, -1, "(c.v=date.to.num(2024,02,29))"},
        {10, 8, nullptr, "(c.v=1709164800)"},
    };
    // yyyymmdd of 2024-02-29, 10000-01-01, -0001-06-15 (as ConvertVorlan2Native
    // writes it) and a day of year 0.
    const nlohmann::json drivingRows = {{1, 20240229}, {2, 100000101}, {3, -9385}, {4, 615}};
    const nlohmann::json expectedIds = {7, nullptr, nullptr, nullptr};

    nlohmann::json scenario = drvtest::defaultScenario();
    scenario["tables"]["tdrv"] = {{"fields",
                                   {{{"name", "tdrv.id"}, {"kind", 1}, {"size", 4}},
                                    {{"name", "tdrv.day"}, {"kind", 4}, {"size", 4}}}}};
    scenario["queries"] = {{{"from", "tdrv o"}, {"rows", drivingRows}}};
    nlohmann::json steps = nlohmann::json::array({{{"call", "SQLOpenDataFileIfRecognizedVer19"},
                                                   {"session", "erp"},
                                                   {"table", "tdrv"},
                                                   {"alias", "o"},
                                                   {"handle", "o"}}});
    for (const Case &c : cases) {
        std::string table = "tlk" + std::to_string(c.kind);
        scenario["tables"][table] = {{"fields",
                                      {{{"name", table + ".id"}, {"kind", 1}, {"size", 4}},
                                       {{"name", table + ".v"}, {"kind", c.kind}, {"size", c.size}}}}};
        for (const char *where : {"(c.v=-1)", "(c.v=-1.000000)", "(c.v=\"-1\")"})
            scenario["queries"].push_back(
                {{"from", table + " c"}, {"where", where}, {"rows", {{9, c.minusOne}}}});
        scenario["queries"].push_back(
            {{"from", table + " c"}, {"where", c.insideCalendar}, {"rows", {{7, nullptr}}}});
        addLinkedRead(steps, table, "day");
    }
    steps.push_back({{"call", "SQLCloseDataFile"}, {"handle", "o"}});
    steps.push_back({{"call", "SQLLogOffSQLServer"}, {"session", "erp"}});

    // The driven record of each driving row, per read step in order.
    std::vector<nlohmann::json> ids;
    std::string output;
    for (const nlohmann::json &entry : runScenario(scenario, afterLogon(steps))) {
        output += entry.dump() + "\n";
        if (!entry.is_object())
            continue;
        if (entry.value("call", "") == "SQLBuildAndExecSQLQueryVer70")
            ids.push_back(nlohmann::json::array());
        else if (entry.value("call", "") == "SQLReadNextRecurringRecord20" && !ids.empty())
            ids.back().push_back(
                entry.value("values", nlohmann::json::object()).value("c.id", nlohmann::json()));
    }
    std::vector<std::string> queries = begunQueries();
    ASSERT_EQ(ids.size(), cases.size()) << output;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("driven column of ERP type " + std::to_string(cases[i].kind));
        EXPECT_EQ(ids[i], expectedIds) << output;
        std::string table = "tlk" + std::to_string(cases[i].kind) + " c | ";
        std::vector<std::string> driven;
        for (const std::string &q : queries)
            if (q.rfind(table, 0) == 0)
                driven.push_back(q);
        EXPECT_EQ(driven, std::vector<std::string>{table + cases[i].insideCalendar});
    }
}

// Lookup links driven by a date-and-time column, whose values come from the
// ERP as its 32-bit UTC seconds: the driven column is compared with those
// seconds, or with their date.
TEST_F(EngineTest, LookupLinksDrivenByADateAndTimeFindTheirRecords) {
    const std::vector<std::pair<int, std::string>> driven = {{10, "(c.v=1719831600)"},
                                                             {4, "(c.v=date.to.num(2024,07,01))"}};
    nlohmann::json scenario = drvtest::defaultScenario();
    scenario["tables"]["tdt"] = {
        {"fields",
         {{{"name", "tdt.id"}, {"kind", 1}, {"size", 4}}, {{"name", "tdt.at"}, {"kind", 10}, {"size", 8}}}}};
    scenario["queries"] = {{{"from", "tdt o"}, {"rows", {{1, 1719831600}}}}};
    nlohmann::json steps = nlohmann::json::array({{{"call", "SQLOpenDataFileIfRecognizedVer19"},
                                                   {"session", "erp"},
                                                   {"table", "tdt"},
                                                   {"alias", "o"},
                                                   {"handle", "o"}}});
    for (const auto &[kind, where] : driven) {
        std::string table = "tdt" + std::to_string(kind);
        scenario["tables"][table] = {
            {"fields",
             {{{"name", table + ".id"}, {"kind", 1}, {"size", 4}},
              {{"name", table + ".v"}, {"kind", kind}, {"size", kind == 10 ? 8 : 4}}}}};
        scenario["queries"].push_back(
            {{"from", table + " c"}, {"where", where}, {"rows", {{kind, nullptr}}}});
        addLinkedRead(steps, table, "at");
    }
    steps.push_back({{"call", "SQLCloseDataFile"}, {"handle", "o"}});
    steps.push_back({{"call", "SQLLogOffSQLServer"}, {"session", "erp"}});

    std::vector<nlohmann::json> found;
    std::string output;
    for (const nlohmann::json &entry : runScenario(scenario, afterLogon(steps))) {
        output += entry.dump() + "\n";
        if (entry.is_object() && entry.value("call", "") == "SQLReadNextRecurringRecord20")
            found.push_back(entry.value("values", nlohmann::json::object()).value("c.id", nlohmann::json()));
    }
    EXPECT_EQ(found, (std::vector<nlohmann::json>{10.0, 4.0})) << output;
}

TEST_F(EngineTest, ABadScriptGivesAClearError) {
    std::string output;
    int status = runEngine(
        R"({"steps": [{"call": "SQLLogOnSQLServerVer16", "session": "erp", "password": "x"}]})", output);
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("step 1"), std::string::npos) << output;
}

} // namespace
