// Company-number mapping (lib/compnr6.1): "name:company:m1,m2,..." says that the companies m1,
// m2, ... read the data of company for the tables that name covers (a table, a module prefix of
// five characters or a package prefix of two). Modules inherit from their package and tables
// from their module.
#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"
#include "dbc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kGroupSize = 10;
constexpr int kLineSize = 256;

struct Group {
    uint16_t company;
    std::vector<uint16_t> numbers; // at most kGroupSize
};

struct Entry {
    std::vector<Group> groups;
    std::vector<uint16_t> companies; // the companies that have groups, in order of their first group
};

std::map<std::string, Entry> g_entries;
bool g_loaded = false;

bool holds(const Group &g, uint16_t n) {
    return std::find(g.numbers.begin(), g.numbers.end(), n) != g.numbers.end();
}

void add(Entry &e, uint16_t c, uint16_t m) {
    for (Group &g : e.groups) {
        if (g.company != c)
            continue;
        if (holds(g, m))
            return;
        if (g.numbers.size() < kGroupSize) {
            g.numbers.push_back(m);
            return;
        }
    }
    if (std::find(e.companies.begin(), e.companies.end(), c) == e.companies.end())
        e.companies.push_back(c);
    e.groups.push_back({c, {m}});
}

// The child takes every (company, number) pair of its parent that it does not map itself: the
// number is added under the company that the child's own groups lead to. A circle of groups
// ends the walk at the first company met twice.
void inherit(Entry &child, const Entry &parent) {
    for (const Group &pg : parent.groups) {
        for (uint16_t m : pg.numbers) {
            uint16_t current = pg.company;
            std::set<uint16_t> visited{current};
            bool met = false;
            for (size_t i = 0; i < child.groups.size() && !met;) {
                const Group &g = child.groups[i];
                if (holds(g, m)) {
                    met = true;
                } else if (g.company != current && holds(g, current) && !visited.count(g.company)) {
                    current = g.company;
                    visited.insert(current);
                    i = 0;
                    continue;
                }
                i++;
            }
            if (!met)
                add(child, current, m);
        }
    }
}

uint16_t number_of(const char *text) { return static_cast<uint16_t>(std::clamp(atol(text), 0L, 65535L)); }

bool load() {
    if (g_loaded)
        return true;
    g_entries.clear();
    STRM *s = sopen_kse("lib/compnr%s", al_release_text());
    if (!s) {
        g_loaded = true; // no file: no mapping
        return true;
    }
    char line[kLineSize];
    while (sgets(line, sizeof line, s)) {
        size_t n = strlen(line);
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            char rest[kLineSize];
            while (sgets(rest, sizeof rest, s) && strlen(rest) == sizeof rest - 1 &&
                   rest[sizeof rest - 2] != '\n') {
            }
        }
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        if (!n || line[0] == '#')
            continue;
        char *c1 = strchr(line, ':');
        char *c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
        if (!c2)
            continue;
        *c1 = *c2 = '\0';
        Entry &e = g_entries[line];
        uint16_t company = number_of(c1 + 1);
        for (char *p = c2 + 1;;) {
            char *comma = strchr(p, ',');
            if (comma)
                *comma = '\0';
            add(e, company, number_of(p));
            if (!comma)
                break;
            p = comma + 1;
        }
    }
    sclose(s);
    for (size_t level : {size_t{5}, size_t{8}}) {
        for (auto &[name, entry] : g_entries) {
            if (name.size() != level)
                continue;
            auto parent = g_entries.find(name.substr(0, level == 5 ? 2 : 5));
            if (parent != g_entries.end())
                inherit(entry, parent->second);
        }
    }
    g_loaded = true;
    return true;
}

const Entry *level_entry(const char *table, int level) {
    static const size_t kLength[] = {8, 5, 2};
    std::string name(table ? table : "");
    name = name.substr(0, kLength[level - 1]);
    auto it = g_entries.find(name);
    return it == g_entries.end() ? nullptr : &it->second;
}

} // namespace

int dbc_load_company_mapping() { return load() ? 0 : -1; }

int dbc_map_company(const char *table, int company) {
    if (!load())
        return -2;
    for (int level = 1; level <= 3; level++) {
        const Entry *e = level_entry(table, level);
        if (!e)
            continue;
        for (const Group &g : e->groups)
            if (holds(g, static_cast<uint16_t>(company)))
                return g.company;
    }
    return company;
}

int dbc_company_list(const char *table, std::vector<dbc_company_entry> &list) {
    list.clear();
    if (!load())
        return 0;
    for (int level = 1; level <= 3; level++) {
        const Entry *e = level_entry(table, level);
        if (!e)
            continue;
        for (const Group &g : e->groups) {
            auto node = std::find_if(list.begin(), list.end(),
                                     [&](const dbc_company_entry &x) { return x.company == g.company; });
            if (node == list.end()) {
                list.insert(list.begin(), dbc_company_entry{g.company, {}});
                node = list.begin();
            }
            for (auto it = g.numbers.rbegin(); it != g.numbers.rend(); ++it) {
                uint16_t n = *it;
                if (std::find(node->numbers.begin(), node->numbers.end(), n) != node->numbers.end())
                    continue;
                // A more specific level where the number's own company keeps its own data.
                bool own = false;
                for (int more = 1; more < level && !own; more++) {
                    const Entry *m = level_entry(table, more);
                    for (size_t k = 0; m && k < m->groups.size() && !own; k++)
                        own = m->groups[k].company == n && holds(m->groups[k], n);
                }
                if (!own)
                    node->numbers.insert(node->numbers.begin(), n);
            }
        }
    }
    return static_cast<int>(list.size());
}

void dbc_compnr_reset_for_test() {
    g_entries.clear();
    g_loaded = false;
}
