// Body extraction of a generated report of 200,000 rows (20.9 MB) against a
// SAX2 parse with no work per event and a DOM parse of the same file; then
// the ratio of extraction to SAX2 throughput, and the peak memory of the
// whole path (the layout read from the report itself, then its body
// extracted) for bodies of 20 MB and 1 GB, each measured with getrusage in a
// child process of its own. The 1 GB body is written into the benchmark's
// folder below $QK_ROOT and removed afterwards; it is skipped when the disk
// has less than 3 GB free. Throughputs are of the time that passes (the
// extraction reads the document in a thread of its own beside the walk).
// Goals: extraction at least 0.5x the SAX2 throughput, and under 64 MiB at
// 1 GB.
#include "bdapi.h"
#include "benchsupport.h"
#include "laapi.h"
#include "reportfixture.h"

#include <benchmark/benchmark.h>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kRows = 200000;
constexpr uint64_t kLargeBytes = 1ull << 30;
constexpr uint64_t kLargeFreeNeeded = 3ull << 30;

std::string workDir() {
    static std::string dir = qkbench::workDir("body-bench");
    return dir;
}

// The fixture's report around a body written here: the text before and
// after the body's content.
std::pair<std::string, std::string> reportFrame() {
    laytest::XmlElem report = laytest::baseReport();
    laytest::XmlElem *body = report.select("body");
    body->children.clear();
    body->text = "@BODY@";
    std::string xml = laytest::toXml(report);
    size_t at = xml.find("@BODY@");
    return {xml.substr(0, at), xml.substr(at + 6)};
}

// Writes a report whose body holds details of two lines in groups of 100
// orders per customer, with their footers, until it holds at least rows rows
// or bytes bytes; the layout alone goes to layoutPath. False on a write error.
bool writeReport(const std::string &path, const std::string &layoutPath, long rows, uint64_t bytes) {
    auto [head, tail] = reportFrame();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!laytest::writeReport(layoutPath, laytest::baseReport()))
        return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // Indented one blank per level, one element to a line, as the test
    // fixture writes reports (the body is at level 1).
    std::string out = head + "\n";
    auto row = [&out](int depth, const char *layout, const std::string &rc,
                      std::initializer_list<std::string> values) {
        out.append(static_cast<size_t>(depth), ' ');
        out += "<row layout=\"";
        out += layout;
        out += "\" rc=\"" + rc + "\"";
        if (values.size() == 0) {
            out += "/>\n";
            return;
        }
        out += ">\n";
        for (const std::string &v : values) {
            out.append(static_cast<size_t>(depth) + 1, ' ');
            out += "<e>" + v + "</e>\n";
        }
        out.append(static_cast<size_t>(depth), ' ');
        out += "</row>\n";
    };
    row(2, "report.head.1", "1", {"Acme Ltd"});
    row(2, "page.head.1", "1", {});
    long written = 2;
    uint64_t size = 0;
    bool ok = true;
    for (int customer = 1; written < rows || size + out.size() < bytes; ++customer) {
        out += "  <sortgroup id=\"1\" groupvalue=\"" + std::to_string(customer) + "\">\n";
        row(3, "before.orders.custno.1.1", "1", {"Customer:", std::to_string(customer)});
        for (int o = 0; o < 100 && (written < rows || size + out.size() < bytes); ++o) {
            std::string rc = std::to_string(o + 1);
            out += "   <sortgroup id=\"2\" groupvalue=\"" + std::to_string(customer * 1000 + o) + "\">\n";
            row(4, "before.orders.orderno.1.1", "1", {});
            row(4, "detail.1.1", rc, {"12.50", "01-03-24", "A-" + rc, "1", "800"});
            row(4, "detail.1.2", rc, {"Delivery note " + rc, "2"});
            row(4, "after.orders.orderno.1.1", "1", {"12.50"});
            out += "   </sortgroup>\n";
            written += 4;
        }
        row(3, "after.orders.custno.1.1", "1", {"100", "12.50"});
        out += "  </sortgroup>\n";
        written += 2;
        if (out.size() > (1 << 20)) {
            ok = ok && std::fwrite(out.data(), 1, out.size(), f) == out.size();
            size += out.size();
            out.clear();
        }
    }
    row(2, "page.foot.1", "1", {});
    row(2, "report.foot.1", "1", {"Order report", "1250.00"});
    out += " " + tail;
    ok = ok && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

struct Files {
    std::string report, layout;
};

const Files &report20() {
    static Files files = [] {
        Files f{workDir() + "/report.xml", workDir() + "/layout.xml"};
        if (!writeReport(f.report, f.layout, kRows, 0))
            std::fprintf(stderr, "cannot write %s\n", f.report.c_str());
        return f;
    }();
    return files;
}

// One extraction through the libraries bound by name; the layout comes from
// the layout file, the body from the report. BD_SUCCESS or the failure.
struct Extractor {
    PFN_LAInitConverter laInit = nullptr;
    PFN_LAExtractLayout laExtract = nullptr;
    PFN_LACleanUpConverter laCleanUp = nullptr;
    PFN_BDInitConverter init = nullptr;
    PFN_BDCreateTable createTable = nullptr;
    PFN_BDExtractData extract = nullptr;
    PFN_BDCleanUpConverter cleanUp = nullptr;
    LAHANDLE layout = 0;
    BDHANDLE handle = 0;

    bool open(const std::string &layoutPath) {
        HMODULE la = LoadLibraryA(QK_BIN_DIR "/qklayoutreader.so");
        HMODULE bd = LoadLibraryA(QK_BIN_DIR "/qkbodyreader.so");
        if (la == nullptr || bd == nullptr)
            return false;
        laInit = qkbench::bind<PFN_LAInitConverter>(la, "LAInitConverter");
        laExtract = qkbench::bind<PFN_LAExtractLayout>(la, "LAExtractLayout");
        laCleanUp = qkbench::bind<PFN_LACleanUpConverter>(la, "LACleanUpConverter");
        init = qkbench::bind<PFN_BDInitConverter>(bd, "BDInitConverter");
        createTable = qkbench::bind<PFN_BDCreateTable>(bd, "BDCreateTable");
        extract = qkbench::bind<PFN_BDExtractData>(bd, "BDExtractData");
        cleanUp = qkbench::bind<PFN_BDCleanUpConverter>(bd, "BDCleanUpConverter");
        laInit(&layout);
        return laExtract(layout, layoutPath.c_str()) == LA_SUCCESS && init(&handle, 'e') == BD_SUCCESS;
    }
    int run(const std::string &report, const std::string &folder) {
        std::filesystem::create_directories(folder);
        int status = createTable(handle, layout, folder.c_str(), "R", 0);
        return status == BD_SUCCESS ? extract(handle, layout, report.c_str(), folder.c_str(), "R") : status;
    }
    ~Extractor() {
        if (cleanUp != nullptr)
            cleanUp(handle);
        if (laCleanUp != nullptr)
            laCleanUp(layout);
    }
};

void BM_Sax2Parse(benchmark::State &state) {
    const Files &files = report20();
    xercesc::XMLPlatformUtils::Initialize();
    for (auto _ : state) {
        std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
        reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        reader->parse(files.report.c_str());
    }
    xercesc::XMLPlatformUtils::Terminate();
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(files.report));
}
BENCHMARK(BM_Sax2Parse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DomParse(benchmark::State &state) {
    const Files &files = report20();
    xercesc::XMLPlatformUtils::Initialize();
    for (auto _ : state) {
        xercesc::XercesDOMParser parser;
        parser.setDisableDefaultEntityResolution(true);
        parser.setLoadExternalDTD(false);
        parser.parse(files.report.c_str());
        benchmark::DoNotOptimize(parser.getDocument());
    }
    xercesc::XMLPlatformUtils::Terminate();
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(files.report));
}
BENCHMARK(BM_DomParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BodyExtract(benchmark::State &state) {
    const Files &files = report20();
    Extractor extractor;
    if (!extractor.open(files.layout)) {
        state.SkipWithError("libraries or layout not found");
        return;
    }
    for (auto _ : state) {
        if (extractor.run(files.report, workDir() + "/db/") != BD_SUCCESS) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(files.report));
}
BENCHMARK(BM_BodyExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Keeps the throughput of each benchmark as it reports it.
class Reporter : public benchmark::ConsoleReporter {
  public:
    Reporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                throughput[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> throughput;
};

// The child's side of a memory case: the layout read, one extraction, then
// its own peak memory and the extraction's time on stdout.
int extractionChild(const std::string &layout, const std::string &report, const std::string &folder) {
    Extractor extractor;
    if (!extractor.open(layout))
        return 2;
    auto start = std::chrono::steady_clock::now();
    int status = extractor.run(report, folder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d %ld %.3f\n", status, usage.ru_maxrss, seconds);
    return status == BD_SUCCESS ? 0 : 1;
}

// Runs one extraction in a child process of this program; the line that
// tells its peak memory. The child's peak counts what this process had used
// when it started the child, so the cases run before the benchmarks.
std::string memoryCase(const char *label, const std::string &layout, const std::string &report) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string folder = workDir() + "/db-child/";
    std::vector<std::string> args{self, "--extraction-child", layout, report, folder};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return std::string("extraction of ") + label + ": no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while (spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int wstatus = 0;
    if (spawned == 0)
        waitpid(pid, &wstatus, 0);
    int status = 0;
    long kib = 0;
    double seconds = 0;
    double mb = static_cast<double>(std::filesystem::file_size(report)) / (1024.0 * 1024.0);
    char line[256];
    if (spawned != 0 || std::sscanf(text.c_str(), "%d %ld %lf", &status, &kib, &seconds) != 3)
        std::snprintf(line, sizeof line, "extraction of %s (%.1f MiB): the child failed", label, mb);
    else
        std::snprintf(line, sizeof line,
                      "layout and extraction of %s (%.1f MiB): status %d, peak memory %.1f MiB (goal under "
                      "64), extraction %.1f s, %.1f MiB/s",
                      label, mb, status, static_cast<double>(kib) / 1024.0, seconds,
                      seconds > 0 ? mb / seconds : 0.0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return line;
}

std::vector<std::string> memoryCases() {
    const Files &small = report20();
    std::vector<std::string> lines{memoryCase("20 MB", small.report, small.report)};
    struct statvfs disk {};
    if (statvfs(workDir().c_str(), &disk) != 0 ||
        static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kLargeFreeNeeded) {
        lines.push_back("extraction of 1 GB: skipped, less than 3 GB free in " + workDir());
        return lines;
    }
    std::string large = workDir() + "/report-1g.xml";
    if (writeReport(large, small.layout, 0, kLargeBytes))
        lines.push_back(memoryCase("1 GB", large, large));
    else
        lines.push_back("extraction of 1 GB: skipped, the body could not be written");
    std::error_code ec;
    std::filesystem::remove(large, ec);
    return lines;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--extraction-child") == 0)
        return extractionChild(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> memory = memoryCases();
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double sax = reporter.throughput["BM_Sax2Parse"], extract = reporter.throughput["BM_BodyExtract"];
    if (sax > 0 && extract > 0)
        std::printf("extraction / SAX2 parse throughput: %.2f (goal at least 0.5)\n", extract / sax);
    for (const std::string &line : memory)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
