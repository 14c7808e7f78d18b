// Code page conversions of 64 KiB of text: pure ASCII, Western text in 1252,
// Japanese in 932 and mixed UTF-8, in both directions.
#include "qkwin/codepage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each sample is built to fit within this many bytes, and the output buffers are sized from the
// sample's own length.
constexpr size_t kSize = 64 * 1024;

// Appends whole copies while one more still fits, so no multibyte sequence is cut. For example,
// the 46-byte ASCII line fits 1424 times, giving 65504 bytes.
std::string repeatTo(const std::string &unit) {
    std::string s;
    while (s.size() + unit.size() <= kSize)
        s += unit;
    return s;
}

struct Sample {
    UINT cp;
    std::string narrow;
};

Sample sample(int which) {
    switch (which) {
    case 0:
        return {1252, repeatTo("Plain ASCII text of a report line, 12345.67;\r\n")};
    case 1:
        return {1252, repeatTo("Stra\xDF"
                               "e, Caf\xE9, \x80 12,50 \x96 na\xEFve \x93quoted\x94\r\n")};
    case 2:
        return {932, repeatTo("C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67 \x93\xFA\x96\x7B\x8C\xEA abc\r\n")};
    default:
        return {CP_UTF8,
                repeatTo("na\xC3\xAFve \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 text\r\n")};
    }
}

void BM_ToWide(benchmark::State &state) {
    Sample s = sample(static_cast<int>(state.range(0)));
    // One UTF-16 unit per input byte is always enough here, since a UTF-8 four-byte sequence
    // yields only two units.
    std::u16string out(s.narrow.size(), u'\0');
    for (auto _ : state) {
        int n = MultiByteToWideChar(s.cp, 0, s.narrow.data(), static_cast<int>(s.narrow.size()), out.data(),
                                    static_cast<int>(out.size()));
        benchmark::DoNotOptimize(n);
    }
    // Both directions report the narrow length as bytes processed, so their rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.narrow.size()));
}

void BM_ToNarrow(benchmark::State &state) {
    Sample s = sample(static_cast<int>(state.range(0)));
    // The wide text is made once outside the timed loop, so each iteration times only the
    // narrowing back into the original length.
    std::u16string wide = qk::toWide(s.cp, s.narrow);
    std::string out(s.narrow.size(), '\0');
    for (auto _ : state) {
        int n = WideCharToMultiByte(s.cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.narrow.size()));
}

} // namespace

// Arguments: 0 ASCII, 1 Western 1252, 2 Japanese 932, 3 UTF-8.
BENCHMARK(BM_ToWide)->DenseRange(0, 3);
BENCHMARK(BM_ToNarrow)->DenseRange(0, 3);
BENCHMARK_MAIN();
