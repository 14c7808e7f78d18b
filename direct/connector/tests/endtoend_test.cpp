// The connector end to end, loaded by name as the host loads it, one process
// per session (kntool): a logon through the login daemon to the stand-ins'
// installation, with and without a database profile, a query over two linked
// tables whose every value is compared with the database server's SQLite rows,
// memo texts, table links, logoff; the failures of a logon at each step.
#include "al_date.h"
#include "connector_fixture.h"
#include "erp_standins.h"

#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

// getline drops an empty last piece, so one is added back: "a|" gives "a" and "", "a||b" gives
// "a", "", "b", and "" gives no pieces at all.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string piece;
    while (std::getline(s, piece, sep))
        out.push_back(piece);
    if (!text.empty() && text.back() == sep)
        out.push_back("");
    return out;
}

// The newline that ends the tool's last output line would otherwise leave an empty last entry.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out = split(text, '\n');
    if (!out.empty() && out.back().empty())
        out.pop_back();
    return out;
}

class KnEndToEnd : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // These variables are removed from the test process's environment before each run, so
        // values set outside the test cannot reach the runs.
        for (const char *v : {"KSE", "KSE_REM", "KDB_DEBUG", "TT_SQL_TRACE", "KSE_USER", "PACKAGE_COMB"})
            unsetenv(v);
        // Writing a file into tmp and log makes sure both folders exist before the settings name
        // them.
        writeFile("tmp/.keep", "");
        writeFile("log/.keep", "");
        setKnSetting("Path Temp", path("tmp"));
        setKnSetting("Path Log", path("log"));
        // The profiles folder is only named here; the profile test writes its file into it.
        setKnSetting("Path Database Profiles", path("profiles"));
        standins_.start(root());
        remote_ = standins_.remote();
        port_ = standins_.port();
    }
    // A tab-separated logon: build "42b7", host, remote folder, user, password, an empty field,
    // profile, language "1", port. The password is used again to check that it never appears in a
    // log.
    std::string logonLine(const std::string &user = "tester", const std::string &profile = "") {
        return "logon\t42b7\t127.0.0.1\t" + remote_ + "\t" + user + "\tsecret12\t\t" + profile + "\t1\t" +
               std::to_string(port_) + "\n";
    }
    std::vector<std::string> run(const std::string &script) {
        std::string out;
        // Each run is a separate kntool process that loads the connector library by file name. Its
        // output comes back as lines, and a non-zero exit code shows that output in the failure
        // message.
        int rc =
            qk::test::runProgram(QK_KNTOOL, {qk::test::binDir() + "/qkdirectlink42b7.so"}, &out, {}, script);
        EXPECT_EQ(rc, 0) << out;
        return lines(out);
    }
    // The entries of Path Temp that the connector made.
    std::vector<std::string> privateFolders() {
        std::vector<std::string> out;
        // The connector's unique folders begin with "erp", the default prefix of
        // MakeUniqueDirectory.
        for (auto &e : std::filesystem::directory_iterator(path("tmp")))
            if (e.path().filename().string().rfind("erp", 0) == 0)
                out.push_back(e.path().string());
        return out;
    }
    std::vector<std::vector<std::string>> sqliteRows(const std::string &sql) {
        return standins_.sqliteRows(sql);
    }

    ErpStandins standins_;
    std::string remote_;
    int port_ = 0;
};

// How the connector hands out a stand-in cell of each kind.
enum Kind { Long, Text, Date, Number, None };

bool sameValue(Kind kind, const std::string &cell, const std::string &got) {
    switch (kind) {
    case Long:
        // An empty cell counts as 0, and the number is compared in canonical form: "007" must come
        // back as "7".
        return got == std::to_string(std::stol(cell.empty() ? "0" : cell));
    case Text: {
        std::string t = cell;
        // The connector trims trailing blanks from the padded text, so the cell is trimmed the
        // same way before comparing.
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        return got == t;
    }
    case Date: {
        int y = 0, m = 0, d = 0;
        long day = std::stol(cell);
        // Day 0 is an empty date, which the tool prints as its type in angle brackets; other days
        // must come back packed as year * 10000 + month * 100 + day.
        if (day == 0)
            return got == "<21>";
        return al_num_to_date(static_cast<int32_t>(day), &y, &m, &d) == 0 &&
               got == std::to_string(y * 10000 + m * 100 + d);
    }
    case Number:
        // The tolerance is relative: for a cell of 2.5 the difference must stay below 3.5e-6.
        return std::fabs(std::stod(got) - std::stod(cell)) < 1e-6 * (1 + std::fabs(std::stod(cell)));
    case None:
        // "<0>" is a value of type 0 with no data, as fromElement's default case leaves it.
        return got == "<0>";
    }
    return false;
}

TEST_F(KnEndToEnd, QueryMemosLinksAndLogoff) {
    struct Column {
        const char *field; // with "#n" for an element
        const char *sql;
        Kind kind;
    } columns[] = {{"o.orno", "o.orno", Long},   {"o.cuno", "o.cuno", Text},   {"o.odat", "o.odat", Date},
                   {"o.amnt", "o.amnt", Number}, {"c.nama", "c.nama", Text},   {"c.city", "c.city", Text},
                   {"c.phon#0", "c.phon", Text}, {"c.phon#1", "c.phon", Text}, {"c.actv", "c.actv", Long},
                   {"c.opts", "c.opts", Long},   {"c.bval", "c.bval", Long},   {"c.ival", "c.ival", Long},
                   {"c.lval", "c.lval", Long},   {"c.fval", "c.fval", Number}, {"c.crlm", "c.crlm", Number},
                   {"c.crdt", "c.crdt", Date},   {"c.uval", "c.uval", Long},   {"c.vval", "c.vval", None},
                   {"c.mtxt", "c.mtxt", Text}};
    // For "c.phon#0", the select list gets "c.phon[0]", the rows command keeps "c.phon#0", and the
    // SQL gets "c.phon" once per element.
    std::string select, fields, sql;
    for (const Column &c : columns) {
        std::string name = c.field;
        std::string base = name.substr(0, name.find('#'));
        if (name.find('#') != std::string::npos)
            base += "[" + name.substr(name.find('#') + 1) + "]";
        select += (select.empty() ? "" : ",") + base;
        fields += (fields.empty() ? "" : ",") + name;
        sql += (sql.empty() ? "" : ",") + std::string(c.sql);
    }
    // The script asks for the profile before and after logon, queries company 100 with a join,
    // reads memos with trim flag 0 and 1, asks for three links, logs off, and tries a second
    // logon.
    std::string script = "init\nprofile\n" + logonLine() + "error\nprofile\n" + "begin\t100\t" + select +
                         "\ttdsls040 o, tcmcs010 c\to.cuno = c.cuno and o.amnt > 1\to.orno\n" + "rows\t" +
                         fields + "\nend\n" +
                         "memo\t100\t5\t0\nmemo\t100\t5\t1\nmemo\t100\t7\t0\nmemo\t-1\t5\t0\n" +
                         "link\ttdsls040\ttcmcs010\nlink\ttdsls042\ttdsls041\nlink\ttcmcs010\ttdsls040\n" +
                         "logoff\n" + logonLine() + "error\n";
    std::vector<std::string> out = run(script);
    std::string all;
    for (auto &l : out)
        all += l + "\n";
    ASSERT_GE(out.size(), 6u) << all;
    // out[0] is the answer to init; before a logon every field of the profile is empty.
    EXPECT_EQ(out[1], "profile <null>|<null>|0|0|<null>|<null>") << "before a logon";
    ASSERT_EQ(out[2], "logon 200") << all;
    EXPECT_EQ(out[3], "error 200|<null>|<null>|<null>|<null>|<null>");
    EXPECT_EQ(out[4].rfind("profile b61c|tester|", 0), 0u) << out[4];
    // Language "1" is reported by its character code, 49.
    EXPECT_NE(out[4].find("|49|"), std::string::npos) << "language '1': " << out[4];
    EXPECT_EQ(out[4].substr(out[4].size() - 7), "|<null>") << "no time zone";
    ASSERT_EQ(out[5], "begin 200 handle") << all;

    // Every value against the stand-in's rows of the same join.
    auto expected =
        sqliteRows("SELECT " + sql +
                   " FROM tdsls040 o JOIN tcmcs010 c ON o.cuno = c.cuno AND c._compnr = 100 "
                   "WHERE o._compnr = 100 AND CAST(o.amnt AS REAL) > 1 ORDER BY CAST(o.orno AS INTEGER)");
    // Exactly two orders pass the filter, so two row lines must follow.
    ASSERT_EQ(expected.size(), 2u);
    size_t at = 6;
    for (const auto &row : expected) {
        ASSERT_LT(at, out.size());
        ASSERT_EQ(out[at].rfind("row ", 0), 0u) << out[at];
        std::vector<std::string> got = split(out[at].substr(4), '|');
        ASSERT_EQ(got.size(), std::size(columns)) << out[at];
        for (size_t i = 0; i < got.size(); i++) {
            std::string cell = row[i];
            std::string field = columns[i].field;
            if (field.find('#') != std::string::npos) {
                // An array cell is stored with its elements joined by '|'; a missing element
                // compares as "".
                std::vector<std::string> elements = split(cell, '|');
                size_t e = static_cast<size_t>(std::stoi(field.substr(field.find('#') + 1)));
                cell = e < elements.size() ? elements[e] : "";
            }
            EXPECT_TRUE(sameValue(columns[i].kind, cell, got[i]))
                << field << ": stand-in '" << cell << "', connector '" << got[i] << "'";
        }
        at++;
    }
    // The tool reports status 536 once the rows are used up.
    EXPECT_EQ(out[at++], "rows end 536");
    EXPECT_EQ(out[at++], "end 0");

    // Each memo line takes 80 bytes, so the three lines make 240.
    std::string l1 = "  The first line of the text, starting with two blanks and filled to eighty byte";
    std::string l2 = "the second line carries on straight after the first one without any separator...";
    std::string l3 = "and the third one ends with blanks";
    EXPECT_EQ(out[at++], "memo 200 3 240 " + l1 + l2 + l3 + std::string(80 - l3.size(), ' '));
    // With trimming, the 2 leading blanks and the 46 trailing blanks of the 34-byte third line are
    // dropped: 240 - 2 - 46 = 192.
    EXPECT_EQ(out[at++],
              "memo 200 3 " + std::to_string(240 - 2 - (80 - l3.size())) + " " + l1.substr(2) + l2 + l3);
    EXPECT_EQ(out[at++], "memo 200 3 0 ") << "a text without lines";
    // Company -1 is refused with status 520 and returns no text.
    EXPECT_EQ(out[at++], "memo 520 0 0 <none>");
    // Pairs are printed without their table qualifier; a combined key gives one pair per
    // component.
    EXPECT_EQ(out[at++], "link 200 tdsls040>tcmcs010 cuno=cuno");
    EXPECT_EQ(out[at++], "link 200 tdsls042>tdsls041 orno=orno pono=pono");
    // There is no reference in this direction, so findTableLinks returns 200 and leaves the record
    // zeroed.
    EXPECT_EQ(out[at++], "link 200 <null>><null>");
    EXPECT_EQ(out[at++], "logoff");
    // After logoff, a second logon in the same process is refused with 510.
    EXPECT_EQ(out[at++], "logon 510") << "one session per process";
    EXPECT_EQ(out[at++], "error 510|<null>|<null>|<null>|<null>|<null>");
    // Logoff removed the private folder.
    EXPECT_TRUE(privateFolders().empty());
}

TEST_F(KnEndToEnd, ThroughADatabaseProfileWithFullLogging) {
    // The profile line holds host, remote folder and company, separated by ';' and ending in CR
    // LF.
    writeFile("profiles/erp.dbp", "127.0.0.1;" + remote_ + ";100\r\n");
    setKnSetting("Enable Full Logging", "1");
    std::vector<std::string> out = run("init\n" + logonLine("tester", "erp") +
                                       "begin\t100\tc.cuno\ttcmcs010 c\t\tc.cuno\nrows\tc.cuno\nend\n"
                                       "logoff\nnote\tafter logoff\n");
    std::string all;
    for (auto &l : out)
        all += l + "\n";
    // The whole output is compared exactly, so nothing logged may reach the tool's output.
    EXPECT_EQ(all,
              "init 200\nlogon 200\nbegin 200 handle\nrow C001\nrow C002\nrow C003\nrows end 536\nend 0\n"
              "logoff\nnote after logoff\n");
    EXPECT_TRUE(privateFolders().empty());
    std::vector<std::string> logs;
    for (auto &e : std::filesystem::directory_iterator(path("log"))) {
        std::string name = e.path().filename().string();
        // Only log files whose names begin with "erp" and end in ".log" are counted, and exactly
        // one must exist.
        if (name.rfind("erp", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
            logs.push_back(e.path().string());
    }
    ASSERT_EQ(logs.size(), 1u);
    std::string log = readFile(logs[0]);
    // Full logging must capture the database layer's traces but never the password.
    EXPECT_NE(log.find("Portingset mode"), std::string::npos) << "the database layer's traces: " << log;
    EXPECT_EQ(log.find("secret12"), std::string::npos);
    // Text written after logoff must not reach the log.
    EXPECT_EQ(log.find("after logoff"), std::string::npos) << "standard error is back after logoff";
}

// A session that is not logged off leaves no private environment (it holds
// the scrambled password) once its process has ended: unloading the library
// does not end the session, the end of the process removes the folder.
TEST_F(KnEndToEnd, ASessionLeftOpenLeavesNoFolderBehindItsProcess) {
    struct {
        const char *what;
        std::string commands;
    } cases[] = {
        {"the commands end while logged on", ""},
        {"the library is unloaded with a query open", "begin\t100\tc.cuno\ttcmcs010 c\t\tc.cuno\nunload\n"},
    };
    for (auto &c : cases) {
        // The first case ends the script right after logon; the second unloads the library while a
        // query is still open.
        std::vector<std::string> out = run("init\n" + logonLine() + c.commands);
        ASSERT_GE(out.size(), 2u) << c.what;
        EXPECT_EQ(out[1], "logon 200") << c.what;
        // The check runs after the tool's process has ended.
        EXPECT_TRUE(privateFolders().empty()) << c.what;
    }
}

TEST_F(KnEndToEnd, LogonFailuresLeaveNoFolder) {
    struct {
        const char *what;
        std::string script;
        std::string status;
        bool onceOnly;
    } cases[] = {
        {"profile unreadable", logonLine("tester", "missing"), "logon 513", false},
        {"unknown user", logonLine("nobody"), "logon 511", true},
        {"version", "logon\t42B7\t127.0.0.1\t" + remote_ + "\ttester\tsecret12\t\t\t1\t1\n", "logon 512",
         false},
    };
    // Each case fails its logon, then asks for the error and tries a normal logon and logoff in
    // the same process.
    for (auto &c : cases) {
        std::vector<std::string> out = run("init\n" + c.script + "error\n" + logonLine() + "logoff\n");
        ASSERT_GE(out.size(), 4u) << c.what;
        EXPECT_EQ(out[1], c.status) << c.what;
        // The error line must start with the same three-digit status, for example "error 513|".
        EXPECT_EQ(out[2].substr(0, 10), "error " + c.status.substr(6, 3) + "|") << c.what;
        // After an unknown user the process's one session is used up, so the next logon gives 510.
        if (c.onceOnly) {
            EXPECT_EQ(out[3], "logon 510") << c.what;
        }
        EXPECT_TRUE(privateFolders().empty()) << c.what;
    }
    // The database layer refuses the logon: the porting set's object is missing on the server.
    std::filesystem::remove(remote_ + "/application/ttB40_c/ottiex/oiex1287");
    // With the porting set's object removed, the database layer itself refuses the logon.
    std::vector<std::string> out = run("init\n" + logonLine() + "error\n" + logonLine());
    ASSERT_GE(out.size(), 4u);
    int status = std::stoi(out[1].substr(6));
    // The status comes from the database layer's range or is 500.
    EXPECT_TRUE((status >= 20000 && status < 21999) || status == 500) << out[1];
    EXPECT_EQ(out[2].rfind("error " + std::to_string(status) + "|", 0), 0u) << out[2];
    // Even this failed logon uses up the process's session.
    EXPECT_EQ(out[3], "logon 510");
    EXPECT_TRUE(privateFolders().empty());
}

} // namespace
