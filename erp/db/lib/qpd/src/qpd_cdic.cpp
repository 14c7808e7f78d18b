// The data-dictionary cache: modes, the lazy loading of tables and domain sets, the lookups of
// columns, keys, references and enumeration constants, and the default values of columns.
#include "qpd_dd.h"

#include "al_alloc.h"
#include "al_hash.h"
#include "al_init.h"
#include "al_isutl.h"
#include "al_log.h"
#include "al_number.h"
#include "al_strm.h"
#include "al_user.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Bucket counts for the table and domain hash tables; kPoolBlock is the size of one text-pool
// block, and any text longer than that gets a block of its own.
constexpr int kTableBuckets = 911;
constexpr int kDomainBuckets = 19;
constexpr int kPoolBlock = 1024;

// The hash record of a domain set; link is the chain field whose address init_local_dd hands to
// hash_create_fn through a sample record.
struct DomainEntry {
    dd_domain_set *set;
    DomainEntry *link;
};

int g_mode = 0; // DD_INITIALISED and the mode bits
hash_table *g_tables = nullptr;
hash_table *g_domains = nullptr;
// One-entry memos of the last hit, checked before the hash lookup; each still has to match the
// current mode bits before it is used.
dd_cache_entry *g_last_table = nullptr;
dd_domain_set *g_last_domains = nullptr;
// True when the table file just opened was a ".new" file, or when mode 3 fetched a non-empty
// domain set; srdd rejects a mode-3 table if this is still false after reading.
bool g_new_dd = false;
// Records left from a failed load; dd_alloc blocks are permanent, so the next srdd reuses them
// instead of allocating again.
dd_table *g_spare_table = nullptr;
dd_cache_entry *g_spare_entry = nullptr;
// The current position in the text-pool block and the bytes still free after it.
char *g_pool = nullptr;
int g_pool_left = 0;
const char *g_empty_texts = nullptr;

// Only modes 1 and 3 split the cache: a table loaded in mode 1 is not seen in mode 3 and gets a
// record of its own, while DD_MODE4 and DD_INITIALISED play no part.
int mode_bits() { return g_mode & (DD_MODE1 | DD_MODE3); }

const char *table_key(void *record) { return static_cast<dd_cache_entry *>(record)->table->name; }
const char *domain_key(void *record) { return static_cast<DomainEntry *>(record)->set->package; }

void *hash_block(int size) { return dd_alloc(size); }

// Accepts exactly eight letters or digits, so "tdsls041" passes while a shorter name or one
// containing '/' or '.' fails.
bool valid_table_name(const char *name) {
    if (!name || strlen(name) != 8)
        return false;
    for (int i = 0; i < 8; i++)
        if (!isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Writes the low n bytes of v most significant first; for v = 0x1234 and n = 2 the bytes are 0x12,
// 0x34, and any higher bits are dropped.
void put_be(unsigned char *p, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
        p[i] = static_cast<unsigned char>(v & 0xff);
        v >>= 8;
    }
}

// Column names are the eight-character table name, a '.', then the field, so the comparison starts
// at offset 9.
int field_cmp(const dd_column &a, const char *field) { return strcmp(a.name + 9, field); }

// For each enumeration or set domain, prints a header line, then for each language block its first
// keyword and every value with its description.
void dump_enums(const dd_domain_set *set) {
    for (int i = 0; i < set->count; i++) {
        const dd_domain &d = set->domains[i];
        if (d.type != DD_ENUM && d.type != DD_SET)
            continue;
        fprintf(stderr, "%s %.2s%s\n", d.type == DD_ENUM ? "ENUM" : "BSET", set->package, d.name);
        for (const dd_enum_texts *t = d.enums; t; t = t->next) {
            fprintf(stderr, "\tKeyword: %-20s, lang %c\n", t->count ? t->entries[0].keyword : "",
                    t->language);
            for (int k = 0; k < t->count; k++)
                fprintf(stderr, "\t%d: %s\n", t->entries[k].value, t->entries[k].description);
        }
    }
}

// Looks at the opened file's status: a dictionary record from the shared segment is never used,
// since this system installs no shared allocator and so never places one there.
bool check_status(STRM *s, const char *keyword) {
    struct stat st;
    if (stream_fstat(s, &st) != 0) {
        Log_mesg("QPD_CDIC", __LINE__, keyword, 0, "stream_fstat failed\n");
        return false;
    }
    return true;
}

// Counts leaves in the same order that put_children writes them: a composite with children is
// recursed into, and any other column counts unless it is a system column. The two functions must
// agree, because the count sizes the list that put_children fills.
void count_children(dd_column *c, int &n) {
    if (c->type == DD_COMPOSITE && c->children) {
        for (dd_column **k = c->children; *k; k++)
            count_children(*k, n);
    } else if (!(c->flags & DDC_SYSTEM)) {
        n++;
    }
}

void put_children(dd_column *c, dd_column **&out) {
    if (c->type == DD_COMPOSITE && c->children) {
        for (dd_column **k = c->children; *k; k++)
            put_children(*k, out);
    } else if (!(c->flags & DDC_SYSTEM)) {
        *out++ = c;
    }
}

// Leaves one more slot for the null terminator; unlike dd_alloc, the list is freeable and belongs
// to the caller.
dd_column **new_list(int n) {
    return static_cast<dd_column **>(mem_alloc((n + 1) * static_cast<int>(sizeof(dd_column *)),
                                               MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr));
}

} // namespace

void *dd_alloc(int size) { return mem_alloc(size, MEM_PERMANENT | MEM_ZERO, nullptr); }

// n <= 0 gives the shared static empty text, more than kPoolBlock bytes gets its own block, and
// anything else is carved from the current block. When the current block is too small a new one is
// started and the rest of the old one is abandoned; for example, with 30 bytes left a 40-byte
// request opens a new block and leaves 984. A failed allocation returns the empty text, not null.
const char *dd_pool_bytes(const char *bytes, int n) {
    static const char empty[] = "";
    if (n <= 0)
        return empty;
    if (n > kPoolBlock) {
        char *own = static_cast<char *>(dd_alloc(n));
        if (own)
            memcpy(own, bytes, static_cast<size_t>(n));
        return own ? own : empty;
    }
    if (n > g_pool_left) {
        g_pool = static_cast<char *>(dd_alloc(kPoolBlock));
        g_pool_left = g_pool ? kPoolBlock : 0;
        if (!g_pool)
            return empty;
    }
    char *p = g_pool;
    memcpy(p, bytes, static_cast<size_t>(n));
    g_pool += n;
    g_pool_left -= n;
    return p;
}

const char *dd_pool_text(const char *text) {
    if (!text || !*text)
        return dd_pool_bytes("", 0);
    // The terminator is stored too, so "abc" takes 4 pool bytes; null and "" share the static
    // empty text.
    return dd_pool_bytes(text, static_cast<int>(strlen(text)) + 1);
}

const char *dd_empty_texts() { return g_empty_texts; }

// Repeated calls keep the cached tables and only create whatever is still missing. Every call
// switches to mode 1, clearing mode 3 but not mode 4. The result is -1 if either hash table could
// not be created.
int init_local_dd(int, int, int) {
    g_mode |= DD_INITIALISED;
    if (!g_empty_texts)
        g_empty_texts = static_cast<const char *>(dd_alloc(5));
    set_dd_mode(1);
    if (!g_tables) {
        dd_cache_entry sample{};
        // The sample record lets hash_create_fn find where the link field lies within a record.
        g_tables = hash_create_fn(&sample, &sample.link, table_key, kTableBuckets, HASH_ALLOC, hash_block);
    }
    if (!g_domains) {
        DomainEntry sample{};
        g_domains = hash_create_fn(&sample, &sample.link, domain_key, kDomainBuckets, HASH_ALLOC, hash_block);
    }
    return g_tables && g_domains ? 0 : -1;
}

// Modes 1 and 3 exclude each other; mode 4 is added on top and no code here clears it. An unknown
// mode is logged and the bits stay as they were, but the table memo is still dropped.
void set_dd_mode(int mode) {
    switch (mode) {
    case 1:
        g_mode = (g_mode & ~DD_MODE3) | DD_MODE1;
        break;
    case 3:
        g_mode = (g_mode & ~DD_MODE1) | DD_MODE3;
        break;
    case 4:
        g_mode |= DD_MODE4;
        break;
    default:
        Log_mesg("QPD_CDIC", __LINE__, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", mode);
        break;
    }
    g_last_table = nullptr;
}

// Mode 1 wins if both bits are somehow set; 0 before any mode is set, and mode 4 is never reported
// here.
int get_dd_mode() { return (g_mode & DD_MODE1) ? 1 : (g_mode & DD_MODE3) ? 3 : 0; }

int dd_mode_bits() { return g_mode; }

// Never loads anything: it tries the memo, then walks the records that hash_lookup and hash_next
// give for the name, and takes the first whose mode matches the current mode bits.
dd_cache_entry *dd_cached_entry(const char *name) {
    if (!name || !g_tables)
        return nullptr;
    if (g_last_table && strcmp(g_last_table->table->name, name) == 0 &&
        g_last_table->table->mode == mode_bits())
        return g_last_table;
    for (auto *e = static_cast<dd_cache_entry *>(hash_lookup(g_tables, name)); e;
         e = static_cast<dd_cache_entry *>(hash_next(g_tables, e))) {
        if (e->table->mode == mode_bits()) {
            g_last_table = e;
            return e;
        }
    }
    return nullptr;
}

dd_table *dd_cached_table(const char *name) {
    dd_cache_entry *e = dd_cached_entry(name);
    return e ? e->table : nullptr;
}

// Only the first two characters count as the package, so "tdorno" looks up "td". It can return an
// empty set, which is the placeholder that srdd_domains stores when no file exists.
dd_domain_set *dd_cached_domains(const char *package) {
    if (!package || strlen(package) < 2 || !g_domains)
        return nullptr;
    char pkg[3] = {package[0], package[1], 0};
    if (g_last_domains && strcmp(g_last_domains->package, pkg) == 0 && g_last_domains->mode == mode_bits())
        return g_last_domains;
    for (auto *e = static_cast<DomainEntry *>(hash_lookup(g_domains, pkg)); e;
         e = static_cast<DomainEntry *>(hash_next(g_domains, e))) {
        if (e->set->mode == mode_bits()) {
            g_last_domains = e->set;
            return e->set;
        }
    }
    return nullptr;
}

// Order: check the name, use the cache, open the file, take records, insert, read, then link
// references. In mode 3 the file name lists the ".new" file and then the plain one, and the path
// actually opened sets g_new_dd.
dd_table *srdd(const char *name) {
    // Names that a peer sends must never become paths: eight letters or digits only.
    if (!valid_table_name(name))
        return nullptr;
    if (!(g_mode & DD_INITIALISED)) {
        fprintf(stderr, "local_DD uninitialized (call init_local_dd)\n");
        return nullptr;
    }
    if (dd_table *t = dd_cached_table(name))
        return t;
    char file[64];
    if (g_mode & DD_MODE3)
        snprintf(file, sizeof file, "F_BRDD:d%s.new;F_BRDD:d%s", name, name);
    else
        snprintf(file, sizeof file, "F_BRDD:d%s", name);
    STRM *s = sopen(file, "r");
    if (!s) {
        kdb_errno = 513;
        return nullptr;
    }
    char path[256];
    sopen_path(path, sizeof path);
    size_t plen = strlen(path);
    g_new_dd = plen >= 4 && strcmp(path + plen - 4, ".new") == 0;
    if (!check_status(s, "Read ddtable")) {
        sclose(s);
        return nullptr;
    }
    // Spare records may hold data from an earlier failed load; the memsets below clear them.
    dd_table *t = g_spare_table ? g_spare_table : static_cast<dd_table *>(dd_alloc(sizeof(dd_table)));
    g_spare_table = nullptr;
    dd_cache_entry *e =
        g_spare_entry ? g_spare_entry : static_cast<dd_cache_entry *>(dd_alloc(sizeof(dd_cache_entry)));
    g_spare_entry = nullptr;
    // Whichever record was obtained is kept as a spare, so a failed allocation loses nothing.
    if (!t || !e) {
        kdb_errno = 501;
        g_spare_table = t;
        g_spare_entry = e;
        sclose(s);
        return nullptr;
    }
    memset(t, 0, sizeof *t);
    memset(e, 0, sizeof *e);
    // The record takes the current mode bits, so lookups made in another mode skip it.
    t->mode = static_cast<uint8_t>(mode_bits());
    // Copying 9 bytes takes the terminator too, since valid_table_name guaranteed exactly eight
    // characters.
    memcpy(t->name, name, 9);
    if (al_debug_level & 0x8000)
        fprintf(stderr, "Table dump %s load from %s\n", path, "disk");
    e->table = t;
    // The entry is inserted before the file is read and removed again if reading fails, so a
    // failed table leaves no cache entry and no stale memo.
    hash_insert(g_tables, e);
    bool ok = dd_read_table(s, t) == 0;
    // In mode 3 only a table that comes from the new dictionary (its own file or a domain set)
    // counts.
    if (ok && (g_mode & DD_MODE3) && !g_new_dd)
        ok = false;
    if (!ok) {
        hash_remove(g_tables, e);
        if (g_last_table == e)
            g_last_table = nullptr;
        g_spare_table = t;
        g_spare_entry = e;
        sclose(s);
        return nullptr;
    }
    sclose(s);
    // One zeroed slot per refcount, filled below or later by child tables as they load.
    if (t->nrefcounts)
        e->slots = static_cast<dd_reference **>(dd_alloc(t->nrefcounts * static_cast<int>(sizeof(void *))));
    // For each reference: set its owning table, resolve its column by field name if it is missing,
    // and, if the parent table is already cached, fill the parent's empty slot whose child_name
    // equals this column's full name. Together with the loop below, this makes the link whichever
    // of the two tables loads first.
    for (int i = 0; i < t->nrefs; i++) {
        dd_reference &r = t->references[i];
        r.table = t;
        if (!r.column)
            r.column = dd_column_in_table(t, r.column_name + 9);
        char parent[9];
        // The first eight characters of parent_name are the parent's table name.
        memcpy(parent, r.parent_name, 8);
        parent[8] = '\0';
        dd_cache_entry *pe = dd_cached_entry(parent);
        if (!pe || !pe->slots)
            continue;
        for (int k = 0; k < pe->table->nrefcounts; k++)
            if (!pe->slots[k] && strcmp(pe->table->refcounts[k].child_name, r.column_name) == 0)
                pe->slots[k] = &r;
    }
    for (int i = 0; i < t->nrefcounts; i++) {
        const char *child = t->refcounts[i].child_name;
        // Mode 4 loads each child table as well. This table is already cached with its slots, so a
        // child loading here fills those slots through its own reference loop. A missing child is
        // logged and kdb_errno is cleared so that this load still succeeds.
        if (g_mode & DD_MODE4) {
            char other[9];
            memcpy(other, child, 8);
            other[8] = '\0';
            if (!srdd(other)) {
                Log_mesg("QPD_CDIC", __LINE__, "srdd", 0, "DD for %s not found", other);
                kdb_errno = 0;
            }
        }
        // dd_find_reference looks only in cached tables, so a child that has not been loaded
        // leaves its slot null.
        if (e->slots)
            e->slots[i] = dd_find_reference(child);
    }
    return t;
}

// If the package has no file, or its code is not letters and digits, an empty set is cached so the
// file is not looked for again; that first call returns null, and later calls get the empty set
// from the cache.
dd_domain_set *srdd_domains(const char *package) {
    if (!package || strlen(package) < 2 || !g_domains)
        return nullptr;
    char pkg[3] = {package[0], package[1], 0};
    if (dd_domain_set *set = dd_cached_domains(pkg)) {
        // An empty set (no new domain file) does not make a table new.
        if ((g_mode & DD_MODE3) && set->count)
            g_new_dd = true;
        return set;
    }
    auto *set = static_cast<dd_domain_set *>(dd_alloc(sizeof(dd_domain_set)));
    auto *entry = static_cast<DomainEntry *>(dd_alloc(sizeof(DomainEntry)));
    if (!set || !entry)
        return nullptr;
    memcpy(set->package, pkg, 3);
    set->mode = static_cast<uint8_t>(mode_bits());
    entry->set = set;
    // The package code becomes part of a path: letters and digits only.
    bool plain = isalnum(static_cast<unsigned char>(pkg[0])) && isalnum(static_cast<unsigned char>(pkg[1]));
    char file[64];
    // Mode 3 reads only the ".pd.new" file, other modes only the ".pd" file.
    snprintf(file, sizeof file, (g_mode & DD_MODE3) ? "{nofdlog}F_BRDD:d%s.pd.new" : "{nofdlog}F_BRDD:d%s.pd",
             pkg);
    STRM *s = plain ? sopen(file, "r") : nullptr;
    if (!s) {
        hash_insert(g_domains, entry);
        return nullptr;
    }
    char path[256];
    sopen_path(path, sizeof path);
    if (!check_status(s, "Read domain")) {
        sclose(s);
        return nullptr;
    }
    // Counting first sizes the array. The domains are then sorted by name because find_in_set
    // relies on a binary search.
    int count = dd_count_domains(s);
    if (count > 0) {
        set->domains = static_cast<dd_domain *>(dd_alloc(count * static_cast<int>(sizeof(dd_domain))));
        if (!set->domains) {
            sclose(s);
            return nullptr;
        }
        dd_read_domains(s, set, count);
        set->count = static_cast<uint16_t>(count);
        std::sort(set->domains, set->domains + count,
                  [](const dd_domain &a, const dd_domain &b) { return strcmp(a.name, b.name) < 0; });
    }
    if (al_debug_level & 0x1000)
        dump_enums(set);
    if (al_debug_level & 0x8000)
        fprintf(stderr, "Domain dump %s load from %s\n", path, "disk");
    hash_insert(g_domains, entry);
    if ((g_mode & DD_MODE3) && set->count)
        g_new_dd = true;
    sclose(s);
    return set;
}

namespace {

// Binary search by name; only an exact match is returned, and a null or empty set gives null.
dd_domain *find_in_set(dd_domain_set *set, const char *name) {
    if (!set || !set->count || !name)
        return nullptr;
    dd_domain *end = set->domains + set->count;
    dd_domain *d = std::lower_bound(set->domains, end, name,
                                    [](const dd_domain &a, const char *n) { return strcmp(a.name, n) < 0; });
    return d != end && strcmp(d->name, name) == 0 ? d : nullptr;
}

} // namespace

// The first two characters name the package and the rest the domain, so "tdorno" is domain "orno"
// of package "td". The set is loaded from file if it is not cached.
dd_domain *dd_find_domain(const char *fullname) {
    if (!fullname || strlen(fullname) < 2)
        return nullptr;
    return find_in_set(srdd_domains(fullname), fullname + 2);
}

// Like dd_find_domain, but it never opens a file.
dd_domain *dd_find_cached_domain(const char *fullname) {
    if (!fullname || strlen(fullname) < 2)
        return nullptr;
    return find_in_set(dd_cached_domains(fullname), fullname + 2);
}

// Requires five letters, three digits, '.', a letter or '_', then 1 to 7 more letters, digits, '_'
// or '.'. So "tdsls041.qty" passes (two more after 'q') and "tdsls041.q" fails.
bool dd_valid_column_name(const char *text) {
    if (!text)
        return false;
    for (int i = 0; i < 5; i++)
        if (!isalpha(static_cast<unsigned char>(text[i])))
            return false;
    for (int i = 5; i < 8; i++)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    if (text[8] != '.' || !(isalpha(static_cast<unsigned char>(text[9])) || text[9] == '_'))
        return false;
    int more = 0;
    for (const char *p = text + 10; *p; p++, more++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (more >= 7 || !(isalnum(c) || c == '_' || c == '.'))
            return false;
    }
    return more >= 1;
}

// Columns are sorted by field name, so a binary search on the part after the '.' finds an exact
// match or null.
dd_column *dd_column_in_table(dd_table *table, const char *field) {
    if (!table || !field || !table->columns)
        return nullptr;
    dd_column *end = table->columns + table->ncolumns;
    dd_column *c = std::lower_bound(table->columns, end, field,
                                    [](const dd_column &a, const char *f) { return field_cmp(a, f) < 0; });
    return c != end && field_cmp(*c, field) == 0 ? c : nullptr;
}

dd_column *dd_column_by_name(const char *fullname) {
    if (!dd_valid_column_name(fullname))
        return nullptr;
    char name[9];
    memcpy(name, fullname, 8);
    name[8] = '\0';
    // srdd may read the table file here; a table that cannot be loaded gives null through
    // dd_column_in_table.
    return dd_column_in_table(srdd(name), fullname + 9);
}

// With a null buffer the result lives in a static buffer, which the next such call overwrites; the
// column must not be null.
char *dd_table_name_of_column(const dd_column *column, char *buffer) {
    static char own[9];
    char *out = buffer ? buffer : own;
    memcpy(out, column->name, 8);
    out[8] = '\0';
    return out;
}

dd_table *dd_table_of_column(const dd_column *column) {
    char name[9];
    return column ? srdd(dd_table_name_of_column(column, name)) : nullptr;
}

// Linear search by key number; a null table or an unknown number gives null.
dd_key *dd_find_key(dd_table *table, int number) {
    for (int i = 0; table && i < table->nkeys; i++)
        if (table->keys[i].number == number)
            return &table->keys[i];
    return nullptr;
}

namespace {

// The packed key holds the leaf values back to back. Each leaf is copied to its own offset in the
// row, composites are recursed into, and the result points just past the bytes used; leaves of 6
// and 4 bytes use 10.
const unsigned char *key_columns_to_row(unsigned char *row, const unsigned char *packed, dd_column **list) {
    for (dd_column **c = list; c && *c; c++) {
        if ((*c)->type == DD_COMPOSITE && (*c)->children) {
            packed = key_columns_to_row(row, packed, (*c)->children);
        } else {
            memcpy(row + (*c)->offset, packed, (*c)->length);
            packed += (*c)->length;
        }
    }
    return packed;
}

} // namespace

const unsigned char *dd_key_to_row(unsigned char *row, const unsigned char *packed, dd_key *key) {
    // A null key writes nothing and hands packed back unchanged.
    return key ? key_columns_to_row(row, packed, key->columns) : packed;
}

// Counts first, then fills, so a caller's out must hold the leaf count plus one. With a null out a
// freeable list is allocated; for example, [composite(a,b), c] gives a, b, c, null, with system
// columns left out.
dd_column **dd_leaf_columns(dd_column **list, dd_column **out) {
    int n = 0;
    for (dd_column **c = list; c && *c; c++)
        count_children(*c, n);
    dd_column **result = out ? out : new_list(n);
    if (!result)
        return nullptr;
    dd_column **p = result;
    for (dd_column **c = list; c && *c; c++)
        put_children(*c, p);
    *p = nullptr;
    return result;
}

dd_column **dd_column_leaves(dd_column *column, dd_column **out) {
    dd_column *list[2] = {column, nullptr};
    return dd_leaf_columns(list, out);
}

dd_column **dd_key_leaf_columns(dd_table *table, int number, dd_column **out) {
    dd_key *key = dd_find_key(table, number);
    return key ? dd_leaf_columns(key->columns, out) : nullptr;
}

// Keeps columns that are neither composite nor system columns, ordered by row offset; the stable
// sort keeps name order among equal offsets. The table must not be null.
dd_column **dd_sorted_columns(dd_table *table, dd_column **out) {
    int n = 0;
    for (int i = 0; i < table->ncolumns; i++)
        if (table->columns[i].type != DD_COMPOSITE && !(table->columns[i].flags & DDC_SYSTEM))
            n++;
    dd_column **result = out ? out : new_list(n);
    if (!result)
        return nullptr;
    int k = 0;
    for (int i = 0; i < table->ncolumns; i++)
        if (table->columns[i].type != DD_COMPOSITE && !(table->columns[i].flags & DDC_SYSTEM))
            result[k++] = &table->columns[i];
    std::stable_sort(result, result + k,
                     [](const dd_column *a, const dd_column *b) { return a->offset < b->offset; });
    result[k] = nullptr;
    return result;
}

// Needs at least ten characters with '.' at index 8 and looks only in a cached table. References
// are sorted by field, so the search is on the field and the match is then checked on the whole
// name.
dd_reference *dd_find_reference(const char *fullname) {
    if (!fullname || strlen(fullname) < 10 || fullname[8] != '.')
        return nullptr;
    char name[9];
    memcpy(name, fullname, 8);
    name[8] = '\0';
    dd_table *t = dd_cached_table(name);
    if (!t || !t->references)
        return nullptr;
    dd_reference *end = t->references + t->nrefs;
    dd_reference *r =
        std::lower_bound(t->references, end, fullname + 9, [](const dd_reference &a, const char *f) {
            return strcmp(a.column_name + 9, f) < 0;
        });
    return r != end && strcmp(r->column_name, fullname) == 0 ? r : nullptr;
}

// count is 0 on every failure; the slots can be null when the table has no refcounts, and single
// slots stay null for children not yet linked.
dd_reference **dd_refcount_slots(const char *fullname, int *count) {
    if (count)
        *count = 0;
    if (!fullname || strlen(fullname) < 9 || fullname[8] != '.')
        return nullptr;
    char name[9];
    memcpy(name, fullname, 8);
    name[8] = '\0';
    dd_cache_entry *e = dd_cached_entry(name);
    if (!e)
        return nullptr;
    if (count)
        *count = e->table->nrefcounts;
    return e->slots;
}

// Searches only the first language block, and returns 0 for an unknown keyword, which
// dd_enum_constant treats as not found.
int32_t dd_enum_value(const dd_domain *domain, const char *keyword) {
    if (!domain || !keyword || !domain->enums)
        return 0;
    const dd_enum_texts *t = domain->enums;
    for (int i = 0; i < t->count; i++)
        if (strcmp(t->entries[i].keyword, keyword) == 0)
            return t->entries[i].value;
    return 0;
}

// Tries each '.' from the last backwards, taking the part before it as a cached domain and the
// rest as the keyword; "a.b.c" tries "a.b" with "c", then "a" with "b.c". The first domain found
// decides, and one that is not an enumeration or set gives null.
dd_domain *dd_enum_constant(const char *text, int32_t *value) {
    if (!text)
        return nullptr;
    std::string name(text);
    for (size_t cut = name.rfind('.'); cut != std::string::npos && cut > 0;
         cut = cut ? name.rfind('.', cut - 1) : std::string::npos) {
        dd_domain *d = dd_find_cached_domain(name.substr(0, cut).c_str());
        if (!d)
            continue;
        if (d->type != DD_ENUM && d->type != DD_SET)
            return nullptr;
        if (value) {
            int32_t v = dd_enum_value(d, name.c_str() + cut + 1);
            if (v == 0)
                return nullptr;
            *value = v;
        }
        return d;
    }
    return nullptr;
}

// Depth-first search: the slots of from's table are references that point into it. A slot whose
// column is target ends this level; otherwise the search goes on from each slot's referring
// table's primary column, one step deeper with limit - 1, while visited holds the path taken so
// far.
int dd_reference_search(dd_reference **result, dd_column *target, dd_column *from, int step, int *best,
                        dd_reference **visited, int limit) {
    if (limit < 1 || !from)
        return 0;
    char name[9];
    dd_cache_entry *e = dd_cached_entry(dd_table_name_of_column(from, name));
    if (!e || !e->slots)
        return 0;
    int n = e->table->nrefcounts;
    for (int i = 0; i < n; i++) {
        if (e->slots[i] && e->slots[i]->column == target) {
            // A path no shorter than the best one already found is dropped, so *best only ever
            // decreases.
            if (step >= *best)
                return 0;
            result[step] = e->slots[i];
            *best = step;
            return 1;
        }
    }
    if (limit - 1 < 1)
        return 0;
    int found = 0;
    for (int i = 0; i < n; i++) {
        dd_reference *r = e->slots[i];
        if (!r)
            continue;
        // A reference already on the path ends this whole level with 0.
        for (int k = 0; k < step; k++)
            if (visited[k] == r)
                return 0; // a cycle
        visited[step] = r;
        if (r->table && r->table->primary &&
            dd_reference_search(result, target, r->table->primary, step + 1, best, visited, limit - 1)) {
            // Deeper levels write their own part of result, so after an improvement
            // result[0..best] holds the newest shortest chain.
            result[step] = r;
            found = 1;
        }
    }
    return found;
}

// Starts at the primary column of end's table and links backwards through the list (start's
// primary column if the first given column lies elsewhere, then the given columns, or else start's
// first column). Each step's chain is appended to result, and the total count is returned, or -1
// when any step finds no path.
int dd_reference_path(dd_table *start, dd_column *end, dd_column **columns, dd_reference **result, int search,
                      int limit) {
    if (!start || !end)
        return -1;
    dd_table *end_table = dd_table_of_column(end);
    if (!end_table)
        return -1;
    dd_column *current = end_table->primary;
    std::vector<dd_column *> list;
    if (columns && *columns) {
        char a[9];
        if (strcmp(dd_table_name_of_column(columns[0], a), start->name) != 0 && start->primary)
            list.push_back(start->primary);
        for (dd_column **c = columns; *c; c++)
            list.push_back(*c);
    } else if (start->ncolumns) {
        list.push_back(&start->columns[0]);
    }
    int total = 0;
    std::vector<dd_reference *> visited(static_cast<size_t>(limit > 0 ? limit + 1 : 1));
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        dd_column *col = *it;
        // A path must take fewer than 99 steps, which fits chain's 100 entries.
        int best = 99;
        dd_reference *chain[100] = {};
        bool hit = false, done = false;
        if (col->flags & DDC_REFERS) {
            hit = dd_reference_search(chain, col, current, 0, &best, visited.data(), limit) != 0;
            // With search at 0, any hit from the column itself is enough; otherwise only a direct
            // hit (best 0) stops the search for a shorter path.
            done = hit && (best == 0 || !search);
        }
        if (!done && (col->flags & DDC_REFCHILD)) {
            char tn[9];
            dd_table *t = dd_cached_table(dd_table_name_of_column(col, tn));
            // First the referring composites that contain the column, then the other referring
            // columns of its table; a direct hit ends the search.
            for (int pass = 0; t && pass < 2 && best != 0; pass++) {
                for (int i = 0; i < t->ncolumns && best != 0; i++) {
                    dd_column *c = &t->columns[i];
                    if (!(c->flags & DDC_REFERS) || c == col)
                        continue;
                    bool contains = false;
                    for (dd_column **k = c->children; k && *k; k++)
                        contains = contains || *k == col;
                    bool composite = c->type == DD_COMPOSITE && c->children;
                    // Pass 0 takes only the referring composites that contain col, and pass 1 all
                    // the other referring columns.
                    if ((pass == 0) != (composite && contains))
                        continue;
                    if (dd_reference_search(chain, c, current, 0, &best, visited.data(), limit))
                        hit = true;
                }
            }
        }
        if (!hit)
            return -1;
        for (int k = 0; k <= best; k++)
            result[total + k] = chain[k];
        total += best + 1;
        current = col;
    }
    return total;
}

// For strings, each of the depth elements is padded with spaces and the text is cut to the element
// size; length 10 with depth 2 and text "abcdefg" gives "abcde" twice. Numbers are stored most
// significant byte first, and a depth below 1 writes nothing.
void fill_default(dd_column *column, unsigned char *row, const char *text) {
    if (!column || column->depth < 1)
        return;
    if (!text)
        text = "";
    unsigned char *at = row + column->offset;
    int depth = column->depth;
    int type = column->type;
    if (type == DD_STRING || type == DD_MBSTRING) {
        int element = column->length / depth;
        size_t n = std::min(strlen(text), static_cast<size_t>(element));
        for (int i = 0; i < depth; i++) {
            memset(at + i * element, ' ', static_cast<size_t>(element));
            memcpy(at + i * element, text, n);
        }
        return;
    }
    // One value: the array rule and the single rule store types alike (type 10 included).
    unsigned char value[8];
    int size = 0;
    switch (type) {
    case DD_BYTE:
    case DD_ENUM:
        // atoi's result is cut to its low byte.
        value[0] = static_cast<unsigned char>(atoi(text));
        size = 1;
        break;
    case DD_INT:
        put_be(value, static_cast<uint32_t>(atoi(text)), 2);
        size = 2;
        break;
    case DD_LONG:
    case DD_DATE:
    case 8:
    case DD_UNSIGNED:
    case DD_VLONG:
    case DD_SET:
        put_be(value, static_cast<uint32_t>(strtol(text, nullptr, 10)), 4);
        size = 4;
        break;
    case DD_FLOAT:
        al_store_float(al_atof(text), value);
        size = 4;
        break;
    case DD_DOUBLE:
        al_store_double(al_atof(text), value);
        size = 8;
        break;
    default:
        if (column->flags & DDC_ARRAY)
            Log_mesg("QPD_CDIC", __LINE__, "fill_default", 0, "(1) unknown type in fill_default 0%o\n", type);
        Log_mesg("QPD_CDIC", __LINE__, "fill_default", 0, "(2) unknown type in fill_default 0%o\n", type);
        return;
    }
    // An array column repeats the value depth times, each copy size bytes after the previous; any
    // other column gets one copy.
    int count = (column->flags & DDC_ARRAY) ? depth : 1;
    for (int i = 0; i < count; i++)
        memcpy(at + i * size, value, static_cast<size_t>(size));
}

// Only the pointers are dropped; the records and pool blocks stay allocated.
void dd_reset_for_test() {
    g_mode = 0;
    g_tables = nullptr;
    g_domains = nullptr;
    g_last_table = nullptr;
    g_last_domains = nullptr;
    g_new_dd = false;
    g_spare_table = nullptr;
    g_spare_entry = nullptr;
    g_pool = nullptr;
    g_pool_left = 0;
    g_empty_texts = nullptr;
}
