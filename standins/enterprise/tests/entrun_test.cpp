// What a run that executes its report asks of the engine stand-in, and how it
// reads the engine's answer.
#include "entrun.h"

#include <gtest/gtest.h>

namespace {

using entserv::TableLogon;

// The first two tables share server, database and user, and so share session s1; the third opens
// s2. Each table is opened, read and closed in turn, with handles t0, t1 and t2 numbered across
// sessions. An empty alias becomes the file name. The log-offs follow in session order, before the
// final term call and a trailing newline.
TEST(EntRun, TablesWithTheSameLogonShareOneSession) {
    std::vector<TableLogon> tables = {
        {"_XML_", "_ISRC=5;_IVAL=qfs://frs/a.sbx;", "_ATOK=k;", "A_KXTable_0.csv", "A0", ""},
        {"_XML_", "_ISRC=5;_IVAL=qfs://frs/a.sbx;", "_ATOK=k;", "A_KXTable_1.csv", "", ""},
        {"_XML_", "_ISRC=4;_IVAL=/b", "", "B.csv", "B", ""}};
    EXPECT_EQ(
        entserv::runScript(tables),
        R"({"steps":[{"call":"SQLInitPhysicalDatabase"},)"
        R"({"call":"SQLLogOnSQLServerVer16","session":"s1","noPrompt":1,"logon":{"serverName":"_XML_",)"
        R"("databaseName":"_ISRC=5;_IVAL=qfs://frs/a.sbx;","userName":"_ATOK=k;"}},)"
        R"({"call":"SQLLogOnSQLServerVer16","session":"s2","noPrompt":1,"logon":{"serverName":"_XML_",)"
        R"("databaseName":"_ISRC=4;_IVAL=/b","userName":""}},)"
        R"({"call":"SQLOpenDataFileIfRecognizedVer19","session":"s1","table":"A_KXTable_0.csv","alias":"A0","handle":"t0"},)"
        R"({"call":"read","session":"s1","tables":["t0"]},{"call":"SQLCloseDataFile","handle":"t0"},)"
        R"({"call":"SQLOpenDataFileIfRecognizedVer19","session":"s1","table":"A_KXTable_1.csv","alias":"A_KXTable_1.csv","handle":"t1"},)"
        R"({"call":"read","session":"s1","tables":["t1"]},{"call":"SQLCloseDataFile","handle":"t1"},)"
        R"({"call":"SQLOpenDataFileIfRecognizedVer19","session":"s2","table":"B.csv","alias":"B","handle":"t2"},)"
        R"({"call":"read","session":"s2","tables":["t2"]},{"call":"SQLCloseDataFile","handle":"t2"},)"
        R"({"call":"SQLLogOffSQLServer","session":"s1"},{"call":"SQLLogOffSQLServer","session":"s2"},)"
        R"({"call":"SQLTermPhysicalDatabase"}]})"
        "\n");
}

// The engine's output is one JSON object per line. Any of these makes the run fail: a line with
// result 1, an error field, a result given as the string "0" instead of a number, a line that is
// not JSON, or no output at all. A read line without a result does not count against it.
TEST(EntRun, OnlyAnOutputOfCallsThatAllAnsweredZeroSucceeds) {
    const std::string ok =
        R"({"step":1,"call":"SQLInitPhysicalDatabase","result":0})"
        "\n"
        R"({"step":2,"call":"SQLReadNextRecurringRecord","row":1,"values":{"t.m":{"memoResult":1}}})"
        "\n";
    const struct {
        std::string output;
        bool succeeded;
    } cases[] = {
        {ok, true},
        {ok + R"({"step":3,"call":"SQLLogOnSQLServerVer16","result":1,"handle":false})"
              "\n",
         false},
        {ok + R"({"step":3,"call":"SQLOpenTableEx","error":"the driver has no entry SQLOpenTableEx"})"
              "\n",
         false},
        {ok + R"({"step":3,"call":"read","result":"0"})"
              "\n",
         false},
        {ok + "qkengine: bad script\n", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(entserv::runOutputSucceeded(c.output), c.succeeded) << c.output;
}

} // namespace
