// The direct-access chain on one table of 100,000 rows and five columns (a
// long, a double, a 30-byte text, a date, an enumeration value), rows per
// second: (a) straight from the database server's SQLite file; (b) through
// the connector qkdirectlink42b7 in-process (KNFetchQuery and five
// KNGetFieldValue a row); (c) through the bridge, the host process and the
// connector (KBFetchQuery and KBGetFieldValues a row); (d) remote calls per
// second, as KBGetTableLinkPathInfo for two unlinked tables. Every fetch
// and every column is one remote call, so (c) is bounded by (b) and (d):
// the goal is (c) >= 0.3 x 1 / (1/b + 6/d).
#include "benchsupport.h"
#include "qktest.h"

#include <filesystem>
#include <string>

namespace qkbridgebench {
std::string fixtureDir;
} // namespace qkbridgebench
#define QK_STANDIN_FIXTURES qkbridgebench::fixtureDir.c_str()
#include "bridgesettings.h"
#include "erp_standins.h"
#include "kbapi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sqlite3.h>

namespace {

constexpr int kRows = 100000;
constexpr int kLinkCalls = 3000;
volatile long sink = 0;
const char kSelect[] = "tbbch001.id,tbbch001.amnt,tbbch001.text,tbbch001.day,tbbch001.stat";
const char *const kColumns[] = {"tbbch001.id", "tbbch001.amnt", "tbbch001.text", "tbbch001.day",
                                "tbbch001.stat"};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The stand-ins' installation with the bench table of package "tb".
void writeFixture(const std::string &dir) {
    std::filesystem::copy(std::string(QK_STANDIN_FIXTURE_SOURCE), dir,
                          std::filesystem::copy_options::recursive);
    write(dir + "/dict/dtb.pd/dtb.pd", "D\n:N   :tbid\n:T   :l\n:DIGV:9\n"
                                       "D\n:N   :tbamnt\n:T   :d\n:DIGV:10\n:DIGA:2\n"
                                       "D\n:N   :tbtext\n:T   :s\n:CL  :30\n"
                                       "D\n:N   :tbday\n:T   :t\n"
                                       "D\n:N   :tbstat\n:T   :e12\n:B   :3\n 001open~Open\n 002held~Held\n"
                                       " 003done~Done\n");
    std::string table = ":H   :tbbch001\n:R  D:Bench rows\n";
    for (const char *f : {"id", "amnt", "text", "day", "stat"})
        table += std::string("F\n:N   :tbbch001.") + f + "\n:DO  :tb" + f + "\n";
    table += "I\n:I   :1\n:A   :1\n:DU  :1\n:K  F:tbbch001.id\n";
    write(dir + "/dict/dtbbch/dtbbch001", table);
    std::string rows = "id\tamnt\ttext\tday\tstat\t_compnr\n";
    char line[160];
    for (int i = 1; i <= kRows; i++) {
        std::snprintf(line, sizeof line, "%d\t%d.%02d\tBench row %07d of the table\t%d\t%d\t100\n", i,
                      i % 100000, i % 100, i, 730000 + i % 3650, i % 3 + 1);
        rows += line;
    }
    write(dir + "/dbdata/erp/tbbch001.tsv", rows);
}

class Bench : public qk::test::RootFixture {
  public:
    void TestBody() override {}
    bool up() {
        SetUp();
        std::filesystem::create_directories(path("tmp"));
        std::filesystem::create_directories(path("log"));
        setBridgeSetting("Path Load", "");
        setBridgeSetting("Path Temp", path("tmp"));
        setBridgeSetting("Path Log", path("log"));
        qkbridgebench::fixtureDir = path("fixture");
        writeFixture(qkbridgebench::fixtureDir);
        standins.start(root());
        return !::testing::Test::HasFailure();
    }
    void down() { TearDown(); }
    KnLogonRecord logon() {
        KnLogonRecord r{};
        r.ver = "42b7";
        r.srv = "127.0.0.1";
        r.kse = standins.remote().c_str();
        r.usr = "tester";
        r.pwd = "secret12";
        r.impName = "";
        r.dbpName = "";
        r.proto = 1;
        r.port = standins.port();
        return r;
    }

    ErpStandins standins;
};

// (a) Rows per second from the SQLite file, every cell converted.
double direct(const std::string &file, long &rows) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, amnt, text, day, stat FROM tbbch001 WHERE _compnr = '100'", -1, &st,
                       nullptr);
    auto start = std::chrono::steady_clock::now();
    rows = 0;
    long sum = 0;
    char text[32];
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        sum += std::strtol(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), nullptr, 10);
        sum += static_cast<long>(
            std::strtod(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)), nullptr));
        std::snprintf(text, sizeof text, "%s", reinterpret_cast<const char *>(sqlite3_column_text(st, 2)));
        sum += std::strtol(reinterpret_cast<const char *>(sqlite3_column_text(st, 3)), nullptr, 10);
        sum += std::strtol(reinterpret_cast<const char *>(sqlite3_column_text(st, 4)), nullptr, 10) + text[0];
        rows++;
    }
    double rate = static_cast<double>(rows) / seconds(start);
    sqlite3_finalize(st);
    sqlite3_close(db);
    sink = sum; // the values are used
    return rate;
}

// (b) Rows per second through the connector in this process.
double connector(Bench &bench, long &rows) {
    HMODULE kn = LoadLibraryA((qk::test::binDir() + "/qkdirectlink42b7.so").c_str());
    if (!kn)
        return 0;
    auto init = qkbench::bind<uint32_t (*)()>(kn, "KNInitFramework");
    auto logonKelm = qkbench::bind<uint32_t (*)(const KnLogonRecord *)>(kn, "KNLogonKelm");
    auto logoff = qkbench::bind<void (*)()>(kn, "KNLogoffKelm");
    auto freeFramework = qkbench::bind<void (*)()>(kn, "KNFreeFramework");
    auto begin = qkbench::bind<uint32_t (*)(uint32_t *, const KnQueryRecord *, int32_t)>(kn, "KNBeginQuery");
    auto end = qkbench::bind<void (*)(uint32_t *)>(kn, "KNEndQuery");
    auto fetch = qkbench::bind<uint32_t (*)(uint32_t)>(kn, "KNFetchQuery");
    auto value = qkbench::bind<uint32_t (*)(uint32_t, const char *, uint32_t, uint16_t, uint16_t *,
                                            uint32_t *, void **)>(kn, "KNGetFieldValue");
    auto freeValue = qkbench::bind<void (*)(void **)>(kn, "KNFreeFieldValue");
    rows = 0;
    KnLogonRecord record = bench.logon();
    if (init() != DS_OK || logonKelm(&record) != DS_OK)
        return 0;
    KnQueryRecord query{kSelect, "tbbch001", "", "tbbch001.id", "", ""};
    uint32_t id = 0;
    double rate = 0;
    if (begin(&id, &query, 100) == DS_OK) {
        auto start = std::chrono::steady_clock::now();
        while (fetch(id) == DS_OK) {
            for (const char *column : kColumns) {
                uint16_t type = 0;
                uint32_t size = 0;
                void *data = nullptr;
                value(id, column, 0, KN_TRIM_BOTH, &type, &size, &data);
                freeValue(&data);
            }
            rows++;
        }
        rate = static_cast<double>(rows) / seconds(start);
        end(&id);
    }
    logoff();
    freeFramework();
    return rate;
}

// (c) rows per second and (d) remote calls per second through the bridge.
void bridge(Bench &bench, long &rows, double &rowRate, double &callRate) {
    rows = 0;
    rowRate = callRate = 0;
    HMODULE kb = LoadLibraryA((qk::test::binDir() + "/qkdirectproxy.so").c_str());
    if (!kb)
        return;
    auto init = qkbench::bind<decltype(&KBInitFramework)>(kb, "KBInitFramework");
    auto freeFramework = qkbench::bind<decltype(&KBFreeFramework)>(kb, "KBFreeFramework");
    auto create = qkbench::bind<decltype(&KBCreateBridgeObject)>(kb, "KBCreateBridgeObject");
    auto destroy = qkbench::bind<decltype(&KBDestroyBridgeObject)>(kb, "KBDestroyBridgeObject");
    auto logonKelm = qkbench::bind<decltype(&KBLogonKelm)>(kb, "KBLogonKelm");
    auto begin = qkbench::bind<decltype(&KBBeginQuery)>(kb, "KBBeginQuery");
    auto end = qkbench::bind<decltype(&KBEndQuery)>(kb, "KBEndQuery");
    auto fetch = qkbench::bind<decltype(&KBFetchQuery)>(kb, "KBFetchQuery");
    auto values = qkbench::bind<decltype(&KBGetFieldValues)>(kb, "KBGetFieldValues");
    auto freeValues = qkbench::bind<decltype(&KBFreeFieldValues)>(kb, "KBFreeFieldValues");
    auto linkPath = qkbench::bind<decltype(&KBGetTableLinkPathInfo)>(kb, "KBGetTableLinkPathInfo");
    auto freeLinkPath = qkbench::bind<decltype(&KBFreeTableLinkPathInfo)>(kb, "KBFreeTableLinkPathInfo");
    KbHandle handle = nullptr;
    KnLogonRecord record = bench.logon();
    if (init() != DS_OK || create(&handle) != DS_OK || logonKelm(handle, &record) != DS_OK) {
        std::fprintf(stderr, "bridge_bench: the bridge did not log on\n");
        destroy(&handle);
        return;
    }
    KnQueryRecord query{kSelect, "tbbch001", "", "tbbch001.id", "", ""};
    uint32_t id = 0;
    if (begin(handle, &id, &query, 100) == DS_OK) {
        auto start = std::chrono::steady_clock::now();
        while (fetch(handle, id) == DS_OK) {
            uint32_t count = 0;
            void **buffers = nullptr;
            uint32_t *sizes = nullptr;
            values(handle, id, &count, &buffers, &sizes, KN_TRIM_BOTH);
            freeValues(count, &buffers, &sizes);
            rows++;
        }
        rowRate = static_cast<double>(rows) / seconds(start);
        end(handle, id);
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLinkCalls; i++) {
        KbLinkPathInfo *info = nullptr;
        linkPath(handle, "tbbch001", "tttxt010", &info);
        freeLinkPath(&info);
    }
    callRate = kLinkCalls / seconds(start);
    destroy(&handle);
    freeFramework();
}

} // namespace

int main() {
    Bench bench;
    if (!bench.up()) {
        bench.down();
        return 1;
    }
    long rowsA = 0, rowsB = 0, rowsC = 0;
    double a = direct(bench.standins.remote() + "/dbdata/erp.sqlite", rowsA);
    double c = 0, d = 0;
    bridge(bench, rowsC, c, d);
    double b = connector(bench, rowsB);
    bench.down();
    std::printf("bench_bridge: %d rows of five columns (long, double, 30-byte text, date, enumeration)\n",
                kRows);
    std::printf("  (a) SQLite file directly          %12.0f rows/s (%ld rows)\n", a, rowsA);
    std::printf("  (b) connector in-process          %12.0f rows/s (%ld rows)\n", b, rowsB);
    std::printf("  (c) bridge, host and connector    %12.0f rows/s (%ld rows)\n", c, rowsC);
    std::printf("  (d) remote calls                  %12.0f calls/s\n", d);
    double goal = b > 0 && d > 0 ? 0.3 / (1 / b + 6 / d) : 0;
    std::printf("  c/a %.4f  b/a %.4f\n", a > 0 ? c / a : 0, a > 0 ? b / a : 0);
    std::printf("  goal (c) >= 0.3 x 1/(1/b + 6/d) = %.0f rows/s: %s\n", goal,
                c >= goal && c > 0 ? "met" : "NOT met");
    bool complete = rowsA == kRows && rowsB == kRows && rowsC == kRows;
    if (!complete)
        std::printf("  not every row was read\n");
    return complete ? 0 : 1;
}
