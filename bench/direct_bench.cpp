// The direct-access driver on one generated table of eight mixed columns (a
// long, a double, a 30-byte text, a date, an enumeration value, a 6-byte
// code, a long and a double), rows per second side by side: (a) straight
// from the database server's SQLite file; (b) the driver over the fake
// bridge serving the same rows from memory; (c) the bridge's KB calls alone
// through the host process and the connector; (d) the driver through that
// whole chain; (f) the chain on a table of two longs, (g) on a table of the
// events table's own definition with its date and time's domain a long, and
// (e) on the events table with the same values, the second a date and time
// converted to the host's local time per value. Goals: (b) >= 0.2 x (a),
// (d) >= 0.9 x (c) and (e) >= 0.9 x (g), like against like: (c) reads the
// columns the driver reads, and each pair through the chain runs in turns.
// Every read through the chain takes one remote call a row and one a
// column, keyed table or not.
//
// The driver binds its bridge once per process, so (b) runs in a child
// process of this program ("--fake SCENARIO"), which prints its rate.
// The engine's records only: the bridge's header declares a TestFcn of its own.
#define SQLDRIVER_RECORDS_ONLY
#include "directchain.h"
#include "engrecords.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sqlite3.h>

using namespace qkchainbench;

namespace {

constexpr int kChainRows = 20000;
constexpr int kFakeRows = 200000;
volatile long sink = 0;
const char *const kFields[] = {"id", "amnt", "text", "day", "stat", "code", "qty", "rate"};

// Row i of the table, cell by cell.
struct Row {
    int id, day, stat, qty;
    double amnt, rate;
    char text[40], code[8];
};
Row row(int i) {
    Row r{};
    r.id = i;
    r.amnt = (i % 100000) + (i % 100) / 100.0;
    std::snprintf(r.text, sizeof r.text, "Bench row %07d of the table", i);
    r.day = 730000 + i % 3650;
    r.stat = i % 3 + 1;
    std::snprintf(r.code, sizeof r.code, "C%05d", i % 100000);
    r.qty = i % 1000;
    r.rate = (i % 977) / 8.0;
    return r;
}

// Two columns as the stand-ins' events table has them, a number and a date and
// time (the ERP's UTC seconds, one row an hour over more than two years, so
// across the zone's changes), and the same values in a table of two longs.
const char *const kPairFields[] = {"id", "qty"};
constexpr long kFirstStamp = 1700000000;

// The stand-ins' installation with the bench tables of package "tb".
void writeFixture(const std::string &dir) {
    copyFixture(dir);
    const char *domains = "D\n:N   :tbcode\n:T   :s\n:CL  :6\n"
                          "D\n:N   :tbqty\n:T   :l\n:DIGV:9\n"
                          "D\n:N   :tbrate\n:T   :d\n:DIGV:10\n:DIGA:3\n"
                          "D\n:N   :tbevtm\n:T   :l\n";
    writeBenchTable(dir, "tbdrv001", "Driver bench rows",
                    std::vector<const char *>(std::begin(kFields), std::end(kFields)), domains);
    writeBenchTable(dir, "tbtwo001", "Driver bench pairs",
                    std::vector<const char *>(std::begin(kPairFields), std::end(kPairFields)), domains);
    std::string rows = "id\tamnt\ttext\tday\tstat\tcode\tqty\trate\t_compnr\n";
    std::string pairs = "id\tqty\t_compnr\n", events = "evno\tevtm\t_compnr\n";
    char line[200];
    for (int i = 1; i <= kChainRows; i++) {
        Row r = row(i);
        std::snprintf(line, sizeof line, "%d\t%.2f\t%s\t%d\t%d\t%s\t%d\t%.3f\t100\n", r.id, r.amnt, r.text,
                      r.day, r.stat, r.code, r.qty, r.rate);
        rows += line;
        std::snprintf(line, sizeof line, "%d\t%ld\t100\n", i, kFirstStamp + 3600L * i);
        pairs += line;
        events += line;
    }
    write(dir + "/dbdata/erp/tbdrv001.tsv", rows);
    write(dir + "/dbdata/erp/tbtwo001.tsv", pairs);
    write(dir + "/dbdata/erp/tcevt010.tsv", events);
    // The events table's own definition, its date and time's domain a long: the same key, index and
    // columns, only the type differs.
    std::ifstream in(dir + "/dict/dtcevt/dtcevt010");
    std::string definition((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto [from, to] : {std::pair{"tcevt010", "tbevt001"}, std::pair{"tcdtim", "tbevtm"}})
        for (size_t at; (at = definition.find(from)) != std::string::npos;)
            definition.replace(at, std::strlen(from), to);
    write(dir + "/dict/dtbevt/dtbevt001", definition);
    write(dir + "/dbdata/erp/tbevt001.tsv", events);
    // Its fields in the dictionary tables as the events table's are, the second of domain "tbevtm" (a long)
    // where the events table's has a date and time.
    registerBenchFields(dir, "tbevt001", {{"evno", "tdorno"}, {"evtm", "tbevtm"}});
}

// The fake bridge's scenario: the table and its rows in select order.
std::string fakeScenario() {
    using nlohmann::json;
    json fields = json::array();
    const int kinds[] = {1, 2, 3, 4, 5, 3, 1, 2}, sizes[] = {4, 8, 30, 4, 4, 6, 4, 8};
    for (int f = 0; f < 8; f++)
        fields.push_back(
            {{"name", std::string("tbdrv001.") + kFields[f]}, {"kind", kinds[f]}, {"size", sizes[f]}});
    fields[4]["enums"] = {{1, "Open"}, {2, "Held"}, {3, "Done"}};
    json rows = json::array();
    for (int i = 1; i <= kFakeRows; i++) {
        Row r = row(i);
        rows.push_back({r.id, r.amnt, r.text, 20240101 + r.day % 28, r.stat, r.code, r.qty, r.rate + 0.5});
    }
    json scenario = {{"record", false},
                     {"companies", {{"100", "Bench"}}},
                     {"language", {{"code", "2"}, {"description", "English"}}},
                     {"tables", {{"tbdrv001", {{"description", "Driver bench rows"}, {"fields", fields}}}}},
                     {"queries", {{{"from", "tbdrv001 t"}, {"rows", rows}}}}};
    return scenario.dump();
}

using Bench = ChainBench;

// (a) Rows per second from the SQLite file, every cell converted.
double direct(const std::string &file, long &rows) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT id, amnt, text, day, stat, code, qty, rate FROM tbdrv001 WHERE _compnr = '100'", -1, &st,
        nullptr);
    auto start = std::chrono::steady_clock::now();
    rows = 0;
    long sum = 0;
    char text[40];
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        for (int c : {0, 3, 4, 6})
            sum += std::strtol(reinterpret_cast<const char *>(sqlite3_column_text(st, c)), nullptr, 10);
        for (int c : {1, 7})
            sum += static_cast<long>(
                std::strtod(reinterpret_cast<const char *>(sqlite3_column_text(st, c)), nullptr));
        for (int c : {2, 5}) {
            std::snprintf(text, sizeof text, "%s",
                          reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
            sum += text[0];
        }
        rows++;
    }
    double rate = static_cast<double>(rows) / seconds(start);
    sqlite3_finalize(st);
    sqlite3_close(db);
    sink = sum;
    return rate;
}

// (c) Rows per second through the bridge's KB calls alone, reading the
// columns the driver reads (with the company number, which the table lists).
double bridge(Bench &bench, long &rows) {
    KbSession kb(bench);
    return kb.readRows("t.id,t.amnt,t.text,t.day,t.stat,t.code,t.qty,t.rate,t._compnr", "tbdrv001 t", "",
                       KN_TRIM_NONE, rows);
}

// (b) and (d): the driver's entries as the engine calls them, reading the
// table row by row into the engine's buffers; columns is the number of
// fields the table lists (so the output shows every column is read).
struct Shape {
    int columns = 0;
    int lastType = -1;
};
double driver(const std::string &databaseName, long &rows, const char *tableName = "tbdrv001",
              Shape *shapeOut = nullptr) {
    Shape shape;
    rows = 0;
    HMODULE dll = LoadLibraryA((qk::test::binDir() + "/qkdirectdriver.so").c_str());
    if (!dll)
        return 0;
#define QK_BIND(name, type) auto name = qkbench::bind<type>(dll, #name)
    QK_BIND(SQLInitPhysicalDatabase, SQLResult(*)(char *));
    QK_BIND(SQLTermPhysicalDatabase, SQLResult(*)(void *));
    QK_BIND(SQLLogOnSQLServerVer16,
            SQLResult(*)(SQLLogonRecord *, SQLServerHandle *, char *, uint16_t, char *));
    QK_BIND(SQLLogOffSQLServer, SQLResult(*)(SQLServerHandle, char *));
    QK_BIND(SQLOpenDataFileIfRecognizedVer19,
            SQLResult(*)(SQLServerHandle, SQLOpenTableRecord *, const char *, uint16_t, const char *,
                         uint16_t *, SQLTableHandle *, char *));
    QK_BIND(SQLCloseDataFile, SQLResult(*)(SQLServerHandle, SQLTableHandle *, char *));
    QK_BIND(SQLFetchDataFileInfoVer70,
            SQLResult(*)(SQLTableHandle, void *, SQLTableRecord **, void *, char *));
    QK_BIND(SQLFreeDataFileInfo, SQLResult(*)(SQLTableRecord **, void *));
    QK_BIND(SQLBuildAndExecSQLQueryVer70,
            SQLResult(*)(SQLServerHandle, void *, SQLTableHandle *, SQLTableRecord **, void *, SQLSortList *,
                         void *, SQLLinkFieldRecord **, uint16_t, SQLRangeRecord **, uint16_t,
                         SQLLinkRecord **, uint16_t, void *, uint16_t, SQLClauseOverride *,
                         SQLQueryTextRecord *, void *, SQLExpressionField **, uint16_t, void *,
                         SQLExpressionDefinition **, uint16_t, SQLOptionsRecord *, char *));
    QK_BIND(SQLReadNextRecurringRecord20,
            SQLResult(*)(SQLServerHandle, SQLTableHandle, void *, uint16_t *, void *, uint16_t *, uint16_t *,
                         uint32_t *, SQLExpressionField **, uint16_t, SQLOptionsRecord *, char *));
    QK_BIND(SQLTermDataFileForReading, SQLResult(*)(SQLTableHandle, void *));
#undef QK_BIND
    char error[SQL_ERROR_TEXT_SIZE] = "";
    double rate = 0;
    SQLLogonRecord logon{};
    qkeng::buildLogonRecord({"Kelm", "127.0.0.1;100", databaseName, "tester"}, logon);
    char password[SQL_PASSWORD_SIZE] = "secret12";
    SQLServerHandle server = nullptr;
    SQLTableHandle table = nullptr;
    SQLTableRecord *record = nullptr;
    uint16_t mode = 2, recognised = 0;
    SQLOpenTableRecord open{};
    open.dateTimeMode = &mode;
    if (SQLInitPhysicalDatabase(error) == SQL_OK &&
        SQLLogOnSQLServerVer16(&logon, &server, password, 1, error) == SQL_OK &&
        SQLOpenDataFileIfRecognizedVer19(server, &open, tableName, 0, "t", &recognised, &table, error) ==
            SQL_OK &&
        SQLFetchDataFileInfoVer70(table, nullptr, &record, nullptr, error) == SQL_OK) {
        // The second column's engine type, so that the output shows a date and time where one is read.
        shape.columns = record->fieldCount;
        for (uint16_t i = 0; i < record->fieldCount; ++i)
            if (record->fields[i].name != nullptr && std::strcmp(record->fields[i].name, "evtm") == 0)
                shape.lastType = record->fields[i].type;
        std::vector<unsigned char> buffer(qkeng::layoutReadBuffer(*record) + 16);
        std::vector<uint16_t> nulls(record->fieldCount + 1);
        std::vector<unsigned char> linkBytes(SQLLinkFieldRecord::sizeFor(0));
        SQLLinkFieldRecord *links = reinterpret_cast<SQLLinkFieldRecord *>(linkBytes.data());
        SQLOptionsRecord options{};
        options.size = sizeof options;
        auto start = std::chrono::steady_clock::now();
        if (SQLBuildAndExecSQLQueryVer70(server, nullptr, &table, &record, nullptr, nullptr, nullptr, &links,
                                         1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                         nullptr, 0, nullptr, nullptr, 0, &options, error) == SQL_OK) {
            for (;;) {
                uint16_t read = 0;
                uint32_t value = 0;
                unsigned char index[16];
                uint16_t indexNulls[4];
                if (SQLReadNextRecurringRecord20(server, table, buffer.data(), nulls.data(), index,
                                                 indexNulls, &read, &value, nullptr, 0, nullptr,
                                                 error) != SQL_OK ||
                    !read)
                    break;
                sink = sink + buffer[0];
                rows++;
            }
            rate = static_cast<double>(rows) / seconds(start);
            SQLTermDataFileForReading(table, nullptr);
        }
    }
    if (rows == 0)
        std::fprintf(stderr, "direct_bench: the driver read nothing: %s\n", error);
    if (shapeOut)
        *shapeOut = shape;
    if (record)
        SQLFreeDataFileInfo(&record, nullptr);
    if (table)
        SQLCloseDataFile(server, &table, nullptr);
    if (server)
        SQLLogOffSQLServer(server, nullptr);
    SQLTermPhysicalDatabase(nullptr);
    return rate;
}

// (b) in a child process: the driver over the fake bridge.
double overFake(long &rows) {
    std::string scenario = qkbench::workDir("direct_bench_scenario.json");
    std::ofstream(scenario) << fakeScenario();
    std::string out;
    int status =
        qk::test::runProgram(qk::test::binDir() + "/../bench/bench_direct", {"--fake", scenario}, &out);
    std::remove(scenario.c_str());
    double rate = 0;
    if (status != 0 || std::sscanf(out.c_str(), "%lf %ld", &rate, &rows) != 2) {
        std::fprintf(stderr, "direct_bench: the run over the fake bridge failed: %s\n", out.c_str());
        return 0;
    }
    return rate;
}

} // namespace

int main(int argc, char **argv) {
    // "--scenario FILE" writes the fake bridge's scenario for a run of
    // "--fake FILE" alone (under a profiler).
    if (argc == 3 && std::strcmp(argv[1], "--scenario") == 0) {
        std::ofstream(argv[2]) << fakeScenario();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--fake") == 0) {
        Bench bench;
        if (!bench.up(nullptr, qk::test::binDir() + "/../tests/fakebridge/"))
            return 1;
        setenv("QK_FAKE_BRIDGE_SCENARIO", argv[2], 1);
        long rows = 0;
        double rate = driver("VER=42b7;KSE=prod;COMP=100;PROT=0;", rows);
        bench.down();
        std::printf("%f %ld\n", rate, rows);
        return rows == kFakeRows ? 0 : 1;
    }
    // A zone with a history of changes, as the host converts the date and time values in (TZ, when
    // set, names another: the rate in UTC, or with a POSIX rule, tells the conversion's share).
    setenv("TZ", "Europe/Berlin", 0);
    Bench bench;
    if (!bench.up(writeFixture, qk::test::binDir() + "/")) {
        bench.down();
        return 1;
    }
    long rowsA = 0, rowsB = 0, rowsC = 0, rowsD = 0, rowsE = 0;
    double a = direct(bench.standins.remote() + "/dbdata/erp.sqlite", rowsA);
    const std::string chain = "VER=42b7;KSE=" + bench.standins.remote() +
                              ";COMP=100;PROT=1;PORT=" + std::to_string(bench.standins.port()) + ";";
    long rowsF = 0, rowsG = 0;
    Shape shapeD, shapeF, shapeG, shapeE;
    // The two sides of a goal in turns, each the median of its three reads, so that a slow moment of
    // the machine falls on both sides alike.
    auto inTurns = [](const std::function<double()> &first, const std::function<double()> &second) {
        std::vector<double> firsts, seconds;
        for (int round = 0; round < 3; round++) {
            firsts.push_back(first());
            seconds.push_back(second());
        }
        std::sort(firsts.begin(), firsts.end());
        std::sort(seconds.begin(), seconds.end());
        return std::pair{firsts[1], seconds[1]};
    };
    auto [c, d] = inTurns([&] { return bridge(bench, rowsC); },
                          [&] { return driver(chain, rowsD, "tbdrv001", &shapeD); });
    double f = driver(chain, rowsF, "tbtwo001", &shapeF);
    auto [g, e] = inTurns([&] { return driver(chain, rowsG, "tbevt001", &shapeG); },
                          [&] { return driver(chain, rowsE, "tcevt010", &shapeE); });
    bench.down();
    double b = overFake(rowsB);
    std::printf("bench_direct: a table of eight columns (long, double, 30-byte text, date, enumeration, "
                "6-byte text, long, double)\n");
    std::printf("  (a) SQLite file directly             %12.0f rows/s (%ld rows)\n", a, rowsA);
    std::printf("  (b) driver over the fake bridge      %12.0f rows/s (%ld rows)\n", b, rowsB);
    std::printf("  (c) KB calls through the chain       %12.0f rows/s (%ld rows)\n", c, rowsC);
    std::printf("  (d) driver through the chain         %12.0f rows/s (%ld rows, %d fields)\n", d, rowsD,
                shapeD.columns);
    std::printf("  (f) driver through the chain, two longs  %8.0f rows/s (%ld rows, %d fields)\n", f, rowsF,
                shapeF.columns);
    std::printf("  (g) the events table's definition, its date and time a long\n");
    std::printf(
        "                                       %12.0f rows/s (%ld rows, %d fields; engine type %d)\n", g,
        rowsG, shapeG.columns, shapeG.lastType);
    std::printf("  (e) as (g), a date and time shown at the host's local time (TZ=%s)\n", std::getenv("TZ"));
    std::printf(
        "                                       %12.0f rows/s (%ld rows, %d fields; engine type %d%s)\n", e,
        rowsE, shapeE.columns, shapeE.lastType,
        shapeE.lastType == SQL_TYPE_DATETIME ? ", a date and time" : ", NOT a date and time");
    std::printf("  b/a %.3f (goal >= 0.2: %s)  d/c %.3f (goal >= 0.9: %s)  e/g %.3f (goal >= 0.9: %s)\n",
                a > 0 ? b / a : 0, a > 0 && b >= 0.2 * a ? "met" : "NOT met", c > 0 ? d / c : 0,
                c > 0 && d >= 0.9 * c ? "met" : "NOT met", g > 0 ? e / g : 0,
                g > 0 && e >= 0.9 * g ? "met" : "NOT met");
    bool complete = rowsA == kChainRows && rowsB == kFakeRows && rowsC == kChainRows && rowsD == kChainRows &&
                    rowsE == kChainRows && rowsF == kChainRows && rowsG == kChainRows;
    if (!complete)
        std::printf("  not every row was read\n");
    return complete ? 0 : 1;
}
