#include "al_alloc.h"

#include "al_fixture.h"
#include "al_testhooks_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace {

constexpr int kHeader = 24; // freeable block header on this platform

// A fresh numbered group per test, deleted afterwards.
class MemGroupTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (int n : groups_)
            mem_group_delete(n);
    }
    int newGroup(int chunk = 0) {
        int n = mem_group_new(0, chunk);
        groups_.push_back(n);
        return n;
    }
    static void *in(int group, int size, int flags) {
        return mem_alloc(size, flags | MEM_BY_NUMBER, mem_group_arg(group));
    }
    std::vector<int> groups_;
};

TEST_F(MemGroupTest, AllocationArgumentsAndGroupSelection) {
    EXPECT_EQ(mem_alloc(0, MEM_PERMANENT | MEM_ZERO, nullptr), nullptr);
    EXPECT_NE(mem_alloc(0, MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr), nullptr);
    EXPECT_EQ(mem_alloc(-1, MEM_GENERAL | MEM_FREEABLE, nullptr), nullptr);
    EXPECT_EQ(mem_alloc(16, MEM_BY_NUMBER, mem_group_arg(987654)), nullptr); // no such group
    EXPECT_EQ(mem_alloc(16, MEM_BY_RECORD, nullptr), nullptr);

    int g = newGroup();
    auto *p = static_cast<unsigned char *>(in(g, 13, MEM_ZERO));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(p[i], 0);
    // Carving bumps by the size rounded up to 8.
    auto *q = static_cast<unsigned char *>(in(g, 1, 0));
    EXPECT_EQ(q, p + 16);
    // A record argument reaches the same group.
    auto *r = static_cast<unsigned char *>(mem_alloc(8, MEM_BY_RECORD, mem_group_find(g)));
    EXPECT_EQ(r, q + 8);
}

TEST_F(MemGroupTest, GroupNumbersAndChunkSizes) {
    ASSERT_EQ(mem_group_new(5, 0), 5);
    groups_.push_back(5);
    EXPECT_EQ(mem_group_new(5, 0), 0);
    EXPECT_EQ(mem_group_find(5)->chunk_size, 4096);
    int a = newGroup(1500);
    EXPECT_EQ(mem_group_find(a)->chunk_size, 2048);
    EXPECT_EQ(mem_group_find(newGroup(1024))->chunk_size, 1024);
    EXPECT_NE(newGroup(), newGroup());

    for (int bad : {0, 123456}) {
        EXPECT_EQ(mem_group_delete(bad), -1) << bad;
        EXPECT_EQ(mem_group_reset(bad), -1) << bad;
    }
    // A new group goes right after the general group.
    EXPECT_EQ(mem_group_find(0)->next, mem_group_find(groups_.back()));
}

TEST_F(MemGroupTest, FreeableBlocksReuseAndBumpReturn) {
    int g = newGroup();
    auto *a = static_cast<char *>(in(g, 100, MEM_FREEABLE));
    auto *guard = static_cast<char *>(in(g, 8, MEM_FREEABLE));
    // 100 bytes take 104 plus the header.
    EXPECT_EQ(guard - a, 104 + kHeader);
    ASSERT_EQ(mem_free(a), 0);
    long bytes = 0;
    EXPECT_EQ(mem_free_list_count(g, &bytes), 1);
    EXPECT_EQ(bytes, 104 + kHeader);
    EXPECT_EQ(in(g, 90, MEM_FREEABLE), a); // best fit, no split
    EXPECT_EQ(mem_free_list_count(g, nullptr), 0);

    // The newest block goes back into the bump area: the next carve gets its address.
    auto *last = static_cast<char *>(in(g, 40, MEM_FREEABLE));
    mem_free(last);
    EXPECT_EQ(in(g, 8, 0), last - kHeader);
    EXPECT_EQ(mem_free_list_count(g, nullptr), 0);
}

TEST_F(MemGroupTest, SplitsLargeFreeBlocksAndCoalescesNeighbours) {
    int g = newGroup();
    auto *a = static_cast<char *>(in(g, 400, MEM_FREEABLE));
    auto *b = static_cast<char *>(in(g, 64, MEM_FREEABLE));
    in(g, 8, MEM_FREEABLE); // keeps a and b away from the bump area
    mem_free(a);
    // A small request splits the 424-byte block; the rest stays on the free list.
    auto *small = static_cast<char *>(in(g, 32, MEM_FREEABLE));
    EXPECT_EQ(small, a);
    long bytes = 0;
    EXPECT_EQ(mem_free_list_count(g, &bytes), 1);
    EXPECT_EQ(bytes, 400 + kHeader - (32 + kHeader));

    // Freeing the block right before the head merges them: the head absorbs it or it absorbs the head.
    mem_free(b);
    EXPECT_EQ(mem_free_list_count(g, &bytes), 1);
    EXPECT_EQ(bytes, 400 + kHeader - (32 + kHeader) + 64 + kHeader);
    mem_free(small);
    EXPECT_EQ(mem_free_list_count(g, &bytes), 1);
    EXPECT_EQ(bytes, 400 + 64 + 2 * kHeader);
    EXPECT_EQ(in(g, 400 + 64, MEM_FREEABLE), a);
}

TEST_F(MemGroupTest, CompactionMergesScatteredFreeBlocks) {
    int g = newGroup(1024);
    std::vector<char *> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(static_cast<char *>(in(g, 40, MEM_FREEABLE)));
    in(g, 8, MEM_FREEABLE);
    // Odd ones ascending, then even ones descending: no two frees in a row touch.
    for (int i = 1; i < 40; i += 2)
        mem_free(blocks[i]);
    for (int i = 38; i >= 0; i -= 2)
        mem_free(blocks[i]);
    ASSERT_GE(mem_free_list_count(g, nullptr), 39); // b38 absorbs the head b39
    // Nothing fits 200 bytes; the list holds more than a chunk, so it is compacted first.
    auto *p = static_cast<char *>(in(g, 200, MEM_FREEABLE));
    long bytes = 0;
    int n = mem_free_list_count(g, &bytes);
    EXPECT_LE(n, 4); // one run per chunk
    bool inside = false;
    for (char *b : blocks)
        inside |= p == b;
    EXPECT_TRUE(inside);
    EXPECT_EQ(bytes + 200 + kHeader, 40 * (40 + kHeader));
}

TEST_F(MemGroupTest, ResetAndDeleteReturnChunks) {
    int g = newGroup(1024);
    char *first = static_cast<char *>(in(g, 16, 0));
    for (int i = 0; i < 50; ++i)
        in(g, 500, i % 2 ? MEM_FREEABLE : 0);
    ASSERT_EQ(mem_group_reset(g), 0);
    EXPECT_EQ(in(g, 16, 0), first);
    EXPECT_EQ(mem_free_list_count(g, nullptr), 0);

    for (int i = 0; i < 20; ++i)
        in(g, 500, 0);
    long before = mem_stats().free;
    ASSERT_EQ(mem_group_delete(g), 0);
    groups_.clear();
    EXPECT_GT(mem_stats().free, before);
    EXPECT_EQ(mem_group_find(g), nullptr);
    EXPECT_EQ(mem_group_delete(g), -1);
    // The returned regions serve the next group without asking the system.
    long total = mem_stats().total;
    int h = newGroup(1024);
    in(h, 500, 0);
    EXPECT_EQ(mem_stats().total, total);
}

TEST_F(MemGroupTest, LargeRequestsGetTheirOwnChunk) {
    int g = newGroup(1024);
    auto *big = static_cast<char *>(in(g, 100000, MEM_ZERO));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[99999], 0);
    big[99999] = 1;
    EXPECT_GE(mem_stats().highest, mem_stats().total);
}

TEST_F(MemGroupTest, StrdupPoolsAndCopies) {
    const char *e1 = mem_strdup("", MEM_PERMANENT, nullptr);
    EXPECT_EQ(e1, mem_strdup("", MEM_PERMANENT, nullptr));
    char *f1 = mem_strdup("", MEM_FREEABLE | MEM_GENERAL, nullptr);
    char *f2 = mem_strdup("", MEM_FREEABLE | MEM_GENERAL, nullptr);
    EXPECT_NE(f1, f2);
    EXPECT_NE(f1, e1);
    mem_free(f1);
    mem_free(f2);
    EXPECT_EQ(mem_strdup("abc", MEM_BY_NUMBER, mem_group_arg(987654)), e1); // no such group

    int g = newGroup();
    char *a = mem_strdup("hello", MEM_BY_NUMBER, mem_group_arg(g));
    char *b = mem_strdup("world", MEM_BY_NUMBER, mem_group_arg(g));
    EXPECT_STREQ(a, "hello");
    EXPECT_EQ(b, a + 6); // pooled texts follow each other
    std::string longText(70000, 'x');
    char *c = mem_strdup(longText.c_str(), MEM_BY_NUMBER, mem_group_arg(g));
    EXPECT_EQ(std::string(c), longText);
    char *d = mem_strdup("tail", MEM_FREEABLE | MEM_BY_NUMBER, mem_group_arg(g));
    EXPECT_STREQ(d, "tail");
    EXPECT_EQ(mem_free(d), 0);

    EXPECT_EQ(mem_dup("xy", 0, MEM_GENERAL, nullptr), nullptr);
    auto *dup = static_cast<char *>(mem_dup("xyz", 3, MEM_BY_NUMBER, mem_group_arg(g)));
    EXPECT_EQ(std::memcmp(dup, "xyz", 3), 0);
}

TEST_F(MemGroupTest, ReallocKeepsGrowsAndShrinks) {
    auto *p = static_cast<char *>(mem_realloc(nullptr, 10));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[9], 0);
    std::memcpy(p, "0123456789", 10);
    EXPECT_EQ(mem_realloc(p, 16), p); // 10 rounds to 16: fits
    auto *q = static_cast<char *>(mem_realloc(p, 300));
    ASSERT_NE(q, p);
    EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
    EXPECT_EQ(q[299], 0);
    EXPECT_EQ(mem_realloc(q, 8), q); // shrinks in place
    mem_free(q);
}

// The fuzz targets' hook: what the permanent group took after a mark (pieces, texts, chunks of
// their own, growth of the current chunk) is reused after the release, so repeating the same
// allocations 50 times takes from the system at most what a few rounds take (the free regions
// may need to settle once), not 50 rounds' worth.
TEST_F(MemGroupTest, PermanentReleaseToMarkReusesTheMemory) {
    constexpr int kRound = 300000 + 200 * 100 + 200 * 200;
    auto round = [] {
        for (int i = 0; i < 200; i++) {
            std::memset(mem_alloc(100 + i, MEM_PERMANENT, nullptr), 1, 100 + i);
            mem_strdup(std::string(i % 300, 'x').c_str(), MEM_PERMANENT, nullptr);
        }
        std::memset(mem_alloc(300000, MEM_PERMANENT, nullptr), 2, 300000);
    };
    char *before = mem_strdup("before the mark", MEM_PERMANENT, nullptr);
    MemPermanentMark mark = mem_permanent_mark();
    long total = mem_stats().total;
    for (int r = 0; r < 50; r++) {
        round();
        mem_permanent_release(mark);
    }
    EXPECT_LT(mem_stats().total - total, 3L * kRound);
    EXPECT_STREQ(before, "before the mark");
    char *after = mem_strdup("after", MEM_PERMANENT, nullptr);
    EXPECT_STREQ(after, "after");
}

TEST_F(MemGroupTest, ElementPools) {
    unsigned char storage[3 * 4];
    MemPool pool = {storage, 3, 4, MEM_POOL_UNTHREADED, 0};
    std::memset(storage, 0xee, sizeof storage);
    void *e1 = mem_pool_get(&pool);
    void *e2 = mem_pool_get(&pool);
    void *e3 = mem_pool_get(&pool);
    EXPECT_EQ(e1, storage);
    EXPECT_EQ(e2, storage + 4);
    EXPECT_EQ(e3, storage + 8);
    EXPECT_EQ(storage[4], 0);
    // Exhausted: a zeroed freeable block of the general group.
    auto *extra = static_cast<unsigned char *>(mem_pool_get(&pool));
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(extra < storage || extra >= storage + sizeof storage);
    EXPECT_EQ(extra[3], 0);
    EXPECT_EQ(mem_pool_put(&pool, e2), 0);
    EXPECT_EQ(pool.first_free, 2u);
    EXPECT_EQ(mem_pool_put(&pool, extra), 0);
    EXPECT_EQ(mem_pool_get(&pool), e2);

    // Two-byte links, high byte first, above 255 elements.
    std::vector<unsigned char> big(300 * 2);
    MemPool wide = {big.data(), 300, 2, MEM_POOL_UNTHREADED, -1};
    EXPECT_EQ(mem_pool_get(&wide), big.data());
    EXPECT_EQ(wide.first_free, 2u);
    EXPECT_EQ(big[2], 0);
    EXPECT_EQ(big[3], 3);
}

class MemFatalTest : public AlRootFixture {};

TEST_F(MemFatalTest, BadFreeWritesTheDumpAndEndsTheProcess) {
    EXPECT_EXIT(
        {
            mem_alloc(32, MEM_GENERAL | MEM_FREEABLE, nullptr);
            mem_free(reinterpret_cast<char *>(mem_alloc(32, MEM_GENERAL | MEM_FREEABLE, nullptr)) + 4);
        },
        ::testing::ExitedWithCode(1), "");
    std::string dump = readFile(kse("log/m_help.log"));
    std::istringstream lines(dump);
    std::string l1, l2, l3, l4;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    std::getline(lines, l4);
    EXPECT_TRUE(std::regex_match(l1, std::regex(R"(.* \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}:)"))) << l1;
    EXPECT_TRUE(std::regex_match(l2, std::regex(R"(al_alloc\.cpp: \d+ bad mem 0x[0-9a-f]+ id 0 in free\.)")))
        << l2;
    EXPECT_EQ(l3, "*** m_help called from 'mem_free' with flags 07");
    EXPECT_TRUE(std::regex_match(l4, std::regex(R"(total \d+K current \d+K free \d+K)"))) << l4;
    EXPECT_NE(dump.find("Details of group 0 (32K): free_list (0x"), std::string::npos);
    EXPECT_NE(dump.find("used (0x"), std::string::npos);
}

TEST_F(MemFatalTest, FatalConditionsEndWithCodeOne) {
    EXPECT_EXIT(mem_free(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            // A block whose links were damaged.
            auto *p = static_cast<char **>(mem_alloc(32, MEM_GENERAL | MEM_FREEABLE, nullptr));
            mem_alloc(32, MEM_GENERAL | MEM_FREEABLE, nullptr);
            reinterpret_cast<void **>(p)[-1] = p; // prev
            mem_free(p);
        },
        ::testing::ExitedWithCode(1), "");
    auto narrowPool = [] {
        static unsigned char storage[300];
        MemPool pool = {storage, 300, 1, MEM_POOL_UNTHREADED, 0};
        mem_pool_get(&pool);
    };
    EXPECT_EXIT(narrowPool(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            size_t zero = 0;
            mal_own_sbrk(&zero);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(MemGroupTest, DumpListsRegionsChunksAndBlocks) {
    int g = newGroup();
    void *u = in(g, 24, MEM_FREEABLE);
    void *f = in(g, 24, MEM_FREEABLE);
    in(g, 8, MEM_FREEABLE);
    mem_free(f);
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    mem_dump(out, "test", 15);
    fclose(out);
    std::string dump(text, len);
    free(text);
    EXPECT_EQ(dump.rfind("*** m_help called from 'test' with flags 017\n", 0), 0u);
    EXPECT_NE(dump.find("free blocks:\n"), std::string::npos);
    EXPECT_NE(dump.find("used blocks:\n"), std::string::npos);
    char expect[200];
    snprintf(expect, sizeof expect, "Details of group %d (4K): free_list (0x%lx:%d:0K) free_base (0x", g,
             (unsigned long)(static_cast<char *>(f) - kHeader), 24 + kHeader);
    EXPECT_NE(dump.find(expect), std::string::npos) << dump;
    snprintf(expect, sizeof expect, "used (0x%lx-0x%lx:%d:0K) adrs (0x%lx)",
             (unsigned long)(static_cast<char *>(u) - kHeader), (unsigned long)(static_cast<char *>(u) + 24),
             24 + kHeader, (unsigned long)u);
    EXPECT_NE(dump.find(expect), std::string::npos) << dump;
    EXPECT_TRUE(std::regex_search(
        dump,
        std::regex(
            R"(\n {0,5}\d+ \(0x[0-9a-f]+-0x[0-9a-f]+:\d+K\) next \(0x[0-9a-f]+\) sum \d+K tot \d+K\n)")));
}

} // namespace
