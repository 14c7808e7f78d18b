// Registry of named tables (character sets, mapping tables, data-dictionary tables) that the
// ERP processes share: entries chained by full name and by package and name.
#pragma once

#include <cstdint>

#define SHM_REG_TSS_TABLE 6 // tables of the locale module: chained by full name only

struct shm_reg_entry {
    char *fullname;
    char *name;
    char *package;
    uintptr_t value;
    int type;
    shm_reg_entry *next;     // chain by full name
    shm_reg_entry *next_pkg; // chain by package and name
};

struct shm_reg_root {
    int buckets; // 0: the registry holds nothing
    int multiplier;
    shm_reg_entry **by_fullname;
    shm_reg_entry **by_package;
};

// Installs a new root with the given bucket count and hash multiplier (in the shared segment when
// one is attached, else in process memory); the root, or null.
shm_reg_root *shm_registry_create(int buckets, int multiplier);
// Hooks up an existing root (null unhooks).
void shm_registry_set_root(shm_reg_root *root);
shm_reg_root *shm_registry_root();

shm_reg_entry *shm_registry_find(const char *fullname);
uintptr_t shm_dd_lookup(const char *fullname);
// The entry for the user's package combination and name.
uintptr_t shm_dd_attach(const char *name);
// The entry registered under the ERP root, "/" and the file name.
uintptr_t shm_kse_lookup(const char *file);
// 0 added, 1 added beside an entry of that full name from another package, 2 already present,
// -1 bad arguments or a root without buckets.
int shm_registry_add(const char *package, const char *name, const char *fullname, int type, uintptr_t value);
