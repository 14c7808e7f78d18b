// Table definitions: lib/tabledef6.1 lines "[{users}]tables:companies:drivers[:Y]" parsed lazily,
// one line at a time, as lookups need them; the drivers of a table and company, the read
// driver, the common driver, and the global list of the servers the lines name.
#include "tabledef.h"

#include "al_chkpnt.h"
#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"
#include "qpd_dd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const kModule = "QPD_TDEF";

struct DriverName {
    const char *name;
    uint32_t type;
};
// The first entry whose name begins the driver name wins: "obase_tp" before "obase".
const DriverName kDrivers[] = {{"ktam", 031},   {"obase_tp", 031}, {"kisam", 011},  {"obase", 011},
                               {"oracle", 042}, {"informix", 052}, {"sybase", 052}, {"audit", 060},
                               {"db2", 022},    {"msql", 062},     {"nssql", 072}};

// Head of the global server list. find_server puts each new server at the front, so the list runs
// newest first.
db_server *g_servers = nullptr;
// Counter behind db_server::number. Each new server takes the next value, starting at 1.
int g_server_numbers = 0;
// The local tabledef, loaded on the first lookup. g_local_failed records a failed load so it is
// not retried until tabledef_reset_for_test.
tabledef_file *g_local = nullptr;
bool g_local_failed = false;
// Entry built by tabledef_set_server. When set, it stands in for the local file in every lookup
// and matches every table and company.
tabledef_entry *g_specified = nullptr;

struct HostLookup {
    std::string name;
    uint32_t addr;
};
std::vector<HostLookup> g_hosts; // at most 32 remembered

// Copies s with its terminator into dd_alloc memory. Returns null if the allocation fails, and
// find_server stores that result unchecked.
const char *perm_text(const std::string &s) {
    char *p = static_cast<char *>(dd_alloc(static_cast<int>(s.size()) + 1));
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

bool is_audit(const db_server *s) { return (s->type & TD_CLASS_MASK) == TD_CLASS_AUDIT; }
bool is_remote_server(const db_server *s) { return (s->type & TD_CLASS_MASK) == TD_CLASS_REMOTE; }

// Looks the host up in a small cache first. Every result is cached, whatever its value, until 32
// names are held; names after that are resolved again on each call.
uint32_t host_addr(const std::string &host) {
    for (const HostLookup &h : g_hosts)
        if (h.name == host)
            return h.addr;
    uint32_t addr = ipc_host_addr(host.c_str());
    if (g_hosts.size() < 32)
        g_hosts.push_back({host, addr});
    return addr;
}

// Splits the name at ':' and compares each non-empty host with the local address. "a::b" tests a
// and b. A zero address never counts as local.
bool host_is_local(const char *name) {
    uint32_t local = ipc_local_addr();
    std::string all(name);
    size_t start = 0;
    for (;;) {
        size_t colon = all.find(':', start);
        std::string host = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!host.empty()) {
            uint32_t a = host_addr(host);
            if (a && a == local)
                return true;
        }
        if (colon == std::string::npos)
            return false;
        start = colon + 1;
    }
}

// Reuses a matching server or makes a new one. A remote request matches a remote server by name
// alone. Any other server needs non-null, equal specs and the same preferred bit, so "kisam(x)"
// and "kisam+(x)" give two servers.
db_server *find_server(const std::string &name, const char *specs, uint32_t type) {
    for (db_server *s = g_servers; s; s = s->next) {
        if (name != s->name)
            continue;
        if (is_remote_server(s) && (type & TD_CLASS_MASK) == TD_CLASS_REMOTE)
            return s;
        if (!is_remote_server(s) && specs && s->specs && strcmp(specs, s->specs) == 0 &&
            (s->type & TD_PREFERRED) == (type & TD_PREFERRED))
            return s;
    }
    // kdb_errno 501 here is kept by tabledef_drivers instead of its own 505.
    auto *s = static_cast<db_server *>(dd_alloc(sizeof(db_server)));
    if (!s) {
        kdb_errno = 501;
        return nullptr;
    }
    s->type = type;
    s->name = perm_text(name);
    // Non-remote servers get "" for null specs, so find_server's later specs comparison can match
    // them.
    s->specs = (type & TD_CLASS_MASK) == TD_CLASS_REMOTE ? nullptr : perm_text(specs ? specs : "");
    s->number = ++g_server_numbers;
    s->next = g_servers;
    g_servers = s;
    return s;
}

// One driver item at p: name, '+' mark, specs in parentheses. Sets p after the item.
bool parse_item(const char *&p, std::string &name, std::string &specs, bool &preferred) {
    name.clear();
    specs.clear();
    preferred = false;
    while (*p && *p != '(' && *p != '&' && *p != '|' && *p != ':' && *p != '\n')
        name += *p++;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    if (!name.empty() && name.back() == '+') {
        preferred = true;
        name.pop_back();
    }
    if (*p == '(') {
        bool quoted = false;
        for (p++; *p && *p != '\n' && (quoted || *p != ')'); p++) {
            if (*p == '\'')
                quoted = !quoted;
            else if (*p == ',' && !quoted)
                specs += '\1';
            else
                specs += *p;
        }
        if (*p == ')')
            p++;
        // Any text after ')' up to the next separator is skipped.
        while (*p && *p != '&' && *p != '|' && *p != ':' && *p != '\n')
            p++;
    }
    // An empty name, as in "a&&b", makes the caller skip the item but still follow the separator.
    return !name.empty();
}

driver_node *new_node(db_server *s) {
    auto *n = static_cast<driver_node *>(dd_alloc(sizeof(driver_node)));
    if (n)
        n->server = s;
    else
        kdb_errno = 501;
    return n;
}

// Makes the server of one item; null when the item is dropped (or memory runs out).
db_server *item_server(const std::string &name, const std::string &specs, bool preferred,
                       const char *machine) {
    // With no machine, the item names its server directly. For lines from a remote machine's
    // tabledef, a remote item naming this host is dropped. Any other remote item becomes that
    // machine's single "remote_server", and other drivers are qualified, so machine "m1" with
    // "kisam" gives server "m1!kisam".
    uint32_t type = tabledef_driver_class(name.c_str());
    if (preferred)
        type |= TD_PREFERRED;
    if (!machine)
        return find_server(name, specs.c_str(), type);
    if ((type & TD_CLASS_MASK) == TD_CLASS_REMOTE) {
        if (host_is_local(name.c_str()))
            return nullptr;
        return find_server(std::string(machine) + '!' + "remote_server", nullptr, type | TD_FROM_MACHINE);
    }
    return find_server(std::string(machine) + '!' + name, specs.c_str(), type | TD_FROM_MACHINE);
}

// The drivers field: '&' joins items that are all needed, '|' alternatives ("a|b&c" is "(a or
// b) and c"). p ends at the field's end.
driver_node *parse_drivers(const char *&p, const char *machine) {
    // The result is an and_next chain of groups, each an or_next chain of alternatives.
    driver_node *head = nullptr, **and_link = &head;
    driver_node **or_link = nullptr;
    bool new_group = true;
    for (;;) {
        std::string name, specs;
        bool preferred;
        bool have = parse_item(p, name, specs, preferred);
        if (have) {
            db_server *s = item_server(name, specs, preferred, machine);
            if (s) {
                driver_node *n = new_node(s);
                // On allocation failure the list built so far is returned, with kdb_errno 501.
                if (!n)
                    return head;
                // The first kept item of a group goes on the and chain; later ones hang off the
                // previous alternative. For "a|b&c": a heads the list, b becomes a->or_next, c
                // becomes a->and_next. If a group's first item is dropped, new_group stays true,
                // so the next alternative takes its place.
                if (new_group || !or_link) {
                    *and_link = n;
                    and_link = &n->and_next;
                } else {
                    *or_link = n;
                }
                or_link = &n->or_next;
                new_group = false;
            }
        }
        if (*p == '|') {
            p++;
            continue;
        }
        if (*p == '&') {
            p++;
            new_group = true;
            or_link = nullptr;
            continue;
        }
        // Stops at ':', a newline or the end, leaving p there so the caller can test for ":Y".
        break;
    }
    return head;
}

// Adds audit as its own and-group at the tail, so it is needed along with every other group. If
// its server or node cannot be made, the list is unchanged.
void append_audit(driver_node *&head, const char *machine) {
    db_server *s = item_server("audit", "", false, machine);
    driver_node *n = s ? new_node(s) : nullptr;
    if (!n)
        return;
    driver_node **link = &head;
    while (*link)
        link = &(*link)->and_next;
    *link = n;
}

bool user_listed(const std::string &list) {
    // An empty user name counts as "root". Each comma piece must equal it exactly, so an empty
    // piece never matches.
    const char *user = al_user()->user_name[0] ? al_user()->user_name : "root";
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        if (list.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == user)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

// Keeps empty pieces: "a,,b" gives "a", "", "b", and "" gives one empty string.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

tabledef_entry *make_entry(const std::string &tables, const std::string &companies) {
    auto *e = static_cast<tabledef_entry *>(dd_alloc(sizeof(tabledef_entry)));
    if (!e) {
        kdb_errno = 501;
        return nullptr;
    }
    std::vector<std::string> pats = split(tables, ',');
    // One more slot than patterns, for the end mark that pattern_matches stops at.
    e->patterns = static_cast<const char **>(dd_alloc(static_cast<int>((pats.size() + 1) * sizeof(char *))));
    for (size_t i = 0; e->patterns && i < pats.size(); i++)
        e->patterns[i] = perm_text(pats[i]);
    // An empty or "*" company field gives ncompanies -1, meaning every company. Otherwise atoi
    // turns each piece into a number, so "1,x" gives 1 and 0.
    if (companies.empty() || companies == "*") {
        e->ncompanies = -1;
    } else {
        std::vector<std::string> nums = split(companies, ',');
        e->companies = static_cast<int *>(dd_alloc(static_cast<int>(nums.size() * sizeof(int))));
        for (size_t i = 0; e->companies && i < nums.size(); i++)
            e->companies[e->ncompanies++] = atoi(nums[i].c_str());
    }
    return e;
}

// Parses the next usable line at the cursor; null at the end of the text (or after a line
// with fewer than two ':', which ends the file).
tabledef_entry *parse_next(tabledef_file *f) {
    while (f->cursor && *f->cursor) {
        const char *start = f->cursor;
        const char *nl = strchr(start, '\n');
        std::string line(start, nl ? static_cast<size_t>(nl - start) : strlen(start));
        // The cursor moves past the line before it is parsed, so a skipped line is never read
        // again.
        f->cursor = nl ? nl + 1 : start + strlen(start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string rest = line;
        std::string users;
        bool has_users = false;
        // Without a closing '}', the brace stays part of the tables field.
        if (rest[0] == '{') {
            size_t close = rest.find('}');
            if (close != std::string::npos) {
                has_users = true;
                users = rest.substr(1, close - 1);
                rest = rest.substr(close + 1);
            }
        }
        size_t c1 = rest.find(':');
        size_t c2 = c1 == std::string::npos ? std::string::npos : rest.find(':', c1 + 1);
        // Fewer than two ':' clears the cursor. Every later call then returns null, and no later
        // line is ever parsed.
        if (c2 == std::string::npos) {
            f->cursor = nullptr;
            return nullptr;
        }
        // The user test comes after the colon test, so a malformed line meant for another user
        // still ends the file.
        if (has_users && !user_listed(users))
            continue;
        tabledef_entry *e = make_entry(rest.substr(0, c1), rest.substr(c1 + 1, c2 - c1 - 1));
        if (!e)
            return nullptr;
        const char *p = rest.c_str() + c2 + 1;
        e->drivers = parse_drivers(p, f->machine);
        // The audit mark is 'Y' or 'y' right after the drivers field, as in "t:*:kisam:Y".
        if (*p == ':' && (p[1] == 'Y' || p[1] == 'y'))
            append_audit(e->drivers, f->machine);
        // Appended at the tail, so entries keep file order and lookups find the first matching
        // line.
        tabledef_entry **link = &f->entries;
        while (*link)
            link = &(*link)->next;
        *link = e;
        return e;
    }
    return nullptr;
}

bool pattern_matches(const tabledef_entry *e, const char *table) {
    for (const char **p = e->patterns; p && *p; p++) {
        size_t n = strlen(*p);
        // "*" matches every table. A five-character pattern matches tables that begin with it
        // ("abcde" matches "abcde01"). Any other pattern must equal the table.
        if (strcmp(*p, "*") == 0 || (n == 5 && strncmp(*p, table, 5) == 0) || strcmp(*p, table) == 0)
            return true;
    }
    return false;
}

bool company_matches(const tabledef_entry *e, int company) {
    // A negative company in the query matches every entry.
    if (e->ncompanies < 0 || company < 0)
        return true;
    for (int i = 0; i < e->ncompanies; i++)
        if (e->companies[i] == company)
            return true;
    return false;
}

tabledef_file *tabledef_load(const char *path, const char *machine, bool remote_is_machine) {
    STRM *s = remote_is_machine ? sopen_kse("%s", path) : sopen(path, "r");
    if (!s) {
        Log_mesg(kModule, __LINE__, "tabledef", 0, "%s open error %d", path, errno);
        return nullptr;
    }
    std::string text;
    char chunk[4096];
    int n;
    // Reads the whole stream in 4096-byte chunks. sopen_path is called before sclose so it still
    // reports the opened path.
    while ((n = sread(chunk, sizeof chunk, s)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    char opened[256];
    sopen_path(opened, sizeof opened);
    sclose(s);
    auto *f = static_cast<tabledef_file *>(dd_alloc(sizeof(tabledef_file)));
    f->text = f ? static_cast<char *>(dd_alloc(static_cast<int>(text.size()) + 2)) : nullptr;
    if (!f || !f->text) {
        kdb_errno = 501;
        return nullptr;
    }
    memcpy(f->text, text.data(), text.size());
    // The added '\n' makes the last line end like the others.
    f->text[text.size()] = '\n';
    f->cursor = f->text;
    f->machine = machine;
    // A local file that resolved to a remote installation gives its machine to every line.
    const char *bang = strchr(opened, '!');
    if (!machine && remote_is_machine && bang)
        f->machine = perm_text(std::string(static_cast<const char *>(opened), bang));
    return f;
}

tabledef_file *local_file() {
    if (!g_local && !g_local_failed) {
        char path[64];
        // The path is "lib/tabledef" followed by the release text.
        snprintf(path, sizeof path, "lib/tabledef%s", al_release_text());
        g_local = tabledef_load(path, nullptr, true);
        g_local_failed = !g_local;
    }
    return g_local;
}

// A remote server's own tabledef, loaded on first use; null (and the mark 0x400) when it cannot
// be read.
tabledef_file *remote_file(db_server *s) {
    if (s->tabledef)
        return s->tabledef;
    if (s->type & TD_UNREADABLE)
        return nullptr;
    char path[512];
    // Loading with the server's name as machine makes item_server qualify that file's drivers with
    // this name.
    snprintf(path, sizeof path, "%s%c%s/lib/tabledef%s", s->name, '!', "${KSE}", al_release_text());
    s->tabledef = tabledef_load(path, s->name, false);
    if (!s->tabledef)
        s->type |= TD_UNREADABLE;
    return s->tabledef;
}

// Cached entries are searched first, in file order. Then lines are parsed until one matches, and
// the lines parsed on the way stay cached for later lookups.
tabledef_entry *tabledef_lookup(tabledef_file *f, const char *table, int company) {
    for (tabledef_entry *e = f->entries; e; e = e->next)
        if (pattern_matches(e, table) && company_matches(e, company))
            return e;
    while (tabledef_entry *e = parse_next(f))
        if (pattern_matches(e, table) && company_matches(e, company))
            return e;
    return nullptr;
}

// The entries for the table with any company, up to and including the first for every company.
std::vector<tabledef_entry *> entries_for(tabledef_file *f, const char *table) {
    std::vector<tabledef_entry *> out;
    tabledef_entry *e = f->entries;
    for (;;) {
        if (!e) {
            e = parse_next(f);
            if (!e)
                return out;
        }
        if (pattern_matches(e, table)) {
            out.push_back(e);
            // No later entry for this table can be reached by tabledef_lookup once a line covers
            // every company, so the walk stops there.
            if (e->ncompanies < 0)
                return out;
        }
        e = e->next;
    }
}

bool collect(tabledef_entry *e, const char *table, int company, driver_list *out, int depth);

// Tries alternatives in order. The first non-remote one is taken. A remote one is followed through
// its own tabledef, up to depth 8, and is passed over when that file cannot be read or has no
// entry. A remote alternative whose collect fails ends the group without trying the rest.
bool add_node(driver_node *n, const char *table, int company, driver_list *out, int depth) {
    for (driver_node *alt = n; alt; alt = alt->or_next) {
        db_server *s = alt->server;
        if (!is_remote_server(s)) {
            // TD_MAX_DRIVERS bounds out->nodes; a fuller list fails the whole lookup.
            if (out->count >= TD_MAX_DRIVERS) {
                Log_mesg(kModule, __LINE__, "tabledef", 0,
                         "More than %d servers defined for table %s compnr %d", TD_MAX_DRIVERS, table,
                         company);
                return false;
            }
            out->nodes[out->count++] = alt;
            return true;
        }
        tabledef_file *f = depth < 8 ? remote_file(s) : nullptr;
        if (!f)
            continue;
        tabledef_entry *re = tabledef_lookup(f, table, company);
        if (!re)
            continue;
        return collect(re, table, company, out, depth + 1);
    }
    return false;
}

bool collect(tabledef_entry *e, const char *table, int company, driver_list *out, int depth) {
    // Each and-group adds one node. The first failing group stops the walk, and out may be left
    // partly filled.
    for (driver_node *n = e->drivers; n; n = n->and_next)
        if (!add_node(n, table, company, out, depth))
            return false;
    return true;
}

driver_node *tabledef_pick_read(driver_node *const *nodes, int count, bool skip_unreadable) {
    std::vector<driver_node *> usable;
    for (int i = 0; i < count; i++)
        if (!skip_unreadable || !(nodes[i]->server->type & TD_UNREADABLE))
            usable.push_back(nodes[i]);
    // A single usable node is taken unless it is audit.
    if (usable.size() == 1)
        return is_audit(usable[0]->server) ? nullptr : usable[0];
    // Among several, the last preferred node wins. Otherwise the lowest non-audit type wins, a tie
    // going to the later node. An empty list gives null.
    for (auto it = usable.rbegin(); it != usable.rend(); ++it)
        if ((*it)->server->type & TD_PREFERRED)
            return *it;
    driver_node *best = nullptr;
    for (driver_node *n : usable)
        if (!is_audit(n->server) && (!best || n->server->type <= best->server->type))
            best = n;
    return best;
}

// Only the first alternative of each and-group is considered, and unreadable servers are skipped.
driver_node *entry_read_driver(tabledef_entry *e) {
    std::vector<driver_node *> nodes;
    for (driver_node *n = e->drivers; n; n = n->and_next)
        nodes.push_back(n);
    return tabledef_pick_read(nodes.data(), static_cast<int>(nodes.size()), true);
}

// Every entry for the table, whatever its company, must pick the same read server, or there is no
// common driver. A remote pick leads into that server's tabledef.
driver_node *common_in(tabledef_file *f, const char *table, int depth) {
    for (;;) {
        std::vector<tabledef_entry *> entries = entries_for(f, table);
        if (entries.empty())
            return nullptr;
        driver_node *common = nullptr;
        for (tabledef_entry *e : entries) {
            driver_node *r = entry_read_driver(e);
            if (!r || (common && r->server != common->server))
                return nullptr;
            common = r;
        }
        if (!is_remote_server(common->server))
            return common;
        if (depth >= 8)
            return nullptr; // remote tabledefs that lead on and on
        // If the file cannot be read, remote_file marks the server TD_UNREADABLE. The next pass's
        // entry_read_driver then skips it.
        if (tabledef_file *rf = remote_file(common->server))
            return common_in(rf, table, depth + 1);
        // Marked unreadable: choose again without it.
    }
}

// Searches every alternative of every entry for the table. It follows only remote tabledefs that
// are already loaded, to depth 8, and never loads new ones.
bool serves_in(tabledef_file *f, const char *table, const db_server *server, int depth) {
    for (tabledef_entry *e : entries_for(f, table)) {
        for (driver_node *n = e->drivers; n; n = n->and_next) {
            for (driver_node *alt = n; alt; alt = alt->or_next) {
                db_server *s = alt->server;
                if (s->type & TD_UNREADABLE)
                    continue;
                if (s == server)
                    return true;
                if (is_remote_server(s) && s->tabledef && depth < 8 &&
                    serves_in(s->tabledef, table, server, depth + 1))
                    return true;
            }
        }
    }
    return false;
}

void trace_drivers(const char *table, int company, const driver_list *d) {
    fprintf(stderr, "Driver(s) for %s%03d, total %d:\n", table, company, d->count);
    for (int i = 0; i < d->count; i++) {
        const db_server *s = d->nodes[i]->server;
        fprintf(stderr, "[%d] dr_type '%s' specs '%s' (type 0%o addr %x)\n", i, s->name,
                s->specs ? s->specs : "", s->type, s->number);
    }
    db_server_dump();
}

} // namespace

uint32_t tabledef_driver_class(const char *name) {
    for (const DriverName &d : kDrivers) {
        size_t n = strlen(d.name);
        if (strncmp(name, d.name, n) != 0)
            continue;
        char next = name[n];
        // A prefix counts only when followed by the end, a digit, '.', '_' or '-': "oracle8" is
        // oracle, "oraclex" is not. Unknown names are remote, and TD_REMOTE_PATH if they contain
        // '!'.
        if (next == '\0' || (next >= '0' && next <= '9') || next == '.' || next == '_' || next == '-')
            return d.type;
    }
    return strchr(name, '!') ? TD_REMOTE_PATH : TD_CLASS_REMOTE;
}

db_server *db_server_list() { return g_servers; }

void tabledef_set_server(const char *spec) {
    // Empty specs are ignored. Only the first non-empty spec is used, and later ones are logged
    // and ignored.
    if (!spec || !*spec)
        return;
    if (g_specified) {
        Log_mesg(kModule, __LINE__, "server_spec", 0, "Can't redefine server ('%s' ignored)", spec);
        return;
    }
    if (al_debug_level & 32)
        fprintf(stderr, "Specified server: %s\n", spec);
    tabledef_entry *e = make_entry("*", "*");
    if (!e)
        return;
    const char *p = spec;
    e->drivers = parse_drivers(p, nullptr);
    g_specified = e;
}

int tabledef_drivers(const char *table, int company, driver_list *out) {
    // Returns 0 with out filled, or -1 with kdb_errno 505. A 501 from a failed allocation is kept.
    out->count = 0;
    tabledef_entry *e = g_specified;
    if (!e) {
        tabledef_file *f = local_file();
        if (!f) {
            Log_mesg(kModule, __LINE__, "tabledef", 0, "could not read tabledef for t%s%03d", table, company);
            kdb_errno = 505;
            return -1;
        }
        e = tabledef_lookup(f, table, company);
    }
    if (!e) {
        Log_mesg(kModule, __LINE__, "server_spec", 0, "no server defined for '%s%03d', cannot start driver",
                 table, company);
        kdb_errno = 505;
        return -1;
    }
    if (!collect(e, table, company, out, 0)) {
        if (kdb_errno != 501)
            kdb_errno = 505;
        return -1;
    }
    if (al_debug_level & 32)
        trace_drivers(table, company, out);
    return 0;
}

driver_node *tabledef_read_driver(const char *table, int company) {
    driver_list d;
    driver_node *r =
        tabledef_drivers(table, company, &d) == 0 ? tabledef_pick_read(d.nodes, d.count, false) : nullptr;
    if (!r) {
        Log_mesg(kModule, __LINE__, "server_spec", 0, "No ReadDriver defined for '%s%03d'", table, company);
        kdb_errno = 505;
    }
    return r;
}

driver_node *tabledef_common_driver(const char *table) {
    if (g_specified)
        return entry_read_driver(g_specified);
    tabledef_file *f = local_file();
    return f ? common_in(f, table, 0) : nullptr;
}

bool tabledef_serves(const char *table, const db_server *server) {
    if (!server)
        return false;
    // With a specified server, only its own alternatives count; no remote tabledef is searched.
    if (g_specified) {
        for (driver_node *n = g_specified->drivers; n; n = n->and_next)
            for (driver_node *alt = n; alt; alt = alt->or_next)
                if (alt->server == server)
                    return true;
        return false;
    }
    tabledef_file *f = local_file();
    return f && serves_in(f, table, server, 0);
}

// Compares two or_next chains pairwise by name, specs (null as "") and preferred bit. Chains of
// different length differ; and_next is not compared.
int tabledef_lists_differ(const driver_node *a, const driver_node *b) {
    for (; a && b; a = a->or_next, b = b->or_next) {
        if (strcmp(a->server->name, b->server->name) != 0 ||
            strcmp(a->server->specs ? a->server->specs : "", b->server->specs ? b->server->specs : "") != 0 ||
            (a->server->type & TD_PREFERRED) != (b->server->type & TD_PREFERRED))
            return 1;
    }
    return a || b ? 1 : 0;
}

void db_server_dump() {
    fprintf(stderr, "---------- start global server list -------------\n");
    for (const db_server *s = g_servers; s; s = s->next)
        fprintf(stderr, "server '%s' specs '%s' server %x type 0%o\n", s->name,
                s->specs ? s->specs : "*remote*", s->number, s->type);
    fprintf(stderr, "--------------- end server list -----------------\n");
}

// Clears every global, so the next call reloads the local tabledef and numbers servers from 1
// again.
void tabledef_reset_for_test() {
    g_servers = nullptr;
    g_server_numbers = 0;
    g_local = nullptr;
    g_local_failed = false;
    g_specified = nullptr;
    g_hosts.clear();
}
