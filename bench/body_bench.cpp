// Body extraction of a generated report of 200,000 rows against a plain DOM
// parse of the same file: throughput of both and the process's peak memory.
// The goal is extraction at least half as fast as the parse alone.
#include "bdapi.h"
#include "benchsupport.h"
#include "laapi.h"
#include "reportfixture.h"

#include <benchmark/benchmark.h>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

constexpr int kRows = 200000;

std::string workDir() {
    static std::string dir = qkbench::workDir("body-bench");
    return dir;
}

// A report whose body holds kRows rows: details of two lines in groups of
// 100 orders per customer, with their footers.
const std::string &reportPath() {
    static std::string path = [] {
        using laytest::XmlElem;
        auto row = [](const std::string &layout, const std::string &rc, std::vector<std::string> values) {
            XmlElem r("row");
            r.set("layout", layout).set("rc", rc);
            for (auto &v : values) {
                XmlElem e("e");
                e.text = v;
                r.children.push_back(e);
            }
            return r;
        };
        XmlElem report = laytest::baseReport();
        XmlElem *body = report.select("body");
        body->children = {row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {})};
        int rows = 2, customer = 0;
        while (rows < kRows) {
            XmlElem group("sortgroup");
            group.set("id", "1").set("groupvalue", std::to_string(++customer));
            group.children.push_back(
                row("before.orders.custno.1.1", "1", {"Customer:", std::to_string(customer)}));
            for (int o = 0; o < 100 && rows < kRows; ++o) {
                XmlElem order("sortgroup");
                order.set("id", "2").set("groupvalue", std::to_string(customer * 1000 + o));
                order.children.push_back(row("before.orders.orderno.1.1", "1", {}));
                std::string rc = std::to_string(o + 1);
                order.children.push_back(row("detail.1.1", rc, {"12.50", "01-03-24", "A-" + rc, "1", "800"}));
                order.children.push_back(row("detail.1.2", rc, {"Delivery note " + rc, "2"}));
                order.children.push_back(row("after.orders.orderno.1.1", "1", {"12.50"}));
                group.children.push_back(order);
                rows += 4;
            }
            group.children.push_back(row("after.orders.custno.1.1", "1", {"100", "12.50"}));
            body->children.push_back(group);
            rows += 2;
        }
        body->children.push_back(row("page.foot.1", "1", {}));
        body->children.push_back(row("report.foot.1", "1", {"Order report", "1250.00"}));
        std::filesystem::create_directories(workDir());
        std::string p = workDir() + "/report.xml";
        laytest::writeReport(p, report);
        return p;
    }();
    return path;
}

void reportPeakMemory(benchmark::State &state) {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_DomParse(benchmark::State &state) {
    const std::string &path = reportPath();
    xercesc::XMLPlatformUtils::Initialize();
    for (auto _ : state) {
        xercesc::XercesDOMParser parser;
        parser.setDisableDefaultEntityResolution(true);
        parser.setLoadExternalDTD(false);
        parser.parse(path.c_str());
        benchmark::DoNotOptimize(parser.getDocument());
    }
    xercesc::XMLPlatformUtils::Terminate();
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(path));
    reportPeakMemory(state);
}
BENCHMARK(BM_DomParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BodyExtract(benchmark::State &state) {
    const std::string &path = reportPath();
    HMODULE la = LoadLibraryA(QK_BIN_DIR "/qklayoutreader.so");
    HMODULE bd = LoadLibraryA(QK_BIN_DIR "/qkbodyreader.so");
    if (la == nullptr || bd == nullptr) {
        state.SkipWithError("libraries not found");
        return;
    }
    auto laInit = qkbench::bind<PFN_LAInitConverter>(la, "LAInitConverter");
    auto laExtract = qkbench::bind<PFN_LAExtractLayout>(la, "LAExtractLayout");
    auto laCleanUp = qkbench::bind<PFN_LACleanUpConverter>(la, "LACleanUpConverter");
    auto init = qkbench::bind<PFN_BDInitConverter>(bd, "BDInitConverter");
    auto createTable = qkbench::bind<PFN_BDCreateTable>(bd, "BDCreateTable");
    auto extract = qkbench::bind<PFN_BDExtractData>(bd, "BDExtractData");
    auto cleanUp = qkbench::bind<PFN_BDCleanUpConverter>(bd, "BDCleanUpConverter");
    std::string folder = workDir() + "/db/";
    std::filesystem::create_directories(folder);
    LAHANDLE layout = 0;
    laInit(&layout);
    if (laExtract(layout, path.c_str()) != LA_SUCCESS) {
        state.SkipWithError("layout extraction failed");
        return;
    }
    BDHANDLE h = 0;
    init(&h, 'e');
    for (auto _ : state) {
        if (createTable(h, layout, folder.c_str(), "R", 0) != BD_SUCCESS ||
            extract(h, layout, path.c_str(), folder.c_str(), "R") != BD_SUCCESS) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    cleanUp(h);
    laCleanUp(layout);
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(path));
    reportPeakMemory(state);
}
BENCHMARK(BM_BodyExtract)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
