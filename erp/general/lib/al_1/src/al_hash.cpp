// Intrusive hash tables with chains sorted ascending by key (byte-wise, unsigned).
#include "al_hash.h"

#include "al_alloc.h"

#include <cstring>

namespace {

// With HASH_FIRSTBYTE the bucket is the key's first byte modulo this count, so create forces 128
// buckets whatever the caller passed.
constexpr int kFirstByteBuckets = 128;

// Returns a reference to the next-record pointer stored inside the record at link_offset, so
// callers can both follow a chain and relink it through the same expression.
void *&link_of(const hash_table *t, void *record) {
    return *reinterpret_cast<void **>(static_cast<char *>(record) + t->link_offset);
}

// The key modes are tried in order: HASH_PTRKEY reads a string pointer from the field, HASH_INKEY
// uses the characters in the record itself, and otherwise key_fn is called. With no key_fn, "" is
// returned.
const char *key_of(const hash_table *t, void *record) {
    char *field = static_cast<char *>(record) + t->key_offset;
    if (t->flags & HASH_PTRKEY)
        return *reinterpret_cast<const char **>(field);
    if (t->flags & HASH_INKEY)
        return field;
    return t->key_fn ? t->key_fn(record) : "";
}

// The first byte counts twice: h starts with it and the loop adds it again.
uint32_t hash_of(const hash_table *t, const char *key) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(key ? key : "");
    uint32_t h = *p;
    // For key "ab": h starts at 97, the loop adds 97 to give 194, then multiplies by 98 to give
    // 19012, and the end of the string stops it. With HASH_FIRSTBYTE, h stays 97.
    if (!(t->flags & HASH_FIRSTBYTE)) {
        while (*p) {
            h += *p++;
            if (*p)
                h *= *p++;
        }
    }
    return h % static_cast<uint32_t>(t->bucket_count);
}

// Chains are sorted ascending, so the scan stops at the first key not below the wanted one. ptrkey
// reads a string pointer at key_offset whatever the table's flags say.
void *lookup_with(hash_table *t, const char *key, bool ptrkey) {
    if (!t || !key)
        return nullptr;
    for (void *r = t->buckets[hash_of(t, key)]; r; r = link_of(t, r)) {
        const char *k =
            ptrkey ? *reinterpret_cast<const char **>(static_cast<char *>(r) + t->key_offset) : key_of(t, r);
        int c = strcmp(k, key);
        if (c >= 0)
            return c == 0 ? r : nullptr;
    }
    return nullptr;
}

// Offsets are measured from a sample record, so every record with the same layout works. One block
// holds the header followed by the bucket array.
hash_table *create(void *sample, void *link, const void *key, hash_key_fn key_fn, int buckets, int flags,
                   hash_alloc_fn allocator) {
    if (flags & HASH_FIRSTBYTE)
        buckets = kFirstByteBuckets;
    if (buckets < 1 || buckets > (1 << 24))
        return nullptr;
    int size = static_cast<int>(sizeof(hash_table) + sizeof(void *) * buckets);
    void *block = (flags & HASH_ALLOC) && allocator ? allocator(size)
                                                    : mem_alloc(size, MEM_GENERAL | MEM_ZERO, nullptr);
    if (!block)
        return nullptr;
    hash_table *t = static_cast<hash_table *>(block);
    // HASH_ALLOC is dropped once the block exists, so only the key and hashing flags stay in the
    // table.
    t->flags = flags & ~HASH_ALLOC;
    t->link_offset = static_cast<int32_t>(static_cast<char *>(link) - static_cast<char *>(sample));
    t->bucket_count = buckets;
    t->key_offset =
        key_fn ? 0 : static_cast<int32_t>(static_cast<const char *>(key) - static_cast<char *>(sample));
    t->key_fn = key_fn;
    t->buckets = reinterpret_cast<void **>(t + 1);
    return t;
}

} // namespace

// With HASH_KEYFN the key argument carries a key function, not a field address.
hash_table *hash_create(void *sample, void *link, const void *key, int buckets, int flags,
                        hash_alloc_fn allocator) {
    if (flags & HASH_KEYFN)
        return create(sample, link, nullptr, reinterpret_cast<hash_key_fn>(const_cast<void *>(key)), buckets,
                      flags, allocator);
    return create(sample, link, key, nullptr, buckets, flags, allocator);
}

hash_table *hash_create_fn(void *sample, void *link, hash_key_fn key_fn, int buckets, int flags,
                           hash_alloc_fn allocator) {
    return create(sample, link, nullptr, key_fn, buckets, flags | HASH_KEYFN, allocator);
}

void hash_insert(hash_table *t, void *record) {
    if (!t || !record)
        return;
    const char *key = key_of(t, record);
    // Insertion stops before the first key not less than the new one, so a new duplicate goes
    // ahead of older records with the same key.
    void **at = &t->buckets[hash_of(t, key)];
    while (*at && strcmp(key_of(t, *at), key) < 0)
        at = &link_of(t, *at);
    link_of(t, record) = *at;
    *at = record;
}

// The record is found by identity, not by key. Its link is cleared after unlinking, and a record
// that is not in the chain leaves the table unchanged.
void hash_remove(hash_table *t, void *record) {
    if (!t || !record)
        return;
    for (void **at = &t->buckets[hash_of(t, key_of(t, record))]; *at; at = &link_of(t, *at)) {
        if (*at == record) {
            *at = link_of(t, record);
            link_of(t, record) = nullptr;
            return;
        }
    }
}

void *hash_lookup(hash_table *t, const char *key) { return lookup_with(t, key, false); }

void *hash_lookup_ptrkey(hash_table *t, const char *key) { return lookup_with(t, key, true); }

// Equal keys sit next to each other in a sorted chain, so this yields the next record with the
// same key, or null at the end of that run.
void *hash_next(hash_table *t, void *record) {
    if (!t || !record)
        return nullptr;
    void *next = link_of(t, record);
    return next && strcmp(key_of(t, next), key_of(t, record)) == 0 ? next : nullptr;
}

void hash_walk(hash_table *t, hash_walk_fn function) {
    if (!t || !function)
        return;
    for (int i = 0; i < t->bucket_count; i++) {
        for (void *r = t->buckets[i]; r;) {
            // The next pointer is read before the call, so the callback may remove or free the
            // current record.
            void *next = link_of(t, r);
            function(r);
            r = next;
        }
    }
}
