// Reading ERP tables through the whole direct-access chain: qkengine drives
// qkdirectdriver, the bridge, the host and the connector to the ERP
// stand-ins, logged on to companies 100 and 200. A filtered table list, two
// opened tables with their field information and link path, a text-only
// build, builds with an equal link, a range and a sort, and with a lookup
// link, and a record lookup: the rows of both companies, enumeration texts
// and the customers' ERP texts (each company's own) against golden output.
#include "directdriver_e2e.h"

#include <cstdlib>
#include <sstream>

namespace {

using ddtest::DirectDriverE2E;
using nlohmann::json;

json readSteps(const json &logon) {
    json steps = json::parse(R"([
  {"call": "SQLInitPhysicalDatabase"},
  {"call": "SQLLogOnSQLServerVer16", "session": "erp", "noPrompt": 1, "passwordEnv": "ERP_PASSWORD"},
  {"call": "SQLFetchTableNameListWithDescriptions", "session": "erp", "pattern": "tdsls04%,tcmcs%"},
  {"call": "SQLOpenDataFileIfRecognizedVer19", "session": "erp", "table": "tdsls040", "alias": "o", "handle": "o"},
  {"call": "SQLOpenDataFileIfRecognizedVer19", "session": "erp", "table": "tcmcs010", "alias": "c", "handle": "c"},
  {"call": "SQLFetchDataFileInfoVer70", "handle": "c"},
  {"call": "SQLGetTableLinkPathInfo", "session": "erp", "first": "tdsls040", "second": "tcmcs010"},
  {"call": "read", "session": "erp", "tables": ["o", "c"], "textOnly": true,
   "links": [{"first": "o", "second": "c", "fields": [["cuno", "cuno"]], "joinType": 3}]},
  {"call": "read", "session": "erp", "tables": ["o", "c"],
   "links": [{"first": "o", "second": "c", "fields": [["cuno", "cuno"]], "joinType": 3}],
   "ranges": [{"table": "o", "field": "amnt", "entries": [{"low": {"number": 50}}]}],
   "sort": [{"table": "o", "field": "orno", "ascending": false}]},
  {"call": "read", "session": "erp", "tables": ["o", "c"],
   "links": [{"first": "o", "second": "c", "fields": [["cuno", "cuno"]], "joinType": 4}]},
  {"call": "read", "session": "erp", "tables": ["c"],
   "ranges": [{"table": "c", "field": "cuno", "entries": [{"high": {"text": "C001"}}]}],
   "lookups": [{"fields": ["cuno"], "values": [{"text": "C001"}]},
               {"fields": ["cuno"], "values": [{"text": "C003"}]}]},
  {"call": "SQLCloseDataFile", "handle": "o"},
  {"call": "SQLCloseDataFile", "handle": "c"},
  {"call": "SQLLogOffSQLServer", "session": "erp"},
  {"call": "SQLTermPhysicalDatabase"}
])");
    steps[1]["logon"] = logon;
    return steps;
}

TEST_F(DirectDriverE2E, ReadsLinkedTablesOfBothCompaniesAsTheGoldenOutput) {
    std::vector<json> lines;
    EXPECT_EQ(runEngine(readSteps(logonRecord()), lines, {"ERP_PASSWORD=secret12"}), 0) << output_;
    // Everything after the logon (whose record names this run's folders and port).
    std::string after;
    std::istringstream raw(output_);
    for (std::string line; std::getline(raw, line);)
        if (json::parse(line, nullptr, false).value("step", 0) > 2)
            after += line + "\n";
    std::string golden = std::string(QK_SOURCE_DIR) + "/data/directdriver_read.jsonl";
    if (getenv("QK_WRITE_GOLDEN"))
        std::ofstream(golden) << after;
    EXPECT_EQ(after, readFile(golden)) << output_;
}

// Record lookups over keys of several ERP types, in either order, on the
// keys table of company 100: each finds exactly its record, and a key pair
// that no record holds finds none.
TEST_F(DirectDriverE2E, RecordLookupsOverKeysOfSeveralTypesFindTheirRecords) {
    struct Case {
        json fields, values;
        std::vector<std::string> names; // of the records found
    };
    const json jul29 = {{"date", "2021-07-29"}}, jul30 = {{"date", "2021-07-30"}};
    const std::vector<Case> cases = {
        {{"num", "day"}, {{{"number", 4}}, jul29}, {"four on the 29th"}},
        {{"day", "num"}, {jul30, {{"number", 7}}}, {"seven on the 30th"}},
        {{"code", "day"}, {{{"text", "C001"}}, jul30}, {"four on the 30th"}},
        {{"state", "num"}, {{{"number", 1}}, {{"number", 7}}}, {"seven on the 29th"}},
        {{"num", "day"}, {{{"number", 4}}, {{"date", "2021-08-01"}}}, {}},
    };
    std::vector<json> reads;
    for (const Case &c : cases)
        reads.push_back({{"call", "read"},
                         {"session", "erp"},
                         {"tables", {"k"}},
                         {"memos", false},
                         {"lookups", {{{"fields", c.fields}, {"values", c.values}}}}});

    std::vector<json> lines;
    ASSERT_EQ(runEngine(oneTableSteps("tckey010", "k", reads), lines, {"ERP_PASSWORD=secret12"}), 0)
        << output_;
    // The names of the records each read step's lookup found.
    std::vector<std::vector<std::string>> found(1);
    for (const json &l : lines) {
        std::string call = l.is_object() ? l.value("call", "") : "";
        if (call == "SQLLookupMatchingRecurringRecord") {
            EXPECT_EQ(l.value("result", -1), 0) << l.dump();
            std::string name = l.value("values", json::object()).value("k.name", "");
            found.back().push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        } else if (call == "read") {
            EXPECT_EQ(l.value("result", -1), 0) << l.dump();
            found.emplace_back();
        }
    }
    found.pop_back();
    ASSERT_EQ(found.size(), cases.size()) << output_;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(found[i], cases[i].names) << cases[i].fields.dump() << " " << cases[i].values.dump();
}

} // namespace
