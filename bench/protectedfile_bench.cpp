// The protected XML file: writeProtectedFile and reading the file back,
// against zlib alone at its default level (deflate, then inflate, file to
// file), on one generated XML report of 20 MB. Both rates are bytes of XML
// per second of a write and a read; the goal is at least 0.8 times zlib's.
#include "benchsupport.h"
#include "protectedfile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr size_t kXmlSize = 20u << 20;
const unsigned char kKey[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

std::string workDir() {
    static std::string dir = qkbench::workDir("protected-bench");
    return dir;
}

// Rows of an ERP body with varying values, written once.
const std::string &xmlPath() {
    static std::string path = [] {
        std::filesystem::create_directories(workDir());
        std::string p = workDir() + "/report.xml";
        std::ofstream out(p, std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<report id=\"R100\">\n <body>\n";
        size_t written = 0;
        unsigned seed = 12345;
        for (int row = 0; written < kXmlSize; ++row) {
            seed = seed * 1103515245u + 12345u;
            std::string line = "  <row id=\"" + std::to_string(row) + "\"><e>" +
                               std::to_string(seed % 100000) + "</e><e>Customer " +
                               std::to_string(seed % 977) + "</e><e>2024-03-" +
                               std::to_string(1 + seed % 28) + "</e><e>" +
                               std::to_string((seed >> 8) % 10000) + ".50</e></row>\n";
            out << line;
            written += line.size();
        }
        out << " </body>\n</report>\n";
        return p;
    }();
    return path;
}

// zlib alone, as the protected file uses it: deflate into the zlib format at
// the default level from file to file, then inflate back to a file.
bool zlibRoundTrip(const std::string &in, const std::string &packed, const std::string &out) {
    std::vector<unsigned char> inBuf(16384), outBuf(16384);
    FILE *src = std::fopen(in.c_str(), "rb"), *dst = std::fopen(packed.c_str(), "wb");
    z_stream zs{};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    int flush = Z_NO_FLUSH;
    do {
        zs.avail_in = static_cast<uInt>(std::fread(inBuf.data(), 1, inBuf.size(), src));
        zs.next_in = inBuf.data();
        flush = std::feof(src) ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.avail_out = static_cast<uInt>(outBuf.size());
            zs.next_out = outBuf.data();
            deflate(&zs, flush);
            std::fwrite(outBuf.data(), 1, outBuf.size() - zs.avail_out, dst);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    std::fclose(src);
    std::fclose(dst);

    src = std::fopen(packed.c_str(), "rb");
    dst = std::fopen(out.c_str(), "wb");
    zs = z_stream{};
    inflateInit(&zs);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.avail_in = static_cast<uInt>(std::fread(inBuf.data(), 1, inBuf.size(), src));
        if (zs.avail_in == 0)
            break;
        zs.next_in = inBuf.data();
        do {
            zs.avail_out = static_cast<uInt>(outBuf.size());
            zs.next_out = outBuf.data();
            rc = inflate(&zs, Z_NO_FLUSH);
            std::fwrite(outBuf.data(), 1, outBuf.size() - zs.avail_out, dst);
        } while (zs.avail_out == 0 && rc == Z_OK);
    }
    inflateEnd(&zs);
    std::fclose(src);
    std::fclose(dst);
    return rc == Z_STREAM_END;
}

void ZlibAlone(benchmark::State &state) {
    const std::string &xml = xmlPath();
    for (auto _ : state)
        if (!zlibRoundTrip(xml, workDir() + "/report.z", workDir() + "/zback.xml"))
            state.SkipWithError("zlib round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(xml)));
}

void ProtectedFile(benchmark::State &state) {
    const std::string &xml = xmlPath();
    std::string sealed = workDir() + "/report.sbx", back = workDir() + "/back.xml";
    for (auto _ : state)
        if (!writeProtectedFile(xml.c_str(), sealed.c_str(), kKey) ||
            !readProtectedFile(sealed.c_str(), back.c_str(), kKey))
            state.SkipWithError("protected round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::filesystem::file_size(xml)));
}

BENCHMARK(ZlibAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ProtectedFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
