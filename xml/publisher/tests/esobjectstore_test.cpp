// Folders, reports, runs, roles and rights on the server stand-in.
#include "esfixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace estest;

class EsObjects : public EsTest {};

std::string fileContent(const std::string &path) {
    // A missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(EsObjects, FoldersAreFoundByTitleWithoutRegardToCase) {
    startServer();
    ESHANDLE h = logon();
    int32_t first = -1, second = -1, found = -1, child = -1;
    ASSERT_EQ(es().ESAddFolder(h, "SALES", 0, &first), ES_SUCCESS);
    // Titles that differ only in case give the same folder, and the state holds one row of that
    // type.
    ASSERT_EQ(es().ESAddFolder(h, "sales", 0, &second), ES_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(stateColumn("SELECT COUNT(*) FROM objects WHERE obtype = 1"), std::vector<std::string>{"1"});
    EXPECT_EQ(es().ESFindFolderByTitle(h, "Sales", 0, &found), ES_SUCCESS);
    EXPECT_EQ(found, first);
    // With first as parent there is no match: not found is success with -1, and the search is
    // limited to the given parent.
    EXPECT_EQ(es().ESFindFolderByTitle(h, "Sales", first, &found), ES_SUCCESS);
    EXPECT_EQ(found, -1);
    ASSERT_EQ(es().ESAddFolder(h, "2024", first, &child), ES_SUCCESS);
    Text title;
    ASSERT_EQ(es().ESGetFolderTitle(h, child, &title.p), ES_SUCCESS);
    EXPECT_EQ(title.str(), "2024");
    ASSERT_EQ(es().ESSetFolderTitle(h, "Year 2024", child), ES_SUCCESS);
    ASSERT_EQ(es().ESGetFolderTitle(h, child, &title.p), ES_SUCCESS);
    EXPECT_EQ(title.str(), "Year 2024");
    // An unknown id fails, leaves the out text null, and sets an error text naming the id.
    EXPECT_EQ(es().ESGetFolderTitle(h, 424242, &title.p), ES_NOT_A_FOLDER);
    EXPECT_EQ(title.p, nullptr);
    EXPECT_EQ(errorText(h, ES_NOT_A_FOLDER),
              "424242 is not a valid folder object in Quorvel Enterprise server.");
    EXPECT_EQ(es().ESSetFolderTitle(h, "x", 424242), ES_NOT_A_FOLDER);
}

TEST_F(EsObjects, ReportsAreAddedOnceAndUpdatedInPlace) {
    startServer();
    ESHANDLE h = logon();
    int32_t folder = -1;
    int32_t id = addSampleReport(h, "Orders", &folder);
    ASSERT_GE(id, 100);
    Text title, file, description, stamp;
    ASSERT_EQ(es().ESGetReportInfo(h, id, &title.p, &file.p, &description.p, &stamp.p), ES_SUCCESS);
    EXPECT_EQ(title.str(), "Orders");
    // The stored file's path is built from the report id with "-1.rpt".
    EXPECT_EQ(file.str(), "qfs://frs/reports/" + std::to_string(id) + "-1.rpt");
    EXPECT_EQ(description.str(), "sample");
    EXPECT_EQ(stamp.str().size(), 19u) << stamp.str(); // yyyy-MM-dd HH:mm:ss

    // The same title again: the old report, its file untouched.
    std::string other = localFile("other.rpt", "{\"tables\": []}\n");
    int32_t again = -1;
    // "ORDERS" matches "Orders", so the old id comes back and the other file is not stored, as the
    // copy comparison shows.
    ASSERT_EQ(es().ESAddReport(h, "ORDERS", other.c_str(), "x", folder, 1, &again), ES_SUCCESS);
    EXPECT_EQ(again, id);
    std::string copy = path("copy.rpt");
    ASSERT_EQ(es().ESGetFile(h, file.p, copy.c_str()), ES_SUCCESS);
    EXPECT_EQ(fileContent(copy), fileContent(sampleReport()));

    // NULL texts change nothing; a new file replaces the content and moves the time stamp.
    ASSERT_EQ(es().ESUpdateReport(h, nullptr, nullptr, nullptr, id), ES_SUCCESS);
    Text stamp2, title2, file2, description2;
    ASSERT_EQ(es().ESGetReportInfo(h, id, &title2.p, &file2.p, &description2.p, &stamp2.p), ES_SUCCESS);
    EXPECT_EQ(title2.str(), "Orders");
    // An update with only null texts leaves even the time stamp unchanged.
    EXPECT_EQ(stamp2.str(), stamp.str());
    ASSERT_EQ(es().ESUpdateReport(h, nullptr, other.c_str(), "new", id), ES_SUCCESS);
    ASSERT_EQ(es().ESGetReportInfo(h, id, &title2.p, &file2.p, &description2.p, &stamp2.p), ES_SUCCESS);
    EXPECT_EQ(description2.str(), "new");
    // The stamp has a fixed width with the largest unit first, so comparing as strings compares
    // times.
    EXPECT_GT(stamp2.str(), stamp.str());
    EXPECT_EQ(file2.str(), file.str());
    ASSERT_EQ(es().ESGetFile(h, file.p, copy.c_str()), ES_SUCCESS);
    EXPECT_EQ(fileContent(copy), "{\"tables\": []}\n");
    EXPECT_EQ(es().ESRefreshReport(h, id), ES_SUCCESS);

    int32_t found = -1;
    EXPECT_EQ(es().ESFindReportByTitle(h, "orders", folder, &found), ES_SUCCESS);
    EXPECT_EQ(found, id);
    EXPECT_EQ(es().ESUpdateReport(h, "x", nullptr, nullptr, 999999), ES_NOT_A_REPORT);
    // Passing 0 as the code still yields the text of the session's last failure.
    EXPECT_EQ(errorText(h, 0), "999999 is not a valid report object in Quorvel Enterprise server.");
    EXPECT_EQ(es().ESAddReport(h, "Missing", path("none.rpt").c_str(), "", folder, 1, &found),
              ES_REPORT_CREATE_FAILED);
    // A source file that cannot be read fails the add and resets the out id to -1.
    EXPECT_EQ(found, -1);
    EXPECT_EQ(errorText(h, 0), "Failed to create new report Missing from " + path("none.rpt") + ".");
}

TEST_F(EsObjects, ReportTitlesOfAFolderInNameOrder) {
    startServer();
    ESHANDLE h = logon();
    int32_t folder = -1, empty = -1, id = -1;
    ASSERT_EQ(es().ESAddFolder(h, "Lists", 0, &folder), ES_SUCCESS);
    ASSERT_EQ(es().ESAddFolder(h, "Empty", 0, &empty), ES_SUCCESS);
    // Added as B then A; the titles come back sorted, each followed by the separator, the last one
    // too.
    for (const char *title : {"B", "A"})
        ASSERT_EQ(es().ESAddReport(h, title, sampleReport().c_str(), "", folder, 1, &id), ES_SUCCESS);
    int16_t count = -1;
    Text titles;
    ASSERT_EQ(es().ESGetReportTitlesFromFolder(h, folder, "\n", &count, &titles.p), ES_SUCCESS);
    EXPECT_EQ(titles.str(), "A\nB\n");
    EXPECT_EQ(count, 2);
    ASSERT_EQ(es().ESGetReportTitlesFromFolder(h, empty, "\n", &count, &titles.p), ES_SUCCESS);
    EXPECT_EQ(titles.str(), "");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(es().ESGetReportTitlesFromFolder(h, 424242, "\n", &count, &titles.p), ES_NOT_A_FOLDER);
}

TEST_F(EsObjects, RunsGoFromPendingThroughRunningToTheirEnd) {
    // A run time of 1500 ms keeps the run in its first statuses long enough for 5 ms polling to
    // see each of them.
    startServer({"--run-ms", "1500"});
    ESHANDLE h = logon();
    int32_t report = addSampleReport(h, "Orders");
    std::string data = localFile("data.xml", "<data/>");
    Text path, a, b, c, key;
    // The file is stored under a unique name, then committed with the returned key; its path
    // becomes the _IVAL value.
    ASSERT_EQ(es().ESPutFileUniqueNoCommit(h, data.c_str(), "data/", "p", ".xml", &path.p, &a.p, &b.p, &c.p,
                                           &key.p),
              ES_SUCCESS);
    ASSERT_EQ(es().ESPutFileCommit(h, key.p), ES_SUCCESS);
    std::string database = "_ISRC=5;_OSRC=4;_IVAL=" + path.str() + ";";
    int32_t instance = -1;
    ASSERT_EQ(es().ESScheduleReportNow(h, "ignored", kAdmin, "", "Night", "_XML_", database.c_str(),
                                       "_DBUSR=;_ATOK=t;", "", report, &instance),
              ES_SUCCESS);
    ASSERT_GT(instance, report);
    std::vector<int32_t> seen;
    // The distinct statuses seen in order are 9, then 0, then 1.
    EXPECT_EQ(waitForStatus(h, instance, {1, 3}, &seen), 1);
    EXPECT_EQ(seen, (std::vector<int32_t>{9, 0, 1}));
    // The instance is a report under the report; its run kept what was set.
    std::string where = " FROM instances WHERE id = " + std::to_string(instance);
    // The instance is a child object of the report.
    EXPECT_EQ(stateColumn("SELECT parent FROM objects WHERE id = " + std::to_string(instance)),
              std::vector<std::string>{std::to_string(report)});
    // The SQL comparison gives "1" when the run's server group is the id of Night.
    EXPECT_EQ(stateColumn("SELECT server_group = (SELECT id FROM objects WHERE name = 'Night')" + where),
              std::vector<std::string>{"1"});
    // The logon values lived on the session's copy only; the report's own file
    // still names its first database.
    std::vector<std::string> logons = stateColumn("SELECT logons" + where);
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_NE(logons[0].find(path.str()), std::string::npos);
    int32_t status = 0;
    EXPECT_EQ(es().ESCheckReportStatus(h, 424242, &status), ES_NOT_A_REPORT);
    // An unknown instance fails with ES_NOT_A_REPORT and still sets status to 3.
    EXPECT_EQ(status, 3);
}

TEST_F(EsObjects, SchedulingChecksItsLogonOwnerAndServerGroup) {
    startServer();
    ESHANDLE h = logon();
    int32_t report = addSampleReport(h, "Orders");
    // Counts the objects whose parent is the report, i.e. the instances made so far.
    auto children = [&] {
        return stateColumn("SELECT COUNT(*) FROM objects WHERE parent = " + std::to_string(report))[0];
    };
    int32_t instance = 0;
    // A logon server that no table names: nothing is scheduled.
    EXPECT_EQ(
        es().ESScheduleReportNow(h, "", kAdmin, nullptr, "", "OTHER", "db", "u", "p", report, &instance),
        ES_LOGON_INFO_FAILED);
    EXPECT_EQ(instance, -1);
    EXPECT_EQ(children(), "0");
    EXPECT_EQ(es().ESScheduleReportNow(h, "", "nobody", nullptr, "", "", "", "", "", report, &instance),
              ES_NOT_A_USER);
    EXPECT_EQ(errorText(h, 0), "nobody is not a user in Quorvel Enterprise server.");
    // A null database with logon server "_XML_" is refused, again without creating an instance.
    EXPECT_EQ(
        es().ESScheduleReportNow(h, "", kAdmin, nullptr, "", "_XML_", nullptr, "u", "p", report, &instance),
        ES_INVALID_PARAMETER);
    EXPECT_EQ(children(), "0");

    // An empty logon server changes no logon value: the file's own local
    // database is no repository path, so the run fails. An unknown server
    // group schedules without one.
    ASSERT_EQ(es().ESScheduleReportNow(h, "", "viewer", "Printer 1", "Day shift", "", "", "", "", report,
                                       &instance),
              ES_SUCCESS);
    EXPECT_EQ(waitForStatus(h, instance, {1, 3}), 3);
    std::string where = " FROM instances WHERE id = " + std::to_string(instance);
    // Gives "0|Printer 1|1": the unknown server group is stored as 0, the printer is kept, and
    // viewer is the owner.
    EXPECT_EQ(stateColumn("SELECT server_group || '|' || printer || '|' || (owner = (SELECT id FROM objects "
                          "WHERE name = 'viewer'))" +
                          where),
              std::vector<std::string>{"0|Printer 1|1"});
    // The stored logons still point at the local database below the root, not at a repository
    // path.
    EXPECT_NE(stateColumn("SELECT logons" + where)[0].find("_ISRC=4;_IVAL=" + root() + "/db/"),
              std::string::npos);
}

TEST_F(EsObjects, ForcedOutcomesEndTheRun) {
    // Each outcome gets a fresh server. The session is ended and sessions_ cleared so TearDown
    // does not end it twice, and the server stops before the next start.
    for (int outcome : {3, 8}) {
        startServer({"--run-outcome", std::to_string(outcome)});
        ESHANDLE h = logon();
        int32_t report = addSampleReport(h, "Orders");
        int32_t instance = -1;
        ASSERT_EQ(es().ESScheduleReportNow(h, "", kAdmin, nullptr, "", "", "", "", "", report, &instance),
                  ES_SUCCESS);
        std::vector<int32_t> seen;
        // Waits for exactly the forced outcome; the last status seen must be that outcome.
        EXPECT_EQ(waitForStatus(h, instance, {outcome}, &seen), outcome);
        EXPECT_EQ(seen.back(), outcome);
        es().ESCleanupServer(h);
        sessions_.clear();
        stopServer();
    }
}

TEST_F(EsObjects, TwoThreadsSchedulingOneReportGetTheirOwnInstances) {
    startServer();
    ESHANDLE h = logon();
    int32_t report = addSampleReport(h, "Orders");
    std::string data = localFile("data.xml", "<data/>");
    Text path, a, b, c, key;
    ASSERT_EQ(
        es().ESPutFileUniqueNoCommit(h, data.c_str(), "", "p", ".xml", &path.p, &a.p, &b.p, &c.p, &key.p),
        ES_SUCCESS);
    ASSERT_EQ(es().ESPutFileCommit(h, key.p), ES_SUCCESS);
    // One thread names the stored file, the other a file that does not exist.
    const std::string databases[2] = {"_ISRC=5;_IVAL=" + path.str() + ";",
                                      "_ISRC=5;_IVAL=qfs://frs/missing.xml;"};
    int32_t instances[2] = {-1, -1};
    ESStatus results[2] = {0, 0};
    std::vector<std::thread> threads;
    // Each thread logs on with its own session and writes only its own slot of results and
    // instances; joining before reading makes those writes visible.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ESHANDLE own = 0;
            results[i] = es().ESInitServer(kAdmin, kAdminPassword, server().c_str(), "guardNative", &own);
            if (results[i] != ES_SUCCESS)
                return;
            results[i] = es().ESScheduleReportNow(own, "", kAdmin, nullptr, "", "_XML_", databases[i].c_str(),
                                                  "", "", report, &instances[i]);
            es().ESCleanupServer(own);
        });
    for (auto &t : threads)
        t.join();
    ASSERT_EQ(results[0], ES_SUCCESS);
    ASSERT_EQ(results[1], ES_SUCCESS);
    EXPECT_NE(instances[0], instances[1]);
    EXPECT_EQ(waitForStatus(h, instances[0], {1, 3}), 1);
    // The stored file's run ends with 1 and the missing file's run with 3.
    EXPECT_EQ(waitForStatus(h, instances[1], {1, 3}), 3);
}

// The server runs jobs side by side: two runs of an engine that ends well
// only once another run has started too (waiting at most 20 s for it) both
// succeed.
TEST_F(EsObjects, RunsExecuteSideBySide) {
    std::string marks = path("marks");
    ASSERT_EQ(::mkdir(marks.c_str(), 0700), 0);
    const char *waitForAnother = R"(touch "$M/started.$$"
i=0
while [ $(ls "$M" | wc -l) -lt 2 ] && [ $i -lt 400 ]; do
    sleep 0.05; i=$((i + 1))
done
[ $(ls "$M" | wc -l) -ge 2 ] && echo '{"result":0}'
)";
    // The engine script is written with the marks folder in M and must be executable for the
    // server to start it.
    std::string engine = writeFile("engine.sh", "#!/bin/sh\nM='" + marks + "'\n" + waitForAnother);
    ASSERT_EQ(::chmod(engine.c_str(), 0700), 0);
    startServer({"--engine", engine});
    ESHANDLE h = logon();
    int32_t report = addSampleReport(h, "Orders");
    int32_t instances[2] = {-1, -1};
    for (int32_t &instance : instances)
        ASSERT_EQ(es().ESScheduleReportNow(h, "", kAdmin, nullptr, "", "", "", "", "", report, &instance),
                  ES_SUCCESS);
    // Both must end with 1, which the script gives only when both runs hold a marker at the same
    // time.
    for (int32_t instance : instances)
        EXPECT_EQ(waitForStatus(h, instance, {1, 3}), 1) << instance;
}

TEST_F(EsObjects, RolesAndRightsOfAGroup) {
    startServer();
    ESHANDLE h = logon();
    int32_t report = addSampleReport(h, "Orders");
    std::string acl = "SELECT principal || ':' || role FROM acl WHERE object_id = " + std::to_string(report);
    std::string rights =
        "SELECT right_no || '=' || granted FROM acl_rights WHERE object_id = " + std::to_string(report) +
        " ORDER BY right_no";
    std::string viewers = stateColumn("SELECT id FROM objects WHERE name = 'Viewers'")[0];
    ASSERT_EQ(es().ESSetObjectRight(h, report, 38, 0, "Viewers"), ES_SUCCESS); // adds the missing entry
    ASSERT_EQ(es().ESSetObjectRight(h, report, 536870950, 1, "Viewers"), ES_SUCCESS);
    // The first right on a group without an entry makes one entry with role 0.
    EXPECT_EQ(stateColumn(acl), std::vector<std::string>{viewers + ":0"});
    EXPECT_EQ(stateColumn(rights), (std::vector<std::string>{"38=0", "536870950=1"}));
    // "viewers" in lower case reaches the same group's entry.
    ASSERT_EQ(es().ESSetObjectRight(h, report, 38, 1, "viewers"), ES_SUCCESS);
    ASSERT_EQ(es().ESSetObjectRole(h, report, 2, "Viewers"), ES_SUCCESS);
    // Setting the role replaces 0 in the single entry; right 38 becomes 1 and the other right is
    // kept.
    EXPECT_EQ(stateColumn(acl), std::vector<std::string>{viewers + ":2"});
    EXPECT_EQ(stateColumn(rights), (std::vector<std::string>{"38=1", "536870950=1"}));
    // An unknown group fails with ES_NOT_A_GROUP, and the text names it.
    EXPECT_EQ(es().ESSetObjectRole(h, report, 1, "Nobody"), ES_NOT_A_GROUP);
    EXPECT_EQ(errorText(h, 0), "Nobody is not a group in Quorvel Enterprise server.");
    // An unknown object fails with ES_SECURITY_FAILED, and the text names the object, role and
    // group.
    EXPECT_EQ(es().ESSetObjectRole(h, 424242, 1, "Viewers"), ES_SECURITY_FAILED);
    EXPECT_EQ(errorText(h, 0),
              "Failed to set object security: obj = 424242, role = 1, user group = Viewers.");
}

} // namespace
