// Intrusive hash tables: sorted chains, equal keys, removal, walking and the three key forms.
#include "al_hash.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A record with an id, the link the table chains through and an inline key; the tables learn where
// the link and key sit from the sample record passed to hash_create.
struct Rec {
    int id;
    Rec *link;
    char key[8];
};

struct PtrRec {
    const char *key;
    PtrRec *link;
};

// Key function for hash_create_fn and for HASH_KEYFN tables: it returns the record's inline key.
const char *rec_key(void *r) { return static_cast<Rec *>(r)->key; }

// Starts at hash_lookup and follows hash_next until null, so the ids come in the table's own order
// for the records with that key.
std::vector<int> chain_ids(hash_table *t, const char *key) {
    std::vector<int> ids;
    for (void *r = hash_lookup(t, key); r; r = hash_next(t, r))
        ids.push_back(static_cast<Rec *>(r)->id);
    return ids;
}

TEST(AlHash, FirstByteTableSortsChainsNewestFirstAmongEqualKeys) {
    Rec s{};
    hash_table *t = hash_create(&s, &s.link, s.key, 7, HASH_FIRSTBYTE | HASH_INKEY, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucket_count, 128);
    // Inserted in the order b1, a, b2, ab, ax; the expected chain {3, 1} for "b" shows that a
    // later record goes before an earlier one with an equal key.
    Rec b1{1, nullptr, "b"}, a{2, nullptr, "a"}, b2{3, nullptr, "b"}, ab{4, nullptr, "ab"},
        ax{5, nullptr, "ax"};
    hash_insert(t, &b1);
    hash_insert(t, &a);
    hash_insert(t, &b2);
    hash_insert(t, &ab);
    hash_insert(t, &ax);
    // ab and ax share a's bucket ('a' % 128), sorted a, ab, ax.
    void *bucket = t->buckets['a'];
    std::vector<std::string> keys;
    // Walks the raw bucket through link, so it sees every key in the bucket and not only the keys
    // equal to one lookup key.
    for (Rec *r = static_cast<Rec *>(bucket); r; r = r->link)
        keys.push_back(r->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "ax"}));
    EXPECT_EQ(chain_ids(t, "b"), (std::vector<int>{3, 1}));
    // "aa" lands in a's bucket but matches no record there; "c" lands in a bucket nothing was put
    // into.
    EXPECT_EQ(hash_lookup(t, "aa"), nullptr);
    EXPECT_EQ(hash_lookup(t, "c"), nullptr);

    hash_remove(t, &b2);
    EXPECT_EQ(chain_ids(t, "b"), (std::vector<int>{1}));
    Rec stranger{9, nullptr, "b"};
    hash_remove(t, &stranger); // not in the table: nothing changes
    EXPECT_EQ(chain_ids(t, "b"), (std::vector<int>{1}));
}

TEST(AlHash, FullKeyHashAndWalkThatFrees) {
    Rec s{};
    hash_table *t = hash_create(&s, &s.link, s.key, 13, HASH_INKEY, nullptr);
    ASSERT_NE(t, nullptr);
    std::vector<Rec *> recs;
    // Fifty records with keys k0 to k24, each key used twice: i = 3 and i = 28 both get "k3", so
    // the lookup of "k3" must give {28, 3}.
    for (int i = 0; i < 50; i++) {
        Rec *r = new Rec{i, nullptr, ""};
        snprintf(r->key, sizeof r->key, "k%d", i % 25);
        hash_insert(t, r);
        recs.push_back(r);
    }
    for (int i = 0; i < 25; i++) {
        std::string key = "k" + std::to_string(i);
        EXPECT_EQ(chain_ids(t, key.c_str()), (std::vector<int>{i + 25, i})) << key;
    }
    // Static so that the capture-free lambda, passed as a plain callback, can count the visits.
    static int walked;
    walked = 0;
    hash_walk(t, [](void *r) {
        walked++;
        delete static_cast<Rec *>(r);
    });
    EXPECT_EQ(walked, 50);
}

TEST(AlHash, PointerKeysKeyFunctionAndCallerAllocator) {
    // Static for the same reason: the capture-free allocator hands out this block, zeroed to the
    // size asked for, and the table must sit in it.
    static std::vector<char> block;
    PtrRec s{};
    auto alloc = [](int size) -> void * {
        block.assign(size, 0);
        return block.data();
    };
    hash_table *t = hash_create(&s, &s.link, &s.key, 5, HASH_PTRKEY | HASH_ALLOC, alloc);
    ASSERT_EQ(static_cast<void *>(t), static_cast<void *>(block.data()));
    // HASH_ALLOC does not stay in the table's flags, while HASH_PTRKEY does.
    EXPECT_EQ(t->flags, HASH_PTRKEY);
    PtrRec x{"xyz", nullptr}, y{"yz", nullptr};
    hash_insert(t, &x);
    hash_insert(t, &y);
    EXPECT_EQ(hash_lookup(t, "xyz"), &x);
    EXPECT_EQ(hash_lookup_ptrkey(t, "yz"), &y);

    Rec rs{};
    hash_table *f = hash_create_fn(&rs, &rs.link, rec_key, 3, 0, nullptr);
    Rec r1{1, nullptr, "one"}, r2{2, nullptr, "two"};
    hash_insert(f, &r1);
    hash_insert(f, &r2);
    EXPECT_EQ(hash_lookup(f, "two"), &r2);
    // The same key function, passed this time through the key argument and chosen by HASH_KEYFN
    // instead of hash_create_fn.
    hash_table *g =
        hash_create(&rs, &rs.link, reinterpret_cast<const void *>(&rec_key), 3, HASH_KEYFN, nullptr);
    hash_insert(g, &r1);
    EXPECT_EQ(hash_lookup(g, "one"), &r1);
}

} // namespace
