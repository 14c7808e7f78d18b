/*
 * Tests CChunkList, a list of untyped pointers kept in fixed-size chunks: adding across a chunk
 * boundary, indexing, swapping, removing and the limit on the count. It also covers the variants
 * that free, delete or compare their items as strings. item stores i + 1 so no stored pointer is
 * NULL, which getAt also returns past the count; walk undoes the offset.
 */
#include "cchunklist.h"

#include "cstrbuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void *item(uintptr_t i) { return reinterpret_cast<void *>(i + 1); }

std::vector<uintptr_t> walk(const CChunkList &list) {
    std::vector<uintptr_t> seen;
    CChunkCursor cursor;
    void *p = nullptr;
    while (list.getNext(cursor, &p))
        seen.push_back(reinterpret_cast<uintptr_t>(p) - 1);
    return seen;
}

TEST(CChunkList, ChunkBoundaries) {
    CChunkList list(256);
    EXPECT_TRUE(walk(list).empty());
    for (uintptr_t i = 0; i < 256; ++i)
        ASSERT_EQ(list.add(item(i)), 1);
    EXPECT_EQ(list.chunkCount(), 1);
    EXPECT_EQ(walk(list).size(), 256u);
    // The 257th item opens a second chunk, so findChunk reports chunk number 1 and slot 0 for
    // index 256.
    ASSERT_EQ(list.add(item(256)), 1);
    EXPECT_EQ(list.chunkCount(), 2);
    unsigned short slot = 99;
    CChunk *chunk = list.findChunk(256, &slot);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->number_, 1);
    EXPECT_EQ(slot, 0);
    std::vector<uintptr_t> seen = walk(list);
    ASSERT_EQ(seen.size(), 257u);
    for (uintptr_t i = 0; i < 257; ++i)
        EXPECT_EQ(seen[i], i);

    // An index equal to count() is out of range, so swap refuses and nothing moves.
    EXPECT_EQ(list.swap(0, list.count()), 0);
    EXPECT_EQ(list.getAt(0), item(0));
    EXPECT_EQ(list.swap(0, 256), 1);
    EXPECT_EQ(list.getAt(0), item(256));
    EXPECT_EQ(list.getAt(256), item(0));
    EXPECT_EQ(list.getAt(257), nullptr); // beyond the count: no item, no harm
    EXPECT_EQ(list.getSlotAt(257), nullptr);
    void *out = nullptr;
    EXPECT_EQ(list.getAtChecked(257, &out), 0);
    EXPECT_EQ(list.getAtChecked(1, &out), 1);
    EXPECT_EQ(out, item(1));
    *list.getSlotAt(1) = item(77);
    EXPECT_EQ(list.getAt(1), item(77));

    EXPECT_EQ(list.removeLast(), 1);
    EXPECT_EQ(list.count(), 256);
    EXPECT_EQ(walk(list).size(), 256u);
    list.removeAll();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.chunkCount(), 0);
    // Removing the last item of an empty list still reports success.
    EXPECT_EQ(list.removeLast(), 1);
}

TEST(CChunkList, RefusesThe65536thItem) {
    CChunkList list(256);
    for (unsigned i = 0; i < 65535; ++i)
        ASSERT_EQ(list.add(item(i)), 1) << i;
    EXPECT_EQ(list.count(), 65535);
    // Items 0 through 65534 fit; the next add is refused and the count stays at 65535.
    EXPECT_EQ(list.add(item(65535)), 0);
    EXPECT_EQ(list.count(), 65535);
    EXPECT_EQ(list.getAt(65534), item(65534));
    EXPECT_EQ(walk(list).size(), 65535u);
}

// Counts its destructions, to show deleteAll runs them.
struct Counted : CListItem {
    explicit Counted(int *n) : n(n) {}
    ~Counted() override { ++*n; }
    int *n;
};

TEST(CChunkList, OwnsItemsOnlyWhenAsked) {
    int destroyed = 0;
    {
        // COwnerList deletes its items when destroyed, so all five destructors run; a chunk size
        // of 2 spreads the items over three chunks.
        COwnerList owner(2);
        for (int i = 0; i < 5; ++i)
            owner.add(static_cast<CListItem *>(new Counted(&destroyed)));
    }
    EXPECT_EQ(destroyed, 5);

    CChunkList plain(4);
    for (int i = 0; i < 3; ++i)
        plain.add(std::malloc(16));
    // freeAll releases the malloc'd items and empties the list.
    plain.freeAll();
    EXPECT_EQ(plain.count(), 0);

    CChunkList strings(4);
    ASSERT_EQ(strings.addString("one"), 1);
    ASSERT_EQ(strings.addString(""), 1);
    ASSERT_EQ(strings.addString("One"), 1);
    EXPECT_EQ(strings.indexOfString("One"), 2); // case-sensitive
    EXPECT_EQ(strings.indexOfString(""), 1);
    EXPECT_EQ(strings.indexOfString(nullptr), 1); // NULL reads as ""
    EXPECT_FALSE(strings.containsString("two"));
    strings.deleteAll();
    EXPECT_EQ(strings.count(), 0);
}

} // namespace
