// The process-XML request through the worker program against the real
// sibling libraries, the print-engine stand-in and the enterprise server
// stand-in.
#include "cjobworker.h"
#include "tempfiles.h"
#include "workerfixture.h"
#include "workerholder.h"
#include "workerprocess.h"
#include "workerstatus.h"

#include "cstrbuf.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace wktest;
using estest::es;
namespace fs = std::filesystem;

class Pipeline : public WorkerTest {
  protected:
    // Runs one process-XML request; the reply (its exit code in *exit).
    Reply process(const std::string &xml, const char *templ, int *exit = nullptr,
                  const char *user = "erpuser") {
        return runRequest(message(PIPE_PROCESS_XML, {xml.c_str(), templ, user, nullptr}), exit, env());
    }
    // The report id and instance id of a result text.
    static std::pair<int32_t, int32_t> ids(const Reply &r) { return resultIds(r.text(0)); }
    // Waits (bounded) until the worker's log holds the text.
    bool logShows(DWORD pid, const std::string &text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (workerLog(pid).find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return workerLog(pid).find(text) != std::string::npos;
    }
};

TEST_F(Pipeline, TheSampleReportIsPublishedAndRunOnce) {
    startWorkerServer();
    addTemplate("Standard");
    int exit = -1;
    Reply r = process(sampleReport(), "Standard", &exit);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.header.code, PIPE_PROCESS_XML + 1) << r.text(0) << "\n" << workerLog();
    EXPECT_EQ(exit, 0);
    auto [report, instance] = ids(r);
    expectSampleRun(report, instance);
    expectNothingLeft();
}

TEST_F(Pipeline, ASecondFileOfTheSameReportReusesBothReports) {
    startWorkerServer();
    addTemplate("Standard");
    Reply first = process(sampleReport(), "Standard");
    ASSERT_EQ(first.header.code, PIPE_PROCESS_XML + 1) << first.text(0);
    Reply second = process(sampleReport(), "Standard");
    ASSERT_EQ(second.header.code, PIPE_PROCESS_XML + 1) << second.text(0);
    EXPECT_EQ(ids(second).first, ids(first).first);
    EXPECT_NE(ids(second).second, ids(first).second);
    std::string log = workerLog();
    EXPECT_NE(log.find("The XML report already exists and will be reused."), std::string::npos);
    EXPECT_NE(log.find("The combined report is up-to-date, and will be reused."), std::string::npos);
    EXPECT_EQ(log.find("Acquiring lock"), std::string::npos);
    EXPECT_EQ(reportsUnder("Reports").size(), 1u);
    EXPECT_EQ(reportsUnder("Combined").size(), 1u);
    expectNothingLeft();
}

TEST_F(Pipeline, AChangedTemplateOrALostMarkerUpdatesTheCombinedReport) {
    startWorkerServer();
    int32_t templ = addTemplate("Standard");
    std::string xml = sampleReport();
    Reply first = process(xml, "Standard");
    ASSERT_EQ(first.header.code, PIPE_PROCESS_XML + 1) << first.text(0);
    ASSERT_EQ(es().ESUpdateReport(admin(), nullptr, QK_SAMPLE_TEMPLATE, "changed", templ), ES_SUCCESS);
    Reply second = process(xml, "Standard");
    ASSERT_EQ(second.header.code, PIPE_PROCESS_XML + 1) << second.text(0);
    EXPECT_EQ(ids(second).first, ids(first).first);
    EXPECT_NE(workerLog().find("The combined report is out-of-date, and will be updated."),
              std::string::npos);
    // The description names the template's new time.
    estest::Text info[4], templInfo[4];
    ASSERT_EQ(
        es().ESGetReportInfo(admin(), ids(second).first, &info[0].p, &info[1].p, &info[2].p, &info[3].p),
        ES_SUCCESS);
    ASSERT_EQ(es().ESGetReportInfo(admin(), templ, &templInfo[0].p, &templInfo[1].p, &templInfo[2].p,
                                   &templInfo[3].p),
              ES_SUCCESS);
    EXPECT_NE(info[2].str().find("\r\n------------------\r\n"), std::string::npos);
    EXPECT_NE(info[2].str().find(templInfo[3].str()), std::string::npos) << info[2].str();
    EXPECT_EQ(reportsUnder("Combined").size(), 1u);

    // A description without the marker: the report was never completed, so
    // it is merged again and gets its marker back.
    ASSERT_EQ(es().ESUpdateReport(admin(), nullptr, nullptr, "no marker", ids(first).first), ES_SUCCESS);
    Reply third = process(xml, "Standard");
    ASSERT_EQ(third.header.code, PIPE_PROCESS_XML + 1) << third.text(0);
    EXPECT_EQ(ids(third).first, ids(first).first);
    std::string log = workerLog();
    EXPECT_NE(log.find("Checksum file time missing."), std::string::npos);
    EXPECT_NE(log.find("The combined report is out-of-date, and will be updated."), std::string::npos);
    EXPECT_EQ(stateColumn("SELECT instr(description, '------------------') > 0 FROM objects WHERE id = " +
                          std::to_string(ids(first).first)),
              std::vector<std::string>{"1"});
}

// A combined report never runs without its roles and rights: while the
// viewer group is missing every request fails and nothing is scheduled; once
// the group exists the half-made report is merged again with them, and a
// later change of its template updates it as usual.
TEST_F(Pipeline, ACombinedReportRunsOnlyWithItsRolesAndRights) {
    startWorkerServer();
    int32_t templ = addTemplate("Standard");
    setString(kAdmin, "TLX Viewer Group", "Late Viewers");
    std::string xml = sampleReport();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Reply r = process(xml, "Standard");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.header.code, WK_REPORT_CREATE_FAILED) << "attempt " << attempt << ": " << r.text(0);
    }
    EXPECT_TRUE(stateColumn("SELECT id FROM instances").empty());
    ASSERT_EQ(reportsUnder("Combined").size(), 1u);

    int32_t group = -1;
    ASSERT_EQ(es().ESAddGroup(admin(), "Late Viewers", "", &group), ES_SUCCESS);
    Reply r = process(xml, "Standard");
    ASSERT_EQ(r.header.code, PIPE_PROCESS_XML + 1) << r.text(0) << "\n" << workerLog();
    const std::string report = std::to_string(ids(r).first);
    EXPECT_EQ(stateColumn("SELECT role FROM acl WHERE role > 0 AND object_id = " + report + " ORDER BY role"),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(stateColumn("SELECT principal FROM acl WHERE role = 2 AND object_id = " + report),
              std::vector<std::string>{std::to_string(group)});
    EXPECT_EQ(
        stateColumn("SELECT right_no || '=' || granted FROM acl_rights WHERE object_id = " + report +
                    " ORDER BY right_no"),
        (std::vector<std::string>{"38=0", "65=0", "66=0", "536870950=1", "536870977=1", "536870978=1"}));
    EXPECT_EQ(reportsUnder("Combined").size(), 1u);

    ASSERT_EQ(es().ESUpdateReport(admin(), nullptr, QK_SAMPLE_TEMPLATE, "changed", templ), ES_SUCCESS);
    Reply changed = process(xml, "Standard");
    ASSERT_EQ(changed.header.code, PIPE_PROCESS_XML + 1) << changed.text(0);
    EXPECT_EQ(std::to_string(ids(changed).first), report);
    EXPECT_NE(workerLog().find("The combined report is out-of-date, and will be updated."),
              std::string::npos);
    EXPECT_EQ(stateColumn("SELECT COUNT(*) FROM instances"), std::vector<std::string>{"2"});
    expectNothingLeft();
}

TEST_F(Pipeline, AMissingTemplateMakesTheCombinedReportTheXmlReport) {
    startWorkerServer();
    Reply r = process(sampleReport("R2000000000000ABCDEFG"), "Nowhere");
    ASSERT_EQ(r.header.code, PIPE_PROCESS_XML + 1) << r.text(0);
    EXPECT_NE(
        workerLog().find("Unable to retrieve report file of template Nowhere. No template will be applied."),
        std::string::npos);
    EXPECT_EQ(reportsUnder("Combined"), reportsUnder("Reports"));
    // The long id spreads the report over four folder levels.
    EXPECT_EQ(stateColumn("SELECT name FROM objects WHERE obtype = 1 AND parent IN (SELECT id FROM objects "
                          "WHERE name = 'Reports') "),
              std::vector<std::string>{"20"});
}

TEST_F(Pipeline, FailuresCleanUpAfterThemselves) {
    struct Case {
        std::vector<std::string> server;
        std::vector<std::string> env;
        uint16_t code;
        std::string cause; // in the log
    } cases[] = {
        // The template step fails: the generator's own text, no database left.
        {{}, {"QK_PE_FAIL=PXCreatePrintJob"}, WK_TEMPLATE_FAILED, ""},
        // The run fails, or never ends within the run timeout: the protected copy goes.
        {{"--run-outcome", "3"}, {}, WK_REPORT_RUN_FAILED, ""},
        {{"--run-outcome", "8"},
         {},
         WK_REPORT_RUN_FAILED,
         "\" did not finish within 2000 ms (setting \"Run Timeout\" under HKLM\\" + kAdmin + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        TearDown();
        SetUp();
        startWorkerServer(c.server);
        setDword(kAdmin, "Run Timeout", 2000);
        std::vector<std::string> env = this->env();
        env.insert(env.end(), c.env.begin(), c.env.end());
        int exit = -1;
        Reply r = runRequest(message(PIPE_PROCESS_XML, {sampleReport().c_str(), nullptr, "erpuser", nullptr}),
                             &exit, env);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.header.code, c.code) << r.text(0);
        EXPECT_EQ(exit, c.code % 256);
        // The generator's text stands in the reply as it is.
        EXPECT_EQ(r.text(0).rfind("Error occured in worker process:", 0) == 0, c.code != WK_TEMPLATE_FAILED)
            << r.text(0);
        if (!c.cause.empty()) {
            EXPECT_NE(workerLog().find(" on the enterprise server \"" + server() + c.cause),
                      std::string::npos)
                << workerLog();
        }
        expectNothingLeft();
    }
}

TEST_F(Pipeline, TwoWorkersOnOneNewReportWaitRestartAndShare) {
    startWorkerServer();
    std::string xml = sampleReport();
    // A third worker holds the new report's lock while both start.
    wk::setFolders(nullptr, locks_.c_str());
    CJobWorker holder;
    bool held = false;
    ASSERT_EQ(holder.acquireLock("lock_10____R_2024-03-01 10:00:00 UTC", -1, &held), WK_SUCCESS);
    ASSERT_TRUE(held);
    WorkerProcess a, b;
    Bytes request = message(PIPE_PROCESS_XML, {xml.c_str(), nullptr, "erpuser", nullptr});
    ASSERT_TRUE(a.start(env()) && a.send(request));
    ASSERT_TRUE(b.start(env()) && b.send(request));
    auto waiting = [&](DWORD pid) {
        return workerLog(pid).find("locked by another worker, we will wait.") != std::string::npos;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(waiting(a.pid()) && waiting(b.pid())) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting(a.pid()) && waiting(b.pid())) << workerLog(a.pid()) << "\n---\n"
                                                      << workerLog(b.pid());
    holder.releaseLock("lock_10____R_2024-03-01 10:00:00 UTC", &held);
    wk::setFolders(nullptr, nullptr);

    Reply ra = a.reply(), rb = b.reply();
    ASSERT_EQ(ra.header.code, PIPE_PROCESS_XML + 1) << ra.text(0);
    ASSERT_EQ(rb.header.code, PIPE_PROCESS_XML + 1) << rb.text(0);
    EXPECT_EQ(ids(ra).first, ids(rb).first);
    EXPECT_EQ(reportsUnder("Reports").size(), 1u);
    EXPECT_EQ(reportsUnder("Combined").size(), 1u);
    for (DWORD pid : {a.pid(), b.pid()})
        EXPECT_NE(workerLog(pid).find("We will retry this function."), std::string::npos);
    expectNothingLeft();
}

TEST_F(Pipeline, SigtermDuringTheRunEndsTheRequestAndLeavesNothing) {
    startWorkerServer({"--run-ms", "600000"});
    WorkerProcess worker;
    ASSERT_TRUE(worker.start(env()));
    ASSERT_TRUE(
        worker.send(message(PIPE_PROCESS_XML, {sampleReport().c_str(), nullptr, "erpuser", nullptr})));
    ASSERT_TRUE(logShows(worker.pid(), "Waiting for scheduled report to finish"));
    ASSERT_EQ(kill(static_cast<pid_t>(worker.pid()), SIGTERM), 0);
    Reply r = worker.reply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.code, WK_CANCELLED);
    EXPECT_EQ(r.text(0),
              "Error occured in worker process:\nWorker unable to continue running Kelm TLX report "
              "object in Quorvel Enterprise, because the request has been manually cancelled by user.");
    EXPECT_EQ(worker.wait(), WK_CANCELLED % 256);
    expectNothingLeft();
}

// A worker killed mid-request leaves its database folder and report files;
// the next worker removes them. Records that are not private files of ours,
// names that are not plain temporary names, and names that a running worker
// has recorded are left alone.
TEST_F(Pipeline, TheNextWorkerRemovesWhatAKilledOneLeft) {
    startWorkerServer({"--run-ms", "600000"});
    addTemplate("Standard");
    WorkerProcess killed;
    ASSERT_TRUE(killed.start(env()));
    ASSERT_TRUE(
        killed.send(message(PIPE_PROCESS_XML, {sampleReport().c_str(), "Standard", "erpuser", nullptr})));
    ASSERT_TRUE(logShows(killed.pid(), "Waiting for scheduled report to finish"));
    ASSERT_EQ(kill(static_cast<pid_t>(killed.pid()), SIGKILL), 0);
    killed.wait();
    std::vector<std::string> left = filesLike(temp_, "PWKW");
    EXPECT_GE(left.size(), 3u) << "the database folder and the report files";

    // This process as a running worker, with a file of the same name as one
    // that a gone holder (this process's id with another start time) lists.
    wk::setFolders(temp_.c_str(), nullptr);
    CStrBuf running;
    ASSERT_TRUE(wk::makeTempFile(".qvr", running));
    const std::string name = fs::path(running.getText()).filename().string();
    std::string host(256, '\0');
    gethostname(host.data(), host.size() - 1);
    const std::string gone = host.c_str() + std::string(" ") + std::to_string(getpid()) + " 1\n";
    auto record = [&](const std::string &file, const std::string &text, mode_t mode) {
        std::string at = writeFile("work/" + file, text);
        ::chmod(at.c_str(), mode);
        return at;
    };
    std::string outside = writeFile("PWKW0001.qvr", "outside");
    std::string shared = record("qkjobrunner_shared.run", gone + name + "\n../PWKW0001.qvr\nnotours\n", 0600);
    std::string open = record("qkjobrunner_open.run", gone + "PWKW0002.qvr\n", 0644);
    std::string keptByOpen = writeFile("work/PWKW0002.qvr", "kept");

    Reply r = runRequest(message(PIPE_LIST_TEMPLATES, {";"}), nullptr, env());
    EXPECT_EQ(r.header.code, PIPE_LIST_TEMPLATES + 1) << r.text(0);
    for (const std::string &file : left)
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(fs::exists(shared));
    for (const std::string &file : {std::string(running.getText()), outside, open, keptByOpen})
        EXPECT_TRUE(fs::exists(file)) << file;
    wk::dropTempRecord();
    wk::setFolders(nullptr, nullptr);
}

// Under a file-size limit the protected copy of a large report cannot be
// written: the worker is not ended by the limit, the request fails as a
// write failure and nothing is left.
TEST_F(Pipeline, AFileSizeLimitFailsTheRequestAsAWriteFailure) {
    startWorkerServer();
    std::string xml = sampleReport();
    Reply first = process(xml, nullptr);
    ASSERT_EQ(first.header.code, PIPE_PROCESS_XML + 1) << first.text(0);
    // The same report, its reports now reused, with 2 MB of text that does
    // not compress below the limit of 1 MiB.
    std::mt19937 random(37);
    std::string noise(2 << 20, ' ');
    for (char &c : noise)
        c = static_cast<char>('a' + random() % 26);
    std::string big = writeFile("xml/big.xml", readFile(xml) + "<!-- " + noise + " -->\n");
    std::string limited =
        writeFile("limited.sh", "#!/bin/sh\nulimit -f 2048\nexec " + qk::test::binDir() + "/qkjobrunner\n");
    ::chmod(limited.c_str(), 0700);
    WorkerProcess worker;
    ASSERT_TRUE(worker.start(env(), limited));
    ASSERT_TRUE(worker.send(message(PIPE_PROCESS_XML, {big.c_str(), nullptr, "erpuser", nullptr})));
    Reply r = worker.reply();
    ASSERT_TRUE(r.ok) << "no reply: " << workerLog(worker.pid());
    EXPECT_EQ(r.header.code, WK_FILE_WRITE_FAILED) << r.text(0);
    EXPECT_EQ(worker.wait(), WK_FILE_WRITE_FAILED % 256);
    expectNothingLeft();
}

} // namespace
