// ERP queries against the database server stand-in: a generated table of 200,000 rows read
// (a) straight from the server's SQLite file with one prepared SELECT, every column into a row
// buffer, and (b) through SqlParse, SqlExec and SqlFetch against a locally started server, every
// value delivered through SQL_PUT_EXTVAR. The goal is (b) at least 0.3 times as fast as (a).
// The same for a join of that table with a second one of the same database, which the server
// joins: the join's rows through the ERP query against SQLite's join of the same rows, goal 0.3.
// A client-side ORDER BY and a join across two databases are printed as information.
#include "al_init.h"
#include "al_log.h"
#include "al_user.h"
#include "benchsupport.h"
#include "dbc.h"
#include "qp.h"
#include "qpd_dd.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kRows = 200000;
constexpr int kJoinRows = 2000;
constexpr int kCodes = 7; // the rows of the second table: one per code of the first

// The columns of the generated table, as both sides read them.
struct Row {
    int64_t id = 0;
    int64_t qty = 0;
    double amnt = 0;
    char code[8] = {};
    char text[48] = {};
    int64_t day = 0;
};

struct Env {
    std::string kse;
    int transaction = 0;
    bool ready = false;
    std::string error;
};

std::string write(const std::string &path, const std::string &content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The dictionary of package "tb": the table tbbch001 of an integer key, a number, an amount, a
// short and a long text and a date.
void writeDictionary(const std::string &kse) {
    write(kse + "/dict/dtb.pd/dtb.pd", "D\n:N   :tbid\n:T   :l\n:DIGV:9\n"
                                       "D\n:N   :tbqty\n:T   :i\n"
                                       "D\n:N   :tbamnt\n:T   :d\n:DIGV:10\n:DIGA:2\n"
                                       "D\n:N   :tbcode\n:T   :s\n:CL  :6\n"
                                       "D\n:N   :tbtext\n:T   :s\n:CL  :40\n"
                                       "D\n:N   :tbday\n:T   :t\n");
    std::string table = ":H   :tbbch001\n:R  D:Bench rows\n";
    for (const char *f : {"id", "qty", "amnt", "code", "text", "day"})
        table += std::string("F\n:N   :tbbch001.") + f + "\n:DO  :tb" + f + "\n";
    table += "I\n:I   :1\n:A   :1\n:DU  :1\n:K  F:tbbch001.id\n";
    write(kse + "/dict/dtbbch/dtbbch001", table);
    // tbbch002: a name for each code of tbbch001.
    write(kse + "/dict/dtbbch/dtbbch002", ":H   :tbbch002\n:R  D:Bench codes\n"
                                          "F\n:N   :tbbch002.code\n:DO  :tbcode\n"
                                          "F\n:N   :tbbch002.text\n:DO  :tbtext\n"
                                          "I\n:I   :1\n:A   :1\n:DU  :1\n:K  F:tbbch002.code\n");
}

void writeRows(const std::string &kse) {
    std::string rows = "id\tqty\tamnt\tcode\ttext\tday\t_compnr\n";
    rows.reserve(static_cast<size_t>(kRows) * 64);
    char line[160];
    for (int i = 1; i <= kRows; i++) {
        snprintf(line, sizeof line,
                 "%d\t%d\t%d.%02d\tC%03d\tLine %d of the bench table, text %05d\t%d\t100\n", i, i % 1000,
                 i % 100000, i % 100, i % 7 + 1, i, (i * 7919) % 100000, 730000 + i % 3650);
        rows += line;
    }
    write(kse + "/dbdata/erp/tbbch001.tsv", rows);
    std::string codes = "code\ttext\t_compnr\n";
    for (int c = 1; c <= kCodes; c++)
        codes += "C00" + std::to_string(c) + "\tCode number " + std::to_string(c) + "\t100\n";
    write(kse + "/dbdata/erp/tbbch002.tsv", codes);
}

int run(const std::string &command) { return std::system(command.c_str()); }

// The installation: the stand-ins' fixture with the bench table, the customers in a database of
// their own, the server started locally; the user logged on with a transaction.
Env &env() {
    static Env e = [] {
        Env e;
        e.kse = qkbench::workDir("erpdb-bench") + "/kse";
        std::filesystem::remove_all(e.kse);
        std::filesystem::create_directories(e.kse + "/log");
        std::filesystem::create_directories(e.kse + "/tmp");
        std::filesystem::copy(QK_STANDIN_FIXTURES, e.kse, std::filesystem::copy_options::recursive);
        writeDictionary(e.kse);
        writeRows(e.kse);
        std::filesystem::create_directories(e.kse + "/dbdata/cust");
        std::filesystem::copy_file(e.kse + "/dbdata/erp/tcmcs010.tsv", e.kse + "/dbdata/cust/tcmcs010.tsv");
        std::string server = std::string(QK_BIN_DIR) + "/qkdbserv";
        for (const char *db : {"erp", "cust"})
            if (run(server + " --load " + e.kse + " " + db) != 0) {
                e.error = std::string("loading ") + db + " failed";
                return e;
            }
        write(e.kse + "/lib/tabledef6.1", "tcmcs:*:kisam(db=cust)\n*:*:kisam(db=erp)\n");
        write(e.kse + "/lib/ipc_info", "kisam M " + server + "\n");
        setenv("KSE", e.kse.c_str(), 1);
        setenv("USER", "tester", 1);
        al_log_open("erpdbbench", LOG_FILE);
        if (init_user() != 0) {
            e.error = "init_user failed";
            return e;
        }
        init_local_dd();
        if (kdb_logon("tester") != 0 || (e.transaction = kdb_trans_start("PWKNSes")) <= 0) {
            e.error = "logon failed";
            return e;
        }
        e.ready = true;
        return e;
    }();
    return e;
}

// The delivered values: each column's bytes copied into the row buffer's slot of its handle.
Row delivered;
int64_t deliveredValues = 0;

intptr_t createVariable(const char *, uint8_t *, intptr_t *, int *, int) {
    static intptr_t next = 0;
    return ++next;
}

void putVariable(intptr_t handle, const void *value, uint16_t, uint16_t size, const int32_t *) {
    void *slot = nullptr;
    size_t room = 0;
    switch (handle % 6) {
    case 1:
        slot = &delivered.id, room = sizeof delivered.id;
        break;
    case 2:
        slot = &delivered.qty, room = sizeof delivered.qty;
        break;
    case 3:
        slot = &delivered.amnt, room = sizeof delivered.amnt;
        break;
    case 4:
        slot = delivered.code, room = sizeof delivered.code;
        break;
    case 5:
        slot = delivered.text, room = sizeof delivered.text;
        break;
    default:
        slot = &delivered.day, room = sizeof delivered.day;
        break;
    }
    memcpy(slot, value, std::min<size_t>(size, room));
    deliveredValues++;
}

double directRate = 0, queryRate = 0, directJoinRate = 0, queryJoinRate = 0;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads every row of a statement on the server's file into a row buffer: the rows per second, or
// 0 when a run did not give the expected rows.
double directRead(benchmark::State &state, const char *sql, int64_t expected) {
    Env &e = env();
    if (!e.ready) {
        state.SkipWithError(e.error.c_str());
        return 0;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2((e.kse + "/dbdata/erp.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        state.SkipWithError("cannot open the database");
        return 0;
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    int64_t rows = 0;
    double elapsed = 0;
    int columns = sqlite3_column_count(st);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Row r;
        sqlite3_reset(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            r.id = sqlite3_column_int64(st, 0);
            r.qty = sqlite3_column_int64(st, 1);
            if (columns > 3) {
                r.amnt = sqlite3_column_double(st, 2);
                snprintf(r.code, sizeof r.code, "%s",
                         reinterpret_cast<const char *>(sqlite3_column_text(st, 3)));
                r.day = sqlite3_column_int64(st, 5);
            }
            snprintf(r.text, sizeof r.text, "%s",
                     reinterpret_cast<const char *>(sqlite3_column_text(st, columns > 3 ? 4 : 2)));
            benchmark::DoNotOptimize(r);
            rows++;
        }
        elapsed += seconds(start);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rows != static_cast<int64_t>(state.iterations()) * expected) {
        state.SkipWithError("not every row was read");
        return 0;
    }
    state.counters["rows_per_s"] = rows / elapsed;
    return rows / elapsed;
}

void BM_DirectSqlite(benchmark::State &state) {
    directRate =
        directRead(state, "SELECT id, qty, amnt, code, text, day FROM tbbch001 WHERE _compnr = 100", kRows);
}
BENCHMARK(BM_DirectSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The join as SQLite runs it on the same file: every row of tbbch001 with the name of its code.
void BM_DirectSqliteJoin(benchmark::State &state) {
    directJoinRate =
        directRead(state,
                   "SELECT a.id, a.qty, b.text FROM tbbch001 AS a JOIN tbbch002 AS b ON a.code = "
                   "b.code WHERE a._compnr = 100 AND b._compnr = 100",
                   kRows);
}
BENCHMARK(BM_DirectSqliteJoin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Runs a query to its last row: the rows fetched, or -1.
int64_t runQuery(const char *text) {
    Env &e = env();
    SqlId id = SqlParse(text, e.transaction, 0);
    if (!id || SqlExec(id, 100) != 0)
        return -1;
    int64_t rows = 0;
    while (SqlFetch(id) == 0)
        rows++;
    bool ended = kdb_errno == 110 || kdb_errno == 111;
    SqlClose(id);
    return ended ? rows : -1;
}

void queryBenchmark(benchmark::State &state, const char *text, int64_t expected, double *rate) {
    Env &e = env();
    if (!e.ready) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(createVariable));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(putVariable));
    runQuery(text); // the server's start and the dictionary it misses are not measured
    int64_t rows = 0;
    double elapsed = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int64_t n = runQuery(text);
        elapsed += seconds(start);
        if (n != expected) {
            state.SkipWithError(("the query gave " + std::to_string(n) + " rows").c_str());
            return;
        }
        rows += n;
    }
    double r = rows / elapsed;
    if (rate)
        *rate = r;
    state.counters["rows_per_s"] = r;
}

void BM_QueryAllRows(benchmark::State &state) {
    deliveredValues = 0;
    queryBenchmark(state, "select id, qty, amnt, code, text, day from tbbch001", kRows, &queryRate);
    state.counters["values_per_row"] =
        static_cast<double>(deliveredValues) / static_cast<double>((state.iterations() + 1) * kRows);
}
BENCHMARK(BM_QueryAllRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_QueryJoinOneDatabase(benchmark::State &state) {
    queryBenchmark(
        state,
        "select tbbch001.id, tbbch001.qty, tbbch002.text from tbbch001, tbbch002 where tbbch001.code = "
        "tbbch002.code",
        kRows, &queryJoinRate);
}
BENCHMARK(BM_QueryJoinOneDatabase)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_QueryClientOrderBy(benchmark::State &state) {
    queryBenchmark(state, "select id, text from tbbch001 where _compnr = 100 order by text desc", kRows,
                   nullptr);
}
BENCHMARK(BM_QueryClientOrderBy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_QueryJoinTwoDatabases(benchmark::State &state) {
    static const std::string text =
        "select tbbch001.id, tcmcs010.nama from tbbch001, tcmcs010 where tbbch001.code = "
        "tcmcs010.cuno and tbbch001.id <= " +
        std::to_string(kJoinRows);
    int64_t matching = 0; // the rows whose code names one of the three customers of company 100
    for (int i = 1; i <= kJoinRows; i++)
        matching += i % 7 < 3;
    queryBenchmark(state, text.c_str(), matching, nullptr);
}
BENCHMARK(BM_QueryJoinTwoDatabases)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (directRate > 0 && queryRate > 0)
        printf("ERP query vs direct SQLite: %.0f vs %.0f rows/s, ratio %.3f (goal >= 0.3)\n", queryRate,
               directRate, queryRate / directRate);
    if (directJoinRate > 0 && queryJoinRate > 0)
        printf("ERP join vs SQLite join: %.0f vs %.0f rows/s, ratio %.3f (goal >= 0.3)\n", queryJoinRate,
               directJoinRate, queryJoinRate / directJoinRate);
    if (env().ready)
        kdb_logoff();
    benchmark::Shutdown();
    return 0;
}
