// qkdbserv's connection input, its settings and transcript, the SQLite tables (loaded from
// tab-separated files) and the values of their columns.
#include "dbserv.h"

#include "al_number.h"
#include "al_tss.h"
#include "qkwin/clock.h"
#include "qkwin/numtext.h"
#include "qkwin/posixfile.h"
#include "yy_exp.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sqlite3.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace dbserv {

namespace {

// Idle limit for a connection: 600 × 1000 ms, ten minutes, passed through qk::clock::toReal before
// poll uses it as its timeout.
constexpr int kIdleMs = 600 * 1000;

// True only for a non-empty string of at most max characters, each a letter or digit by isalnum or
// '_'. Callers check names this way before they put them into SQL text or file paths.
bool plain_name(const std::string &s, size_t max) {
    if (s.empty() || s.size() > max)
        return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// Adds double quotes but does not double any quote inside, so it depends on the name having passed
// plain_name first.
std::string quoted(const std::string &identifier) { return "\"" + identifier + "\""; }

// Lowercases byte by byte with tolower, so a dictionary table name and a TSV file name reach the
// same SQLite table name.
std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A cell's text as a value of a DD type; a double keeps the column's number of decimals. A
// float column (type 4) holds its cell as a 4-byte float does from the start, so that
// conditions, groups and sorts see the value the ERP stores, not the text's double.
Value scalar(std::string_view text, uint8_t type, uint16_t element, uint8_t digits) {
    // String types are cut or blank-padded to exactly element bytes. For example, with element 5,
    // "ab" becomes "ab   " and "abcdefg" becomes "abcde".
    if (type == 6 || type == 14) {
        Value v;
        v.kind = Value::String;
        v.s.assign(text.substr(0, element));
        v.s.resize(element, ' ');
        return v;
    }
    // A string_view has no terminating NUL, so the text is copied into a NUL-terminated buffer for
    // the parsers. At most 63 bytes are kept, and longer text is cut.
    char number[64];
    size_t n = std::min(text.size(), sizeof number - 1);
    if (n) // a missing cell has no bytes at all
        memcpy(number, text.data(), n);
    number[n] = '\0';
    // Parsing to double and then narrowing to float makes "0.1" hold float's 0.1000000015…, not
    // the double 0.1.
    if (type == 4)
        return Value::of(static_cast<double>(static_cast<float>(qk::strtodC(number))), digits);
    if (type == 5)
        return Value::of(qk::strtodC(number), digits);
    // Every other type is read as a base-10 integer. Parsing stops at the first non-digit, and
    // empty text gives 0.
    return Value::of(static_cast<int32_t>(strtol(number, nullptr, 10)));
}

// Element width is the column length divided by depth, with depth at least 1. For example, length
// 30 and depth 3 give three elements of 10 bytes. A deeper column's text holds its elements
// separated by '|'.
Value cell_value(std::string_view text, const Column &c) {
    int depth = std::max<int>(c.depth, 1);
    uint16_t element = static_cast<uint16_t>(c.length / depth);
    if (depth == 1)
        return scalar(text, c.type, element, c.diga);
    Value v;
    v.kind = Value::List;
    size_t start = 0;
    for (int i = 0; i < depth; i++) {
        size_t bar = text.find('|', start);
        std::string_view part =
            start <= text.size()
                ? text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)
                : std::string_view();
        v.elems.push_back(scalar(part, c.type, element, c.diga));
        // After the last bar, start moves past the end, so the remaining elements get an empty
        // view. With depth 3, "a|b" yields "a", "b" and an empty element. Text after the third
        // bar, as in "a|b|c|d", is ignored.
        start = bar == std::string_view::npos ? text.size() + 1 : bar + 1;
    }
    return v;
}

// A backslash followed by t or n becomes a tab or newline, and a backslash before any other
// character yields that character, so "\\\\" gives one backslash. A lone backslash at the end of
// the string is kept.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits first and unescapes afterwards, so an escaped \t inside a field does not split it. Always
// returns at least one field: an empty line gives one empty field, and "a\t\tb" gives "a", "",
// "b".
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(
            unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (tab == std::string::npos)
            return out;
        start = tab + 1;
    }
}

} // namespace

// ---- Input ----

void Input::fill() {
    // Called only when the buffer is used up; it replaces the buffer with fresh bytes. An
    // interrupted poll or read is retried.
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        int r =
            poll(&pfd, 1, static_cast<int>(qk::clock::toReal(std::chrono::milliseconds(kIdleMs)).count()));
        // No input for the idle time ends the connection through Drop.
        if (r == 0)
            throw Drop("idle");
        if (r < 0 && errno == EINTR)
            continue;
        ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes means the peer closed the connection. Both that and a read error end the
        // connection through Drop.
        if (n <= 0)
            throw Drop("end of connection");
        at_ = 0;
        end_ = static_cast<size_t>(n);
        return;
    }
}

// Every multi-byte read goes through here, so input arrives in any chunking and fill blocks until
// the next byte is available.
uint8_t Input::u8() {
    if (at_ == end_)
        fill();
    return buf_[at_++];
}

uint16_t Input::u16() {
    // The high byte is read in its own statement because the evaluation order of two u8() calls in
    // one expression is unspecified. Big-endian: 0x12 then 0x34 gives 0x1234.
    uint16_t hi = u8();
    return static_cast<uint16_t>((hi << 8) | u8());
}

uint32_t Input::u32() {
    uint32_t v = 0;
    // Big-endian over four bytes: 01 02 03 04 gives 0x01020304.
    for (int i = 0; i < 4; i++)
        v = (v << 8) | u8();
    return v;
}

// Reads up to a NUL byte, which is consumed but not stored. Up to limit characters are allowed.
// With limit 3, "abc\0" is accepted, while "abcd" drops the connection when 'd' arrives.
std::string Input::text(size_t limit) {
    std::string s;
    for (;;) {
        char c = static_cast<char>(u8());
        if (c == '\0')
            return s;
        if (s.size() >= limit)
            throw Drop("text too long");
        s += c;
    }
}

std::string Input::bytes(size_t n) {
    std::string s;
    // The reservation is capped at 64 KiB, so a large claimed n does not allocate up front. The
    // loop still reads all n bytes or drops.
    s.reserve(std::min<size_t>(n, 65536));
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>(u8());
    return s;
}

// Passes the value through unchanged when it is at most limit; equal to limit is accepted.
uint32_t Input::count(uint32_t value, uint32_t limit, const char *what) {
    if (value > limit)
        throw Drop(std::string("count of ") + what + " too large");
    return value;
}

// ---- Settings ----

Config read_config(const std::string &root) {
    // A missing or unreadable file leaves every setting at the Config defaults, because the loop
    // then reads no lines.
    Config c;
    std::ifstream in(root + "/etc/qkdbserv.conf");
    std::string line;
    while (std::getline(in, line)) {
        // A trailing CR is stripped so files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string key;
        // Blank lines and lines whose first word starts with '#' are skipped. Keys not listed
        // below are ignored.
        if (!(words >> key) || key[0] == '#')
            continue;
        // A missing or unparsable number reads as 0, and every number is clamped to 0..limit. For
        // example, block_size -5 becomes 0 and is then raised to 16, while 2000000 becomes
        // 1048576.
        auto number = [&](uint32_t limit) {
            long v = 0;
            words >> v;
            return static_cast<uint32_t>(std::clamp<long>(v, 0, limit));
        };
        if (key == "block_size") {
            c.block_size = std::max<uint32_t>(number(1u << 20), 16);
        } else if (key == "session_limit") {
            c.session_limit = number(1000);
        } else if (key == "transcript") {
            words >> c.transcript;
        } else if (key == "fault_att_server_retval") {
            c.att_server_retval = number(0x7fffffff);
        } else if (key == "fault_permission_marker") {
            c.permission_marker = static_cast<int>(number(65535));
        } else if (key == "fault_permission_column") {
            words >> c.permission_column;
        } else if (key == "fault_reply_tag") {
            c.reply_tag = static_cast<int>(number(255));
        } else if (key == "fault_drop_after") {
            c.drop_after = number(0x7fffffff);
        } else if (key == "fault_oversized") {
            // This flag, and evaluator_only, is set by the key alone; no value is read.
            c.oversized = true;
        } else if (key == "evaluator_only") {
            c.evaluator_only = true;
        } else if (key == "fault_update_retval") {
            c.update_retval = number(0x7fffffff);
        } else if (key == "permission") {
            // Reads five words (table, group, class, rule, column) and takes the rest of the line,
            // without leading spaces, as the condition. For example, "permission t 1 2 3 c x > 5"
            // gives the condition "x > 5".
            Permission p;
            long group = 0, cls = 0, rule = 0;
            words >> p.table >> group >> cls >> rule >> p.column;
            std::getline(words, p.condition);
            // If only spaces follow, find_first_not_of returns npos and the erase empties the
            // condition.
            p.condition.erase(0, p.condition.find_first_not_of(' '));
            p.group = static_cast<int32_t>(group);
            p.rule_class = static_cast<uint16_t>(cls);
            p.rule = static_cast<uint16_t>(rule);
            c.permissions.push_back(p);
        }
    }
    return c;
}

// ---- Transcript ----

void Transcript::open(const std::string &path) { fd_ = qk::createPrivateFile(path, qk::PrivateOpen::append); }

// Without an open file, lines are dropped silently. Each line is written with a newline appended.
void Transcript::line(const std::string &text) {
    if (fd_ < 0)
        return;
    // The transcript is a help for tests; the server goes on without it.
    (void)qk::writeAll(fd_, text + "\n");
}

// ---- Dictionary ----

const Column *TableDef::column(const std::string &field) const {
    // Linear search by exact field name; returns the first match, or nullptr when no column has
    // that name.
    for (const Column &c : columns)
        if (c.field == field)
            return &c;
    return nullptr;
}

// ---- Store ----

Store::~Store() { close(); }

// Statements are finalized before sqlite3_close, which refuses to close a connection that still
// has unfinalized statements. The copies are temp tables of this connection, so only their
// bookkeeping needs clearing. Safe to call again once db_ is null.
void Store::close() {
    for (auto &[sql, st] : statements_)
        sqlite3_finalize(st);
    statements_.clear();
    copies_.clear();
    copies_of_.clear();
    if (db_)
        sqlite3_close(db_);
    db_ = nullptr;
}

// Any previous database is closed first. The name is limited to 32 plain characters and becomes
// dbdata/<name>.sqlite under root. The file is opened read-only, a symlink at that path is
// refused, and the connection has no mutex of its own.
bool Store::open(const std::string &root, const std::string &db) {
    close();
    if (!plain_name(db, 32))
        return false;
    std::string path = root + "/dbdata/" + db + ".sqlite";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, and close releases it.
        close();
        return false;
    }
    // The copies live in memory beside the read-only file.
    sqlite3_exec(db_, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
    register_sql_functions(db_);
    return true;
}

// Statements are cached by their exact SQL text. A cached one is reset and its bindings cleared,
// so the caller always starts a fresh run. The pointer stays owned by the Store and becomes
// invalid when the cache is flushed here, in forget or in close.
sqlite3_stmt *Store::statement(const std::string &sql, std::string &error) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    if (statements_.size() >= 256) { // a bound on what clients can make the server keep
        for (auto &[text, st] : statements_)
            sqlite3_finalize(st);
        statements_.clear();
    }
    sqlite3_stmt *st = nullptr;
    if (!db_ ||
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
        // Without a database, no prepare is attempted and the error text says so.
        error = db_ ? sqlite3_errmsg(db_) : "no database";
        sqlite3_finalize(st);
        return nullptr;
    }
    statements_[sql] = st;
    return st;
}

// The whole statement cache is flushed, not just statements on this table, so later statement
// calls prepare again. Every copy recorded under the table name is dropped, for each dictionary
// version and data company.
void Store::forget(const std::string &table) {
    auto it = copies_of_.find(table);
    if (it == copies_of_.end())
        return;
    // Statements may name the copies: they go first.
    for (auto &[text, st] : statements_)
        sqlite3_finalize(st);
    statements_.clear();
    for (const auto &key : it->second) {
        auto c = copies_.find(key);
        if (c == copies_.end())
            continue;
        sqlite3_exec(db_, ("DROP TABLE " + c->second.table).c_str(), nullptr, nullptr, nullptr);
        copies_.erase(c);
    }
    copies_of_.erase(it);
}

void Store::index(const Copy &copy, const std::string &column) {
    // The copy's indexed set ensures each column gets at most one CREATE INDEX.
    if (!copy.indexed.insert(column).second)
        return;
    // Strips the schema: "temp.r3" with column c2 gives CREATE INDEX temp.r3_c2 ON r3 (c2).
    std::string table = copy.table.substr(copy.table.find('.') + 1);
    sqlite3_exec(db_,
                 ("CREATE INDEX temp." + table + "_" + column + " ON " + table + " (" + column + ")").c_str(),
                 nullptr, nullptr, nullptr);
}

namespace {

// The rows of a table for a data company as the file holds them, converted by the dictionary's
// types and sorted into key 1's order.
TableRows read_rows(sqlite3 *db, const TableDef &def, uint16_t data_company) {
    // Table names are lowercased and limited to 8 plain characters, matching the tables
    // load_database creates.
    TableRows result;
    std::vector<Row> &out = result.rows;
    std::string table = lower(def.name);
    if (!db || !plain_name(table, 8))
        throw ViewError(304, "no table " + def.name + " in the database");
    // The columns the table has: identifiers come only from the dictionary.
    std::vector<std::string> present;
    sqlite3_stmt *st = nullptr;
    std::string info = "PRAGMA main.table_info(" + quoted(table) + ")";
    if (sqlite3_prepare_v2(db, info.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            present.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    if (present.empty())
        throw ViewError(304, "no table " + def.name + " in the database");
    // Maps each dictionary column to its result column, or -1 when the file lacks it. For example,
    // dictionary a, b, c with b absent gives SELECT 0,"a","c" and index {1,-1,2}.
    std::vector<int> index(def.columns.size(), -1);
    // The constant 0 keeps the select list non-empty and puts the first real column at result
    // index 1.
    std::string sql = "SELECT 0";
    int n = 1;
    for (size_t i = 0; i < def.columns.size(); i++) {
        const std::string &f = def.columns[i].field;
        if (plain_name(f, 16) && std::find(present.begin(), present.end(), f) != present.end()) {
            sql += "," + quoted(f);
            index[i] = n++;
        }
    }
    // Only rows of the requested data company are selected, in file order by rowid.
    sql += " FROM main." + quoted(table) + " WHERE \"_compnr\" = ? ORDER BY rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        throw ViewError(304, "cannot read table " + def.name);
    }
    sqlite3_bind_int(st, 1, data_company);
    size_t width = def.columns.size();
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Cells live in blocks reserved for 4096 rows. A new block starts when the next row would
        // exceed the capacity, so a block never reallocates and each Row's cells pointer stays
        // valid. For example, width 10 gives blocks of 40960 values, and row 4097 opens the second
        // block.
        if (result.cells.empty() || result.cells.back().size() + width > result.cells.back().capacity())
            result.cells.emplace_back().reserve(std::max<size_t>(width, 1) * 4096);
        std::vector<Value> &block = result.cells.back();
        Row r;
        r.ncells = width;
        r.cells = block.data() + block.size();
        for (size_t i = 0; i < width; i++) {
            // A missing column or SQL NULL becomes an empty view, which cell_value turns into
            // blanks or zero.
            const unsigned char *text = index[i] >= 0 ? sqlite3_column_text(st, index[i]) : nullptr;
            std::string_view cell =
                text ? std::string_view(reinterpret_cast<const char *>(text),
                                        static_cast<size_t>(sqlite3_column_bytes(st, index[i])))
                     : std::string_view();
            block.push_back(cell_value(cell, def.columns[i]));
        }
        out.push_back(r);
        // The check comes after the push, so at most 1000001 rows are read.
        if (out.size() > 1000000)
            break;
    }
    sqlite3_finalize(st);
    // Natural order: key 1.
    const Key *key1 = nullptr;
    // If several keys carry number 1, the last one is used.
    for (const Key &k : def.keys)
        if (k.number == 1)
            key1 = &k;
    if (key1) {
        auto before = [&](const Row &a, const Row &b) {
            for (uint16_t leaf : key1->leaves) {
                // Key leaves beyond the row's width are skipped.
                if (leaf >= a.ncells)
                    continue;
                // Uses exact comparison, order_compare, not the rounded one that conditions use.
                int c = order_compare(a.cells[leaf], b.cells[leaf]);
                if (c)
                    return c < 0;
            }
            return false;
        };
        if (!std::is_sorted(out.begin(), out.end(), before)) // rows are mostly stored in key order
            std::stable_sort(out.begin(), out.end(), before);
    }
    return result;
}

// The SQL columns of a dictionary column in a copy: one per element.
std::vector<std::string> copy_columns(const Column &c, size_t i) {
    // Names come from the column's position, so no dictionary text enters the copy's SQL. Column 3
    // gives "c3" at depth 1, or "c3_0", "c3_1", "c3_2" at depth 3.
    int depth = std::max<int>(c.depth, 1);
    if (depth == 1)
        return {"c" + std::to_string(i)};
    std::vector<std::string> names;
    for (int k = 0; k < depth; k++)
        names.push_back("c" + std::to_string(i) + "_" + std::to_string(k));
    return names;
}

const char *sql_type(uint8_t dd_type) {
    // String types use the collation named erp, which the connection must provide. Types 4 and 5
    // are REAL, and all others are INTEGER.
    return dd_type == 6 || dd_type == 14  ? "TEXT COLLATE erp"
           : dd_type == 4 || dd_type == 5 ? "REAL"
                                          : "INTEGER";
}

// Integers are narrowed to int32 and reals get the column's decimals. NULL gives a default Value,
// and text or blob gives a string.
Value column_of(sqlite3_stmt *st, int at, uint8_t digits) {
    switch (sqlite3_column_type(st, at)) {
    case SQLITE_INTEGER:
        return Value::of(static_cast<int32_t>(sqlite3_column_int64(st, at)));
    case SQLITE_FLOAT:
        return Value::of(sqlite3_column_double(st, at), digits);
    case SQLITE_NULL:
        return Value();
    default: {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, at));
        return Value::text(std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, at))));
    }
    }
}

} // namespace

// Strings are bound with SQLITE_TRANSIENT, so SQLite takes its own copy. A List or any other kind
// is bound as NULL.
void bind_value(sqlite3_stmt *st, int at, const Value &v) {
    switch (v.kind) {
    case Value::Long:
        sqlite3_bind_int64(st, at, v.l);
        break;
    case Value::Double:
        sqlite3_bind_double(st, at, v.d);
        break;
    case Value::String:
        sqlite3_bind_text(st, at, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    default:
        sqlite3_bind_null(st, at);
        break;
    }
}

// Copies are cached per dictionary version and data company, so a new dictionary version builds a
// fresh copy. The copy is filled once, and later calls return the same table.
const Copy &Store::copy(const TableDef &def, uint16_t data_company) {
    auto key = std::make_pair(def.version, data_company);
    auto it = copies_.find(key);
    if (it != copies_.end())
        return it->second;
    TableRows rows = read_rows(db_, def, data_company);
    Copy c;
    // The counter gives each copy in this Store a new name, such as temp.r0 then temp.r1.
    c.table = "temp.r" + std::to_string(next_copy_++);
    std::string create = "CREATE TABLE " + c.table + " (ord INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO " + c.table + " VALUES (?";
    for (size_t i = 0; i < def.columns.size(); i++) {
        c.names.push_back(copy_columns(def.columns[i], i));
        for (const std::string &n : c.names.back()) {
            create += ", " + n + " " + sql_type(def.columns[i].type);
            insert += ",?";
        }
    }
    sqlite3_stmt *st = nullptr;
    // The three steps run in order and stop at the first failure. The insert runs inside one
    // transaction.
    bool ok = sqlite3_exec(db_, (create + ")").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db_, (insert + ")").c_str(), -1, &st, nullptr) == SQLITE_OK;
    // ord numbers the rows from 1 in read_rows' key-1 order, and rows reads the copy back ORDER BY
    // ord to keep that order.
    int64_t ord = 0;
    for (const Row &r : rows.rows) {
        if (!ok)
            break;
        sqlite3_reset(st);
        int at = 1;
        sqlite3_bind_int64(st, at++, ++ord);
        for (size_t i = 0; i < r.ncells; i++) {
            const Value &v = r.cells[i];
            // A one-element column binds its value directly. A deeper column binds each element,
            // and missing elements are bound as NULL.
            if (c.names[i].size() == 1) {
                bind_value(st, at++, v);
                continue;
            }
            for (size_t k = 0; k < c.names[i].size(); k++)
                bind_value(st, at++, k < v.elems.size() ? v.elems[k] : Value());
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (!ok) {
        // The message is taken before ROLLBACK so the failure's own text is reported.
        std::string why = sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw ViewError(304, "cannot copy table " + def.name + ": " + why);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // Recording the key under the table name lets forget find every copy of that table.
    copies_of_[def.name].push_back(key);
    // The reference stays valid until forget or close removes the copy.
    return copies_[key] = std::move(c);
}

// Rebuilds rows from the copy in ord order and stamps each with delivered, which may differ from
// data_company. Cells use the same fixed-capacity blocks as read_rows.
TableRows Store::rows(const TableDef &def, uint16_t data_company, uint16_t delivered) {
    const Copy &c = copy(def, data_company);
    std::string error;
    sqlite3_stmt *st = statement("SELECT * FROM " + c.table + " ORDER BY ord", error);
    if (!st)
        throw ViewError(304, "cannot read table " + def.name + ": " + error);
    TableRows result;
    size_t width = def.columns.size();
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        if (result.cells.empty() || result.cells.back().size() + width > result.cells.back().capacity())
            result.cells.emplace_back().reserve(std::max<size_t>(width, 1) * 4096);
        std::vector<Value> &block = result.cells.back();
        Row r;
        r.company = delivered;
        r.ncells = width;
        r.cells = block.data() + block.size();
        int at = 1;
        for (size_t i = 0; i < width; i++) {
            const Column &col = def.columns[i];
            if (c.names[i].size() == 1) {
                block.push_back(column_of(st, at++, col.diga));
                continue;
            }
            Value list;
            list.kind = Value::List;
            for (size_t k = 0; k < c.names[i].size(); k++)
                list.elems.push_back(column_of(st, at++, col.diga));
            block.push_back(std::move(list));
        }
        result.rows.push_back(r);
    }
    // Resetting ends the cached statement's run before it is left in the cache.
    sqlite3_reset(st);
    // The loop stops at the first non-row result; anything but SQLITE_DONE means the read failed.
    if (step != SQLITE_DONE)
        throw ViewError(304, "cannot read table " + def.name);
    return result;
}

// Builds dbdata/<db>.sqlite from the TSV files in dbdata/<db>/. Each file becomes one table, its
// first line gives the column names, and each later line is a row. Returns 2 for a bad name, 1 for
// any other failure and 0 on success.
int load_database(const std::string &root, const std::string &db) {
    if (!plain_name(db, 32)) {
        fprintf(stderr, "qkdbserv: database names are letters, digits and '_'\n");
        return 2;
    }
    std::string dir = root + "/dbdata/" + db;
    std::string tmp = root + "/dbdata/." + db + ".sqlite.XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    // The database is built in a uniquely named hidden file next to the final one. It is renamed
    // into place only after a full commit, so the final path never shows a half-built database.
    int fd = mkstemp(name.data());
    if (fd < 0) {
        fprintf(stderr, "qkdbserv: cannot create %s (errno %d)\n", tmp.c_str(), errno);
        return 1;
    }
    // The descriptor only reserved the name; SQLite opens the file by path.
    close(fd);
    sqlite3 *sql = nullptr;
    bool ok = sqlite3_open(name.data(), &sql) == SQLITE_OK;
    ok = ok && sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    DIR *d = ok ? opendir(dir.c_str()) : nullptr;
    ok = ok && d;
    while (ok) {
        dirent *e = readdir(d);
        if (!e)
            break;
        std::string file = e->d_name;
        // Only names of exactly 8 plain characters plus ".tsv" are loaded, for example
        // "abcdefgh.tsv". Other entries, including "." and "..", are skipped.
        if (file.size() != 12 || file.compare(8, 4, ".tsv") != 0 || !plain_name(file.substr(0, 8), 8))
            continue;
        std::ifstream in(dir + "/" + file);
        std::string line;
        // An empty file creates no table.
        if (!std::getline(in, line))
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> header = split_tabs(line);
        // The table name is lowercased, as read_rows expects.
        std::string table = lower(file.substr(0, 8));
        std::string create = "CREATE TABLE " + quoted(table) + " (";
        std::string insert = "INSERT INTO " + quoted(table) + " VALUES (";
        for (size_t i = 0; i < header.size(); i++) {
            if (!plain_name(header[i], 16)) {
                fprintf(stderr, "qkdbserv: %s: bad column name\n", file.c_str());
                ok = false;
                break;
            }
            // _compnr is stored as INTEGER so read_rows can filter by company number. Every other
            // column is TEXT and is converted later by the dictionary's type.
            create += (i ? "," : "") + quoted(header[i]) + (header[i] == "_compnr" ? " INTEGER" : " TEXT");
            insert += i ? ",?" : "?";
        }
        // A bad column name or a failed CREATE stops the whole load, not just this file.
        if (!ok || sqlite3_exec(sql, (create + ")").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            ok = false;
            break;
        }
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(sql, (insert + ")").c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ok = false;
            break;
        }
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Blank lines are skipped.
            if (line.empty())
                continue;
            std::vector<std::string> cells = split_tabs(line);
            for (size_t i = 0; i < header.size(); i++) {
                // Short lines are padded with empty text, and cells beyond the header are ignored.
                const std::string &v = i < cells.size() ? cells[i] : std::string();
                if (header[i] == "_compnr")
                    sqlite3_bind_int(st, static_cast<int>(i) + 1, atoi(v.c_str()));
                else
                    sqlite3_bind_text(st, static_cast<int>(i) + 1, v.c_str(), static_cast<int>(v.size()),
                                      SQLITE_TRANSIENT);
            }
            ok = sqlite3_step(st) == SQLITE_DONE;
            // The reset lets the same insert serve the next line. Every column is bound again on
            // each line.
            sqlite3_reset(st);
            if (!ok)
                break;
        }
        sqlite3_finalize(st);
    }
    if (d)
        closedir(d);
    // The transaction commits only if every file loaded. Otherwise the connection closes without
    // committing.
    ok = ok && sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(sql);
    std::string final = root + "/dbdata/" + db + ".sqlite";
    // rename replaces any previous database in one step. On failure, the partial file is removed.
    if (!ok || rename(name.data(), final.c_str()) != 0) {
        fprintf(stderr, "qkdbserv: cannot load %s\n", dir.c_str());
        unlink(name.data());
        return 1;
    }
    return 0;
}

// ---- Values ----

namespace {

// The sort value of a text's next character, 0 at its end; a 4-byte character starts with 155.
uint32_t next_sort_value(const unsigned char *&p, const unsigned char *end) {
    // A NUL byte ends the text the same way the end of the buffer does. The pointer moves past the
    // bytes it consumes.
    if (p >= end || !*p)
        return 0;
    if (*p != 155)
        return tss_sort_value(*p++);
    // A four-byte character needs three more non-NUL bytes. Otherwise the pointer jumps to the
    // end, and the text counts as ended.
    if (end - p < 4 || !p[1] || !p[2] || !p[3]) {
        p = end; // an incomplete character ends the text
        return 0;
    }
    // The code is the four bytes in big-endian order, including the leading 155.
    uint32_t code = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    p += 4;
    return tss_sort_value(code);
}

// True for an empty rest or one of only blanks before the end or a NUL.
bool only_blanks(const unsigned char *p, const unsigned char *end) {
    for (; p < end && *p; p++)
        if (*p != ' ')
            return false;
    return true;
}

int sign(double x, double y) { return x < y ? -1 : x > y ? 1 : 0; }

// A non-double counts as having 6 decimals.
int digits_of(const Value &v) { return v.kind == Value::Double ? v.digits : 6; }

// Lists compare element by element; against a single value a list counts with its first element.
template <typename Compare> int compare_lists(const Value &a, const Value &b, Compare cmp) {
    if (a.kind == Value::List && b.kind == Value::List) {
        for (size_t i = 0; i < a.elems.size() && i < b.elems.size(); i++)
            if (int c = cmp(a.elems[i], b.elems[i]))
                return c;
        return (a.elems.size() > b.elems.size()) - (a.elems.size() < b.elems.size());
    }
    if (a.kind == Value::List)
        return a.elems.empty() ? -1 : cmp(a.elems[0], b);
    return b.elems.empty() ? 1 : cmp(a, b.elems[0]);
}

// Strings against each other; a number against a string as its decimal text.
int compare_texts(const Value &a, const Value &b) {
    // A non-string side is turned into the decimal text of its l field. For example, 42 against
    // "42" compares equal.
    std::string x = a.kind == Value::String ? a.s : std::to_string(a.l);
    std::string y = b.kind == Value::String ? b.s : std::to_string(b.l);
    return erp_strcmp(x.data(), x.size(), y.data(), y.size());
}

} // namespace

// Compares sort values character by character. When one text ends, the two are equal if the other
// has only blanks left: "ab" equals "ab  ", but "ab" is lower than "abc".
int erp_strcmp(const char *a, size_t na, const char *b, size_t nb) {
    const auto *p = reinterpret_cast<const unsigned char *>(a),
               *q = reinterpret_cast<const unsigned char *>(b);
    const unsigned char *pe = p + na, *qe = q + nb;
    for (;;) {
        // Each character's start is kept so that only_blanks checks the other text from the
        // character that was just read.
        const unsigned char *ps = p, *qs = q;
        uint32_t x = next_sort_value(p, pe), y = next_sort_value(q, qe);
        if (!x || !y) {
            if (!x && !y)
                return 0;
            if (!x)
                return only_blanks(qs, qe) ? 0 : -1;
            return only_blanks(ps, pe) ? 0 : 1;
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
}

double round_to(double v, int digits) { return al_round(v, digits, 1); }

// The smaller decimal count of the two sides counts, and counts above 15 are taken as 6. For
// example, 2 and 6 give 2.
int comparison_digits(const Value &a, const Value &b) {
    int d = std::min(digits_of(a), digits_of(b));
    return d > 15 ? 6 : d;
}

namespace {

// Numbers rounded to the decimals that count (conditions), or exactly (sorts and groups).
int compare_as(const Value &a, const Value &b, bool rounded) {
    if (a.kind == Value::Null || b.kind == Value::Null)
        return (a.kind != Value::Null) - (b.kind != Value::Null);
    if (a.kind == Value::List || b.kind == Value::List)
        return compare_lists(a, b,
                             [rounded](const Value &x, const Value &y) { return compare_as(x, y, rounded); });
    if (a.kind == Value::String && b.kind == Value::String)
        return erp_strcmp(a.s.data(), a.s.size(), b.s.data(), b.s.size());
    if (a.kind == Value::String || b.kind == Value::String)
        return compare_texts(a, b);
    if (a.kind == Value::Long && b.kind == Value::Long)
        return a.l < b.l ? -1 : a.l > b.l ? 1 : 0;
    if (!rounded)
        return sign(a.number(), b.number());
    int digits = comparison_digits(a, b);
    // For example, Double 1.004 with 2 decimals against Long 1 uses 2 decimals, and round_to makes
    // both sides 1.00, so they compare equal.
    return sign(round_to(a.number(), digits), round_to(b.number(), digits));
}

} // namespace

// Rounded comparison, used for conditions.
int compare_values(const Value &a, const Value &b) { return compare_as(a, b, true); }

// Exact comparison, used for sorts, groups and read_rows' key-1 order.
int order_compare(const Value &a, const Value &b) { return compare_as(a, b, false); }

// Gives the relation an operator code tests with. Several codes share a relation, and codes not
// listed give nullptr.
const char *op_relation(int op) {
    switch (op) {
    case 1:
    case 23:
    case 24:
    case 25:
    case 26:
        return "=";
    case 2:
        return "<>";
    case 3:
    case 7:
        return ">";
    case 4:
    case 8:
    case 17:
    case 21:
        return ">=";
    case 5:
    case 9:
    case 20:
    case 22:
        return "<";
    case 6:
    case 10:
        return "<=";
    default:
        return nullptr;
    }
}

// Codes 7 to 10, 21 and 22 get their own relation; every other code gives "=".
const char *op_goes_on(int op) {
    switch (op) {
    case 7:
        return ">";
    case 8:
    case 21:
    case 22:
        return ">=";
    case 9:
        return "<";
    case 10:
        return "<=";
    default:
        return "=";
    }
}

// c is a three-way compare result. Any string other than the five listed is treated as ">=".
bool relation_holds(const std::string &rel, int c) {
    if (rel == "=")
        return c == 0;
    if (rel == "<>")
        return c != 0;
    if (rel == "<")
        return c < 0;
    if (rel == "<=")
        return c <= 0;
    if (rel == ">")
        return c > 0;
    return c >= 0;
}

// A single value as set means plain equality. A list matches if any element compares equal with
// rounding, so an empty list matches nothing.
bool value_member(const Value &x, const Value &set) {
    if (set.kind != Value::List)
        return compare_values(x, set) == 0;
    for (const Value &e : set.elems)
        if (compare_values(x, e) == 0)
            return true;
    return false;
}

// A string term is read as 3-digit numbers every 4 characters. For example, "100,200" contains 100
// and 200.
bool company_in(int32_t company, const Value &term) {
    if (term.kind == Value::String) {
        for (size_t at = 0; at < term.s.size(); at += 4)
            if (atoi(term.s.substr(at, 3).c_str()) == company)
                return true;
        return false;
    }
    return value_member(Value::of(company), term);
}

// The pattern is compiled again on each call into a 4096-byte buffer. A compile result of zero or
// less is reported as an error.
bool like_match(const Value &a, const Value &b) {
    if (a.kind != Value::String || b.kind != Value::String)
        throw ViewError(304, "LIKE needs strings");
    char code[4096];
    code[0] = 0;
    if (yy_re_compile(b.s.c_str(), code, code + sizeof code, 0) <= 0)
        throw ViewError(304, "Error for compile");
    return yy_re_match(a.s.c_str(), code) != 0;
}

Value arithmetic(int code, const Value &a, const Value &b) {
    // Code 155 joins two strings. It is checked before the Null test, so a Null operand here is an
    // error.
    if (code == 155) {
        if (a.kind != Value::String || b.kind != Value::String)
            throw ViewError(304, "Expected string type");
        return Value::text(a.s + b.s);
    }
    if (a.kind == Value::Null || b.kind == Value::Null)
        return Value();
    // Code 153 is left out, so integer division goes through doubles: 7 and 2 give 3.5 with 6
    // decimals.
    if (a.kind == Value::Long && b.kind == Value::Long && code != 153) {
        // Integers wrap at 32 bits.
        uint32_t x = static_cast<uint32_t>(a.l), y = static_cast<uint32_t>(b.l);
        switch (code) {
        case 150:
            // Unsigned arithmetic wraps without overflow, so 2147483647 + 1 gives -2147483648.
            return Value::of(static_cast<int32_t>(x + y));
        case 151:
            return Value::of(static_cast<int32_t>(x - y));
        case 152:
            return Value::of(static_cast<int32_t>(x * y));
        default:
            if (b.l == 0)
                throw ViewError(304, "Modulo 0 in expression");
            // INT32_MIN % -1 would overflow, so the result is fixed at 0.
            if (a.l == INT32_MIN && b.l == -1)
                return Value::of(0);
            return Value::of(a.l % b.l);
        }
    }
    double x = a.number(), y = b.number();
    // The result keeps the smaller decimal count of the operands.
    uint8_t digits = static_cast<uint8_t>(std::min(digits_of(a), digits_of(b)));
    switch (code) {
    case 150:
        return Value::of(x + y, digits);
    case 151:
        return Value::of(x - y, digits);
    case 152:
        return Value::of(x * y, digits);
    case 153:
        if (y == 0)
            throw ViewError(304, "Divide by 0 in expression");
        return Value::of(x / y, digits);
    default: {
        // Both sides are truncated first, and fmod takes x's sign. For example, 7.9 and 2.5 give 7
        // mod 2 = 1, while -7 and 2 give -1.
        double xi = std::trunc(x), yi = std::trunc(y);
        if (yi == 0)
            throw ViewError(304, "Modulo 0 in expression");
        return Value::of(std::fmod(xi, yi), digits);
    }
    }
}

// Writes depth elements, at least one, each as size bytes for a string or by type for a number.
// Elements missing from v are written as a default Value.
void encode_value(std::string &out, const Value &v, uint8_t type, uint16_t size, uint16_t depth) {
    static const Value none;
    int n = std::max<int>(depth, 1);
    for (int i = 0; i < n; i++) {
        const Value &e = v.kind == Value::List ? (static_cast<size_t>(i) < v.elems.size() ? v.elems[i] : none)
                                               : (i == 0 ? v : none);
        switch (type) {
        case 1:
            // Type 1 keeps the low 8 bits, and a double is first truncated toward zero.
            out += static_cast<char>(e.kind == Value::Double ? static_cast<int32_t>(e.d) : e.l);
            break;
        case 2:
        case 3: {
            int32_t x = e.kind == Value::Double ? static_cast<int32_t>(e.d) : e.l;
            // Type 2 writes two bytes and type 3 four bytes, both big-endian. For example, 258 as
            // type 2 gives 0x01 0x02.
            for (int k = (type == 2 ? 1 : 3); k >= 0; k--)
                out += static_cast<char>((static_cast<uint32_t>(x) >> (8 * k)) & 0xff);
            break;
        }
        case 4: {
            float f = static_cast<float>(e.number());
            // Floats and doubles are written in the host's byte order.
            out.append(reinterpret_cast<const char *>(&f), 4);
            break;
        }
        case 5: {
            double d = e.number();
            out.append(reinterpret_cast<const char *>(&d), 8);
            break;
        }
        default: {
            // A string is cut or blank-padded to exactly size bytes; any non-string is written as
            // size blanks.
            size_t k = e.kind == Value::String ? std::min<size_t>(e.s.size(), size) : 0;
            out.append(e.s, 0, k);
            out.append(size - k, ' ');
            break;
        }
        }
    }
}

} // namespace dbserv
