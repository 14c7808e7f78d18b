// Benchmarks of the platform layer's hot paths.
#include "qkwin/error.h"

#include <benchmark/benchmark.h>

static void BM_LastError(benchmark::State &state) {
    for (auto _ : state) {
        SetLastError(ERROR_MORE_DATA);
        benchmark::DoNotOptimize(GetLastError());
    }
}
BENCHMARK(BM_LastError);

BENCHMARK_MAIN();
