// The ERP report through the job portal: KGProcessXML and KGDistributeURL as
// the request service calls them, with the worker program, its sibling
// libraries, the print engine and the enterprise server stand-ins; and what
// a worker that is ended midway leaves.
#include "portaltest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace {

using kgtest::RoadTest;

class PortalRoad : public RoadTest {
  protected:
    // KGProcessXML of the file on another thread.
    std::future<PortalStatus> processLater(const std::string &xml) {
        return std::async(std::launch::async, [this, xml] {
            std::string result;
            return processSample(xml, "Standard", result);
        });
    }
    // The process id in the line of the first lock file (bounded wait).
    pid_t lockHolder() {
        pid_t pid = 0;
        kgtest::within(std::chrono::seconds(60), [&] {
            for (const std::string &file : filesLike(locks_, "lock_")) {
                std::istringstream line(readFile(file)); // host, process id, start time
                std::string host;
                long id = 0;
                if (line >> host >> id && id > 0) {
                    pid = static_cast<pid_t>(id);
                    return true;
                }
            }
            return false;
        });
        return pid;
    }
};

TEST_F(PortalRoad, TheSampleReportIsPublishedRunAndViewed) {
    startRoad();
    addTemplate("Standard");
    std::string result;
    ASSERT_EQ(processSample(sampleReport(), "Standard", result), KG_SUCCESS) << workerLog();
    auto [report, instance] = wktest::resultIds(result);
    ASSERT_GT(instance, 0) << result;

    // As the request service asks: no user, password or viewer kind.
    char url[1024];
    ASSERT_EQ(kg().KGDistributeURL(result.c_str(), nullptr, nullptr, nullptr, url, sizeof url), KG_SUCCESS)
        << workerLog();
    const std::string head =
        "http://web1/viewer/view.csp?cmd=view&pkg=0&init=actx&useutf8decode=1&tot=1&id=" +
        std::to_string(instance) + "&zpsfxtoken=";
    ASSERT_EQ(std::string(url).rfind(head, 0), 0u) << url;
    EXPECT_GT(std::string(url).size(), head.size());

    expectSampleRun(report, instance);
    expectNothingLeft();

    // The same file again: both reports are reused, a new run is made.
    std::string again;
    ASSERT_EQ(processSample(sampleReport(), "Standard", again), KG_SUCCESS) << workerLog();
    EXPECT_EQ(wktest::resultIds(again).first, report);
    EXPECT_NE(wktest::resultIds(again).second, instance);
    EXPECT_EQ(reportsUnder("Reports").size(), 1u);
    EXPECT_EQ(reportsUnder("Combined").size(), 1u);
    expectNothingLeft();
}

TEST_F(PortalRoad, ADamagedReportFailsInTheLayoutAndTheTestConversionSaysWhy) {
    startRoad();
    std::string broken = writeFile("broken.xml", "<report><layout");
    std::string result;
    EXPECT_EQ(processSample(broken, nullptr, result), 3210);
    char text[1024];
    kg().KGGetErrorString(3210, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("Worker encountered error while reading layout information", 0), 0u)
        << text;

    char report[1024], database[1024], error[2048];
    EXPECT_EQ(kg().KGTestConvert(broken.c_str(), nullptr, 0, report, sizeof report, database, sizeof database,
                                 error, sizeof error),
              3210);
    // The layout extractor's own text, not the worker's general one.
    EXPECT_EQ(std::string(error).rfind("Error occured in Layout Extractor (qklayoutreader) module:\n", 0), 0u)
        << error;
    expectNothingLeft();
}

TEST_F(PortalRoad, AWorkerEndedWhileItAwaitsTheRunAnswersCancelled) {
    startRoad({"--run-ms", "600000"});
    addTemplate("Standard");
    std::future<PortalStatus> call = processLater(sampleReport());
    pid_t worker = workerShowing("Waiting for scheduled report to finish");
    ASSERT_NE(worker, 0) << workerLog();
    ASSERT_EQ(::kill(worker, SIGTERM), 0);
    EXPECT_EQ(call.get(), 3266);
    expectNothingLeft();
}

TEST_F(PortalRoad, AWorkerKilledWhileItHoldsTheReportsLockDoesNotHoldUpTheNext) {
    startRoad();
    addTemplate("Standard");
    std::string xml = sampleReport();
    // The template step waits, long after the lock of the new report is taken.
    ::setenv("QK_PE_DELAY", "PXCreatePrintJob:600000", 1);
    std::future<PortalStatus> call = processLater(xml);
    pid_t holder = lockHolder();
    ::unsetenv("QK_PE_DELAY");
    ASSERT_NE(holder, 0);
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    EXPECT_EQ(call.get(), KG_READ_FAILED);

    // The lock names a holder that is gone: the next worker takes it over at
    // once (its age alone would not free it before the test's time is up).
    std::string result;
    ASSERT_EQ(processSample(xml, "Standard", result), KG_SUCCESS) << workerLog();
    EXPECT_TRUE(filesLike(locks_, "lock_").empty());
    EXPECT_EQ(reportsUnder("Reports").size(), 1u);
}

} // namespace
