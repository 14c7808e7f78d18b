// VHQuorvel as vh runs it, with the job portal and a worker of the tests' own
// (the portal's fake worker, linked as qkjobrunner): the files that failed
// requests keep, and the workers of the requests that a stop ends.
#include "qktest.h"
#include "qktestreg.h"
#include "qktestsan.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include "qkwin/eventlog.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using vhtest::Client;
using vhtest::t;

const std::string kTlx = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";
const std::string kMaxKept = "setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel\\MaxKeptMB";

// A reply of the service as the ERP reads it.
struct Reply {
    int status = 0;
    std::vector<std::string> elements;
};

// The reply in what the service answered after "File Transfer OK"; false when there is none.
bool parseReply(const std::string &answer, Reply &out) {
    const std::string acks = vhtest::acknowledgements(true);
    if (answer.compare(0, acks.size(), acks) != 0)
        return false;
    size_t at = acks.size();
    auto text = [&]() {
        size_t end = answer.find('\0', at);
        std::string s = end == std::string::npos ? "" : answer.substr(at, end - at);
        at = end == std::string::npos ? answer.size() : end + 1;
        return s;
    };
    auto number = [&]() { return std::atoi(text().c_str()); };
    if (text() != "Reply" || text() != "0")
        return false;
    out.status = number();
    int count = number();
    for (int i = 0; i < count && at < answer.size(); ++i) {
        auto length = static_cast<size_t>(number());
        std::string bytes = answer.substr(at, length);
        at += length;
        out.elements.push_back(bytes.c_str());
    }
    return text() == "<Disconnect>";
}

// The fake worker in its folder, which the settings name, and the TempDir "in" of the received files.
class FakeWorkers : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        workers_ = path("workers/");
        fs::create_directories(workers_ + "requests");
        fs::create_symlink(QK_FAKE_WORKER, workers_ + "qkjobrunner");
        qk::test::regSetString(HKEY_LOCAL_MACHINE, kTlx, "Load Path", workers_);
        ::mkdir(path("in").c_str(), 0700);
        RegStringSet(kVhQuorvelSubkey, "TempDir", path("in").c_str());
    }
    void script(const std::string &line) { std::ofstream(workers_ + "fakeworker.script") << line << "\n"; }

    std::string workers_;
};

class QuorvelService : public FakeWorkers {
  protected:
    void SetUp() override {
        FakeWorkers::SetUp();
        service_ = std::make_unique<vhtest::VhService>(environment());
        std::string diagnosis;
        ASSERT_TRUE(service_->start(&diagnosis)) << diagnosis;
    }
    void TearDown() override {
        service_.reset();
        RootFixture::TearDown();
    }
    virtual std::vector<std::string> environment() { return {}; }

    // A report sent with ProcessXML: the reply.
    Reply processXml(const std::string &report) {
        std::string answer = vhtest::dialogue(service_->port(), "VHQuorvel", "ProcessXML",
                                              {"Standard", "jdoe", "NULL"}, &report);
        Reply r;
        EXPECT_TRUE(parseReply(answer, r)) << answer.substr(0, 400);
        return r;
    }

    // The received files in TempDir, each with its mode.
    std::map<std::string, unsigned> received() {
        std::map<std::string, unsigned> files;
        for (const auto &e : fs::directory_iterator(path("in"))) {
            struct stat st {};
            ::stat(e.path().c_str(), &st);
            files[e.path().string()] = st.st_mode & 0777;
        }
        return files;
    }

    // The workers that have read their requests, by process id.
    std::vector<pid_t> workersStarted() {
        std::vector<pid_t> pids;
        for (const auto &e : fs::directory_iterator(workers_ + "requests"))
            pids.push_back(std::stoi(e.path().stem().string()));
        return pids;
    }

    static std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.source == "Vuvo Kelm Server" && r.type == EVENTLOG_WARNING_TYPE && r.eventId == 0x1000)
                out.push_back(r.strings.at(0));
        return out;
    }

    std::unique_ptr<vhtest::VhService> service_;
};

// The received file that a failed ProcessXML names at the end of its diagnosis.
std::string fileNamed(const Reply &r) {
    const std::string mark = " filename:";
    const std::string &diagnosis = r.elements.size() == 3 ? r.elements[2] : "";
    size_t at = diagnosis.rfind(mark);
    return at == std::string::npos ? "" : diagnosis.substr(at + mark.size());
}

TEST_F(QuorvelService, FailedRequestsKeepTheirFilesWithinMaxKeptMBTheOldestGoingFirst) {
    RegIntSet(kVhQuorvelSubkey, "MaxKeptMB", 1);
    // A request that succeeded keeps its file too under RemoveTempFile 0: not one that the bound counts.
    RegIntSet(kVhQuorvelSubkey, "RemoveTempFile", 0);
    script("reply");
    ASSERT_EQ(processXml(std::string(900 << 10, 's')).status, 0);
    ASSERT_EQ(received().size(), 1u);
    const std::string succeeded = received().begin()->first;

    script("error 3210 Layout broken");
    const std::string piece(400 << 10, 'f');
    std::vector<std::string> kept;
    for (int i = 0; i < 3; ++i) {
        Reply r = processXml(piece);
        EXPECT_EQ(r.status, -1);
        kept.push_back(fileNamed(r));
        ASSERT_FALSE(kept.back().empty()) << i;
    }
    // The third passes the bound: the first goes; the kept ones are read-only.
    EXPECT_EQ(received(),
              (std::map<std::string, unsigned>{{succeeded, 0600}, {kept[1], 0400}, {kept[2], 0400}}));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{
                  "Kept files of failed requests removed, the oldest first, so that the kept files "
                  "stay within the 1048576 bytes of " +
                  kMaxKept + ": " + kept[0] + " (409600 bytes)"});

    // A file larger than the bound alone is not kept, and the reply says so; the others stay.
    Reply big = processXml(std::string(1536 << 10, 'b'));
    EXPECT_EQ(big.status, -1);
    ASSERT_EQ(big.elements.size(), 3u);
    const std::string notKept = "its 1572864 bytes are more than the 1048576 bytes that kept files may have "
                                "together";
    EXPECT_NE(big.elements[1].find("The received file was not kept: " + notKept + " (setting MaxKeptMB)."),
              std::string::npos)
        << big.elements[1];
    EXPECT_EQ(received(),
              (std::map<std::string, unsigned>{{succeeded, 0600}, {kept[1], 0400}, {kept[2], 0400}}));
    EXPECT_EQ(warnings().back(), "The received file " + fileNamed(big) +
                                     " of a failed request was not kept: " + notKept + " (" + kMaxKept + ")");

    // Below 1 MiB the setting is reported and 1024 MiB used: all are kept.
    RegIntSet(kVhQuorvelSubkey, "MaxKeptMB", 0);
    Reply kept1024 = processXml(std::string(1536 << 10, 'b'));
    EXPECT_EQ(kept1024.elements.at(1).find("not kept"), std::string::npos);
    EXPECT_EQ(received().size(), 4u);
    EXPECT_EQ(received()[fileNamed(kept1024)], 0400u);
    EXPECT_EQ(warnings().back(), "Setting HKLM\\SOFTWARE\\Kelm\\Vuvo Kelm Server\\VHQuorvel\\MaxKeptMB is "
                                 "REG_DWORD 0, not a number of MiB of at least 1: 1024 is used");

    // A kept file removed by hand only leaves the count: the next one over the bound removes the oldest
    // file still there, and names only that one.
    fs::remove(kept[1]);
    RegIntSet(kVhQuorvelSubkey, "MaxKeptMB", 2);
    Reply last = processXml(piece);
    EXPECT_EQ(received(), (std::map<std::string, unsigned>{
                              {succeeded, 0600}, {fileNamed(kept1024), 0400}, {fileNamed(last), 0400}}));
    EXPECT_EQ(warnings().back(), "Kept files of failed requests removed, the oldest first, so that the kept "
                                 "files stay within the 2097152 bytes of " +
                                     kMaxKept + ": " + kept[2] + " (409600 bytes)");
}

// The service's time scaled down, so that a stop waits a moment for the requests being served.
class QuorvelStop : public QuorvelService {
  protected:
    std::vector<std::string> environment() override { return {"QK_TIME_SCALE=" + qk::test::timeScale(0.1)}; }
};

TEST_F(QuorvelStop, AStopEndsTheWorkersOfTheRequestsItEndsAndRemovesTheirFiles) {
    // A worker that ends its request when asked (SIGTERM), removing its own file, and one that must be
    // killed; one that ignores SIGTERM around the real work in a child of its process group (a wrapper),
    // and one that started a program in a session of its own: nothing of them outlives the stop.
    for (const char *mode : {"busy", "deaf", "wrapped", "spawning"}) {
        SCOPED_TRACE(mode);
        script(mode);
        fs::remove_all(workers_ + "requests");
        fs::create_directories(workers_ + "requests");
        const std::string report = "<report/>";
        Client c(service_->port());
        ASSERT_TRUE(
            c.send(vhtest::request("VHQuorvel", "ProcessXML", {"Standard", "jdoe", "NULL"}, &report)));
        ASSERT_EQ(c.receive(vhtest::acknowledgements(true).size()), vhtest::acknowledgements(true));
        const bool wrapped = std::string(mode) == "wrapped",
                   beside = wrapped || std::string(mode) == "spawning";
        // The worker (the one that names what runs beside it) and that, each at work.
        pid_t worker = 0, child = 0;
        auto busy = [&](pid_t p) { return fs::exists(workers_ + std::to_string(p) + ".busy"); };
        ASSERT_TRUE(vhtest::waitUntil([&] {
            for (pid_t p : workersStarted())
                if (!beside || fs::exists(workers_ + std::to_string(p) + ".child"))
                    worker = p;
            if (worker == 0 || !busy(worker))
                return false;
            if (beside)
                std::ifstream(workers_ + std::to_string(worker) + ".child") >> child;
            return !beside || (child > 0 && (!wrapped || busy(child)));
        }));
        if (beside) {
            ASSERT_TRUE(qk::processRuns(child));
        }
        const std::string workersFile = workers_ + std::to_string(worker) + ".busy";
        ASSERT_TRUE(fs::exists(workersFile));
        ASSERT_EQ(received().size(), 1u);

        // The stop lets the request drain for its (scaled) time first, longer in a sanitizer build than
        // the quick commands' wait: the command waits on the unscaled clock, returning once vh has ended.
        qk::EventLogPosition before = qk::eventLogEnd("Application");
        std::string output;
        EXPECT_TRUE(service_->stop(&output, "QK_TIME_SCALE=1")) << output;
        EXPECT_EQ(c.receiveAll(), t("Error: <fatal> Terminating Connection\n"));
        EXPECT_TRUE(vhtest::waitUntil([&] { return !qk::processRuns(worker); }))
            << "the worker " << worker << " still runs";
        if (beside) {
            EXPECT_TRUE(vhtest::waitUntil([&] { return !qk::processRuns(child); }))
                << "what the worker started, " << child << ", still runs";
        }
        EXPECT_TRUE(received().empty());
        if (std::string(mode) == "busy") {
            EXPECT_FALSE(fs::exists(workersFile));
        }
        // No second worker for a diagnosis that no one would read (a wrapper's child read the request too).
        EXPECT_EQ(workersStarted().size(), std::string(mode) == "wrapped" ? 2u : 1u);
        // One event tells of the request that the stop ended; none reports it as a client's failure.
        std::vector<std::string> events;
        for (const qk::EventRecord &r : qk::readEventLog("Application", before))
            if (r.source == "Vuvo Kelm Server" && r.eventId != 0x1001 && r.eventId != 0x1002)
                events.push_back(std::to_string(r.eventId) + " " + r.strings.at(0));
        EXPECT_EQ(events, std::vector<std::string>{"4096 The stop ended 1 request(s): 0 still arriving, 1 "
                                                   "still served after 20 s (with the workers they "
                                                   "started); and 0 connection(s) waiting for a slot"});
        std::string diagnosis;
        ASSERT_TRUE(service_->restart(&diagnosis)) << diagnosis;
    }
}

// vh run in the foreground on a terminal, as the unit's command typed by hand
// (systemd's notify socket set): every way the run is ended (SIGTERM, Ctrl-C,
// Ctrl-\, SIGHUP, the terminal closed) is the stop: the request being served
// drains, its worker is ended, its received file removed, one stop event
// written, and vh ends in 0.
class ForegroundStop : public FakeWorkers {
  protected:
    void SetUp() override {
        FakeWorkers::SetUp();
        script("busy");
        notify_ = vhtest::notifySocket(path("notify"));
        ASSERT_GE(notify_, 0);
    }
    void TearDown() override {
        ::close(notify_);
        RootFixture::TearDown();
    }
    // Whether a message to the notify socket held text, waiting for one (bounded). Every message is
    // read as it comes, as systemd reads them.
    bool notifiedUntil(const std::string &text) {
        for (;;) {
            pollfd p{notify_, POLLIN, 0};
            char buffer[512];
            if (::poll(&p, 1, 20000 * qk::test::timeFactor()) != 1)
                return false;
            ssize_t n = ::recv(notify_, buffer, sizeof buffer, 0);
            if (n > 0 && std::string(buffer, static_cast<size_t>(n)).find(text) != std::string::npos)
                return true;
        }
    }
    // Reads what comes to the notify socket until stopDraining.
    void drainNotifications() {
        draining_ = std::thread([this] {
            char buffer[512];
            while (!stopDraining_) {
                pollfd p{notify_, POLLIN, 0};
                if (::poll(&p, 1, 50) == 1)
                    (void)!::recv(notify_, buffer, sizeof buffer, 0);
            }
        });
    }
    void stopDraining() {
        stopDraining_ = true;
        if (draining_.joinable())
            draining_.join();
        stopDraining_ = false;
    }
    std::thread draining_;
    std::atomic<bool> stopDraining_{false};
    int notify_ = -1;
};

TEST_F(ForegroundStop, EveryWayAForegroundRunEndsIsTheStop) {
    // The terminal's side of the test, all on its own thread: what vh shows is read (so that it never
    // waits for room there), a key is typed, and the terminal is closed when asked.
    struct Terminal {
        int master = -1;
        std::atomic<char> key{0};
        std::atomic<bool> close{false};
        std::string shown;
    };
    const struct {
        const char *what;
        std::function<void(pid_t, Terminal &)> end;
    } ways[] = {
        {"SIGTERM", [](pid_t vh, Terminal &) { ::kill(vh, SIGTERM); }},
        {"Ctrl-C", [](pid_t, Terminal &t) { t.key = '\x03'; }},
        {"Ctrl-\\", [](pid_t, Terminal &t) { t.key = '\x1c'; }},
        {"SIGHUP", [](pid_t vh, Terminal &) { ::kill(vh, SIGHUP); }},
        {"the terminal closed", [](pid_t, Terminal &t) { t.close = true; }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        fs::remove_all(workers_ + "requests");
        fs::create_directories(workers_ + "requests");
        int port = vhtest::freePort();
        RegIntSet("ServerMain", "ListeningPort", -port);
        qk::EventLogPosition before = qk::eventLogEnd("Application");
        Terminal term;
        pid_t vh = ::forkpty(&term.master, nullptr, nullptr, nullptr);
        ASSERT_GE(vh, 0);
        if (vh == 0) {
            ::setenv("NOTIFY_SOCKET", path("notify").c_str(), 1);
            ::setenv("QK_TIME_SCALE", qk::test::timeScale(0.1).c_str(), 1);
            ::execl(vhtest::vhProgram().c_str(), "vh", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        std::thread terminal([&term] {
            char buffer[4096];
            for (;;) {
                pollfd p{term.master, POLLIN, 0};
                if (term.close) {
                    ::close(term.master);
                    return;
                }
                if (char key = term.key.exchange(0))
                    (void)!::write(term.master, &key, 1);
                if (::poll(&p, 1, 50) == 1) {
                    ssize_t n = ::read(term.master, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    term.shown.append(buffer, static_cast<size_t>(n));
                }
            }
            ::close(term.master);
        });
        ASSERT_TRUE(notifiedUntil("READY=1"));
        const std::string report = "<report/>";
        Client c(port);
        ASSERT_TRUE(
            c.send(vhtest::request("VHQuorvel", "ProcessXML", {"Standard", "jdoe", "NULL"}, &report)));
        ASSERT_EQ(c.receive(vhtest::acknowledgements(true).size()), vhtest::acknowledgements(true));
        std::vector<pid_t> started;
        ASSERT_TRUE(vhtest::waitUntil([&] {
            started.clear();
            for (const auto &e : fs::directory_iterator(workers_ + "requests"))
                started.push_back(std::stoi(e.path().stem().string()));
            return !started.empty();
        }));
        way.end(vh, term);
        EXPECT_TRUE(notifiedUntil("STOPPING=1"));
        drainNotifications();
        EXPECT_EQ(c.receiveAll(), t("Error: <fatal> Terminating Connection\n"));
        int status = 0;
        EXPECT_TRUE(vhtest::waitUntil([&] { return ::waitpid(vh, &status, WNOHANG) == vh; }));
        stopDraining();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(qk::processRuns(started.at(0))) << "the worker runs on";
        EXPECT_TRUE(fs::is_empty(path("in"))) << "the received file stays";
        int stops = 0;
        for (const qk::EventRecord &r : qk::readEventLog("Application", before))
            stops += r.source == "Vuvo Kelm Server" && r.strings.size() == 1 &&
                     r.strings[0].rfind("The stop ended 1 request(s)", 0) == 0;
        EXPECT_EQ(stops, 1);
        term.close = true;
        terminal.join();
        if (std::string(way.what) != "SIGTERM" && std::string(way.what) != "the terminal closed") {
            EXPECT_NE(term.shown.find("stopping"), std::string::npos) << term.shown;
        }
        if (std::string(way.what) != "the terminal closed") {
            EXPECT_NE(
                term.shown.find("the stop waits up to 20 s for the 1 request(s) being served to finish"),
                std::string::npos)
                << term.shown;
        }
    }
}

} // namespace
