// The ERP's requests through the request service: vh run by the service
// manager through its own command line, the integration library VHQuorvel
// with the job portal, the worker program and its sibling libraries, the
// print engine and the enterprise server stand-ins, and qkerpsend speaking
// for the ERP.
#include "erpsend.h"
#include "portaltest.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include "qkwin/eventlog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <future>
#include <sys/stat.h>

namespace {

using kgtest::RoadTest;

// What qkerpsend printed of one request.
struct ErpAnswer {
    int exit = -1;
    std::string output;
    long status = 0;
    std::vector<std::string> elements; // as printed: a NUL dropped, other bytes as \xHH
};

// The decimal number behind "id=" in a viewer URL; -1 when there is none.
int32_t urlInstance(const std::string &url) {
    size_t at = url.find("&id=");
    return at == std::string::npos ? -1 : std::atoi(url.c_str() + at + 4);
}

class ServiceRoad : public RoadTest {
  protected:
    void TearDown() override {
        service_.reset();
        RoadTest::TearDown();
    }

    // The stand-ins with the settings of the XML line, the received files in
    // a folder of the test, and vh as a service.
    void startAll(const std::vector<std::string> &serverArgs = {}) {
        startRoad(serverArgs);
        received_ = path("received");
        ASSERT_EQ(::mkdir(received_.c_str(), 0700), 0);
        RegStringSet(kVhQuorvelSubkey, "TempDir", received_.c_str());
        service_ = std::make_unique<vhtest::VhService>();
        std::string diagnosis;
        ASSERT_TRUE(service_->start(&diagnosis)) << diagnosis;
    }

    // One request of the ERP through qkerpsend: its lines and reply.
    ErpAnswer send(const std::string &function, const std::vector<std::string> &params,
                   const std::string &file = "") {
        std::vector<std::string> args{
            "--port", std::to_string(service_->port()), "--class", "VHQuorvel", "--function", function};
        for (const std::string &p : params) {
            args.push_back("--param");
            args.push_back(p);
        }
        if (!file.empty()) {
            args.push_back("--file");
            args.push_back(file);
        }
        ErpAnswer a;
        a.exit = qk::test::runProgram(qk::test::binDir() + "/qkerpsend", args, &a.output);
        size_t status = a.output.find("\nstatus: ");
        if (status != std::string::npos)
            a.status = std::stol(a.output.substr(status + 9));
        // An element's text runs to the next element or "<Disconnect>"; it may hold line ends.
        for (size_t i = 0;; ++i) {
            size_t at = a.output.find("\nelement " + std::to_string(i) + ": ");
            size_t text = at == std::string::npos ? at : a.output.find(" bytes: ", at);
            if (text == std::string::npos)
                break;
            text += 8;
            size_t end = a.output.find("\nelement " + std::to_string(i + 1) + ": ", text);
            if (end == std::string::npos)
                end = a.output.find("\n<Disconnect>", text);
            a.elements.push_back(
                a.output.substr(text, end == std::string::npos ? std::string::npos : end - text));
        }
        return a;
    }

    // A process-XML request of the ERP for the file with the template "Standard".
    ErpAnswer processXml(const std::string &xml) {
        return send("ProcessXML", {"Standard", "erpuser", "NULL"}, xml);
    }

    // The files left in the folder of received files.
    std::vector<std::string> receivedLeft() const {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(received_.c_str())) {
            while (dirent *e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    // The report a run belongs to; -1 when the instance is unknown.
    int32_t reportOf(int32_t instance) {
        auto parent = stateColumn("SELECT parent FROM objects WHERE id = " + std::to_string(instance));
        return parent.empty() ? -1 : std::stoi(parent[0]);
    }

    // Every insert string the service wrote to the event log.
    static std::vector<std::pair<DWORD, std::string>> serviceEvents() {
        std::vector<std::pair<DWORD, std::string>> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == "Vuvo Kelm Server")
                out.emplace_back(r.eventId, r.strings.empty() ? "" : r.strings[0]);
        return out;
    }

    // The portal's text of a status as qkerpsend prints it.
    static std::string portalText(PortalStatus status) {
        char text[1024];
        kg().KGGetErrorString(status, text, sizeof text);
        return erpsend::printable(text);
    }

    std::unique_ptr<vhtest::VhService> service_;
    std::string received_;
};

// Runs that execute their report through the engine and the XML report driver,
// which logs on with the run's token: real time, as tokens keep their lifetime.
class ServiceRunRoad : public ServiceRoad {
  protected:
    ServiceRunRoad() { timeScale_ = "1"; }

    // What the run read through the XML report driver.
    std::string runOutput(int32_t instance) {
        return readFile(path("enterprise/runs/" + std::to_string(instance) + ".jsonl"));
    }
};

TEST_F(ServiceRunRoad, TheErpReportIsPublishedRunAndAnsweredWithItsViewerUrl) {
    startAll({"--engine", qk::test::binDir() + "/qkengine"});
    addTemplate("Standard");
    std::string xml = sampleReport();
    ErpAnswer first = processXml(xml);
    ASSERT_EQ(first.exit, 0) << first.output << workerLog();
    EXPECT_EQ(first.status, 0);
    ASSERT_EQ(first.elements.size(), 1u) << first.output;
    const std::string &url = first.elements[0];
    EXPECT_EQ(url.rfind("http://web1/viewer/view.csp?cmd=view&pkg=0&init=actx&useutf8decode=1&tot=1&id=", 0),
              0u)
        << url;
    EXPECT_NE(url.find("&zpsfxtoken="), std::string::npos) << url;
    // The URL shows the run that finished.
    int32_t instance = urlInstance(url);
    int32_t report = reportOf(instance);
    ASSERT_GT(report, 0) << url;
    expectSampleRun(report, instance);
    // The run read the report's rows and memos.
    kgtest::expectSampleRows(runOutput(instance));
    expectNothingLeft();
    EXPECT_EQ(receivedLeft(), std::vector<std::string>{});

    // The same report again: published once, run again.
    ErpAnswer second = processXml(xml);
    ASSERT_EQ(second.exit, 0) << second.output << workerLog();
    ASSERT_EQ(second.elements.size(), 1u) << second.output;
    int32_t again = urlInstance(second.elements[0]);
    EXPECT_NE(again, instance);
    EXPECT_EQ(reportOf(again), report);
    EXPECT_EQ(stateColumn("SELECT status FROM instances WHERE id = " + std::to_string(again)),
              std::vector<std::string>{"1"});
    kgtest::expectSampleRows(runOutput(again));
    EXPECT_EQ(reportsUnder("Reports").size(), 1u);
    EXPECT_EQ(reportsUnder("Combined").size(), 1u);
    expectNothingLeft();
    EXPECT_EQ(receivedLeft(), std::vector<std::string>{});
}

TEST_F(ServiceRoad, ADamagedReportAnswersTheLayoutErrorAndKeepsTheFile) {
    startAll();
    ErpAnswer a = processXml(writeFile("broken.xml", "<report><layout"));
    EXPECT_EQ(a.exit, 0) << a.output;
    EXPECT_EQ(a.status, -1);
    ASSERT_EQ(a.elements.size(), 3u) << a.output;
    EXPECT_EQ(a.elements[0], "3210");
    EXPECT_EQ(a.elements[1], portalText(3210));
    // The diagnosis of the test conversion, then the received file, which stays.
    std::vector<std::string> left = receivedLeft();
    ASSERT_EQ(left.size(), 1u);
    const std::string tail = " filename:" + received_ + "/" + left[0];
    ASSERT_GT(a.elements[2].size(), tail.size());
    EXPECT_EQ(a.elements[2].substr(a.elements[2].size() - tail.size()), tail);
    EXPECT_EQ(a.elements[2].rfind("Error occured in Layout Extractor (qklayoutreader) module:", 0), 0u)
        << a.elements[2];
    EXPECT_EQ(readFile(received_ + "/" + left[0]), "<report><layout");
    // The error reply is in the event log.
    bool logged = false;
    for (const auto &[id, text] : serviceEvents())
        logged |= id == 0x1005 && text.rfind("3210|", 0) == 0;
    EXPECT_TRUE(logged);
    expectNothingLeft();
}

TEST_F(ServiceRoad, TemplatesAndUsers) {
    startAll();
    ErpAnswer added = send("AddTemplate", {"Wide", "a wide template", "0"}, QK_SAMPLE_TEMPLATE);
    ASSERT_EQ(added.exit, 0) << added.output;
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.elements, (std::vector<std::string>{"2000", portalText(2000)}));
    ErpAnswer listed = send("ListTemplates", {});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.elements, std::vector<std::string>{"Wide"});
    EXPECT_EQ(receivedLeft(), std::vector<std::string>{});

    const std::string password = "pw of jdoe 1", changed = "pw of jdoe 2";
    EXPECT_EQ(send("AddUser", {"jdoe", password}).elements,
              (std::vector<std::string>{"2000", portalText(2000)}));
    ErpAnswer twice = send("AddUser", {"jdoe", password});
    EXPECT_EQ(twice.status, -1);
    EXPECT_EQ(twice.elements, (std::vector<std::string>{"3273", portalText(3273)}));
    EXPECT_TRUE(canLogOn("jdoe", password.c_str()));
    // The user changes its own password.
    EXPECT_EQ(send("ChangePassword", {"jdoe", password, changed}).status, 0);
    EXPECT_TRUE(canLogOn("jdoe", changed.c_str()));
    EXPECT_FALSE(canLogOn("jdoe", password.c_str()));
    // No password reached the event log.
    for (const auto &[id, text] : serviceEvents()) {
        EXPECT_EQ(text.find("pw of"), std::string::npos) << text;
    }
}

// Time runs at a quarter: fifty workers at once queue at the server stand-in,
// and its clients' bound on a reply (60 s of system time) must not become 3 s.
class ServiceLoadRoad : public ServiceRoad {
  protected:
    ServiceLoadRoad() { timeScale_ = "0.25"; }
};

TEST_F(ServiceLoadRoad, FiftyRequestsAtOnceAreEachPublished) {
    startAll();
    addTemplate("Standard");
    // The workers take turns at the combined reports' folder lock: they look for it every 50 ms
    // (scaled) rather than the fixture's 2.5, so the ones waiting do not slow the one working.
    wktest::setDword(wktest::kAdmin, "Lock Poll Interval", 1000);
    constexpr int kRequests = 50;
    std::vector<std::string> files;
    // Reports of their own (their locks are named by the report's time), so nothing waits for another.
    for (int i = 0; i < kRequests; ++i) {
        char date[40];
        std::snprintf(date, sizeof date, "2024-03-01 10:%02d:00 UTC", i);
        files.push_back(sampleReport("R100", date));
    }
    std::vector<std::future<ErpAnswer>> answers;
    for (int i = 0; i < kRequests; ++i)
        answers.push_back(std::async(std::launch::async, [this, &files, i] { return processXml(files[i]); }));
    std::set<int32_t> instances;
    for (int i = 0; i < kRequests; ++i) {
        ErpAnswer a = answers[i].get();
        EXPECT_EQ(a.status, 0) << i << ": " << a.output;
        if (a.elements.size() == 1)
            instances.insert(urlInstance(a.elements[0]));
    }
    EXPECT_EQ(instances.size(), static_cast<size_t>(kRequests));
    EXPECT_EQ(reportsUnder("Reports").size(), static_cast<size_t>(kRequests));
    for (int32_t instance : instances)
        EXPECT_EQ(stateColumn("SELECT status FROM instances WHERE id = " + std::to_string(instance)),
                  std::vector<std::string>{"1"})
            << instance;
    expectNothingLeft();
    EXPECT_EQ(receivedLeft(), std::vector<std::string>{});
}

TEST_F(ServiceRoad, AClientGoneBeforeItsReplyStillHasItsReportPublished) {
    startAll();
    addTemplate("Standard");
    std::string xml = readFile(sampleReport());
    vhtest::Client gone(service_->port());
    ASSERT_TRUE(gone.send(vhtest::request("VHQuorvel", "ProcessXML", {"Standard", "erpuser", "NULL"}, &xml)));
    std::string acknowledged = vhtest::acknowledgements(true);
    ASSERT_EQ(gone.receive(acknowledged.size()), acknowledged);
    gone.reset();
    auto noResponse = [] {
        for (const auto &[id, text] : serviceEvents())
            if (id == 0x1004)
                return true;
        return false;
    };
    ASSERT_TRUE(kgtest::within(std::chrono::seconds(90), noResponse)) << workerLog();
    EXPECT_EQ(reportsUnder("Reports").size(), 1u);
    EXPECT_EQ(stateColumn("SELECT count(*) FROM instances WHERE status = 1"), std::vector<std::string>{"1"});
    // The service serves on.
    EXPECT_EQ(send("ListTemplates", {}).status, 0);
}

} // namespace
