// Registry of named shared tables.
#include "tss_registry.h"

#include "al_alloc.h"
#include "al_shm.h"
#include "al_user.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Shared by every function below; shm_registry_create or shm_registry_set_root must run first, or
// each lookup returns null or 0 and shm_registry_add returns -1.
shm_reg_root *g_root;

// Prefers the shared segment when one is mapped, and falls back to permanent, zeroed process
// memory when there is none or shm_brk fails.
void *take(int size) {
    if (shm_base())
        if (void *p = shm_brk(size))
            return p;
    return mem_alloc(size, MEM_PERMANENT | MEM_ZERO, nullptr);
}

char *save(const char *text) {
    auto *p = static_cast<char *>(take(static_cast<int>(strlen(text)) + 1));
    if (p)
        strcpy(p, text);
    return p;
}

// Position-weighted sum that wraps on overflow: for "ab" with multiplier 3 the result is 1*3*'a' +
// 2*3*'b'. Folding to lower case keeps fullname hashing in step with the strcasecmp comparisons.
unsigned sum(const char *text, bool lower, unsigned multiplier) {
    unsigned h = 0, pos = 1;
    for (const char *p = text; *p; ++p, ++pos) {
        unsigned c = static_cast<unsigned char>(*p);
        h += pos * multiplier * (lower ? static_cast<unsigned>(tolower(static_cast<int>(c))) : c);
    }
    return h;
}

// Names like "ttadv" stand for themselves whatever the package.
bool package_free(const char *name) {
    // When name[0] is nonzero and name[1] is 't', the string is at least two characters long, so
    // reading name[2] stays within it.
    return name[0] && name[1] == 't' && (name[0] == 't' || name[2] == 't');
}

unsigned fullname_hash(const shm_reg_root *root, const char *fullname) {
    return sum(fullname, true, static_cast<unsigned>(root->multiplier)) %
           static_cast<unsigned>(root->buckets);
}

unsigned package_hash(const shm_reg_root *root, const char *package, const char *name) {
    // For package-free names the name stands in for the package, so the bucket is the same
    // whatever package the caller has.
    const char *first = package_free(name) ? name : package;
    unsigned m = static_cast<unsigned>(root->multiplier);
    return (sum(first, false, m) + sum(name, false, m)) % static_cast<unsigned>(root->buckets);
}

// A root built with zero buckets exists but has no tables, so it counts as unusable.
bool usable() { return g_root && g_root->buckets > 0; }

} // namespace

shm_reg_root *shm_registry_create(int buckets, int multiplier) {
    // A negative count is refused; zero yields a root without tables.
    if (buckets < 0)
        return nullptr;
    auto *root = static_cast<shm_reg_root *>(take(sizeof(shm_reg_root)));
    if (!root)
        return nullptr;
    root->buckets = buckets;
    root->multiplier = multiplier;
    if (buckets > 0) {
        root->by_fullname = static_cast<shm_reg_entry **>(take(buckets * int(sizeof(shm_reg_entry *))));
        root->by_package = static_cast<shm_reg_entry **>(take(buckets * int(sizeof(shm_reg_entry *))));
        // On failure the root is not installed and the memory already taken is kept.
        if (!root->by_fullname || !root->by_package)
            return nullptr;
    }
    g_root = root;
    return root;
}

void shm_registry_set_root(shm_reg_root *root) { g_root = root; }

shm_reg_root *shm_registry_root() { return g_root; }

shm_reg_entry *shm_registry_find(const char *fullname) {
    if (!usable() || !fullname)
        return nullptr;
    // The first case-insensitive match wins; shm_registry_add pushes onto the chain head, so the
    // newest entry is found.
    for (shm_reg_entry *e = g_root->by_fullname[fullname_hash(g_root, fullname)]; e; e = e->next)
        if (strcasecmp(e->fullname, fullname) == 0)
            return e;
    return nullptr;
}

uintptr_t shm_dd_lookup(const char *fullname) {
    shm_reg_entry *e = shm_registry_find(fullname);
    return e ? e->value : 0;
}

uintptr_t shm_dd_attach(const char *name) {
    if (!usable() || !name)
        return 0;
    const char *package = user_package_comb();
    if (!package)
        package = "";
    // For package-free names an entry from any package matches.
    bool any_package = package_free(name);
    for (shm_reg_entry *e = g_root->by_package[package_hash(g_root, package, name)]; e; e = e->next_pkg)
        if (strcmp(e->name, name) == 0 && (any_package || strcmp(e->package, package) == 0))
            return e->value;
    return 0;
}

uintptr_t shm_kse_lookup(const char *file) {
    if (!file)
        return 0;
    std::string full = std::string(kse_root()) + "/" + file;
    return shm_dd_lookup(full.c_str());
}

// Returns -1 on bad arguments or no memory. Returns 2, adding nothing, if the fullname exists as a
// TSS table or in the same package. Returns 1 if it was added although another package holds the
// fullname, and 0 otherwise.
int shm_registry_add(const char *package, const char *name, const char *fullname, int type, uintptr_t value) {
    if (!package || !name || !fullname || !usable())
        return -1;
    int result = 0;
    unsigned h = fullname_hash(g_root, fullname);
    for (shm_reg_entry *e = g_root->by_fullname[h]; e; e = e->next) {
        if (strcasecmp(e->fullname, fullname) != 0)
            continue;
        if (e->type == SHM_REG_TSS_TABLE || strcmp(e->package, package) == 0)
            return 2;
        result = 1;
    }
    auto *e = static_cast<shm_reg_entry *>(take(sizeof(shm_reg_entry)));
    if (!e)
        return -1;
    e->fullname = save(fullname);
    e->name = save(name);
    e->package = save(package);
    e->value = value;
    e->type = type;
    e->next = g_root->by_fullname[h];
    g_root->by_fullname[h] = e;
    // TSS tables go only on the fullname chain, so shm_dd_attach never returns them.
    if (type != SHM_REG_TSS_TABLE) {
        unsigned p = package_hash(g_root, package, name);
        e->next_pkg = g_root->by_package[p];
        g_root->by_package[p] = e;
    }
    return result;
}
