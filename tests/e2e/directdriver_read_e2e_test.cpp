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

} // namespace
