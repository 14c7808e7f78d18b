// The direct-access chain on one table of 100,000 rows and five columns (a
// long, a double, a 30-byte text, a date, an enumeration value), rows per
// second: (a) straight from the database server's SQLite file; (b) through
// the connector qkdirectlink42b7 in-process (KNFetchQuery and five
// KNGetFieldValue a row); (c) through the bridge, the host process and the
// connector (KBFetchQuery and KBGetFieldValues a row); (d) remote calls per
// second, as KBGetTableLinkPathInfo for two unlinked tables. Every fetch
// and every column is one remote call, so (c) is bounded by (b) and (d):
// the goal is (c) >= 0.3 x 1 / (1/b + 6/d).
#include "directchain.h"

#include <cstdlib>
#include <cstring>
#include <sqlite3.h>

using namespace qkchainbench;

namespace {

constexpr int kRows = 100000;
constexpr int kLinkCalls = 3000;
volatile long sink = 0;
const char kSelect[] = "tbbch001.id,tbbch001.amnt,tbbch001.text,tbbch001.day,tbbch001.stat";
const char *const kColumns[] = {"tbbch001.id", "tbbch001.amnt", "tbbch001.text", "tbbch001.day",
                                "tbbch001.stat"};

// The stand-ins' installation with the bench table of package "tb".
void writeFixture(const std::string &dir) {
    copyFixture(dir);
    writeBenchTable(dir, "tbbch001", "Bench rows", {"id", "amnt", "text", "day", "stat"}, "");
    std::string rows = "id\tamnt\ttext\tday\tstat\t_compnr\n";
    char line[160];
    for (int i = 1; i <= kRows; i++) {
        std::snprintf(line, sizeof line, "%d\t%d.%02d\tBench row %07d of the table\t%d\t%d\t100\n", i,
                      i % 100000, i % 100, i, 730000 + i % 3650, i % 3 + 1);
        rows += line;
    }
    write(dir + "/dbdata/erp/tbbch001.tsv", rows);
}

class Bench : public ChainBench {
  public:
    bool up() { return ChainBench::up(writeFixture, ""); }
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
    KbSession kb(bench);
    if (!kb.loggedOn())
        return;
    rowRate = kb.readRows(kSelect, "tbbch001", "tbbch001.id", KN_TRIM_BOTH, rows);
    auto linkPath = kb.entry<decltype(&KBGetTableLinkPathInfo)>("KBGetTableLinkPathInfo");
    auto freeLinkPath = kb.entry<decltype(&KBFreeTableLinkPathInfo)>("KBFreeTableLinkPathInfo");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kLinkCalls; i++) {
        KbLinkPathInfo *info = nullptr;
        linkPath(kb.handle, "tbbch001", "tttxt010", &info);
        freeLinkPath(&info);
    }
    callRate = kLinkCalls / seconds(start);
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
