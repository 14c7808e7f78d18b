// qkdbserv's connection input, its settings and transcript, the SQLite tables (loaded from
// tab-separated files) and the values of their columns.
#include "dbserv.h"

#include "qkwin/clock.h"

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

constexpr int kIdleMs = 600 * 1000;

bool plain_name(const std::string &s, size_t max) {
    if (s.empty() || s.size() > max)
        return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

std::string quoted(const std::string &identifier) { return "\"" + identifier + "\""; }

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string rtrim(const std::string &s) {
    size_t n = s.size();
    while (n && s[n - 1] == ' ')
        n--;
    return s.substr(0, n);
}

// A cell's text as a value of a DD type.
Value scalar(std::string_view text, uint8_t type, uint16_t element) {
    if (type == 6 || type == 14) {
        Value v;
        v.kind = Value::String;
        v.s.assign(text.substr(0, element));
        v.s.resize(element, ' ');
        return v;
    }
    char number[64];
    size_t n = std::min(text.size(), sizeof number - 1);
    memcpy(number, text.data(), n);
    number[n] = '\0';
    if (type == 4 || type == 5)
        return Value::of(strtod(number, nullptr));
    return Value::of(static_cast<int32_t>(strtol(number, nullptr, 10)));
}

Value cell_value(std::string_view text, const Column &c) {
    int depth = std::max<int>(c.depth, 1);
    uint16_t element = static_cast<uint16_t>(c.length / depth);
    if (depth == 1)
        return scalar(text, c.type, element);
    Value v;
    v.kind = Value::List;
    size_t start = 0;
    for (int i = 0; i < depth; i++) {
        size_t bar = text.find('|', start);
        std::string_view part =
            start <= text.size()
                ? text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)
                : std::string_view();
        v.elems.push_back(scalar(part, c.type, element));
        start = bar == std::string_view::npos ? text.size() + 1 : bar + 1;
    }
    return v;
}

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
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        int r =
            poll(&pfd, 1, static_cast<int>(qk::clock::toReal(std::chrono::milliseconds(kIdleMs)).count()));
        if (r == 0)
            throw Drop("idle");
        if (r < 0 && errno == EINTR)
            continue;
        ssize_t n = read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Drop("end of connection");
        at_ = 0;
        end_ = static_cast<size_t>(n);
        return;
    }
}

uint8_t Input::u8() {
    if (at_ == end_)
        fill();
    return buf_[at_++];
}

uint16_t Input::u16() {
    uint16_t hi = u8();
    return static_cast<uint16_t>((hi << 8) | u8());
}

uint32_t Input::u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = (v << 8) | u8();
    return v;
}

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
    s.reserve(std::min<size_t>(n, 65536));
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>(u8());
    return s;
}

uint32_t Input::count(uint32_t value, uint32_t limit, const char *what) {
    if (value > limit)
        throw Drop(std::string("count of ") + what + " too large");
    return value;
}

// ---- Settings ----

Config read_config(const std::string &root) {
    Config c;
    std::ifstream in(root + "/etc/qkdbserv.conf");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#')
            continue;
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
            c.oversized = true;
        } else if (key == "fault_update_retval") {
            c.update_retval = number(0x7fffffff);
        } else if (key == "permission") {
            Permission p;
            long group = 0, cls = 0, rule = 0;
            words >> p.table >> group >> cls >> rule >> p.column;
            std::getline(words, p.condition);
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

void Transcript::open(const std::string &path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void Transcript::line(const std::string &text) {
    if (fd_ < 0)
        return;
    std::string l = text + "\n";
    if (write(fd_, l.data(), l.size()) < 0) {
        // The transcript is a help for tests; the server goes on without it.
    }
}

// ---- Dictionary ----

const Column *TableDef::column(const std::string &field) const {
    for (const Column &c : columns)
        if (c.field == field)
            return &c;
    return nullptr;
}

// ---- Store ----

Store::~Store() {
    if (db_)
        sqlite3_close(db_);
}

bool Store::open(const std::string &root, const std::string &db) {
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    if (!plain_name(db, 32))
        return false;
    std::string path = root + "/dbdata/" + db + ".sqlite";
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

TableRows Store::rows(const TableDef &def, uint16_t data_company, uint16_t delivered) {
    TableRows result;
    std::vector<Row> &out = result.rows;
    std::string table = lower(def.name);
    if (!db_ || !plain_name(table, 8))
        throw ViewError(304, "no table " + def.name + " in the database");
    // The columns the table has: identifiers come only from the dictionary.
    std::vector<std::string> present;
    sqlite3_stmt *st = nullptr;
    std::string info = "PRAGMA table_info(" + quoted(table) + ")";
    if (sqlite3_prepare_v2(db_, info.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            present.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
    }
    sqlite3_finalize(st);
    if (present.empty())
        throw ViewError(304, "no table " + def.name + " in the database");
    std::vector<int> index(def.columns.size(), -1);
    std::string sql = "SELECT 0";
    int n = 1;
    for (size_t i = 0; i < def.columns.size(); i++) {
        const std::string &f = def.columns[i].field;
        if (plain_name(f, 16) && std::find(present.begin(), present.end(), f) != present.end()) {
            sql += "," + quoted(f);
            index[i] = n++;
        }
    }
    sql += " FROM " + quoted(table) + " WHERE \"_compnr\" = ? ORDER BY rowid";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        throw ViewError(304, "cannot read table " + def.name);
    }
    sqlite3_bind_int(st, 1, data_company);
    size_t width = def.columns.size();
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (result.cells.empty() || result.cells.back().size() + width > result.cells.back().capacity())
            result.cells.emplace_back().reserve(std::max<size_t>(width, 1) * 4096);
        std::vector<Value> &block = result.cells.back();
        Row r;
        r.company = delivered;
        r.ncells = width;
        r.cells = block.data() + block.size();
        for (size_t i = 0; i < width; i++) {
            const unsigned char *text = index[i] >= 0 ? sqlite3_column_text(st, index[i]) : nullptr;
            std::string_view cell =
                text ? std::string_view(reinterpret_cast<const char *>(text),
                                        static_cast<size_t>(sqlite3_column_bytes(st, index[i])))
                     : std::string_view();
            block.push_back(cell_value(cell, def.columns[i]));
        }
        out.push_back(r);
        if (out.size() > 1000000)
            break;
    }
    sqlite3_finalize(st);
    // Natural order: key 1.
    const Key *key1 = nullptr;
    for (const Key &k : def.keys)
        if (k.number == 1)
            key1 = &k;
    if (key1) {
        auto before = [&](const Row &a, const Row &b) {
            for (uint16_t leaf : key1->leaves) {
                if (leaf >= a.ncells)
                    continue;
                int c = compare_values(a.cells[leaf], b.cells[leaf]);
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

int load_database(const std::string &root, const std::string &db) {
    if (!plain_name(db, 32)) {
        fprintf(stderr, "qkdbserv: database names are letters, digits and '_'\n");
        return 2;
    }
    std::string dir = root + "/dbdata/" + db;
    std::string tmp = root + "/dbdata/." + db + ".sqlite.XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        fprintf(stderr, "qkdbserv: cannot create %s (errno %d)\n", tmp.c_str(), errno);
        return 1;
    }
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
        if (file.size() != 12 || file.compare(8, 4, ".tsv") != 0 || !plain_name(file.substr(0, 8), 8))
            continue;
        std::ifstream in(dir + "/" + file);
        std::string line;
        if (!std::getline(in, line))
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> header = split_tabs(line);
        std::string table = lower(file.substr(0, 8));
        std::string create = "CREATE TABLE " + quoted(table) + " (";
        std::string insert = "INSERT INTO " + quoted(table) + " VALUES (";
        for (size_t i = 0; i < header.size(); i++) {
            if (!plain_name(header[i], 16)) {
                fprintf(stderr, "qkdbserv: %s: bad column name\n", file.c_str());
                ok = false;
                break;
            }
            create += (i ? "," : "") + quoted(header[i]) + (header[i] == "_compnr" ? " INTEGER" : " TEXT");
            insert += i ? ",?" : "?";
        }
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
            if (line.empty())
                continue;
            std::vector<std::string> cells = split_tabs(line);
            for (size_t i = 0; i < header.size(); i++) {
                const std::string &v = i < cells.size() ? cells[i] : std::string();
                if (header[i] == "_compnr")
                    sqlite3_bind_int(st, static_cast<int>(i) + 1, atoi(v.c_str()));
                else
                    sqlite3_bind_text(st, static_cast<int>(i) + 1, v.c_str(), static_cast<int>(v.size()),
                                      SQLITE_TRANSIENT);
            }
            ok = sqlite3_step(st) == SQLITE_DONE;
            sqlite3_reset(st);
            if (!ok)
                break;
        }
        sqlite3_finalize(st);
    }
    if (d)
        closedir(d);
    ok = ok && sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(sql);
    std::string final = root + "/dbdata/" + db + ".sqlite";
    if (!ok || rename(name.data(), final.c_str()) != 0) {
        fprintf(stderr, "qkdbserv: cannot load %s\n", dir.c_str());
        unlink(name.data());
        return 1;
    }
    return 0;
}

// ---- Values ----

int compare_values(const Value &a, const Value &b) {
    if (a.kind == Value::Null || b.kind == Value::Null)
        return (a.kind != Value::Null) - (b.kind != Value::Null);
    if (a.kind == Value::List && b.kind == Value::List) {
        for (size_t i = 0; i < a.elems.size() && i < b.elems.size(); i++)
            if (int c = compare_values(a.elems[i], b.elems[i]))
                return c;
        return (a.elems.size() > b.elems.size()) - (a.elems.size() < b.elems.size());
    }
    if (a.kind == Value::List)
        return a.elems.empty() ? -1 : compare_values(a.elems[0], b);
    if (b.kind == Value::List)
        return b.elems.empty() ? 1 : compare_values(a, b.elems[0]);
    if (a.kind == Value::String || b.kind == Value::String) {
        // Trailing blanks do not count.
        std::string x = rtrim(a.kind == Value::String ? a.s : std::to_string(a.l));
        std::string y = rtrim(b.kind == Value::String ? b.s : std::to_string(b.l));
        int c = x.compare(y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.kind == Value::Long && b.kind == Value::Long)
        return a.l < b.l ? -1 : a.l > b.l ? 1 : 0;
    double x = a.number(), y = b.number();
    int digits =
        std::min<int>(a.kind == Value::Double ? a.digits : 6, b.kind == Value::Double ? b.digits : 6);
    if (digits >= 0 && digits < 16) {
        double f = std::pow(10.0, digits);
        x = std::round(x * f) / f;
        y = std::round(y * f) / f;
    }
    return x < y ? -1 : x > y ? 1 : 0;
}

void encode_value(std::string &out, const Value &v, uint8_t type, uint16_t size, uint16_t depth) {
    static const Value none;
    int n = std::max<int>(depth, 1);
    for (int i = 0; i < n; i++) {
        const Value &e = v.kind == Value::List ? (static_cast<size_t>(i) < v.elems.size() ? v.elems[i] : none)
                                               : (i == 0 ? v : none);
        switch (type) {
        case 1:
            out += static_cast<char>(e.kind == Value::Double ? static_cast<int32_t>(e.d) : e.l);
            break;
        case 2:
        case 3: {
            int32_t x = e.kind == Value::Double ? static_cast<int32_t>(e.d) : e.l;
            for (int k = (type == 2 ? 1 : 3); k >= 0; k--)
                out += static_cast<char>((static_cast<uint32_t>(x) >> (8 * k)) & 0xff);
            break;
        }
        case 4: {
            float f = static_cast<float>(e.number());
            out.append(reinterpret_cast<const char *>(&f), 4);
            break;
        }
        case 5: {
            double d = e.number();
            out.append(reinterpret_cast<const char *>(&d), 8);
            break;
        }
        default: {
            size_t k = e.kind == Value::String ? std::min<size_t>(e.s.size(), size) : 0;
            out.append(e.s, 0, k);
            out.append(size - k, ' ');
            break;
        }
        }
    }
}

} // namespace dbserv
