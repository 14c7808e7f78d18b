// Each request once through the portal and the real worker program, its
// sibling libraries and the stand-ins, with its reply fields.
#include "portaltest.h"

#include "qkwin/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using estest::es;
using kgtest::RoadTest;
namespace fs = std::filesystem;

using RealWorker = RoadTest;

// The outputs start at -1, so a value the call never wrote fails the check. A wrong password still
// returns KG_SUCCESS, with 0 for both flags.
TEST_F(RealWorker, RightsUsersAndPasswords) {
    startRoad();
    struct Case {
        const char *user, *password;
        int32_t logon, admin;
    } cases[] = {{estest::kAdmin, estest::kAdminPassword, 1, 1},
                 {estest::kAdmin, "wrong", 0, 0},
                 {"loner", "alone", 1, 0}};
    for (const Case &c : cases) {
        int32_t logon = -1, admin = -1;
        ASSERT_EQ(kg().KGHasAdminRights(c.user, c.password, &logon, &admin), KG_SUCCESS) << c.password;
        EXPECT_EQ(logon, c.logon) << c.password;
        EXPECT_EQ(admin, c.admin) << c.password;
    }

    // A null password gives bob the default password, which canLogOn confirms.
    ASSERT_EQ(kg().KGAddUser("bob", nullptr), KG_SUCCESS); // the default password
    EXPECT_TRUE(canLogOn("bob", wktest::kDefaultPassword));
    // The test expects 3273 for a name that differs from the existing bob only in case.
    EXPECT_EQ(kg().KGAddUserT("BOB", "x"), 3273);
    ASSERT_EQ(kg().KGChangePassword(estest::kAdmin, estest::kAdminPassword, "bob", "new words"), KG_SUCCESS);
    EXPECT_TRUE(canLogOn("bob", "new words"));
    // The test expects 3274 when the target user does not exist.
    EXPECT_EQ(kg().KGChangePasswordT(estest::kAdmin, estest::kAdminPassword, "nobody", "x"), 3274);
}

TEST_F(RealWorker, TemplatesAndFolderNames) {
    startRoad();
    ASSERT_EQ(kg().KGAddTemplate("Standard", "first", QK_SAMPLE_TEMPLATE, 0), KG_SUCCESS);
    // A second template under a title already in use is expected to give 3272.
    EXPECT_EQ(kg().KGAddTemplate("Standard", "again", QK_SAMPLE_TEMPLATE, 0), 3272);
    // An empty description with the last argument 1 still succeeds.
    ASSERT_EQ(kg().KGAddTemplateT("Other", "", QK_SAMPLE_TEMPLATE, 1), KG_SUCCESS);
    char **titles = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(kg().KGListTemplates(&titles, &count), KG_SUCCESS);
    // The titles come back in title order: "Other" before "Standard", although "Other" was added
    // later.
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(titles[0], "Other");
    EXPECT_STREQ(titles[1], "Standard");
    kg().KGFreeTemplates(titles, count);

    // Only the third name is given. The root is still found as "Kelm" afterwards.
    ASSERT_EQ(kg().KGChangeFolderNames(nullptr, nullptr, "Patterns", nullptr), KG_SUCCESS);
    int32_t root = -1, templates = -1;
    ASSERT_EQ(es().ESFindFolderByTitle(admin(), "Kelm", 0, &root), ES_SUCCESS);
    ASSERT_EQ(es().ESFindFolderByTitle(admin(), "Patterns", root, &templates), ES_SUCCESS);
    EXPECT_NE(templates, -1);
    ASSERT_EQ(kg().KGListTemplatesT(&titles, &count), KG_SUCCESS);
    EXPECT_EQ(count, 2); // the same folder under its new name
    kg().KGFreeTemplatesT(titles, count);
}

TEST_F(RealWorker, TestConversionKeepsItsFilesOnlyWhenAsked) {
    startRoad();
    addTemplate("Standard");
    std::string xml = sampleReport();
    char report[1024], database[1024], error[1024];
    // With 1 the files are kept: the report is a file, and the database is a folder holding
    // schema.ini.
    ASSERT_EQ(kg().KGTestConvert(xml.c_str(), "Standard", 1, report, sizeof report, database, sizeof database,
                                 error, sizeof error),
              KG_SUCCESS)
        << error;
    EXPECT_TRUE(fs::is_regular_file(report)) << report;
    EXPECT_TRUE(fs::is_regular_file(std::string(database) + "/schema.ini")) << database;
    EXPECT_STREQ(error, "");
    // They are removed so that the second run starts from a clean state.
    fs::remove(report);
    fs::remove_all(database);

    // With 0 and no template, both paths come back empty and no file starting "PWKW" may remain in
    // temp_.
    ASSERT_EQ(kg().KGTestConvert(xml.c_str(), nullptr, 0, report, sizeof report, database, sizeof database,
                                 error, sizeof error),
              KG_SUCCESS)
        << error;
    EXPECT_STREQ(report, "");
    EXPECT_STREQ(database, "");
    EXPECT_TRUE(filesLike(temp_, "PWKW").empty());
}

TEST_F(RealWorker, ASecureUrlHoldsItsWorkerUntilTheRelease) {
    startRoad();
    char url[1024];
    PortalWorkerHandle handle = 0;
    // The id "12,345" yields id=345 in the URL. Only the URL's start is compared, since the token
    // follows it.
    ASSERT_EQ(kg().KGSecureURL("12,345", "loner", "alone", "", url, sizeof url, &handle), KG_SUCCESS);
    EXPECT_EQ(
        std::string(url).rfind("http://web1/viewer/view.csp?cmd=view&pkg=0&init=actx&useutf8decode=1&tot=1"
                               "&id=345&zpstoken=",
                               0),
        0u)
        << url;
    // The worker is found by its log line, and it must still run until KGReleaseURL.
    pid_t worker = workerShowing("Secure URL request received.");
    ASSERT_NE(worker, 0);
    EXPECT_TRUE(qk::processRuns(worker)); // waiting for its release
    ASSERT_EQ(kg().KGReleaseURL(handle), KG_SUCCESS);
    EXPECT_TRUE(kgtest::within(std::chrono::seconds(30), [&] { return !qk::processRuns(worker); }));
    // Releasing the same handle again is expected to fail with KG_BAD_ARGUMENTS.
    EXPECT_EQ(kg().KGReleaseURL(handle), KG_BAD_ARGUMENTS);
}

TEST_F(RealWorker, ARunsTokenGetsAFile) {
    startRoad();
    std::string result;
    ASSERT_EQ(processSample(sampleReport(), nullptr, result), KG_SUCCESS) << workerLog();
    // The result text splits into the report id and the instance id, and the run token belongs to
    // the instance.
    auto [report, instance] = wktest::resultIds(result);
    std::string token = runToken(instance);
    ASSERT_FALSE(token.empty());
    estest::Text info[4];
    ASSERT_EQ(es().ESGetReportInfo(admin(), report, &info[0].p, &info[1].p, &info[2].p, &info[3].p),
              ES_SUCCESS);
    fs::create_directories(path("download"));
    std::string local = path("download/report.rpt");
    // The second report info text is used as the file to fetch with the run's token.
    ASSERT_EQ(kg().KGGetFile(token.c_str(), info[1].p, local.c_str()), KG_SUCCESS) << workerLog();
    EXPECT_TRUE(fs::is_regular_file(local));
    EXPECT_EQ(kg().KGGetFileT(token.c_str(), info[1].p, local.c_str()), 3260); // the token's logon is spent
}

} // namespace
