// Layout extraction of large layouts, each at two sizes: one line of 20,000
// texts, 10,000 database fields, 5,000 long names that all need a column
// suffix and 10,000 layouts, and each of them doubled. The goal is linear
// growth: the doubled layout takes about twice as long, not four times.
#include "benchsupport.h"
#include "laapi.h"
#include "reportfixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

using Maker = laytest::XmlElem (*)(int);

std::string workDir() {
    static std::string dir = qkbench::workDir("layout-bench");
    return dir;
}

// The report file of a kind and size, written once.
const std::string &reportPath(const char *kind, Maker make, int n) {
    static std::map<std::string, std::string> paths;
    std::string key = std::string(kind) + "-" + std::to_string(n);
    auto found = paths.find(key);
    if (found == paths.end()) {
        std::filesystem::create_directories(workDir());
        std::string path = workDir() + "/" + key + ".xml";
        laytest::writeReport(path, make(n));
        found = paths.emplace(key, path).first;
    }
    return found->second;
}

void extract(benchmark::State &state, const char *kind, Maker make) {
    const int n = static_cast<int>(state.range(0));
    const std::string &path = reportPath(kind, make, n);
    HMODULE la = LoadLibraryA(QK_BIN_DIR "/qklayoutreader.so");
    if (la == nullptr) {
        state.SkipWithError("library not found");
        return;
    }
    auto init = qkbench::bind<PFN_LAInitConverter>(la, "LAInitConverter");
    auto extractLayout = qkbench::bind<PFN_LAExtractLayout>(la, "LAExtractLayout");
    auto numDbField = qkbench::bind<PFN_LAGetNumDBField>(la, "LAGetNumDBField");
    auto cleanUp = qkbench::bind<PFN_LACleanUpConverter>(la, "LACleanUpConverter");
    LAHANDLE h = 0;
    init(&h);
    // One extraction first, untimed: the first one also grows the heap.
    if (extractLayout(h, path.c_str()) != LA_SUCCESS) {
        state.SkipWithError("extraction failed");
        cleanUp(h);
        return;
    }
    for (auto _ : state) {
        if (extractLayout(h, path.c_str()) != LA_SUCCESS) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    int32_t fields = 0;
    numDbField(h, &fields);
    cleanUp(h);
    state.counters["db_fields"] = fields;
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
    state.SetComplexityN(n);
}

void BM_LongLine(benchmark::State &state) { extract(state, "line", laytest::reportWithLongLine); }
void BM_DatabaseFields(benchmark::State &state) { extract(state, "fields", laytest::reportWithFields); }
void BM_LongNames(benchmark::State &state) { extract(state, "names", laytest::reportWithLongNames); }
void BM_Layouts(benchmark::State &state) { extract(state, "layouts", laytest::reportWithLayouts); }

// Each size runs for 2 s at least, so a run is several extractions.
void twoSizes(benchmark::internal::Benchmark *b, int n) {
    b->Arg(n)->Arg(2 * n)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Complexity(benchmark::oN);
}

BENCHMARK(BM_LongLine)->Apply([](auto *b) { twoSizes(b, 20000); });
BENCHMARK(BM_DatabaseFields)->Apply([](auto *b) { twoSizes(b, 10000); });
BENCHMARK(BM_LongNames)->Apply([](auto *b) { twoSizes(b, 5000); });
BENCHMARK(BM_Layouts)->Apply([](auto *b) { twoSizes(b, 10000); });

} // namespace

BENCHMARK_MAIN();
