// The worker's road through the client, end to end against the server
// stand-in: users and groups, the report folder, a merged report published
// with its roles and rights, its data put into the repository, a run with the
// XML logon values and its token, and the data file's later life.
#include "esfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace estest;

class EsEndToEnd : public EsTest {};

std::string doubleSemicolons(const std::string &text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == ';')
            out += ';';
    }
    return out;
}

TEST_F(EsEndToEnd, PublishScheduleAndRunAMergedReport) {
    startServer({"--run-ms", "1500"});
    ESHANDLE admin = logon();

    // Users and groups.
    int32_t group = -1, user = -1, member = -1;
    ASSERT_EQ(es().ESAddGroup(admin, "TLX Users", "", &group), ES_SUCCESS);
    ASSERT_EQ(es().ESAddUser(admin, "erpuser", "erp pass", "", "", &user), ES_SUCCESS);
    ASSERT_EQ(es().ESAddUserToGroup(admin, "erpuser", "TLX Users"), ES_SUCCESS);
    ASSERT_EQ(es().ESFindUserInGroup(admin, "erpuser", "TLX Users", &member), ES_SUCCESS);
    EXPECT_EQ(member, user);

    // The report folder and the merged report, with its roles and rights.
    int32_t root = -1, folder = -1, report = -1;
    ASSERT_EQ(es().ESAddFolder(admin, "Kelm TLX", 0, &root), ES_SUCCESS);
    ASSERT_EQ(es().ESAddFolder(admin, "Combined", root, &folder), ES_SUCCESS);
    ASSERT_EQ(
        es().ESAddReport(admin, "Orders by customer", sampleReport().c_str(), "merged", folder, 1, &report),
        ES_SUCCESS);
    ASSERT_EQ(es().ESSetObjectRole(admin, report, 1, "Administrators"), ES_SUCCESS);
    ASSERT_EQ(es().ESSetObjectRole(admin, report, 2, "Viewers"), ES_SUCCESS);
    for (auto [right, value] :
         {std::pair{38, 0}, {65, 0}, {66, 0}, {536870950, 1}, {536870977, 1}, {536870978, 1}})
        ASSERT_EQ(es().ESSetObjectRight(admin, report, right, value, "TLX Users"), ES_SUCCESS) << right;

    // The report's data into the repository, beside the report's file.
    Text info[4];
    ASSERT_EQ(es().ESGetReportInfo(admin, report, &info[0].p, &info[1].p, &info[2].p, &info[3].p),
              ES_SUCCESS);
    Text folderPath, data, first, second, third, key;
    ASSERT_EQ(es().ESGetFolderPath(admin, info[1].p, &folderPath.p), ES_SUCCESS);
    EXPECT_EQ(folderPath.str(), "reports/");
    std::string xml = localFile("protected.sbx", "protected report data; v1");
    ASSERT_EQ(es().ESPutFileUniqueNoCommit(admin, xml.c_str(), folderPath.p, "", ".sbx", &data.p, &first.p,
                                           &second.p, &third.p, &key.p),
              ES_SUCCESS);
    ASSERT_EQ(es().ESPutFileCommit(admin, key.p), ES_SUCCESS);

    // A token of one logon for the run, made by the scheduling user.
    ESHANDLE scheduler = logon("erpuser", "erp pass");
    Text token;
    ASSERT_EQ(es().ESGetLogonToken(scheduler, 1, 1, &token.p), ES_SUCCESS);
    ASSERT_EQ(es().ESCleanupServer(scheduler), ES_SUCCESS);
    sessions_.pop_back();

    std::string database = "_ISRC=5;_OSRC=4;_IVAL=" + doubleSemicolons(data.str()) + ";";
    std::string logonUser = "_DBUSR=;_ATOK=" + doubleSemicolons(token.str()) + ";";
    int32_t instance = -1;
    ASSERT_EQ(es().ESScheduleReportNow(admin, server().c_str(), "erpuser", "", "", "_XML_", database.c_str(),
                                       logonUser.c_str(), "", report, &instance),
              ES_SUCCESS);
    std::vector<int32_t> seen;
    EXPECT_EQ(waitForStatus(admin, instance, {1, 3}, &seen), 1);
    EXPECT_EQ(seen, (std::vector<int32_t>{9, 0, 1}));

    // The run's token fetches the data once, as the XML report driver does.
    ESHANDLE run = 0;
    ASSERT_EQ(es().ESInitServerWithToken(token.p, &run), ES_SUCCESS);
    sessions_.push_back(run);
    std::string fetched = path("fetched.sbx");
    ASSERT_EQ(es().ESGetFile(run, data.p, fetched.c_str()), ES_SUCCESS);
    std::ifstream in(fetched);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "protected report data; v1");
    ESHANDLE twice = 0;
    EXPECT_EQ(es().ESInitServerWithToken(token.p, &twice), ES_LOGON_FAILED);

    // The data file is replaced, read back and removed.
    ASSERT_EQ(es().ESOverwriteFile(admin, localFile("v2.sbx", "v2").c_str(), data.p), ES_SUCCESS);
    ASSERT_EQ(es().ESGetFile(admin, data.p, fetched.c_str()), ES_SUCCESS);
    std::ifstream again(fetched);
    std::stringstream v2;
    v2 << again.rdbuf();
    EXPECT_EQ(v2.str(), "v2");
    ASSERT_EQ(es().ESRemoveFile(admin, data.p), ES_SUCCESS);
    EXPECT_EQ(es().ESGetFile(admin, data.p, fetched.c_str()), ES_GET_FILE_FAILED);
}

} // namespace
