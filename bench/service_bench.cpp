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
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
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
        std::string received = path("received");
        ::mkdir(received.c_str(), 0700);
        RegStringSet(kVhQuorvelSubkey, "TempDir", received.c_str());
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

  private:
    std::unique_ptr<vhtest::VhService> service_;
};

Road *road = nullptr;

// One ProcessXML request of the ERP through vh; true for a URL reply.
bool processThroughService(const std::string &xml) {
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
    erpsend::Reply reply;
    int result = erpsend::converse(channel, request, lines, &reply);
    ::close(fd);
    return result == 0 && reply.status == 0 && reply.elements.size() == 1;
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
    qkbench::RateReporter reporter({"requests_per_s", "loads_per_s"},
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
    road = nullptr;
    r.down();
    return 0;
}
