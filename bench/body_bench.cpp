// Body extraction of generated reports of several shapes against a SAX2
// parse with no work per event of the same file: the present report of
// 200,000 rows (20.9 MB) and about 20 MB of each other shape (memos over
// several lines, formatted numbers and dates, many narrow columns, deep sort
// groups, page footers, print values, escaped characters; bodyshapes.h).
// Per shape the ratio of extraction to SAX2 throughput, both measured in
// this run one right after the other in each of five rounds, as the median
// of the rounds, then the worst; a DOM parse of the present report beside them. Before them (and
// printed after) the peak memory of the whole path (the layout read from the report itself,
// then its body extracted) for the present report of 20 MB and for a body of
// 1 GB of every shape, each measured with getrusage in a child process of its
// own. The 1 GB bodies are written into the benchmark's folder below
// $QK_ROOT one at a time and removed afterwards; they are skipped when the
// disk has less than 3 GB free, or when QK_BENCH_BODY_LARGE is 0.
// Throughputs are of the time that passes (the extraction reads the document
// in a thread of its own beside the walk). Beside the shapes, the service's
// path for two of them: the worker's calls in a process of their own with
// the error log on, the layout read from the report itself (timed from the
// layout's extraction to the end of the body's).
// Goals: extraction at least 0.5x the SAX2 throughput for the worst shape
// and path, and under 64 MiB at 1 GB for every shape.
#include "bdapi.h"
#include "benchsupport.h"
#include "bodyshapes.h"
#include "laapi.h"
#include "qkwin/library.h"
#include "qkwin/registry.h"

#include <benchmark/benchmark.h>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <algorithm>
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
constexpr uint64_t kShapeBytes = 20000000;
constexpr uint64_t kLargeBytes = 1ull << 30;
constexpr uint64_t kLargeFreeNeeded = 3ull << 30;

std::string workDir() {
    static std::string dir = qkbench::workDir("body-bench");
    return dir;
}

struct Files {
    std::string report, layout;
};

// The report of about 20 MB of a shape (the present one by its rows), made
// on first use.
const Files &report20(const std::string &shape) {
    static std::map<std::string, Files> made;
    auto it = made.find(shape);
    if (it == made.end()) {
        std::string dir = workDir() + "/" + shape;
        Files f{dir + "/report.xml", dir + "/layout.xml"};
        bool present = shape == "orders";
        if (!bodyshapes::writeReport(shape, f.report, f.layout, present ? kRows : 0,
                                     present ? 0 : kShapeBytes))
            std::fprintf(stderr, "cannot write %s\n", f.report.c_str());
        it = made.emplace(shape, f).first;
    }
    return it->second;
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

void sax2Parse(benchmark::State &state, const std::string &shape) {
    const Files &files = report20(shape);
    xercesc::XMLPlatformUtils::Initialize();
    for (auto _ : state) {
        std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
        // The generated reports have no document type: the anchor reads them with the scanner that
        // checks well-formedness only, as the extraction does, so that the ratio compares like with like.
        reader->setProperty(xercesc::XMLUni::fgXercesScannerName,
                            const_cast<XMLCh *>(xercesc::XMLUni::fgWFXMLScanner));
        reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        reader->parse(files.report.c_str());
    }
    xercesc::XMLPlatformUtils::Terminate();
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(files.report));
}

void BM_DomParse(benchmark::State &state) {
    const Files &files = report20("orders");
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

void bodyExtract(benchmark::State &state, const std::string &shape) {
    const Files &files = report20(shape);
    Extractor extractor;
    if (!extractor.open(files.layout)) {
        state.SkipWithError("libraries or layout not found");
        return;
    }
    // Every extraction gets a new database folder, as every request of the
    // service does: in one folder used again the memo file shared by the
    // report's tables keeps the entries of every earlier extraction, and
    // each extraction stages a copy of it (hundreds of MB by the last round).
    const std::string folder = workDir() + "/db/";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        state.ResumeTiming();
        if (extractor.run(files.report, folder) != BD_SUCCESS) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(files.report));
}

// Runs this program again with args (and the environment's QK_ROOT set to
// root when given); what it printed, empty when it could not be run.
std::string runSelf(std::vector<std::string> args, const std::string &root = "") {
    std::string self = qk::modulePath(nullptr);
    args.insert(args.begin(), self);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char **e = environ; *e != nullptr; ++e)
        if (root.empty() || std::strncmp(*e, "QK_ROOT=", 8) != 0)
            envText.emplace_back(*e);
    if (!root.empty())
        envText.push_back("QK_ROOT=" + root);
    std::vector<char *> envp;
    for (std::string &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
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
    return text;
}

// The child's side of the service path: the error log switched on in its
// own root, then the worker's calls (layout from the report, database,
// table, body); the status and the seconds from layout to body on stdout.
int serviceChild(const std::string &report, const std::string &folder) {
    const char *root = std::getenv("QK_ROOT");
    std::string logs = std::string(root != nullptr ? root : "/tmp") + "/log/";
    std::filesystem::create_directories(logs);
    HKEY key = nullptr;
    DWORD level = 1;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(key, "Log Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(logs.c_str()),
                       static_cast<DWORD>(logs.size() + 1)) != ERROR_SUCCESS ||
        RegSetValueExA(key, "Logging Level", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&level),
                       sizeof level) != ERROR_SUCCESS)
        return 2;
    RegCloseKey(key);
    Extractor extractor;
    auto start = std::chrono::steady_clock::now();
    if (!extractor.open(report))
        return 2;
    std::filesystem::create_directories(folder);
    char db[1024];
    std::snprintf(db, sizeof db, "%s", folder.c_str());
    PFN_BDCreateDatabase createDatabase =
        qkbench::bind<PFN_BDCreateDatabase>(LoadLibraryA(QK_BIN_DIR "/qkbodyreader.so"), "BDCreateDatabase");
    int status = createDatabase(extractor.handle, db, sizeof db);
    if (status == BD_SUCCESS)
        status = extractor.run(report, folder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %.6f\n", status, seconds);
    return status == BD_SUCCESS ? 0 : 1;
}

// The service path of a shape, each iteration in a child process; the time
// is the child's own from layout to body.
void servicePath(benchmark::State &state, const std::string &shape) {
    const Files &files = report20(shape);
    const std::string root = workDir() + "/service-root";
    std::filesystem::create_directories(root);
    for (auto _ : state) {
        std::string folder = workDir() + "/db-service/";
        std::string text = runSelf({"--service-child", files.report, folder}, root);
        int status = -1;
        double seconds = 0;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (std::sscanf(text.c_str(), "%d %lf", &status, &seconds) != 2 || status != BD_SUCCESS) {
            state.SkipWithError("the service path failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(files.report));
}

// The shapes whose service path is measured too.
const std::vector<std::string> kServiceShapes = {"orders", "onegroup"};

// The ratio of a shape is the median over kRounds rounds; in each round every
// shape's SAX2 parse and extraction run one right after the other, so that a
// slow spell of the machine touches both sides of a pair alike.
constexpr int kRounds = 5;

std::string roundName(const char *what, const std::string &shape, int round) {
    return std::string(what) + "/" + shape + "/round:" + std::to_string(round);
}

// Per round and shape its SAX2 parse and its extraction; the DOM parse of the
// present report once, after the first round's pair.
void registerBenchmarks() {
    for (int round = 1; round <= kRounds; round++) {
        for (const bodyshapes::Shape &shape : bodyshapes::shapes()) {
            std::string name = shape.name;
            benchmark::RegisterBenchmark(roundName("BM_Sax2Parse", name, round).c_str(), sax2Parse, name)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3)
                ->UseRealTime();
            benchmark::RegisterBenchmark(roundName("BM_BodyExtract", name, round).c_str(), bodyExtract, name)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3)
                ->UseRealTime();
            if (std::find(kServiceShapes.begin(), kServiceShapes.end(), name) != kServiceShapes.end())
                benchmark::RegisterBenchmark(roundName("BM_ServicePath", name, round).c_str(), servicePath,
                                             name)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(3)
                    ->UseManualTime();
            if (name == "orders" && round == 1)
                benchmark::RegisterBenchmark("BM_DomParse/orders", BM_DomParse)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(3)
                    ->UseRealTime();
        }
    }
}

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
    std::string folder = workDir() + "/db-child/";
    std::string text = runSelf({"--extraction-child", layout, report, folder});
    int status = 0;
    long kib = 0;
    double seconds = 0;
    double mb = static_cast<double>(std::filesystem::file_size(report)) / (1024.0 * 1024.0);
    char line[256];
    if (std::sscanf(text.c_str(), "%d %ld %lf", &status, &kib, &seconds) != 3)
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
    const Files &small = report20("orders");
    std::vector<std::string> lines{memoryCase("orders 20 MB", small.report, small.report)};
    const char *large = std::getenv("QK_BENCH_BODY_LARGE");
    if (large != nullptr && std::strcmp(large, "0") == 0) {
        lines.push_back("extraction of 1 GB: skipped (QK_BENCH_BODY_LARGE=0)");
        return lines;
    }
    for (const bodyshapes::Shape &shape : bodyshapes::shapes()) {
        std::string label = std::string(shape.name) + " 1 GB";
        struct statvfs disk {};
        if (statvfs(workDir().c_str(), &disk) != 0 ||
            static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kLargeFreeNeeded) {
            lines.push_back("extraction of " + label + ": skipped, less than 3 GB free in " + workDir());
            continue;
        }
        std::string path = workDir() + "/report-1g.xml", layout = workDir() + "/layout-1g.xml";
        if (bodyshapes::writeReport(shape.name, path, layout, 0, kLargeBytes))
            lines.push_back(memoryCase(label.c_str(), path, path));
        else
            lines.push_back("extraction of " + label + ": skipped, the body could not be written");
        std::error_code ec;
        std::filesystem::remove(path, ec);
        std::filesystem::remove(layout, ec);
    }
    return lines;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--extraction-child") == 0)
        return extractionChild(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "--service-child") == 0)
        return serviceChild(argv[2], argv[3]);
    // A shape's report alone (for a profile of one extraction through
    // --extraction-child): its body of at least the bytes given.
    if (argc == 5 && std::strcmp(argv[1], "--write-report") == 0)
        return bodyshapes::writeReport(argv[2], argv[3], std::string(argv[3]) + ".layout.xml", 0,
                                       std::strtoull(argv[4], nullptr, 10))
                   ? 0
                   : 1;
    benchmark::Initialize(&argc, argv);
    // The memory cases first: a child's peak memory starts from this
    // process's own, which the timed parses raise. Their 1 GB files are
    // written back to disk before the timed pairs start.
    std::vector<std::string> memory = memoryCases();
    sync();
    registerBenchmarks();
    qkbench::RateReporter reporter({"bytes_per_second"}, benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double worst = 0;
    std::string worstShape;
    // The median ratio of what to SAX2 over the rounds of a shape, printed.
    auto ratioOf = [&](const char *what, const std::string &label, const std::string &shape,
                       const char *description) {
        std::vector<double> ratios;
        for (int round = 1; round <= kRounds; round++) {
            double ratio =
                reporter.ratio(roundName(what, shape, round), roundName("BM_Sax2Parse", shape, round));
            if (ratio > 0)
                ratios.push_back(ratio);
        }
        if (ratios.empty())
            return;
        std::sort(ratios.begin(), ratios.end());
        double ratio = ratios[ratios.size() / 2];
        std::printf("extraction / SAX2 parse throughput, %-16s %.2f (median of %zu rounds, %.2f-%.2f; %s)\n",
                    label.c_str(), ratio, ratios.size(), ratios.front(), ratios.back(), description);
        if (worstShape.empty() || ratio < worst) {
            worst = ratio;
            worstShape = label;
        }
    };
    for (const bodyshapes::Shape &shape : bodyshapes::shapes())
        ratioOf("BM_BodyExtract", shape.name, shape.name, shape.what);
    for (const std::string &shape : kServiceShapes)
        ratioOf("BM_ServicePath", "service " + shape, shape,
                "the worker's calls, layout from the report, error log on");
    if (!worstShape.empty())
        std::printf("extraction / SAX2 parse throughput, worst: %.2f (%s; goal at least 0.5)\n", worst,
                    worstShape.c_str());
    for (const std::string &line : memory)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
