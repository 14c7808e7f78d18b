// The XML report driver on the real road: a scheduled run of the combined
// report executes through qkengine and qkxmldriver, which fetches the report's
// protected XML through the job portal and a worker with the run's token; a
// token of one logon fetches once; the text tables that a test conversion
// keeps are read as a folder source. Real time, short polls: tokens keep
// their lifetime.
#include "portaltest.h"

#include "protectedfile.h"
#include "scramblers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using estest::es;
using estest::Text;
using kgtest::expectSampleRows;

const std::string kTable = "tR100_2024-03-01 10:00:00 UTC_KXTable_0.csv";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The JSON text of a string.
std::string quoted(const std::string &text) { return nlohmann::json(text).dump(); }

std::string logonStep(const std::string &session, const std::string &database, const std::string &user) {
    return R"({"call": "SQLLogOnSQLServerVer16", "session": ")" + session +
           R"(", "noPrompt": 1, "logon": {"serverName": "_XML_", "userName": )" + quoted(user) +
           R"(, "databaseName": )" + quoted(database) + "}}";
}

// Opens the sample report's table under handle t, reads it whole and closes it.
std::string readTable(const std::string &session) {
    return R"({"call": "SQLOpenDataFileIfRecognizedVer19", "session": ")" + session + R"(", "table": ")" +
           kTable + R"(", "alias": "t", "handle": "t"},
           {"call": "read", "session": ")" +
           session + R"(", "tables": ["t"]},
           {"call": "SQLCloseDataFile", "handle": "t"})";
}

std::string logoff(const std::string &session) {
    return R"({"call": "SQLLogOffSQLServer", "session": ")" + session + R"("})";
}

// The line of a step (the last one carrying its number).
std::string stepLine(const std::string &out, int step) {
    std::string found, tag = "{\"step\":" + std::to_string(step) + ",";
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        if (out.compare(at, tag.size(), tag) == 0)
            found = out.substr(at, end - at);
    return found;
}

class DriverRoad : public kgtest::RoadTest {
  protected:
    DriverRoad() { timeScale_ = "1"; }

    // qkengine with the XML report driver on the steps (between the two
    // physical-database calls); its exit status.
    int engine(std::initializer_list<std::string> steps, std::string &out) {
        std::string script = R"({"steps": [{"call": "SQLInitPhysicalDatabase"})";
        for (const std::string &s : steps)
            script += ",\n" + s;
        script += ",\n" + std::string(R"({"call": "SQLTermPhysicalDatabase"}]})");
        return qk::test::runProgram(
            qk::test::binDir() + "/qkengine",
            {"--driver", "qkxmlsource.dll", "--script", writeFile("script.json", script)}, &out);
    }

    // The sample report stored in the repository as process XML stores it:
    // protected with the key of its unique name; that name.
    std::string storeProtectedSample(ESHANDLE h) {
        std::string empty = localFile("reserved.sbx", "");
        Text stored, a, b, c, key;
        EXPECT_EQ(es().ESPutFileUniqueNoCommit(h, empty.c_str(), "data/", "", ".sbx", &stored.p, &a.p, &b.p,
                                               &c.p, &key.p),
                  ES_SUCCESS);
        EXPECT_EQ(es().ESPutFileCommit(h, key.p), ES_SUCCESS);
        unsigned char table[kProtectedKeySize], cipher[kProtectedKeySize];
        readProtectedKeyTable(table);
        buildProtectedKey(table, stored.p, cipher);
        std::string local = path("sample.sbx");
        EXPECT_TRUE(writeProtectedFile(sampleReport().c_str(), local.c_str(), cipher));
        EXPECT_EQ(es().ESOverwriteFile(h, local.c_str(), stored.p), ES_SUCCESS);
        return stored.str();
    }

    // A logon token of the session, in the form the logon strings carry it.
    std::string tokenText(ESHANDLE h, int32_t minutes, int32_t logons) {
        Text token;
        EXPECT_EQ(es().ESGetLogonToken(h, minutes, logons, &token.p), ES_SUCCESS);
        std::string raw = token.str();
        std::vector<char> encoded((raw.size() + 2) / 3 * 4 + 8);
        size_t capacity = encoded.size();
        EXPECT_TRUE(encodeToken(reinterpret_cast<const unsigned char *>(raw.data()), raw.size(),
                                encoded.data(), &capacity));
        std::string text;
        for (const char *p = encoded.data(); *p != '\0'; ++p)
            text += *p == ';' ? std::string(";;") : std::string(1, *p);
        return text;
    }
};

TEST_F(DriverRoad, TheScheduledRunReadsTheCombinedReportThroughTheXmlDriver) {
    startRoad({"--engine", qk::test::binDir() + "/qkengine"});
    addTemplate("Standard");
    std::string result;
    ASSERT_EQ(processSample(sampleReport(), "Standard", result), KG_SUCCESS) << workerLog();
    auto [report, instance] = wktest::resultIds(result);
    ASSERT_GT(instance, 0) << result;
    expectSampleRun(report, instance);

    // The run's output: the table's rows and memo texts, read with the
    // worker's logon strings; the run's token is not kept.
    std::string out = readFile(path("enterprise/runs/" + std::to_string(instance) + ".jsonl"));
    expectSampleRows(out);
    // Every column that the sample report fills has a value, its date too;
    // the sample leaves only the region empty.
    std::set<std::string> empty;
    std::regex null(R"re("KelmXML0\.([^"]+)":null)re");
    for (auto m = std::sregex_iterator(out.begin(), out.end(), null); m != std::sregex_iterator(); ++m)
        empty.insert((*m)[1]);
    EXPECT_EQ(empty, std::set<std::string>{"orders_region"}) << out;
    EXPECT_TRUE(has(out, R"(.orders_odate":"2024-03-01 00:00:00")")) << out;
    EXPECT_TRUE(has(out, R"("databaseName":"_ISRC=5;_OSRC=4;_IVAL=qfs://)")) << out;
    EXPECT_FALSE(has(out, "_ATOK=")) << out;
    EXPECT_EQ(fs::status(path("enterprise/runs/" + std::to_string(instance) + ".jsonl")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    expectNothingLeft();
    EXPECT_TRUE(filesLike(temp_, "PWKX").empty());
}

TEST_F(DriverRoad, ATokenOfOneLogonFetchesTheRepositoryFileOnce) {
    startRoad();
    ESHANDLE h = admin();
    std::string stored = storeProtectedSample(h);
    std::string token = tokenText(h, 1, 1);
    std::string database = "_ISRC=5;_OSRC=4;_IVAL=" + stored + ";", user = "_DBUSR=;_ATOK=" + token + ";";
    std::string out;
    ASSERT_EQ(
        engine({logonStep("a", database, user), readTable("a"), logoff("a"), logonStep("b", database, user)},
               out),
        0)
        << out;
    EXPECT_TRUE(has(stepLine(out, 2), R"("result":0,"handle":true)")) << out;
    expectSampleRows(out);
    // The token allowed one logon: the second fetch fails in the portal.
    EXPECT_TRUE(has(stepLine(out, 7), R"("result":1,"handle":false)") &&
                has(stepLine(out, 7),
                    R"("errorText":"Execution error in Gateway dll while accessing File Repository!")"))
        << stepLine(out, 7);
    // The fetched file and its deciphered copy are gone; the repository's stays.
    EXPECT_TRUE(filesLike(temp_, "PWKX").empty());
    EXPECT_EQ(stateColumn("SELECT path FROM repo_files WHERE path LIKE '%.sbx'"),
              std::vector<std::string>{stored});
}

TEST_F(DriverRoad, TheTablesOfATestConversionAreReadAsAFolder) {
    startRoad();
    char report[1024], database[1024], error[2048];
    ASSERT_EQ(kg().KGTestConvert(sampleReport().c_str(), nullptr, 1, report, sizeof report, database,
                                 sizeof database, error, sizeof error),
              KG_SUCCESS)
        << error;
    std::string folder = database, out;
    // "_OVAL=" names the worker's folder: the driver leaves it.
    ASSERT_EQ(engine({logonStep("x", "_ISRC=4;_IVAL=" + folder + ";_OVAL=" + folder + ";DEL=Y", "_DBUSR=;"),
                      readTable("x"), logoff("x")},
                     out),
              0)
        << out;
    expectSampleRows(out);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(filesLike(temp_, "PWKX").empty());
}

} // namespace
