// Helpers of the benchmarks that drive the deliverables bound by name.
#pragma once

#include "qkwin/library.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qkbench {

// A folder for a benchmark's files: name below $QK_ROOT, else below /tmp.
inline std::string workDir(const char *name) {
    const char *root = std::getenv("QK_ROOT");
    return std::string(root != nullptr ? root : "/tmp") + "/" + name;
}

// An entry point of a loaded library as its pointer type.
template <class T> T bind(HMODULE module, const char *name) {
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

// The console's report, keeping the rate that every benchmark run without
// error counted (the first of the counters named that it has), by the
// benchmark's name and its argument ("BM_Name/arg"), for the ratios a
// benchmark prints after the run.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    RateReporter(std::vector<std::string> counters, OutputOptions options)
        : ConsoleReporter(options), counters_(std::move(counters)) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            for (const std::string &counter : counters_)
                if (auto it = run.counters.find(counter); it != run.counters.end() && !run.error_occurred) {
                    const std::string &args = run.run_name.args;
                    rates[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = it->second.value;
                    break;
                }
        ConsoleReporter::ReportRuns(runs);
    }
    // The rate of benchmark many against benchmark one, 0 when either is missing.
    double ratio(const std::string &many, const std::string &one) const {
        auto m = rates.find(many), o = rates.find(one);
        return m != rates.end() && o != rates.end() && o->second > 0 ? m->second / o->second : 0;
    }
    std::map<std::string, double> rates;

  private:
    std::vector<std::string> counters_;
};

} // namespace qkbench
