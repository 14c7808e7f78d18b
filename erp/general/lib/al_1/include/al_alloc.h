// Memory groups of the ERP runtime: large chunks carved into small pieces and released per group,
// freeable blocks with headers, and fixed-size element pools on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Flags of mem_alloc, mem_strdup and mem_dup (bit set).
#define MEM_PERMANENT 0x1 // use the permanent group
#define MEM_GENERAL 0x2   // use the general group
#define MEM_BY_NUMBER 0x4 // the group argument is a group number (0 = general group)
#define MEM_BY_RECORD 0x8 // the group argument is a group record
#define MEM_FREEABLE 0x10 // a block with a header, released by mem_free
#define MEM_ZERO 0x20     // fill the data with zero bytes

struct MemChunk;
struct MemBlock;

// One memory group (process-wide chain).
struct MemGroup {
    int32_t number;     // 0 for the two built-in groups
    int32_t bump_left;  // free bytes at the end of the current chunk
    char *bump;         // next free byte of the current chunk, or null
    char *textpool;     // where the next pooled text goes
    MemGroup *next;     // link of the chain
    MemChunk *chunks;   // the group's chunks, newest first
    int32_t chunk_size; // default size of a new chunk
    MemBlock *used;     // freeable blocks in use, newest first
    MemBlock *freelist; // freed blocks
    uint16_t textpool_left;
    uint16_t free_count; // blocks freed since the last compaction
};

// Element pool; the descriptor is owned by the caller.
struct MemPool {
    void *elements;      // element array
    int32_t count;       // element count
    int32_t size;        // element size (1 or more bytes)
    uint32_t first_free; // 1-based; 0 = none free; MEM_POOL_UNTHREADED = not yet threaded
    int32_t group;       // 0 = general group, -1 (all ones) = permanent group
};
#define MEM_POOL_UNTHREADED 0xffffffffu

// The group argument is a record (MemGroup*) or, with MEM_BY_NUMBER, a number passed as an
// integer: use mem_group_arg(n) to pass one.
void *mem_alloc(int size, int flags, void *group);
int mem_free(void *p);
void *mem_realloc(void *p, int size);
char *mem_strdup(const char *text, int flags, void *group);
void *mem_dup(const void *bytes, int n, int flags, void *group);
int mem_group_new(int number, int chunk_size);
int mem_group_delete(int number);
int mem_group_reset(int number);
void *mem_pool_get(MemPool *pool);
int mem_pool_put(MemPool *pool, void *element);
void *mal_own_sbrk(size_t *size);

inline void *mem_group_arg(intptr_t number) { return reinterpret_cast<void *>(number); }

// Diagnostics: writes the dump with the given flags (1 totals, 2 free lists, 4 used lists,
// 8 regions and chunks) to the stream; the caller names itself.
void mem_dump(FILE *out, const char *caller, int flags);

// Counters, for tests and the dump.
struct MemStats {
    long total;   // bytes obtained from the system (never decreased)
    long highest; // highest value of total
    long free;    // total size of the free regions
};
MemStats mem_stats();
// The number of blocks on a group's free list and their total size (-1 for no such group).
int mem_free_list_count(int number, long *bytes);
// The group record of a number (0 = general group), or null.
MemGroup *mem_group_find(int number);
