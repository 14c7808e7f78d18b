// The data dictionary of the ERP database client: the records that describe tables, columns,
// keys, references and domains, the process-wide cache that loads them lazily from the
// dictionary files (F_BRDD) and keeps them for the life of the process, the dictionary modes,
// and the lookups that the client and the query processor use.
#pragma once

#include <cstdint>

struct STRM;

// DD types.
#define DD_BYTE 1
#define DD_INT 2
#define DD_LONG 3
#define DD_FLOAT 4
#define DD_DOUBLE 5
#define DD_STRING 6
#define DD_DATE 7
#define DD_UNSIGNED 9
#define DD_VLONG 10
#define DD_ENUM 11
#define DD_SET 12
#define DD_COMPOSITE 13
#define DD_MBSTRING 14

// Column flags.
#define DDC_ARRAY 0x01
#define DDC_FTAG 0x02
#define DDC_CHILD 0x04
#define DDC_REFERS 0x08
#define DDC_REFCHILD 0x10
#define DDC_SYSTEM 0x20
#define DDC_INDEX 0x40
#define DDC_ASECTION 0x80

// Mode bits of the cache word (and of every cached record).
#define DD_INITIALISED 0x01
#define DD_MODE3 0x04
#define DD_MODE1 0x08
#define DD_MODE4 0x10

#define DD_MAX_ROWLEN 3066 // a row beyond this fails; the message names 3072
#define DD_MAX_KEYLEN 247

struct dd_enum_entry {
    const char *keyword;
    const char *description;
    int32_t value;
};

// The constants of an enumeration or set domain in one language.
struct dd_enum_texts {
    dd_enum_texts *next;
    dd_enum_entry *entries;
    uint8_t longest; // characters of the longest description
    uint8_t count;
    char language;
};

struct dd_domain {
    dd_enum_texts *enums; // types 11 and 12: one block per language
    uint32_t div;         // the DIV number
    char co;              // types 6 and 14: the CO character
    void *range;          // compiled allowed range (domain expression), or null
    const char *texts;    // L, IL, O, IF and DM, back to back
    uint16_t length;      // bytes of one value in the row
    char a;
    char name[13]; // without the package code
    uint8_t type;
    uint8_t digv, diga, rn;
    uint16_t p;
};

struct dd_domain_set {
    char package[3];
    dd_domain *domains; // sorted by name
    uint16_t count;
    uint8_t mode;
};

struct dd_column {
    dd_domain *domain;    // ordinary columns
    dd_column **children; // composite and index columns: null-terminated
    uint16_t offset;      // in the row image
    uint16_t length;      // depth x domain length; composite: sum of the children
    uint8_t depth;
    uint8_t type;
    uint8_t flags;
    char name[21]; // table.field; the field starts at name + 9
};

struct dd_key {
    dd_column **columns; // null-terminated, as listed
    uint8_t number;
    uint8_t a;
    uint8_t du;
};

struct dd_table;

struct dd_reference {
    dd_column *column;
    dd_table *table;
    char column_name[18];
    char parent_name[18];
    char rf[14];
    uint16_t mode;
};

struct dd_refcount {
    char child_name[18];
    uint16_t mode;
};

struct dd_run {
    uint16_t offset;
    uint16_t length;
};

struct dd_table {
    dd_column *columns; // sorted by field name
    dd_column *primary;
    dd_key *keys;
    uint16_t *groups; // count, then per group its size and column indexes; or null
    dd_column *refcnt_u;
    dd_column *refcnt_d;
    dd_run *runs; // ends with a run of length 0; or null
    char u_text[14];
    char d_text[26];
    unsigned char *default_row; // reclen bytes
    dd_reference *references;   // sorted by field name
    dd_refcount *refcounts;     // in file order
    char name[9];
    uint16_t rowlen;
    uint16_t reclen;
    uint16_t ncolumns;
    uint16_t nrefs;
    uint16_t nrefcounts;
    uint8_t nkeys;
    uint8_t mode;
};

// A column permission that the database server sent for a table (newest first).
struct dd_permission {
    dd_permission *next;
    dd_column *column; // null: the whole table
    uint8_t rule;
    uint8_t rule_class;
    const char *condition;
    int32_t group;
};

struct dd_cache_entry {
    dd_table *table;
    dd_cache_entry *link;
    dd_reference **slots; // one per referring column of the table
    dd_permission *permissions;
};

// ---- Cache and modes ----

// Initialises the cache (the arguments are accepted and not used) and sets mode 1.
int init_local_dd(int a = 0, int b = 0, int c = 0);
void set_dd_mode(int mode);
int get_dd_mode();
// The word of the initialised flag and the mode bits.
int dd_mode_bits();

dd_table *srdd(const char *name);
dd_domain_set *srdd_domains(const char *package);
dd_cache_entry *dd_cached_entry(const char *name);
dd_table *dd_cached_table(const char *name);
dd_domain_set *dd_cached_domains(const char *package);
dd_domain *dd_find_domain(const char *fullname);
dd_domain *dd_find_cached_domain(const char *fullname);

dd_column *dd_column_by_name(const char *fullname);
bool dd_valid_column_name(const char *text);
dd_column *dd_column_in_table(dd_table *table, const char *field);
dd_table *dd_table_of_column(const dd_column *column);
char *dd_table_name_of_column(const dd_column *column, char *buffer);
dd_key *dd_find_key(dd_table *table, int number);
const unsigned char *dd_key_to_row(unsigned char *row, const unsigned char *packed, dd_key *key);
dd_column **dd_leaf_columns(dd_column **list, dd_column **out);
dd_column **dd_column_leaves(dd_column *column, dd_column **out);
dd_column **dd_key_leaf_columns(dd_table *table, int number, dd_column **out);
dd_column **dd_sorted_columns(dd_table *table, dd_column **out);
dd_reference *dd_find_reference(const char *fullname);
dd_reference **dd_refcount_slots(const char *fullname, int *count);
int32_t dd_enum_value(const dd_domain *domain, const char *keyword);
dd_domain *dd_enum_constant(const char *text, int32_t *value);
int dd_reference_search(dd_reference **result, dd_column *target, dd_column *from, int step, int *best,
                        dd_reference **visited, int limit);
int dd_reference_path(dd_table *start, dd_column *end, dd_column **columns, dd_reference **result, int search,
                      int limit);
void fill_default(dd_column *column, unsigned char *row, const char *text);

// The block allocator of every dictionary record: permanent and zero-filled.
void *dd_alloc(int size);
// Copies a text into the dictionary's text pool (the shared empty text for ""), or n bytes.
const char *dd_pool_text(const char *text);
const char *dd_pool_bytes(const char *bytes, int n);
// The shared empty five-text block.
const char *dd_empty_texts();

// ---- Readers of the dictionary files ----

// Reads a domain file into the set, whose domains the caller allocated for count records.
int dd_read_domains(STRM *s, dd_domain_set *set, int count);
// Counts the domain records ('D' lines) of a domain file; the stream is left at its start.
int dd_count_domains(STRM *s);
// Reads a table file into the zero-filled table (name and mode set); 0, or -1.
int dd_read_table(STRM *s, dd_table *table);
// The built-in domains of the two system columns.
dd_domain *dd_domain_dlock();
dd_domain *dd_domain_compnr();

// For tests: forgets the cache (the records stay allocated).
void dd_reset_for_test();
