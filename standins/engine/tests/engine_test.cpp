/*
 * Checks the engine's record builders and readers against golden byte files, the driver loader's
 * name mapping, version check and entry lookup, and the qkengine program run as a child process on
 * JSON scripts against fake driver libraries. The record tests compare whole structs byte for
 * byte, so any change to a field's size or order shows up as a golden mismatch. The Qkengine
 * fixture writes each script to a file, runs the binary with three password variables in its
 * environment, and compares the JSON-lines output or the single error line. A refused script or an
 * unloadable driver ends with status 2; a step the driver cannot serve ends the run with status 1.
 */
#include "engdriver.h"
#include "engrecords.h"
#include "engscript.h"

#include "qktest.h"

#include <cstring>

namespace {

using Root = qk::test::RootFixture;

// Reads a golden file from the folder named by the QK_SQLDRIVER_GOLDEN macro; the compared bytes
// are exactly the file's bytes.
std::string golden(const char *name) {
    return qk::test::goldenBytes(std::string(QK_SQLDRIVER_GOLDEN) + "/" + name);
}

// Takes the record's raw object bytes, padding included, so a comparison is stable only when the
// builder has written every byte.
template <typename Record> std::string bytesOf(const Record &r) {
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// Turns golden bytes back into a record: a size mismatch is reported, but the copy is still
// bounded by both sizes, so a short file leaves the rest of the zero-initialised record at zero
// and a long one is cut.
template <typename Record> Record recordOf(const std::string &bytes) {
    Record r{};
    EXPECT_EQ(bytes.size(), sizeof r);
    std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
    return r;
}

// Each logon is built over a record pre-filled with 0x55 and compared with its golden file. The
// golden bytes are then read back and must give the same four texts, so builder and reader agree
// on the layout in both directions.
TEST(EngineRecords, BuildersAndReadersMatchTheGoldenBytes) {
    const struct {
        const char *file;
        qkeng::LogonTexts texts;
    } logons[] = {
        {"logon_record_placeholder.golden",
         {"", "*KELMSERVER*;100", "VER=42b7;KSE=prod;COMP=100,200;PROT=0;SRV=erp1;", "admin"}},
        {"logon_record_full.golden",
         {"Kelm", "erp1;200", "VER=42b7;KSE=prod;COMP=200;PROT=1;PORT=2000;DBP=main;SUSR=clerk;", "admin"}},
    };
    for (const auto &l : logons) {
        SCOPED_TRACE(l.file);
        SQLLogonRecord record;
        std::memset(&record, 0x55, sizeof record); // the builder fills every byte
        ASSERT_TRUE(qkeng::buildLogonRecord(l.texts, record));
        EXPECT_EQ(bytesOf(record), golden(l.file));
        EXPECT_EQ(qkeng::readLogonRecord(recordOf<SQLLogonRecord>(golden(l.file))), l.texts);
    }

    // The options record for size 12 and prompt mode 2 must equal its golden bytes; it is a byte
    // vector, not a struct, because its length follows the size it is given.
    auto options = qkeng::buildLogonOptions(12, 2);
    EXPECT_EQ(std::string(options.begin(), options.end()), golden("logon_options.golden"));

    EXPECT_EQ(qkeng::readJoinOption(recordOf<SQLJoinOptionRecord>(golden("join_option.golden"))),
              (qkeng::JoinOption{SQL_JOIN_EQUAL, "Equal"}));

    std::string cellBytes = golden("memo_cell.golden");
    // memoCellAt reads a cell straight from a byte pointer; the golden cell decodes to the
    // not-fetched index, with length and offset both 4711.
    SQLMemoCell cell = qkeng::memoCellAt(cellBytes.data());
    EXPECT_EQ(cell.index, SQL_MEMO_NOT_FETCHED);
    EXPECT_EQ(cell.length, 4711u);
    EXPECT_EQ(cell.offset, 4711u);
    char buffer[13] = {};
    // Writing at buffer + 1 puts the cell at an odd address, so putMemoCell has to work on
    // unaligned memory; the 12 bytes it writes must equal the golden cell.
    qkeng::putMemoCell(buffer + 1, cell); // anywhere in a read buffer
    EXPECT_EQ(std::string(buffer + 1, 12), cellBytes);

    SQLTableListFilter filter;
    // The filter is built from the pattern text and a flag, then compared whole, padding included.
    ASSERT_TRUE(qkeng::buildTableListFilter("T%,_X", true, filter));
    EXPECT_EQ(bytesOf(filter), golden("table_filter.golden"));
}

TEST(EngineRecords, TextsAreBoundedByTheirFields) {
    // A field without its NUL reads as its 255 bytes, not into the next one.
    SQLLogonRecord record{};
    std::memset(record.serverName, 'S', sizeof record.serverName);
    std::strcpy(record.databaseName, "next");
    // serverName is filled with 255 'S' and no terminator, while databaseName right after it holds
    // "next"; the reader stops at the field's end and gives exactly 255 bytes.
    EXPECT_EQ(qkeng::readLogonRecord(record).serverName, std::string(255, 'S'));

    std::string error;
    // A 254-byte text fits and leaves the last byte for the terminator; at 255 bytes the build
    // fails, and the error names the field and the limit.
    EXPECT_TRUE(qkeng::buildLogonRecord({"", std::string(254, 'u'), "", ""}, record));
    EXPECT_FALSE(qkeng::buildLogonRecord({"", "", "", std::string(255, 'u')}, record, &error));
    EXPECT_EQ(error, "userName holds more than 254 bytes");
    SQLTableListFilter filter;
    // A 129-byte table pattern is too long for the filter and is refused.
    EXPECT_FALSE(qkeng::buildTableListFilter(std::string(129, 'T'), false, filter));

    // A small options record holds no prompt mode; a large one is as long as it says.
    auto small = qkeng::buildLogonOptions(6, 2);
    // With size 6 the vector is still 12 bytes long: its first byte holds the 6, and the prompt
    // mode 2 is written nowhere.
    EXPECT_EQ(small, (std::vector<uint8_t>{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // With size 20 the vector is exactly 20 bytes, as long as the size says.
    EXPECT_EQ(qkeng::buildLogonOptions(20, 1).size(), 20u);
}

TEST(EngineDriver, DriverNamesAndVersions) {
    // The source library name maps to qkxmldriver whatever its case, while a name with no mapping
    // passes through unchanged.
    EXPECT_EQ(qkeng::driverLibrary("qkxmlsource.dll"), "qkxmldriver");
    EXPECT_EQ(qkeng::driverLibrary("QKXMLSOURCE.DLL"), "qkxmldriver");
    EXPECT_EQ(qkeng::driverLibrary("qkdirectdriver"), "qkdirectdriver");
    // Of the versions tried, only 1.52 and 1.17 are accepted; a neighbouring minor or another
    // major is refused.
    EXPECT_TRUE(qkeng::supportedVersion(1, 52));
    EXPECT_TRUE(qkeng::supportedVersion(1, 17));
    EXPECT_FALSE(qkeng::supportedVersion(1, 51));
    EXPECT_FALSE(qkeng::supportedVersion(2, 52));

    qkeng::CEngineDriver driver;
    std::string error;
    // Loads the fake library built for these tests; the loader's error text is printed if the load
    // fails.
    ASSERT_TRUE(driver.load(std::string(QK_ENGINE_FAKES) + "/fakedriver.so", &error)) << error;
    // This fake exports the older logon but not the logon with options, whose entry stays null
    // instead of failing the load.
    EXPECT_NE(driver.entries().SQLLogOnSQLServerVer16, nullptr);
    EXPECT_EQ(driver.entries().SQLLogOnSQLServerWithExtendableOptions, nullptr);
    // missing() lists each interface entry that the library did not export.
    EXPECT_EQ(driver.missing().size(), 84u - 15u); // the fake exports 15
}

class Qkengine : public Root {
  protected:
    // Runs qkengine on a script text; its exit status and output.
    int run(const std::string &driver, const std::string &script, std::string &out) {
        // The script goes to a file through the fixture's writeFile, and the path it returns is
        // what qkengine receives.
        std::string path = writeFile("script.json", script);
        return runFile(driver, path, out);
    }
    int runFile(const std::string &driver, const std::string &path, std::string &out) {
        // Scripts name these variables through passwordEnv: a wrong password, an empty one and the
        // one the fake accepts; the tests then look for the values in the output.
        return qk::test::runProgram(qk::test::binDir() + "/qkengine", {"--driver", driver, "--script", path},
                                    &out,
                                    {"QK_TEST_WRONG=letmein", "QK_TEST_EMPTY=", "QK_TEST_PASSWORD=s3cret"});
    }
    // Path of a fake driver library, given its base name.
    static std::string fake(const char *name) { return std::string(QK_ENGINE_FAKES) + "/" + name + ".so"; }
};

TEST_F(Qkengine, ScriptAgainstTheFakeGivesTheGoldenOutput) {
    std::string out;
    // 1: two steps name entries the fake lacks; every other step still runs.
    EXPECT_EQ(runFile(fake("fakedriver"), std::string(QK_ENGINE_DATA) + "/fake.json", out), 1);
    // The whole output must equal the golden JSON-lines file: one line per step, after the
    // program's version step.
    EXPECT_EQ(out, readFile(std::string(QK_ENGINE_DATA) + "/fake.jsonl"));
    // The fake repeats a wrong password in its error text, so neither value appearing here shows
    // that the program keeps passwords out of what it prints.
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    EXPECT_EQ(out.find("letmein"), std::string::npos);
}

TEST_F(Qkengine, OlderInterfaceAndLogonOptions) {
    std::string out;
    // fakedriver117 reports 1.17, and the program's own version query is step 0 of the output.
    // Session a has size 8, so the fake echoes the prompt mode; session b has size 6 and gets only
    // the size; session c passes a null password, which the fake refuses without a handle.
    ASSERT_EQ(run(fake("fakedriver117"), R"({"steps": [
        {"call": "SQLLogOnSQLServerWithExtendableOptions", "session": "a", "passwordEnv": "QK_TEST_PASSWORD",
         "options": {"size": 8, "promptMode": 2}},
        {"call": "SQLLogOnSQLServerWithExtendableOptions", "session": "b", "passwordEnv": "QK_TEST_PASSWORD",
         "options": {"size": 6, "promptMode": 2}},
        {"call": "SQLLogOnSQLServerWithExtendableOptions", "session": "c", "password": null},
        {"call": "SQLLogOffSQLServer", "session": "a"},
        {"call": "SQLLogOffSQLServer", "session": "b"}]})",
                  out),
              0);
    // The server name ";100" is the fake appending ";100" to an empty server name; its
    // databaseName echo is how the test sees which options record reached the driver.
    EXPECT_EQ(out, R"({"step":0,"call":"PhysSQLVersionNumber","result":0,"major":1,"minor":17}
{"step":1,"call":"SQLLogOnSQLServerWithExtendableOptions","session":"a","result":0,"handle":true,"logon":{"serverType":"","serverName":";100","databaseName":"size=8 promptMode=2","userName":""}}
{"step":2,"call":"SQLLogOnSQLServerWithExtendableOptions","session":"b","result":0,"handle":true,"logon":{"serverType":"","serverName":";100","databaseName":"size=6","userName":""}}
{"step":3,"call":"SQLLogOnSQLServerWithExtendableOptions","session":"c","result":7,"handle":false,"logon":{"serverType":"","serverName":"","databaseName":"","userName":""}}
{"step":4,"call":"SQLLogOffSQLServer","session":"a","result":0}
{"step":5,"call":"SQLLogOffSQLServer","session":"b","result":0}
)");
}

TEST_F(Qkengine, StepsOfTheDirectDriverNeedItsEntries) {
    std::string out;
    // Each of these steps names an entry that this fake lacks; each reports the missing entry by
    // name, and the run ends with status 1.
    EXPECT_EQ(run(fake("fakedriver"), R"({"steps": [
        {"call": "SQLFetchTableNameListWithDescriptions", "session": null, "pattern": "t*", "ask": false},
        {"call": "SQLGetTableInfoFromFullTableName", "session": null, "table": "tord"},
        {"call": "SQLGetTableLinkPathInfo", "session": null, "first": "tord", "second": "tcus"},
        {"call": "SQLGetFunctionInfoFromServer", "session": null, "selector": 2},
        {"call": "SQLParseSQLExpressionOnServer", "session": null, "expression": "fnGetCompanyName"}]})",
                  out),
              1);
    for (const char *entry :
         {"SQLFetchTableNameListWithDescriptions", "SQLGetTableInfoFromFullTableName",
          "SQLGetTableLinkPathInfo", "SQLGetFunctionInfoFromServer", "SQLParseSQLExpressionOnServer"})
        EXPECT_NE(out.find(std::string("\"error\":\"the driver has no entry ") + entry + "\""),
                  std::string::npos)
            << entry << "\n"
            << out;
}

TEST_F(Qkengine, UnusableDriversAreRefused) {
    std::string out;
    const std::string script = R"({"steps": [{"call": "SQLInitPhysicalDatabase"}]})";
    // fakedriver200 reports version 2.0, so the run stops after the version step with status 1 and
    // an error that lists the accepted versions.
    EXPECT_EQ(run(fake("fakedriver200"), script, out), 1);
    EXPECT_EQ(out, R"({"step":0,"call":"PhysSQLVersionNumber","result":0,"major":2,"minor":0,)"
                   R"("error":"the engine works with drivers of version 1.52 or 1.17, not 2.0"})"
                   "\n");
    // A library that cannot be loaded gives status 2 and a message that starts with its path.
    EXPECT_EQ(run(path("missing/nodriver.so"), script, out), 2);
    EXPECT_TRUE(out.starts_with("qkengine: cannot load the driver " + path("missing/nodriver.so"))) << out;
}

// Every case is refused with status 2 and exactly one line holding the script's path and the
// reason. Validation covers the shape of the script, unknown keys, value ranges, the password
// rules and session names, and finishes before any step runs.
TEST_F(Qkengine, BadScriptsAreRefusedBeforeAnythingRuns) {
    const struct {
        const char *script, *error;
    } cases[] = {
        {R"({"steps": [)",
         "not JSON: [json.exception.parse_error.101] parse error at line 1, column 12: "
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal"},
        {R"([{"call": "SQLInitPhysicalDatabase"}])", "a script is an object with an array \"steps\""},
        {R"({"steps": [], "driver": "x"})", "unknown key \"driver\" (a script has only \"steps\")"},
        {R"({"steps": [{"cal": "SQLInitPhysicalDatabase"}]})",
         "step 1: a step is an object with a \"call\" text"},
        {R"({"steps": [{"call": "SQLInit"}]})",
         "step 1 (SQLInit): the engine stand-in does not make this call"},
        {R"({"steps": [{"call": "SQLGetCapability", "capabilty": 2}]})",
         "step 1 (SQLGetCapability): unknown key \"capabilty\""},
        {R"({"steps": [{"call": "SQLGetCapability"}]})",
         "step 1 (SQLGetCapability): \"capability\" is missing"},
        {R"({"steps": [{"call": "SQLGetCapability", "capability": -1}]})",
         "step 1 (SQLGetCapability): \"capability\" must be a number from 0 to 4294967295"},
        {R"({"steps": [{"call": "SQLFetchJoinOptionInfo", "capacity": 70000}]})",
         "step 1 (SQLFetchJoinOptionInfo): \"capacity\" must be a number from 0 to 65535"},
        {R"({"steps": [{"call": "SQLLogOnSQLServerVer16", "session": "s", "password": "s3cret"}]})",
         "step 1 (SQLLogOnSQLServerVer16): \"password\" is never written in a script: name an environment "
         "variable with passwordEnv, or give null for no password"},
        {R"({"steps": [{"call": "SQLLogOnSQLServerVer16", "logon": {"user": "x"}, "session": "s"}]})",
         "step 1 (SQLLogOnSQLServerVer16): \"logon\" has an unknown key \"user\""},
        {R"({"steps": [{"call": "SQLLogOnSQLServerWithExtendableOptions", "session": "s",
                        "options": {"promptMode": "2"}}]})",
         "step 1 (SQLLogOnSQLServerWithExtendableOptions): \"options\" .promptMode must be a number from 0 "
         "to "
         "65535"},
        {R"({"steps": [{"call": "SQLLogOffSQLServer", "session": "s"}]})",
         "step 1 (SQLLogOffSQLServer): \"session\" names no session that an earlier step logs on"},
        {R"({"steps": [{"call": "SQLLogOffSQLServer"}]})",
         "step 1 (SQLLogOffSQLServer): \"session\" is missing"},
        {R"({"steps": [{"call": "SQLGetFunctionInfoFromServer", "session": null}]})",
         "step 1 (SQLGetFunctionInfoFromServer): \"selector\" is missing"},
        {R"({"steps": [{"call": "SQLGetTableLinkPathInfo", "session": null, "first": "a", "second": 2}]})",
         "step 1 (SQLGetTableLinkPathInfo): \"second\" must be a text"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(run(fake("fakedriver"), c.script, out), 2) << c.script;
        EXPECT_EQ(out, "qkengine: " + path("script.json") + ": " + c.error + "\n");
    }
}

} // namespace
