// The driver through qkengine: the source kinds against the real extractors
// and TLXOdbc, extraction at logon and per query, memos, refused logons, and
// what is left behind.
#include "xdfixture.h"

#include "xmlconnection.h"
#include "xmldriverstatus.h"

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
using xdtest::DriverTest;

const std::string kTable0 = "tR100_2024-03-01 10:00:00 UTC_KXTable_0.csv";

// A logon step with the driver's strings (noPrompt 1).
std::string logon(const std::string &session, const std::string &database,
                  const std::string &user = "_DBUSR=;") {
    return R"({"call": "SQLLogOnSQLServerVer16", "session": ")" + session +
           R"(", "noPrompt": 1, "logon": {"serverName": "_XML_", "userName": ")" + user +
           R"(", "databaseName": ")" + database + R"("}})";
}

std::string open(const std::string &session, const std::string &table, const std::string &handle) {
    return R"({"call": "SQLOpenDataFileIfRecognizedVer19", "session": ")" + session + R"(", "table": ")" +
           table + R"(", "alias": ")" + handle + R"(", "handle": ")" + handle + R"("})";
}

std::string read(const std::string &session, const std::string &tables, const std::string &links = "[]") {
    return R"({"call": "read", "session": ")" + session + R"(", "tables": )" + tables + R"(, "links": )" +
           links + "}";
}

std::string logoff(const std::string &session) {
    return R"({"call": "SQLLogOffSQLServer", "session": ")" + session + R"("})";
}

std::string script(std::initializer_list<std::string> steps) {
    std::string text = R"({"steps": [{"call": "SQLInitPhysicalDatabase"})";
    for (const std::string &s : steps)
        text += ",\n" + s;
    return text + ",\n" + R"({"call": "SQLTermPhysicalDatabase"}]})";
}

// The line of a step (its own, the last one carrying its number).
std::string stepLine(const std::string &out, int step) {
    std::string found, tag = "{\"step\":" + std::to_string(step) + ",";
    for (const std::string &l : xdtest::lines(out))
        if (l.starts_with(tag))
            found = l;
    return found;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(DriverTest, AnXmlFileGivesTheTablesRowsAndMemosOfItsReport) {
    std::string xml = writeReport("report.xml");
    std::string out;
    ASSERT_EQ(
        engine(script({logon("x", "_ISRC=1;_IVAL=" + xml),
                       R"({"call": "SQLFetchTableNameListVer19", "session": "x"})", open("x", kTable0, "t"),
                       read("x", R"(["t"])"), R"({"call": "SQLCloseDataFile", "handle": "t"})", logoff("x")}),
               out),
        0)
        << out;
    EXPECT_EQ(out, readFile(QK_XMLDRIVER_DATA "/kind1.jsonl"));
    // The output folder and the data-source file are gone; the XML file stays.
    EXPECT_TRUE(tempEntries().empty());
    EXPECT_TRUE(fs::exists(xml));
    EXPECT_TRUE(has(driverLog(), "    Report ID of XML file    : R100\r\n"));
}

TEST_F(DriverTest, ATextFolderServesItsMemoFileByOffset) {
    // Three report tables of one ERP table share its memo file X.mmo.
    fs::copy(QK_XMLDRIVER_DATA "/memo", path("memo"));
    std::string out;
    // "_OVAL=" names the folder itself: it is not the driver's to remove.
    ASSERT_EQ(engine(script({logon("x", "_ISRC=4;_IVAL=$ROOT/memo/;_OVAL=$ROOT/memo;DEL=Y"),
                             open("x", "X_KXTable_0.csv", "a"), open("x", "X_KXTable_1", "b"),
                             open("x", "X_KXTable_2", "c"),
                             read("x", R"(["a", "b", "c"])",
                                  R"([{"first": "a", "second": "b", "fields": [["X_KEY", "X_KEY"]]},
                                      {"first": "a", "second": "c", "fields": [["X_KEY", "X_KEY"]]}])"),
                             logoff("x")}),
                     out),
              0)
        << out;
    const std::string failed =
        R"({"memoResult":1,"errorText":"Unable to access memo file. Please make sure the )"
        R"(data is correctly extracted, and you have adequate disk space."})";
    std::vector<std::string> rows;
    for (const std::string &l : xdtest::lines(out))
        if (has(l, R"("row":)"))
            rows.push_back(l.substr(l.find(R"("values":)")));
    ASSERT_EQ(rows.size(), 3u) << out;
    // "0" and "123" are offsets of entries; an offset or a length past the end
    // of the file fails; "12a" is no offset and comes back as it is.
    EXPECT_EQ(rows[0], R"("values":{"a.X_KEY":1.0,"a.m0":"abc","b.X_KEY":1.0,"b.m1":"at 123","c.X_KEY":1.0,)"
                       R"("c.m2":"abc"}})");
    EXPECT_EQ(rows[1], R"("values":{"a.X_KEY":2.0,"a.m0":"at 123","b.X_KEY":2.0,"b.m1":)" + failed +
                           R"(,"c.X_KEY":2.0,"c.m2":)" + failed + "}}");
    EXPECT_EQ(rows[2],
              R"("values":{"a.X_KEY":3.0,"a.m0":"12a","b.X_KEY":3.0,"b.m1":null,"c.X_KEY":3.0,"c.m2":)" +
                  failed + "}}");
    EXPECT_TRUE(fs::exists(path("memo/X.mmo")));
    EXPECT_TRUE(tempEntries().empty());
}

TEST_F(DriverTest, WithoutExtractionAtLogonTablesAreMadeWhenOpenedAndFilledPerQuery) {
    // A layout of 105 database fields: three report tables of one ERP table.
    std::string xml = writeReport("wide.xml", bodytest::wideReport(80));
    const std::string base = "tR100_2024-03-01 10:00:00 UTC_KXTable_";
    std::string out;
    ASSERT_EQ(
        engine(
            script(
                {logon("x", "_ISRC=1;EAL=N;_IVAL=" + xml),
                 R"({"call": "SQLFetchTableNameListVer19", "session": "x"})", open("x", base + "0.csv", "a"),
                 open("x", base + "1.csv", "b"), open("x", base + "2.csv", "c"), read("x", R"(["a"])"),
                 read(
                     "x", R"(["a", "b", "c"])",
                     R"([{"first": "a", "second": "b", "fields": [["tR100_2024-03-01 10:00:00 UTC_KEY", "tR100_2024-03-01 10:00:00 UTC_KEY"]]},
                                      {"first": "b", "second": "c", "fields": [["tR100_2024-03-01 10:00:00 UTC_KEY", "tR100_2024-03-01 10:00:00 UTC_KEY"]]}])"),
                 logoff("x")}),
            out),
        0)
        << out;
    // The table list is refused: the tables do not exist before they are opened.
    EXPECT_TRUE(has(stepLine(out, 3), R"("result":7,"count":0)")) << stepLine(out, 3);
    EXPECT_TRUE(has(stepLine(out, 7), R"("result":0,"rows":2,"end":true)")) << stepLine(out, 7);
    EXPECT_TRUE(has(stepLine(out, 8), R"("result":0,"rows":2,"end":true)")) << stepLine(out, 8);
    EXPECT_TRUE(has(out, R"("c.orders.x79":null)") || has(out, R"("c.orders_x79":null)")) << out;
    EXPECT_TRUE(tempEntries().empty());
}

TEST_F(DriverTest, RefusedLogonsAndTablesLeaveNothingBehind) {
    std::string xml = writeReport("report.xml");
    std::string out;
    ASSERT_EQ(
        engine(script({logon("a", "_ISRC=7;_IVAL=" + xml), logon("b", "_ISRC=-1;_IVAL=" + xml),
                       logon("c", "_ISRC=1"), logon("d", "_ISRC=1;_OSRC=2;_IVAL=" + xml),
                       R"({"call": "SQLLogOnSQLServerVer16", "session": "e", "noPrompt": 1,
                                 "logon": {"serverName": "XML", "databaseName": "_ISRC=1;_IVAL=)" +
                           xml + R"("}})",
                       logon("f", "_ISRC=1;_IVAL=$ROOT/missing.xml"), logon("x", "_ISRC=1;_IVAL=" + xml),
                       open("x", "../up_KXTable_0.csv", "t"), logoff("x")}),
               out),
        0)
        << out;
    const std::string internal = R"("result":7,"handle":false)";
    for (int step : {2, 3, 4, 5})
        EXPECT_TRUE(has(stepLine(out, step), internal) &&
                    has(stepLine(out, step), R"("errorText":"Internal execution error!")"))
            << stepLine(out, step);
    // A server name without "_XML_" gives the text of 2001.
    EXPECT_TRUE(has(stepLine(out, 6), R"("result":2,"handle":false)") &&
                has(stepLine(out, 6), R"("errorText":"Out of memory!")"))
        << stepLine(out, 6);
    EXPECT_TRUE(has(stepLine(out, 7), R"("result":1,"handle":false)") &&
                has(stepLine(out, 7), R"("errorText":"Execution error in XML layout parser dll!")"))
        << stepLine(out, 7);
    // A report table names files of the output folder: a plain name only.
    EXPECT_TRUE(
        has(stepLine(out, 9), R"("result":1,"recognised":0,"opened":false,"errorText":"Attempting to )"))
        << stepLine(out, 9);
    EXPECT_TRUE(tempEntries().empty());
}

// A body the extractor refuses fails the logon as a body failure, and the
// driver's log carries the extractor's cause.
TEST_F(DriverTest, ARefusedBodyFailsTheLogonWithItsCauseInTheLog) {
    std::string xml = writeFile("deep.xml", bodytest::nestedGroupsReport(257));
    std::string out;
    ASSERT_EQ(engine(script({logon("x", "_ISRC=1;_IVAL=" + xml)}), out), 0) << out;
    EXPECT_TRUE(has(stepLine(out, 2), R"("result":1,"handle":false)")) << stepLine(out, 2);
    EXPECT_TRUE(has(driverLog(), "Error in qkbodyreader:") &&
                has(driverLog(), "Invalid XML data. Sort groups are nested deeper than the 256 levels that "
                                 "are read: sort group 1 opens level 257."))
        << driverLog();
    EXPECT_TRUE(tempEntries().empty());
}

// Under a file-size limit the deciphered copy of a large protected file
// cannot be written: the engine's process is not ended by the limit, the
// logon fails as a write failure (not as a damaged file) and leaves no
// partial copy.
TEST_F(DriverTest, AFileSizeLimitFailsTheLogonAsAWriteFailure) {
    std::mt19937 random(36);
    std::string noise(2 << 20, ' ');
    for (char &c : noise)
        c = static_cast<char>('a' + random() % 26);
    std::string xml = writeFile("big.xml", readFile(writeReport("report.xml")) + "<!-- " + noise + " -->\n");
    fs::create_directories(path("keep"));
    std::string sbx = protect(xml, path("keep/Big42.sbx"));
    std::string text = script({logon("x", "_ISRC=2;_IVAL=" + sbx)});
    std::string out;
    // qkengine with a limit of 1 MiB (2048 blocks of 512 bytes).
    int rc =
        qk::test::runProgram("/bin/sh",
                             {"-c", "ulimit -f 2048 && exec \"$0\" \"$@\"", qk::test::binDir() + "/qkengine",
                              "--driver", "qkxmlsource.dll", "--script", writeFile("script.json", text)},
                             &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(has(stepLine(out, 2), R"("result":1,"handle":false)") &&
                has(stepLine(out, 2), R"("errorText":"Unable to create temporary system file! )"))
        << out;
    EXPECT_TRUE(has(driverLog(), "Unable to write the deciphered XML file ")) << driverLog();
    EXPECT_TRUE(tempEntries().empty());
}

} // namespace
