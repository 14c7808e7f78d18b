// Logical file names: options, ";" alternatives and kinds resolved through the definition files
// under the root into candidate paths, one at a time.
#include "al_explode.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPathMax = 256;
constexpr int kDefLineMax = 4096;
constexpr int kVarNameMax = 127;

struct KindInfo {
    const char *name;
    int bit;
};
// These are the kind names written before ":" in an alternative; kind_candidate writes them back
// into candidates for remote hosts.
const KindInfo kKinds[] = {{"F_OBJ", F_OBJ}, {"F_FORM", F_FORM}, {"F_MENU", F_MENU}, {"F_BRDD", F_BRDD},
                           {"F_SRC", F_SRC}, {"F_AUD", F_AUD},   {"F_TABL", F_TABL}};

const char *kind_name(int kind) {
    for (const KindInfo &k : kKinds)
        if (k.bit == kind)
            return k.name;
    return "";
}

// For these two kinds, definition keys end in "|" plus a company, and only one candidate is
// produced.
bool has_company(int kind) { return kind == F_AUD || kind == F_TABL; }

// A linked list of per-package tables, each loaded on first use by fd_table_for. In the two fixed
// tables, a count of -1 marks a file that is not loaded or failed to load.
def_table *g_fd_tables = nullptr;
def_table g_isamdef = {nullptr, -1, nullptr, "", 0, nullptr};
def_table g_auditdef = {nullptr, -1, nullptr, "", 0, nullptr};

// Splits a path list at ":"; a ":" right after a one-letter drive name belongs to the path
// (C:/d), so that Linux lists such as /a:/b still split.
std::vector<std::string> split_paths(const char *list) {
    // Example: "C:/a:/b" gives "C:/a" and "/b"; an empty list gives one empty string.
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = list; *p; p++) {
        if (*p == ':') {
            bool drive = cur.size() == 1 && isalpha(static_cast<unsigned char>(cur[0])) &&
                         (p[1] == '/' || p[1] == '\\');
            if (!drive) {
                out.push_back(cur);
                cur.clear();
                continue;
            }
        }
        cur += *p;
    }
    out.push_back(cur);
    return out;
}

// Binary search with strcmp; it relies on def_table_load having sorted the entries in the same
// order.
const def_entry *lookup(const def_table *t, const std::string &key) {
    int lo = 0, hi = t->count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(t->entries[mid].key, key.c_str());
        if (c == 0)
            return &t->entries[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// The entry for name N by the lookup keys, each first with the user in braces, then alone.
const def_entry *find_entry(const def_table *t, const std::string &n, int kind, int company) {
    std::vector<std::string> keys;
    if (!has_company(kind)) {
        // Example: for "ABCDEFGH" the keys are "ABCDEFGH", "ABCDEF", "ABC", "?BCDEF", "?BC", "A"
        // and "*".
        keys = {n,
                n.substr(0, 6),
                n.substr(0, 3),
                "?" + (n.size() > 1 ? n.substr(1, 5) : std::string()),
                "?" + (n.size() > 1 ? n.substr(1, 2) : std::string()),
                n.substr(0, 1),
                "*"};
    } else {
        char c[8];
        snprintf(c, sizeof c, "%03d", company);
        // Example with company 7: "ABCDEFGH|007", "ABCDEFGH|*", "ABCDE|007", "ABCDE|*", "AB|007",
        // "AB|*", "*|007", "*|*".
        keys = {n + "|" + c,
                n + "|*",
                n.substr(0, 5) + "|" + c,
                n.substr(0, 5) + "|*",
                n.substr(0, 2) + "|" + c,
                n.substr(0, 2) + "|*",
                std::string("*|") + c,
                "*|*"};
    }
    // At each key the user's own entry is tried first, so a user-specific line wins over a general
    // one at the same level.
    std::string user = std::string("{") + al_user()->user_name + "}";
    for (const std::string &k : keys) {
        if (const def_entry *e = lookup(t, user + k))
            return e;
        if (const def_entry *e = lookup(t, k))
            return e;
    }
    return nullptr;
}

// Exact match against comma-separated names; an empty list matches only an empty user name.
bool user_in_list(const std::string &list) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string u = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (u == al_user()->user_name)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

void rtrim(std::string &s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t'))
        s.pop_back();
}

// Finishes the iteration with the messages that the options allow.
int finish(const char *caller, explode_state *st, const char *logical) {
    // Runs once per iteration, because started becomes 2. errno is kept for the caller. Any errno
    // other than 0, 2, 3 or 17 is logged as an error; otherwise a missing definition is logged,
    // but only when the last alternative had a kind. Either message is skipped when its option is
    // set.
    if (st->started == 2)
        return 0;
    st->started = 2;
    int err = errno;
    if (st->options & EXPL_NOLOG)
        return 0;
    if (err != 0 && err != 2 && err != 3 && err != 17) {
        if (!(st->options & EXPL_NOSYSLOG))
            Log_mesg(__FILE__, __LINE__, caller, 0, "\nError during %s(%s, %s)", caller, logical, st->last);
    } else if (st->kind_seen && st->kind) {
        if (!(st->options & EXPL_NOFDLOG))
            Log_mesg(__FILE__, __LINE__, caller, 0, "\nNo definition in definition file for %s(%s, %s)",
                     caller, logical, st->last);
    }
    errno = err;
    return 0;
}

void read_options(const char *name, explode_state *st) {
    const char *p = name;
    st->options = 0;
    st->package[0] = '\0';
    st->company = -1;
    // Options may come in any order. Example: "{cnum=5}F_TABL:cust" sets company 5 and leaves the
    // name "F_TABL:cust". Without cnum the user's company is used.
    for (;;) {
        if (strncmp(p, "{nolog}", 7) == 0) {
            st->options |= EXPL_NOLOG;
            p += 7;
        } else if (strncmp(p, "{nosyslog}", 10) == 0) {
            st->options |= EXPL_NOSYSLOG;
            p += 10;
        } else if (strncmp(p, "{nofdlog}", 9) == 0) {
            st->options |= EXPL_NOFDLOG;
            p += 9;
        } else if (strncmp(p, "{package=", 9) == 0 || strncmp(p, "{cnum=", 6) == 0) {
            bool package = p[1] == 'p';
            const char *value = p + (package ? 9 : 6);
            const char *close = strchr(value, '}');
            if (!close) {
                p = value; // dropped; the rest is the name
                break;
            }
            std::string v(value, close);
            if (package)
                snprintf(st->package, sizeof st->package, "%s", v.c_str());
            else
                st->company = atoi(v.c_str());
            p = close + 1;
        } else {
            break;
        }
    }
    if (st->company == -1)
        st->company = al_user()->compnr;
    st->name = p;
    st->alt = p;
}

// Parses the current alternative: [host!]KIND:name, or a plain path.
void parse_alternative(explode_state *st, std::string &alt) {
    st->kind = 0;
    st->host[0] = '\0';
    st->counter = 0;
    st->entry_paths = nullptr;
    st->table = nullptr;
    snprintf(st->item, sizeof st->item, "%s", alt.c_str());
    std::string rest = alt;
    std::string host;
    size_t bang = alt.find('!');
    // Example: "srv!F_SRC:abc" gives host "srv", kind F_SRC and item "abc". The host is kept only
    // when a known kind follows. Without a kind, item is the whole alternative and kind stays 0.
    if (bang != std::string::npos && bang <= 31) {
        host = alt.substr(0, bang);
        rest = alt.substr(bang + 1);
    }
    for (const KindInfo &k : kKinds) {
        size_t len = strlen(k.name);
        if (rest.compare(0, len, k.name) == 0 && rest.size() > len && rest[len] == ':') {
            st->kind = k.bit;
            snprintf(st->host, sizeof st->host, "%s", host.c_str());
            snprintf(st->item, sizeof st->item, "%s", rest.substr(len + 1).c_str());
            return;
        }
    }
}

std::string current_alternative(const explode_state *st) {
    const char *end = strchr(st->alt, ';');
    std::string alt = end ? std::string(st->alt, end) : std::string(st->alt);
    rtrim(alt);
    return alt;
}

// Moves to the next alternative; false when there is none.
bool next_alternative(explode_state *st) {
    const char *end = strchr(st->alt, ';');
    st->kind_seen = 0;
    st->in_progress = 0;
    if (!end)
        return false;
    // Because kind_seen was cleared, _explode parses the new alternative on its next pass.
    st->alt = end + 1;
    return true;
}

// Paths of kPathMax characters or more are refused, and the caller moves on. last keeps the path
// for finish's log messages.
bool set_candidate(explode_state *st, char *out, const std::string &path) {
    if (path.size() >= kPathMax)
        return false;
    snprintf(st->last, sizeof st->last, "%s", path.c_str());
    snprintf(out, kPathMax, "%s", path.c_str());
    return true;
}

// Example: "/data/#" with company 7 gives "/data/007".
std::string replace_company(const std::string &dir, int company) {
    std::string out;
    char c[16];
    snprintf(c, sizeof c, "%03d", company);
    for (char ch : dir) {
        if (ch == '#')
            out += c;
        else
            out += ch;
    }
    return out;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// The counter-th candidate of a kind alternative; false when there is none.
bool kind_candidate(explode_state *st, std::string &out) {
    int kind = st->kind;
    std::string name = st->item;
    std::string lang;
    const char *package = st->package[0] ? st->package : user_package_comb();
    switch (kind) {
    case F_OBJ:
        // Example: "rabc2" gives language "2" and name "oabc".
        if (!name.empty() && name[0] == 'r') {
            lang = name.substr(name.size() - 1);
            name = "o" + name.substr(1, name.size() - 2);
        }
        break;
    case F_FORM:
    case F_MENU:
        // Names longer than 15 characters carry the language as their last character; shorter
        // names use the user's language.
        if (name.size() > 15) {
            lang = name.substr(name.size() - 1);
            name.pop_back();
            rtrim(name);
        } else {
            lang = std::string(1, al_user()->language);
        }
        break;
    case F_AUD:
    case F_TABL:
        if (name.size() == 9)
            name = name.substr(1);
        break;
    default:
        break;
    }
    st->counter++;
    def_table *t = st->table;
    // A remote table gives one candidate: the same logical name, addressed to that host with the
    // package.
    if (t->host) {
        if (st->counter > 1)
            return false;
        if (kind == F_FORM || kind == F_MENU)
            out = format("%s!{package=%s}%s:%-*s%s", t->host, package, kind_name(kind), 15, name.c_str(),
                         lang.c_str());
        else
            out = format("%s!{package=%s}%s:%s", t->host, package, kind_name(kind), name.c_str());
        return true;
    }
    // The entry is looked up on the first call only; later calls walk the same path list by
    // counter.
    if (st->counter == 1) {
        const def_entry *e = find_entry(t, name, kind, st->company);
        st->entry_paths = e ? e->paths : nullptr;
    }
    if (!st->entry_paths)
        return false;
    // Company kinds use only the first directory of the entry.
    if (has_company(kind) && st->counter > 1)
        return false;
    std::vector<std::string> dirs = split_paths(st->entry_paths);
    if (st->counter > static_cast<int>(dirs.size()))
        return false;
    std::string dir = replace_company(dirs[st->counter - 1], st->company);
    // A directory ending in "!" names a remote host, so the candidate is a logical name for that
    // host rather than a path.
    bool remote_dir = !dir.empty() && dir.back() == '!';
    const char *n = name.c_str();
    const char *n3 = name.size() > 3 ? n + 3 : "";
    const char *n2 = name.size() > 2 ? n + 2 : "";
    switch (kind) {
    case F_OBJ:
    case F_FORM:
    case F_MENU:
    case F_BRDD:
    case F_SRC:
        if (remote_dir) {
            if (kind == F_FORM || kind == F_MENU)
                out = format("%s{package=%s}%s:%-*s%s", dir.c_str(), package, kind_name(kind), 15, n,
                             lang.c_str());
            else
                out = format("%s{package=%s}%s:%s", dir.c_str(), package, kind_name(kind), n);
        } else if (kind == F_OBJ) {
            out = format("%s/%.6s%s/o%s%s", dir.c_str(), n, lang.c_str(), n3, lang.c_str());
        } else if (kind == F_FORM || kind == F_MENU) {
            out = format("%s/%.6s%s/%c%s%s", dir.c_str(), n, lang.c_str(), n[0], n3, lang.c_str());
        } else if (kind == F_BRDD) {
            out = format("%s/%.6s/%s", dir.c_str(), n, n);
        } else {
            out = format("%s/%.6s/%c%s", dir.c_str(), n, n[0], n3);
        }
        return true;
    case F_AUD:
        if (st->host[0])
            out = format("%s!{cnum=%d}F_AUD:%s", st->host, st->company, n);
        else if (remote_dir)
            out = format("%s{cnum=%d}F_AUD:%s", dir.c_str(), st->company, n);
        else
            out = format("%s/a%.5s/a%s%03d.inf", dir.c_str(), n, n2, st->company);
        return true;
    case F_TABL:
        if (remote_dir)
            return false;
        // Example: directory "/t", name "cust01" and company 7 give "/t/tcust0/tst01007".
        out = format("%s/t%.5s/t%s%03d", dir.c_str(), n, n2, st->company);
        return true;
    default:
        return false;
    }
}

def_table *table_for_kind(int kind, const char *package) {
    // The isam and audit tables are loaded once, and a remote definition file counts as failure;
    // other kinds use the package's table. Returns null when loading failed.
    if (kind == F_TABL || kind == F_AUD) {
        def_table *t = kind == F_TABL ? &g_isamdef : &g_auditdef;
        if (!t->loaded) {
            char path[64];
            snprintf(path, sizeof path, "lib/%s%s", kind == F_TABL ? "isamdef" : "auditdef",
                     al_release_text());
            def_table_load(t, path, 1, 1);
            t->loaded = 1;
        }
        return t->count >= 0 ? t : nullptr;
    }
    return fd_table_for(package);
}

} // namespace

// One pass: a value is copied as it is and never expanded again, so a value that holds "${...}"
// cannot make the expansion loop.
int al_expand_vars(const char *text, char *out, int size) {
    if (!text || !out || size < 1)
        return 0;
    std::string result;
    bool remote = false;
    // Text from a "!" up to the next ":" is remote and is not expanded. For example, "h!${X}:${Y}"
    // keeps ${X} and expands ${Y}.
    for (const char *p = text; *p;) {
        if (*p == '!')
            remote = true;
        else if (*p == ':')
            remote = false;
        if (!remote && p[0] == '$' && p[1] == '{') {
            const char *close = strchr(p + 2, '}');
            if (!close || close - (p + 2) > kVarNameMax)
                return 0;
            std::string var(p + 2, close);
            const char *value = var == "KSE"       ? kse_root()
                                : var == "KSE_TMP" ? kse_tmp_dir()
                                                   : getenv(var.c_str());
            // Any undefined or empty variable, an unterminated or over-long name, or a result that
            // does not fit size with its terminator returns 0, and out is left untouched.
            if (!value || !*value)
                return 0;
            result += value;
            p = close + 1;
            continue;
        }
        result += *p++;
    }
    if (result.size() >= static_cast<size_t>(size))
        return 0;
    memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

// Lines have the form "[{users}]names:paths", or "names:x:paths" for isam tables, where x has 1 or
// 3 characters and becomes a "|x" key suffix. Lines starting with "#", lines that fail expansion
// and lines without ":" are dropped. A "{users}" line applies only when the current user is
// listed, and its keys get a "{user}" prefix. Each comma-separated name becomes one entry.
int def_table_load(def_table *table, const char *path, int is_isam, int remote_is_error) {
    STRM *s = sopen_kse("%s", path);
    if (!s) {
        Log_mesg(__FILE__, __LINE__, "init filedev", 0, "Can not open '%s' error %d", path, errno);
        table->count = -1;
        return -1;
    }
    char opened[kPathMax];
    sopen_path(opened, sizeof opened);
    // The definition file was resolved to a remote location, so the table keeps only the host part
    // and has no entries; kind_candidate then sends names to that host.
    if (const char *bang = strchr(opened, '!')) {
        sclose(s);
        if (remote_is_error) {
            table->count = -1;
            return -1;
        }
        table->host =
            mem_strdup(std::string(static_cast<const char *>(opened), bang).c_str(), MEM_PERMANENT, nullptr);
        table->count = 0;
        table->loaded = 1;
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> entries; // key, paths
    char line[kDefLineMax];
    while (sgets(line, sizeof line, s)) {
        if (strlen(line) == sizeof line - 1) {
            // Over-long line: skipped whole.
            char rest[kDefLineMax];
            while (sgets(rest, sizeof rest, s) && strlen(rest) == sizeof rest - 1) {
            }
            continue;
        }
        if (line[0] == '#')
            continue;
        char expanded[kDefLineMax];
        if (!al_expand_vars(line, expanded, sizeof expanded))
            continue;
        std::string l = expanded;
        rtrim(l);
        std::string users;
        if (!l.empty() && l[0] == '{') {
            size_t close = l.find('}');
            if (close == std::string::npos)
                continue;
            users = l.substr(1, close - 1);
            l = l.substr(close + 1);
            if (!user_in_list(users))
                continue;
        }
        size_t colon = l.find(':');
        if (colon == std::string::npos)
            continue;
        std::string names = l.substr(0, colon);
        std::string rest = l.substr(colon + 1);
        std::string suffix;
        if (is_isam) {
            size_t c2 = rest.find(':');
            if (c2 == std::string::npos)
                continue;
            std::string x = rest.substr(0, c2);
            if (x.size() != 1 && x.size() != 3)
                continue;
            suffix = "|" + x;
            rest = rest.substr(c2 + 1);
        }
        size_t start = 0;
        for (;;) {
            size_t comma = names.find(',', start);
            std::string n =
                names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            std::string key =
                users.empty() ? n + suffix : std::string("{") + al_user()->user_name + "}" + n + suffix;
            if (!n.empty())
                entries.emplace_back(key, rest);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    sclose(s);
    // Sorted with the same strcmp order that lookup's binary search expects, and equal keys keep
    // their file order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return strcmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    int n = static_cast<int>(entries.size());
    table->entries = n ? static_cast<def_entry *>(mem_alloc(n * static_cast<int>(sizeof(def_entry)),
                                                            MEM_PERMANENT | MEM_ZERO, nullptr))
                       : nullptr;
    if (n && !table->entries) {
        table->count = -1;
        return -1;
    }
    std::map<std::string, const char *> shared; // equal path lists are stored once
    for (int i = 0; i < n; i++) {
        const std::string &paths = entries[i].second;
        auto it = shared.find(paths);
        if (it == shared.end())
            it = shared.emplace(paths, mem_strdup(paths.c_str(), MEM_PERMANENT, nullptr)).first;
        table->entries[i].paths = it->second;
        table->entries[i].key = mem_strdup(entries[i].first.c_str(), MEM_PERMANENT, nullptr);
    }
    table->count = n;
    table->loaded = 1;
    return 0;
}

// A package's table is created and loaded once. It stays in the list even after a failed load, so
// later calls give null without reading the file again. Remote definition files are accepted here.
def_table *fd_table_for(const char *package) {
    const char *pacc = package && *package ? package : user_package_comb();
    def_table *last = nullptr;
    for (def_table *t = g_fd_tables; t; t = t->next) {
        if (strcmp(t->package, pacc) == 0)
            return t->count >= 0 || t->host ? t : nullptr;
        last = t;
    }
    auto *t = static_cast<def_table *>(mem_alloc(sizeof(def_table), MEM_PERMANENT | MEM_ZERO, nullptr));
    if (!t)
        return nullptr;
    t->count = -1;
    snprintf(t->package, sizeof t->package, "%s", pacc);
    if (last)
        last->next = t;
    else
        g_fd_tables = t;
    char path[96];
    snprintf(path, sizeof path, "lib/fd%s.%s", pacc, al_release_text());
    def_table_load(t, path, 0, 0);
    t->loaded = 1;
    return t->count >= 0 || t->host ? t : nullptr;
}

// Each call with the same st puts the next candidate path in out and returns 1, or returns 0 when
// there are no more. started and kind_seen must be zero on the first call. stop returns 0 without
// touching st.
int _explode(const char *caller, const char *name, char *out, int stop, explode_state *st) {
    if (stop || !name || !out || !st)
        return 0;
    if (st->started == 2)
        return 0;
    if (!st->started) {
        read_options(name, st);
        st->started = 1;
    }
    caller = caller ? caller : "";
    for (;;) {
        if (!st->kind_seen) {
            std::string alt = current_alternative(st);
            parse_alternative(st, alt);
            st->kind_seen = 1;
        }
        st->in_progress = 1;
        // A plain path gives a single candidate: only the pass with counter 0 can succeed.
        if (!st->kind) {
            char expanded[kPathMax];
            bool ok = al_expand_vars(st->item, expanded, sizeof expanded) && st->counter == 0;
            st->counter++;
            if (ok && set_candidate(st, out, expanded)) {
                st->in_progress = 0;
                return 1;
            }
        } else if (strchr(st->item, '/') || strchr(st->item, '\\')) {
            char expanded[kPathMax];
            bool ok = st->counter == 0 && al_expand_vars(st->item, expanded, sizeof expanded);
            st->counter++;
            if (ok && set_candidate(st, out, expanded)) {
                st->in_progress = 0;
                return 1;
            }
        } else if (st->kind == F_OBJ && st->item[0] != 'o' && st->item[0] != 'r') {
            // Not an object name: a plain path.
            char expanded[kPathMax];
            bool ok = st->counter == 0 && al_expand_vars(st->item, expanded, sizeof expanded);
            st->counter++;
            if (ok && set_candidate(st, out, expanded)) {
                st->in_progress = 0;
                return 1;
            }
        } else {
            if (!st->table)
                st->table = table_for_kind(st->kind, st->package);
            // A missing table ends the iteration without finish's messages.
            if (!st->table) {
                st->started = 2;
                return 0;
            }
            std::string candidate;
            while (kind_candidate(st, candidate)) {
                if (set_candidate(st, out, candidate)) {
                    st->in_progress = 0;
                    return 1;
                }
            }
        }
        int kind = st->kind;
        if (!next_alternative(st)) {
            // next_alternative cleared kind_seen; it is set again when the last alternative had a
            // kind, so that finish reports the missing definition.
            st->kind_seen = kind != 0;
            st->kind = kind;
            return finish(caller, st, name);
        }
    }
}

// For tests: forget the definition tables.
void al_explode_reset_for_test() {
    // Back to the unloaded state, so the next lookup loads the definition files again.
    g_fd_tables = nullptr;
    g_isamdef = {nullptr, -1, nullptr, "", 0, nullptr};
    g_auditdef = {nullptr, -1, nullptr, "", 0, nullptr};
}
