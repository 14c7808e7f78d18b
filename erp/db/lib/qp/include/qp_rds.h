// Result data sets: the query processor's tables of rows (a view's rows, a view's input rows,
// a sub-query's values, company numbers, grouped rows), kept in 4096-byte pages for the first
// 64 KB and in an overflow file beyond, with the compact sequential encoding of rows, sorted and
// grouped insertion, and the transfer form in which a set travels inside view messages.
#pragma once

#include <cstdint>

struct STRM;

// Storage kinds and flags.
#define RDS_SEQ 0x2
#define RDS_PLAIN 0x4
#define RDS_INDEXED 0x8
#define RDS_KEEP 0x10
#define RDS_OWN_GROUP 0x20
#define RDS_REDUCED 0x40

#define RDS_LIMIT 30960 // largest entry and row size
#define RDS_PAGE 4096
#define RDS_PAGES 16
#define RDS_IN_PAGES (RDS_PAGE * RDS_PAGES)
#define RDS_MAX_TRANSFER (64u << 20) // bytes of one transfer
#define RDS_CHUNK 3096               // bytes moved per transfer chunk
#define RDS_DELETED 0x7fffffff

// Column types.
#define RT_BYTE 1
#define RT_SHORT 2
#define RT_LONG 3
#define RT_FLOAT 4
#define RT_DOUBLE 5
#define RT_STRING 6
#define RT_LSTRING 7 // a string stored without trailing blanks in the sequential encoding

// Column states and encoding marks.
#define RS_VALUE 1
#define RS_CLEAR 2
#define RS_NULL 4
#define RS_UNREF 64
#define RS_MASK 71
#define RS_LAST 16
#define RS_SAME 32

// Group functions.
#define RG_MIN 1
#define RG_MAX 2
#define RG_COUNT 3
#define RG_SUML 4
#define RG_AVGL 5
#define RG_SUMD 6
#define RG_AVGD 7
#define RG_REFCNTD 8
#define RG_REFCNTU 9

struct rds_col {
    int32_t type;
    uint8_t state;
    uint8_t prev_state;
    uint16_t size;
    uint16_t offset;
    uint16_t depth;
};

struct rds_func {
    int16_t column; // from 1
    int16_t function;
};

struct rds_group {
    int16_t *keys; // zero-terminated, from 1; negative descending
    int nfunc;
    rds_func *funcs;
};

struct rds {
    rds *next;
    unsigned char *pages[RDS_PAGES];
    rds_col *cols;
    uint16_t ncols;
    uint16_t entry_size;
    uint16_t row_size;
    uint32_t nentries; // entries (index positions of an indexed set)
    uint32_t pos;      // the next entry to read
    uint32_t total;    // bytes stored
    uint32_t stored;   // entries stored (the next entry number)
    char *overflow_name;
    STRM *overflow;
    uint32_t flags;
    int group; // memory group number
    rds_group *group_spec;
    uint32_t seq_offset;
    unsigned char *work;   // the previous row (sequential) or the packed states (reduced)
    unsigned char *buffer; // a read buffer of one entry
    int16_t *keys;         // zero-terminated; null: every column
    int32_t *index;
    uint32_t index_cap;
    uint32_t seq_row;   // rows decoded since the rewind (sequential)
    uint32_t max_entry; // the largest encoded row
};

rds *rds_create(int entry_size, int row_size, int ncols, const rds_col *cols, int group, uint32_t flags);
void rds_reset(rds *set, int force);
void rds_free(rds *set);
// Forms over a list of sets (linked through next).
void rds_reset_list(rds *list, int force);
void rds_free_list(rds **list);
void rds_free_unkept(rds **list);
void rds_free_group(rds **list, int group);

int rds_append(rds *set, const unsigned char *row);
int rds_insert(rds *set, const unsigned char *row, uint32_t position, int replace);
int rds_insert_sorted(rds *set, const unsigned char *row);
int rds_insert_unique(rds *set, const unsigned char *row);
int rds_insert_unique_value(rds *set, const unsigned char *row);
int rds_add_grouped(rds *set, const unsigned char *row, int action);
int rds_search(rds *set, const unsigned char *row, uint32_t *position, unsigned char *buffer,
               const unsigned char *states, const int16_t *keys);
void rds_rewind(rds *set);
int rds_next(rds *set, unsigned char *row);
int rds_at_end(rds *set);
void rds_current(rds *set, unsigned char *row);
void rds_mark_deleted(rds *set, uint32_t position);
void rds_compact(rds *set);
int rds_read_transfer(rds *set, STRM *in);
int rds_write_transfer(rds *set, STRM *out);

// The key list (copied; null: every column) and the grouping of a set.
void rds_set_keys(rds *set, const int16_t *keys);
void rds_set_group(rds *set, const int16_t *keys, int nfunc, const rds_func *funcs);

// Bytes at an offset of a set's storage: 0 / -1.
int rds_write_bytes(rds *set, uint32_t offset, const void *bytes, uint32_t n);
int rds_read_bytes(rds *set, uint32_t offset, void *bytes, uint32_t n);

// Values of a column in a row.
int32_t rds_get_long(const rds_col *col, const unsigned char *row);
double rds_get_double(const rds_col *col, const unsigned char *row);
void rds_put_long(const rds_col *col, unsigned char *row, int32_t value);
void rds_put_double(const rds_col *col, unsigned char *row, double value);
int rds_convert(const rds_col *to, unsigned char *to_row, const rds_col *from, const unsigned char *from_row);
uint32_t rds_operand_kind(int type);
int rds_entry_size(const rds *set);
int rds_value_size(const rds_col *col); // size x depth

// Comparison of two rows by a key list (null: every column), with their packed states or none.
int rds_compare(const rds *set, const unsigned char *a, const unsigned char *sa, const unsigned char *b,
                const unsigned char *sb, const int16_t *keys);
// The 2-bit code of a column in a packed state vector, and the state of a code.
int rds_packed_state(const unsigned char *states, int column);
void rds_pack_states(const rds *set, unsigned char *states);
// Sets a column's state: the value-state bits replaced, the marks kept.
void rds_set_state(rds *set, rds_col *col, int state);

// Dumps on standard error: the set with its layout and rows, its rows decoded, the rows as stored.
void rds_dump(rds *set);
void rds_info(rds *set);
void rds_dump_rows(rds *set, int encoded);

// For tests: the next overflow number and the pool of pages.
void rds_reset_for_test();
int rds_pool_pages();
