// The requests other than process XML, each through a worker program.
#include "centerpriselayer.h"
#include "workerfixture.h"
#include "workerstatus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace {

using namespace wktest;
using estest::es;
namespace fs = std::filesystem;

// Each request runs through a fresh worker program with the test environment.
class Handlers : public WorkerTest {
  protected:
    Reply run(const Bytes &request, int *exit = nullptr) { return runRequest(request, exit, env()); }
    // Fields in order: logon user, its password, the user whose password changes, and the new
    // password (null for none).
    Bytes changePassword(const char *logon, const char *password, const char *target,
                         const char *newPassword) {
        return message(PIPE_CHANGE_PASSWORD, {logon, password, target, newPassword});
    }
    // The URL built below carries id=345, the part of "12,345" after the comma.
    Bytes urlRequest(uint16_t code, const char *user, const char *password, const char *kind = "html") {
        return message(code, {"12,345", user, password, kind});
    }
};

TEST_F(Handlers, ChangingPasswordsOnTheServerAndInTheSettings) {
    startWorkerServer();
    // The administrator changes the viewer's password, and both the server and the stored "Viewer
    // Password" take it.
    Reply r = run(changePassword(estest::kAdmin, estest::kAdminPassword, "viewer", "new view"));
    ASSERT_EQ(r.header.code, PIPE_CHANGE_PASSWORD + 1) << r.text(0);
    // A successful change replies with no fields.
    EXPECT_EQ(r.header.fieldCount, 0);
    EXPECT_TRUE(canLogOn("viewer", "new view"));
    EXPECT_EQ(storedPassword("Viewer Password"), "new view");

    // Without a new password the request only logs on and off.
    r = run(changePassword(estest::kAdmin, estest::kAdminPassword, "viewer", nullptr));
    ASSERT_EQ(r.header.code, PIPE_CHANGE_PASSWORD + 1) << r.text(0);
    EXPECT_EQ(storedPassword("Viewer Password"), "new view");
    // A wrong logon password fails the request even with no new password.
    r = run(changePassword(estest::kAdmin, "wrong", "viewer", nullptr));
    EXPECT_EQ(r.header.code, WK_LOGON_FAILED);

    // The marker changes only the stored default password, and only for an administrator.
    r = run(changePassword("loner", "alone", kDefaultPasswordMarker, "marker pass"));
    // A user without administrator rights is refused, and the stored default password stays as it
    // was.
    EXPECT_EQ(r.header.code, WK_PASSWORD_CHANGE_FAILED);
    EXPECT_EQ(storedPassword("Default Password"), kDefaultPassword);
    r = run(changePassword(estest::kAdmin, estest::kAdminPassword, kDefaultPasswordMarker, "marker pass"));
    ASSERT_EQ(r.header.code, PIPE_CHANGE_PASSWORD + 1) << r.text(0);
    EXPECT_EQ(storedPassword("Default Password"), "marker pass");
    // The marker changes neither of the other stored passwords.
    EXPECT_EQ(storedPassword("Admin Password"), estest::kAdminPassword);
    EXPECT_EQ(storedPassword("Viewer Password"), "new view");

    // Another user's password is changed on the server only; one that does not exist is not.
    r = run(changePassword(estest::kAdmin, estest::kAdminPassword, "loner", "lonely"));
    ASSERT_EQ(r.header.code, PIPE_CHANGE_PASSWORD + 1) << r.text(0);
    EXPECT_TRUE(canLogOn("loner", "lonely"));
    // A target user unknown to the server gives WK_USER_NOT_FOUND.
    r = run(changePassword(estest::kAdmin, estest::kAdminPassword, "nobody", "x"));
    EXPECT_EQ(r.header.code, WK_USER_NOT_FOUND);
}

TEST_F(Handlers, ASecureUrlHoldsTheWorkerUntilItsRelease) {
    startWorkerServer();
    WorkerProcess worker;
    ASSERT_TRUE(worker.start(env()));
    // An empty kind is accepted here, and the second worker below uses the default "html".
    ASSERT_TRUE(worker.send(urlRequest(PIPE_SECURE_URL, "loner", "alone", "")));
    Reply r = worker.reply();
    ASSERT_EQ(r.header.code, PIPE_SECURE_URL + 1) << r.text(0);
    std::string url = r.text(0);
    const std::string head =
        "http://web1/viewer/view.csp?cmd=view&pkg=0&init=actx&useutf8decode=1&tot=1&id=345"
        "&zpstoken=";
    // rfind(head, 0) == 0 is a prefix test: the URL must begin with the fixed part, followed only
    // by the token.
    ASSERT_EQ(url.rfind(head, 0), 0u) << url;
    // The token in the link logs on while the worker holds its session.
    std::string token = url.substr(head.size());
    // The token holds only letters, digits and '.', '%' and '+'.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.%+"),
              std::string::npos);
    // The release request carries no fields; after it the worker exits with status 0.
    ASSERT_TRUE(worker.send(message(PIPE_RELEASE_URL, {})));
    r = worker.reply();
    EXPECT_EQ(r.header.code, PIPE_RELEASE_URL + 1);
    EXPECT_EQ(r.header.fieldCount, 0);
    EXPECT_EQ(worker.wait(), 0);

    // Another request instead of the release; the administrator gets no secure URL.
    WorkerProcess held;
    ASSERT_TRUE(held.start(env()));
    ASSERT_TRUE(held.send(urlRequest(PIPE_SECURE_URL, "loner", "alone")));
    ASSERT_EQ(held.reply().header.code, PIPE_SECURE_URL + 1);
    ASSERT_TRUE(held.send(urlRequest(PIPE_DISTRIBUTE_URL, "loner", "alone")));
    // A held worker refuses any request other than the release with WK_WORKER_HELD.
    EXPECT_EQ(held.reply().header.code, WK_WORKER_HELD);
    // The exit status keeps only the low eight bits of the code, hence the remainder by 256.
    EXPECT_EQ(held.wait(), WK_WORKER_HELD % 256);
    // "ADMIN" in capitals with the right password is still the administrator, who gets no secure
    // URL.
    EXPECT_EQ(run(urlRequest(PIPE_SECURE_URL, "ADMIN", estest::kAdminPassword)).header.code,
              WK_INTERNAL_ERROR);
}

TEST_F(Handlers, DistributeUrlsLogOnAsTheirUser) {
    startWorkerServer();
    struct Case {
        const char *user, *password;
        uint16_t code;
    } cases[] = {
        {"viewer", "ignored", PIPE_DISTRIBUTE_URL + 1}, // the stored viewer password
        {"", nullptr, PIPE_DISTRIBUTE_URL + 1},         // nobody named: the viewer
        {"loner", "alone", PIPE_DISTRIBUTE_URL + 1},    //
        {"admin", estest::kAdminPassword, PIPE_DISTRIBUTE_URL + 1},
        {"admin", "wrong", WK_TOKEN_FAILED}, // never the stored administrator logon
        {"loner", "wrong", WK_TOKEN_FAILED},
    };
    // Each case runs in its own worker, so no logon carries over between cases.
    for (const Case &c : cases) {
        Reply r = run(urlRequest(PIPE_DISTRIBUTE_URL, c.user, c.password));
        ASSERT_EQ(r.header.code, c.code) << c.user << " " << r.text(0);
        // Only successful cases have a URL; the token part begins with "z".
        if (c.code == PIPE_DISTRIBUTE_URL + 1) {
            EXPECT_EQ(
                r.text(0).rfind("http://web1/viewer/view.csp?cmd=view&pkg=0&init=html_frame&tot=1&id=345"
                                "&zpsfxtoken=z",
                                0),
                0u)
                << r.text(0);
        }
    }
}

TEST_F(Handlers, TemplatesUsersAndFolders) {
    startWorkerServer();
    Reply r = run(message(PIPE_LIST_TEMPLATES, {";"}));
    ASSERT_EQ(r.header.code, PIPE_LIST_TEMPLATES + 1) << r.text(0);
    // An empty server lists zero titles and an empty text.
    EXPECT_EQ(r.uint16(0), 0);
    EXPECT_EQ(r.text(1), "");

    Bytes add = message(PIPE_ADD_TEMPLATE, {"Standard", "first", QK_SAMPLE_TEMPLATE, Field::flag(0)});
    EXPECT_EQ(run(add).header.code, PIPE_ADD_TEMPLATE + 1);
    // Adding the same title twice is refused with WK_TITLE_EXISTS.
    EXPECT_EQ(run(add).header.code, WK_TITLE_EXISTS);
    EXPECT_EQ(run(message(PIPE_ADD_TEMPLATE, {"Standard", "second", QK_SAMPLE_TEMPLATE, Field::flag(1)}))
                  .header.code,
              PIPE_ADD_TEMPLATE + 1);
    // An empty description is accepted.
    EXPECT_EQ(run(message(PIPE_ADD_TEMPLATE, {"Other", "", QK_SAMPLE_TEMPLATE, Field::flag(0)})).header.code,
              PIPE_ADD_TEMPLATE + 1);
    r = run(message(PIPE_LIST_TEMPLATES, {";"}));
    EXPECT_EQ(r.uint16(0), 2);
    EXPECT_EQ(r.text(1), "Other;Standard;"); // each title followed by the separator

    EXPECT_EQ(run(message(PIPE_ADD_USER, {"bob", "Bob", "", nullptr})).header.code, PIPE_ADD_USER + 1);
    // A null password field gives the new user the stored default password.
    EXPECT_TRUE(canLogOn("bob", kDefaultPassword));
    // User names compare without case: "BOB" and "Admin" clash with the existing "bob" and
    // administrator.
    EXPECT_EQ(run(message(PIPE_ADD_USER, {"BOB", "", "", "x"})).header.code, WK_USER_EXISTS);
    EXPECT_EQ(run(message(PIPE_ADD_USER, {"Admin", "", "", "x"})).header.code, WK_USER_EXISTS);

    // Null fields leave those names as they are; the root becomes "Kelm 2" and the template folder
    // under it "Patterns".
    r = run(message(PIPE_CHANGE_FOLDER_NAMES, {"Kelm 2", nullptr, "Patterns", nullptr}));
    ASSERT_EQ(r.header.code, PIPE_CHANGE_FOLDER_NAMES + 1) << r.text(0);
    int32_t root = -1, templates = -1;
    ASSERT_EQ(es().ESFindFolderByTitle(admin(), "Kelm 2", 0, &root), ES_SUCCESS);
    ASSERT_EQ(es().ESFindFolderByTitle(admin(), "Patterns", root, &templates), ES_SUCCESS);
    EXPECT_NE(templates, -1);
    // The separator is the caller's choice and follows each title.
    r = run(message(PIPE_LIST_TEMPLATES, {"|"}));
    EXPECT_EQ(r.text(1), "Other|Standard|");
    // An empty root name is refused with WK_INTERNAL_ERROR.
    EXPECT_EQ(run(message(PIPE_CHANGE_FOLDER_NAMES, {nullptr, "", nullptr, nullptr})).header.code,
              WK_INTERNAL_ERROR);
}

// Copies of a report under new titles "<prefix><n>" (n from 1 to count),
// straight into the server stand-in's state.
void copyReport(const std::string &state, int32_t report, const std::string &prefix, int count) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(state.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    // The recursive CTE yields 1 to count, and printf('%05d') pads to five digits: "T" and 00001
    // give a 6-byte title, 7 bytes with the separator.
    std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
        ") INSERT INTO objects(obtype, progid, parent, name, description, update_ts) "
        "SELECT obtype, progid, parent, '" +
        prefix + "' || printf('%05d', i), '', update_ts FROM objects, n WHERE id = " + std::to_string(report);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Titles up to what one reply field holds are listed; beyond it the reply
// cannot be built: "Out of memory!" with the cause in the log, never a text
// about rights.
TEST_F(Handlers, TemplateTitlesBeyondOneReplyField) {
    startWorkerServer();
    int32_t first = addTemplate("T00000");
    copyReport(path("enterprise/state.db"), first, "T", 9000); // 7 bytes a title with its separator
    Reply r = run(message(PIPE_LIST_TEMPLATES, {";"}));
    ASSERT_EQ(r.header.code, PIPE_LIST_TEMPLATES + 1) << r.text(0);
    // 9001 titles: the original "T00000" plus 9000 copies, 63007 bytes in all, within the
    // 65535-byte field.
    EXPECT_EQ(r.uint16(0), 9001);
    EXPECT_EQ(r.text(1).size(), 9001u * 7);

    // 1000 more titles make 10001 × 7 = 70007 bytes, beyond one reply field.
    copyReport(path("enterprise/state.db"), first, "U", 1000);
    r = run(message(PIPE_LIST_TEMPLATES, {";"}));
    // The reply still arrives (ok), carrying the failure code and text rather than a broken
    // message.
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.code, WK_NO_MEMORY);
    EXPECT_EQ(r.text(0), "Error occured in worker process:\nOut of memory!");
    EXPECT_NE(workerLog().find("The template titles do not fit into one reply of at most 65535 bytes."),
              std::string::npos)
        << workerLog();
}

TEST_F(Handlers, AdministratorRights) {
    startWorkerServer();
    struct Case {
        const char *user, *password;
        int32_t logon, admin;
    } cases[] = {{"admin", estest::kAdminPassword, 1, 1},
                 {"loner", "alone", 1, 0},
                 {"admin", "wrong", 0, 0},
                 {nullptr, nullptr, 0, 0}};
    // The request itself always succeeds; its two int32 fields tell whether the logon worked and
    // whether the user is an administrator.
    for (const Case &c : cases) {
        Reply r = run(message(PIPE_HAS_ADMIN_RIGHTS, {c.user, c.password}));
        ASSERT_EQ(r.header.code, PIPE_HAS_ADMIN_RIGHTS + 1) << r.text(0);
        EXPECT_EQ(r.int32(0), c.logon);
        EXPECT_EQ(r.int32(1), c.admin);
    }
}

TEST_F(Handlers, TestConversionKeepsItsFilesOnlyWhenAsked) {
    startWorkerServer();
    addTemplate("Standard");
    std::string xml = sampleReport();
    // Flag 1 keeps the files: text(0) is the report file and text(1) the folder of the text tables
    // with its schema.ini.
    Reply kept = run(message(PIPE_TEST_CONVERT, {xml.c_str(), "Standard", Field::flag(1)}));
    ASSERT_EQ(kept.header.code, PIPE_TEST_CONVERT + 1) << kept.text(0);
    EXPECT_TRUE(fs::is_regular_file(kept.text(0)));
    EXPECT_TRUE(fs::is_regular_file(kept.text(1) + "/schema.ini")) << kept.text(1);
    EXPECT_NE(workerLog().find("Report and database generated successfully and located at:"),
              std::string::npos);
    // The kept files are removed, so they do not affect the PWKW check below.
    fs::remove(kept.text(0));
    fs::remove_all(kept.text(1));

    // No template and flag 0: both texts are empty and no PWKW file is left in the temporary
    // folder.
    Reply dropped = run(message(PIPE_TEST_CONVERT, {xml.c_str(), nullptr, Field::flag(0)}));
    ASSERT_EQ(dropped.header.code, PIPE_TEST_CONVERT + 1) << dropped.text(0);
    EXPECT_EQ(dropped.text(0), "");
    EXPECT_EQ(dropped.text(1), "");
    EXPECT_TRUE(filesLike(temp_, "PWKW").empty());
    EXPECT_NE(workerLog().find("Report and database generated successfully and removed from:"),
              std::string::npos);

    // A file that is not well-formed XML fails at the layout step, and still leaves nothing
    // behind.
    Reply broken = run(
        message(PIPE_TEST_CONVERT, {writeFile("broken.xml", "<report").c_str(), nullptr, Field::flag(0)}));
    EXPECT_EQ(broken.header.code, WK_LAYOUT_FAILED);
    EXPECT_TRUE(filesLike(temp_, "PWKW").empty());
}

// A body the extractor refuses fails the conversion with the extractor's
// own cause in the reply: records sharing an rc, sort groups nested beyond
// the bound.
TEST_F(Handlers, ARefusedBodyNamesItsCauseInTheReply) {
    startWorkerServer();
    std::string sample = readFile(sampleReport());
    // Replaces the first occurrence of from; closeTo, when given, replaces the first
    // "</sortgroup>" (12 characters).
    auto replaced = [&](const std::string &from, const std::string &to, const std::string &closeTo = "") {
        std::string xml = sample;
        xml.replace(xml.find(from), from.size(), to);
        if (!closeTo.empty())
            xml.replace(xml.find("</sortgroup>"), 12, closeTo);
        return xml;
    };
    const std::string memoLine = "<row layout=\"detail.1.2\" rc=\"1\">\n     <e>First delivery</e>\n"
                                 "     <e pv=\"High\">2</e>\n    </row>";
    const std::string inner = "<sortgroup id=\"2\" groupvalue=\"5001\">";
    std::string opens, closes;
    // 256 opening tags replace one, so the deepest group opens level 257, one past the bound.
    for (int i = 0; i < 256; ++i) {
        opens += inner;
        closes += "</sortgroup>";
    }
    struct {
        std::string xml;
        const char *text;
    } cases[] = {
        {replaced(memoLine, memoLine + memoLine),
         "Two rows of layout <detail.1.2> (section DTLa) share record counter rc=\"1\""},
        {replaced(inner, opens, closes), "sort group 2 opens level 257."},
    };
    // Numbers the files, so each case writes its own.
    int n = 0;
    for (const auto &c : cases) {
        std::string path = writeFile("refused" + std::to_string(++n) + ".xml", c.xml);
        Reply r = run(message(PIPE_TEST_CONVERT, {path.c_str(), nullptr, Field::flag(0)}));
        EXPECT_EQ(r.header.code, WK_BODY_FAILED) << r.text(0);
        EXPECT_NE(r.text(0).find(c.text), std::string::npos) << r.text(0);
    }
    EXPECT_TRUE(filesLike(temp_, "PWKW").empty());
}

TEST_F(Handlers, ARunTokenGetsOneFile) {
    startWorkerServer();
    Reply r = runRequest(message(PIPE_PROCESS_XML, {sampleReport().c_str(), nullptr, "erpuser", nullptr}),
                         nullptr, env());
    ASSERT_EQ(r.header.code, PIPE_PROCESS_XML + 1) << r.text(0);
    // stoi stops at the comma, giving the report id; the instance follows the comma.
    int32_t report = std::stoi(r.text(0));
    int32_t instance = std::stoi(r.text(0).substr(r.text(0).find(',') + 1));
    // The token the report driver of the run would hand back.
    std::string token = runToken(instance);
    ASSERT_FALSE(token.empty());
    estest::Text info[4];
    // info[1] is passed below as the file's path in the repository.
    ASSERT_EQ(es().ESGetReportInfo(admin(), report, &info[0].p, &info[1].p, &info[2].p, &info[3].p),
              ES_SUCCESS);
    std::string local = path("download/report.rpt");
    fs::create_directories(path("download"));
    EXPECT_EQ(run(message(PIPE_GET_FILE, {token.c_str(), info[1].p, "download/report.rpt"})).header.code,
              WK_REPOSITORY_FAILED); // a relative local path
    r = run(message(PIPE_GET_FILE, {token.c_str(), info[1].p, local.c_str()}));
    ASSERT_EQ(r.header.code, PIPE_GET_FILE + 1) << r.text(0);
    EXPECT_TRUE(fs::is_regular_file(local));
    // The same token used again is refused at logon, so a token gets only one file.
    EXPECT_EQ(run(message(PIPE_GET_FILE, {token.c_str(), info[1].p, local.c_str()})).header.code,
              WK_LOGON_FAILED);
}

} // namespace
