// The request service on the main job. One ProcessXML request of the ERP
// through vh (the dialogue, the file's transfer, VHQuorvel, the job portal
// and its worker, the run on the server stand-in) against the sum of its
// steps run alone: the same request bytes sent to a plain socket sink,
// KGProcessXML and KGDistributeURL called in process. Counters: both times
// and their ratio (goal at most 1.5). Then requests per second with 1, 8 and
// 50 clients at once, each sending a report of its own (goal: 8 clients at
// least 3 times one). Beside them, what bounds the clients' figures on the
// machine: every request starts a worker process that loads the layout
// reader and with it the XML parser and its libraries; the same start and
// load done by 1 and by 8 processes at once, and the rate of 8 against one.
// Last, a request that fails and keeps its received file, with 10 files kept
// before it and with 100,000 (small read-only files made in TempDir before the
// service reads them): the time with many against the time with few (goal
// about 1); once more with the many under the names that the service's own
// numbering passes over, as files it kept itself since it started.
//
// The road is the end-to-end tests' own: the stand-ins and the settings
// under a temporary $QK_ROOT, vh started by the service manager.
#include "benchsupport.h"
#include "erpsend.h"
#include "portaltest.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait for the service, as the ERP's.
constexpr int kWaitMs = 120000;

class Road : public kgtest::RoadTest {
  public:
    void TestBody() override {}

    bool up() {
        SetUp();
        startRoad();
        addTemplate("Standard");
        useTempDir("received");
        service_ = std::make_unique<vhtest::VhService>();
        std::string diagnosis;
        if (!service_->start(&diagnosis)) {
            std::fprintf(stderr, "service_bench: %s\n", diagnosis.c_str());
            return false;
        }
        return !::testing::Test::HasFailure();
    }
    void down() {
        service_.reset();
        TearDown();
    }

    int port() const { return service_->port(); }
    // The sample report as a report of its own (a report's locks are named by its time): its file.
    std::string reportFile(int minute, int hour = 0) {
        char date[40];
        std::snprintf(date, sizeof date, "2024-03-01 %02d:%02d:00 UTC", hour, minute);
        return sampleReport("R100", date);
    }
    using RootFixture::readFile;

    // A folder below the root (made 0700) as the service's TempDir, which it reads for every request.
    std::string useTempDir(const std::string &name) {
        std::string folder = path(name);
        ::mkdir(folder.c_str(), 0700);
        RegStringSet(kVhQuorvelSubkey, "TempDir", folder.c_str());
        return folder;
    }

  private:
    std::unique_ptr<vhtest::VhService> service_;
};

Road *road = nullptr;

// One ProcessXML request of the ERP through vh; false when the dialogue did not end with a reply.
bool processXml(const std::string &xml, erpsend::Reply &reply) {
    int fd = erpsend::connectTo("127.0.0.1", road->port());
    if (fd < 0)
        return false;
    erpsend::SocketChannel channel(fd, kWaitMs);
    erpsend::Request request;
    request.className = "VHQuorvel";
    request.function = "ProcessXML";
    request.params = {"Standard", "erpuser", "NULL"};
    request.hasFile = true;
    request.file = xml;
    std::ostringstream lines;
    int result = erpsend::converse(channel, request, lines, &reply);
    ::close(fd);
    return result == 0;
}

// One ProcessXML request through vh; true for a URL reply.
bool processThroughService(const std::string &xml) {
    erpsend::Reply reply;
    return processXml(xml, reply) && reply.status == 0 && reply.elements.size() == 1;
}

// A sink that takes every byte of a connection and answers one byte at its end.
class Sink {
  public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                char buffer[65536];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                ::close(fd);
            }
        });
    }
    ~Sink() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    // Sends the bytes over a new connection and waits until the sink has them all.
    bool transfer(const std::string &bytes) {
        int fd = erpsend::connectTo("127.0.0.1", port_);
        if (fd < 0)
            return false;
        erpsend::SocketChannel channel(fd, kWaitMs);
        bool sent = channel.send(bytes);
        ::shutdown(fd, SHUT_WR);
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
        ::close(fd);
        return sent;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The request's bytes as the ERP sends them.
std::string requestBytes(const std::string &xml) {
    std::string out =
        std::string("ValeHarbor1.0") + '\0' + "VHQuorvel" + '\0' + "ProcessXML" + '\0' + "3" + '\0';
    for (std::string p : {"Standard", "erpuser", "NULL"})
        out += std::to_string(p.size() + 1) + '\0' + p + '\0';
    return out + std::to_string(xml.size()) + '\0' + xml;
}

// The steps alone: the transfer, KGProcessXML and KGDistributeURL.
bool stepsAlone(Sink &sink, const std::string &xml, const std::string &file) {
    if (!sink.transfer(requestBytes(xml)))
        return false;
    char result[1024], url[1024];
    if (kg().KGProcessXML(file.c_str(), "Standard", "erpuser", nullptr, result, sizeof result) != KG_SUCCESS)
        return false;
    return kg().KGDistributeURL(result, nullptr, nullptr, nullptr, url, sizeof url) == KG_SUCCESS;
}

void BM_ProcessXmlAgainstItsSteps(benchmark::State &state) {
    std::string file = road->reportFile(0);
    std::string xml = Road::readFile(file);
    Sink sink;
    double serviceSeconds = 0, stepSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!processThroughService(xml))
            state.SkipWithError("ProcessXML through vh failed");
        auto middle = Clock::now();
        if (!stepsAlone(sink, xml, file))
            state.SkipWithError("the steps alone failed");
        auto end = Clock::now();
        double viaService = std::chrono::duration<double>(middle - start).count();
        serviceSeconds += viaService;
        stepSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(viaService);
    }
    double n = static_cast<double>(state.iterations());
    state.counters["service_ms"] = serviceSeconds / n * 1000;
    state.counters["steps_ms"] = stepSeconds / n * 1000;
    state.counters["ratio"] = stepSeconds > 0 ? serviceSeconds / stepSeconds : 0;
}

void BM_RequestsPerSecond(benchmark::State &state) {
    const int clients = static_cast<int>(state.range(0));
    std::vector<std::string> reports;
    for (int i = 0; i < clients; ++i)
        reports.push_back(Road::readFile(road->reportFile(i, clients % 24)));
    int failed = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                if (!processThroughService(reports[i]))
                    ++failures;
            });
        for (std::thread &t : threads)
            t.join();
        failed += failures;
    }
    if (failed)
        state.SkipWithError("a request failed");
    state.counters["requests_per_s"] = benchmark::Counter(
        static_cast<double>(clients) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A process of this program that loads the layout reader (and with it the
// XML parser and the libraries it needs) as a worker does, then ends.
bool startLoaders(int count) {
    static const std::string self = qk::modulePath(nullptr);
    std::vector<pid_t> children;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        char arg0[] = "bench_service", arg1[] = "--load-layout-reader";
        char *argv[] = {arg0, arg1, nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
            ok = false;
            break;
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

void BM_WorkerLibraryLoads(benchmark::State &state) {
    const int processes = static_cast<int>(state.range(0));
    for (auto _ : state)
        if (!startLoaders(processes)) {
            state.SkipWithError("a process could not load " QK_BIN_DIR "/qklayoutreader.so");
            break;
        }
    state.counters["loads_per_s"] =
        benchmark::Counter(static_cast<double>(processes) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// A report that the worker refuses: the request fails and keeps this small file.
const std::string kBrokenReport = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report/>\n";
constexpr long long kNameNumbers = 10000000; // "k2q", nine digits, the first two 0

// One request that fails: the number of the received file its reply names ("... filename:<folder>/k2q
// <number>.xml"), -1 when the request did not fail so or its file was not kept.
long long failedRequest() {
    erpsend::Reply reply;
    if (!processXml(kBrokenReport, reply) || reply.status != -1 || reply.elements.size() != 3)
        return -1;
    const std::string &diagnosis = reply.elements[2];
    size_t dot = diagnosis.rfind(".xml");
    if (dot == std::string::npos || dot < 12 || diagnosis.compare(dot - 12, 3, "k2q") != 0)
        return -1;
    return std::atoll(diagnosis.substr(dot - 9, 9).c_str());
}

// The number of the first received file the service tries: that of a failed request in an empty folder.
long long firstNumber() {
    static const long long first = [] {
        road->useTempDir("received-first");
        return failedRequest();
    }();
    return first;
}

// Makes count kept files in folder: small, read-only, named from number on.
bool makeKeptFiles(const std::string &folder, long long number, int count) {
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "/k2q%09lld.xml", (number + i) % kNameNumbers);
        int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0400);
        if (fd < 0)
            return false;
        bool written = ::write(fd, kBrokenReport.data(), kBrokenReport.size()) ==
                       static_cast<ssize_t>(kBrokenReport.size());
        ::close(fd);
        if (!written)
            return false;
    }
    return true;
}

// Arguments: the files kept before, and whether they lie under the names that the service tries first
// (kept by the service since it started) or far from them (kept by an earlier run). The first failed
// request in the folder, which reads the kept files, is left out of the time (first_ms).
void BM_FailedRequestKeepsItsFile(benchmark::State &state) {
    const int kept = static_cast<int>(state.range(0));
    const bool ownNumbers = state.range(1) != 0;
    long long first = firstNumber();
    std::string folder =
        road->useTempDir("received-" + std::to_string(kept) + (ownNumbers ? "-own" : "-earlier"));
    long long from = ownNumbers ? first : first + kNameNumbers / 2;
    static std::set<std::string> made; // the files of a folder are made once, for its first run
    if (first < 0 || (made.insert(folder).second && !makeKeptFiles(folder, from, kept))) {
        state.SkipWithError(first < 0 ? "a request did not fail as planned"
                                      : "the kept files could not be made");
        road->useTempDir("received");
        return;
    }
    auto start = Clock::now();
    bool failed = failedRequest() >= 0;
    state.counters["first_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (auto _ : state)
        if (!failed || failedRequest() < 0) {
            state.SkipWithError("a request did not fail and keep its file");
            break;
        }
    state.counters["failed_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    road->useTempDir("received");
}

} // namespace

BENCHMARK(BM_ProcessXmlAgainstItsSteps)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestsPerSecond)
    ->Arg(1)
    ->Arg(8)
    ->Arg(50)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerLibraryLoads)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(16)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailedRequestKeepsItsFile)
    ->ArgNames({"kept", "own_numbers"})
    ->Args({10, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--load-layout-reader") == 0)
        return dlopen(QK_BIN_DIR "/qklayoutreader.so", RTLD_NOW) != nullptr ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    Road r;
    if (!r.up()) {
        r.down();
        return 1;
    }
    road = &r;
    // One request first: the report is published and the libraries are loaded.
    processThroughService(Road::readFile(r.reportFile(0)));
    qkbench::RateReporter reporter({"requests_per_s", "loads_per_s", "failed_per_s"},
                                   isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                         : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("requests per second, 8 clients against 1: %.2f (goal at least 3)\n",
                reporter.ratio("BM_RequestsPerSecond/8", "BM_RequestsPerSecond/1"));
    std::printf(
        "worker starts that load the XML parser, 8 processes at once against 1: %.2f (what bounds the "
        "line above on this machine)\n",
        reporter.ratio("BM_WorkerLibraryLoads/8", "BM_WorkerLibraryLoads/1"));
    const std::string failed = "BM_FailedRequestKeepsItsFile/kept:";
    std::printf(
        "failed request that keeps its file, time with 100000 kept files against 10: %.2f (goal about 1)\n",
        reporter.ratio(failed + "10/own_numbers:0", failed + "100000/own_numbers:0"));
    std::printf("the same with the 100000 under the names the service tries first: %.2f (goal about 1)\n",
                reporter.ratio(failed + "10/own_numbers:0", failed + "100000/own_numbers:1"));
    road = nullptr;
    r.down();
    return 0;
}
