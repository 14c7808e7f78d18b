// Intrusive hash tables over caller records: each record carries the chain link and its key
// (a text in the record, a reference to a text, or a key function); chains are sorted by key.
#pragma once

#include <cstdint>

#define HASH_FIRSTBYTE 0x01 // 128 buckets, hash of the key's first byte only
#define HASH_PTRKEY 0x02    // the key field holds a reference to the key text
#define HASH_INKEY 0x04     // the key text lies in the record at the key offset
#define HASH_KEYFN 0x08     // the key is given by a key function
#define HASH_ALLOC 0x10     // the table's block comes from the caller's allocator

typedef const char *(*hash_key_fn)(void *record);
typedef void *(*hash_alloc_fn)(int size); // returns zero-filled memory
typedef void (*hash_walk_fn)(void *record);

struct hash_table {
    int32_t flags;
    int32_t link_offset;
    int32_t bucket_count;
    int32_t key_offset;
    hash_key_fn key_fn;
    void **buckets; // follows the header in the same block
};

// key is the address of the sample's key field, or (HASH_KEYFN) the key function cast to a
// pointer. Null when the block cannot be had.
hash_table *hash_create(void *sample, void *link, const void *key, int buckets, int flags,
                        hash_alloc_fn allocator);
hash_table *hash_create_fn(void *sample, void *link, hash_key_fn key_fn, int buckets, int flags,
                           hash_alloc_fn allocator);
void hash_insert(hash_table *table, void *record);
void hash_remove(hash_table *table, void *record);
void *hash_lookup(hash_table *table, const char *key);
void *hash_lookup_ptrkey(hash_table *table, const char *key);
void *hash_next(hash_table *table, void *record);
void hash_walk(hash_table *table, hash_walk_fn function);
