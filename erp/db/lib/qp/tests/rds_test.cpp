// Result data sets: the sequential encoding, sizes, indexed and grouped insertion, the overflow
// file beyond 64 KB, the transfer form and blocks that do not hold what they announce.
#include "qp_fixture.h"

#include "al_strm.h"

#include <filesystem>
#include <unistd.h>

namespace {

using qptest::hex;
using qptest::Memory;
using qptest::memory_stream;

// Copies the set's whole byte store, total bytes from offset 0, into a string. An empty set skips
// the read and gives an empty string.
std::string stored(rds *set) {
    std::string s(set->total, '\0');
    if (set->total)
        rds_read_bytes(set, 0, s.data(), set->total);
    return s;
}

// Zeroes every other field of rds_col. Size, offset and depth are narrowed to 16 bits, so each
// must stay below 65536.
rds_col column(int type, int size, int offset, int depth = 1) {
    rds_col c{};
    c.type = type;
    c.size = static_cast<uint16_t>(size);
    c.offset = static_cast<uint16_t>(offset);
    c.depth = static_cast<uint16_t>(depth);
    return c;
}

// Built on CurrentQueryFixture because result sets report their errors through the current query.
// Messages such as the InsIdx one therefore reach messages().
class Rds : public CurrentQueryFixture {};

// Rows are 8 bytes: a 4-byte long at offset 0 and a 4-byte blank-padded string at offset 4. The
// second row repeats the first and is stored in 7 bytes against the first row's 18. The third row
// changes the long and marks the string null through the column state, not the row bytes.
TEST_F(Rds, SequentialEncodingWritesOnlyWhatChanged) {
    rds_col cols[2] = {column(RT_LONG, 4, 0), column(RT_LSTRING, 4, 4)};
    rds *set = rds_create(0, 8, 2, cols, 0, RDS_SEQ);
    ASSERT_NE(set, nullptr);
    unsigned char row[8] = {0, 0, 0, 5, 'A', 'B', ' ', ' '};
    ASSERT_EQ(rds_append(set, row), 0);
    ASSERT_EQ(rds_append(set, row), 0);
    row[3] = 6;
    set->cols[1].state = RS_NULL;
    ASSERT_EQ(rds_append(set, row), 0);
    EXPECT_EQ(hex(stored(set)), "00 00 00 01 00 01 01 00 00 00 05 00 02 11 00 02 41 42 "
                                "00 00 00 02 00 01 30 "
                                "00 00 00 03 00 01 01 00 00 00 06 00 02 14 ");
    // Reading back restores the blank padding and each column's null state. rds_next gives 0 for
    // each row and 1 once the three rows are used up.
    rds_rewind(set);
    unsigned char out[8];
    ASSERT_EQ(rds_next(set, out), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 4), 4), "AB  ") << "trailing blanks come back";
    EXPECT_EQ(set->cols[1].state, RS_VALUE);
    ASSERT_EQ(rds_next(set, out), 0);
    EXPECT_EQ(out[3], 5);
    ASSERT_EQ(rds_next(set, out), 0);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(set->cols[1].state, RS_NULL);
    EXPECT_EQ(rds_next(set, out), 1);
    rds_free(set);
}

TEST_F(Rds, SizesAndInsertPositions) {
    rds_col c = column(RT_LONG, 4, 0);
    testing::internal::CaptureStderr();
    // 30960 is the largest size accepted in either dimension, as the big set below shows. 30961 in
    // either place returns null, and the limit is logged. The captured stderr is only swallowed;
    // the check goes through logged().
    EXPECT_EQ(rds_create(30961, 4, 1, &c, 0, RDS_PLAIN), nullptr);
    EXPECT_EQ(rds_create(4, 30961, 1, &c, 0, RDS_PLAIN), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged("Rds size (30961,4) exceeds internal limit (30960)"));
    rds *big = rds_create(30960, 30960, 1, &c, 0, RDS_PLAIN);
    ASSERT_NE(big, nullptr);
    rds_free(big);

    // Traces index positions. Inserting at 1 into an empty set fails because the only valid
    // position is 0. Then 9 is inserted at 0 giving [9], 3 at 0 giving [3, 9], and 7 at 2 (equal
    // to the count) giving [3, 9, 7]. A replace (last argument 1) at 3 fails because there is no
    // entry 3.
    rds *set = rds_create(4, 4, 1, &c, 0, RDS_INDEXED | RDS_PLAIN);
    unsigned char row[4] = {0, 0, 0, 9};
    EXPECT_EQ(rds_insert(set, row, 1, 0), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"InsIdx too large (rds->tot_entry 0 ins_idx 1)\n"});
    EXPECT_EQ(rds_insert(set, row, 0, 0), 0);
    row[3] = 3;
    EXPECT_EQ(rds_insert(set, row, 0, 0), 0);
    row[3] = 7;
    EXPECT_EQ(rds_insert(set, row, 2, 0), 0) << "at the number of entries: appended to the index";
    EXPECT_EQ(rds_insert(set, row, 3, 1), -1) << "a replace names an existing position";
    EXPECT_EQ(rds_append(set, row), -1) << "an indexed set takes no appends";
    std::vector<int> values;
    rds_rewind(set);
    while (rds_next(set, row) == 0)
        values.push_back(row[3]);
    EXPECT_EQ(values, (std::vector<int>{3, 9, 7}));
    rds_free(set);
}

TEST_F(Rds, SortedUniqueAndGroupedInsertion) {
    rds_col cols[3] = {column(RT_LONG, 4, 0), column(RT_LONG, 4, 4), column(RT_STRING, 2, 8)};
    rds *set = rds_create(10, 10, 3, cols, 0, RDS_INDEXED | RDS_PLAIN);
    // A key list holds 1-based column numbers ended by 0, and a minus sign orders that column
    // descending. So {-1, 0} sorts by column 1 from high to low, and inserting 2, 5, 1, 5 reads
    // back as 5, 5, 2, 1.
    const int16_t desc[] = {-1, 0};
    rds_set_keys(set, desc);
    // Writes a and b only into the low bytes of their 4-byte longs, so both must stay below 256 to
    // keep their values.
    auto row = [](int a, int b, const char *s) {
        std::vector<unsigned char> r(10);
        r[3] = static_cast<unsigned char>(a);
        r[7] = static_cast<unsigned char>(b);
        memcpy(r.data() + 8, s, 2);
        return r;
    };
    for (int a : {2, 5, 1, 5})
        ASSERT_EQ(rds_insert_sorted(set, row(a, a * 10, "xx").data()), 0);
    // Column 1 is the key, and 5 is already present. rds_insert_unique still returns 0 but adds
    // nothing.
    EXPECT_EQ(rds_insert_unique(set, row(5, 0, "zz").data()), 0);
    EXPECT_EQ(set->nentries, 4u) << "an existing key is not inserted again";
    std::vector<int> order;
    std::vector<unsigned char> r(10);
    rds_rewind(set);
    while (rds_next(set, r.data()) == 0)
        order.push_back(r[3]);
    EXPECT_EQ(order, (std::vector<int>{5, 5, 2, 1}));
    rds_free(set);

    // Grouped by the first column: COUNT counts, MIN keeps the smaller, other columns stay.
    set = rds_create(10, 10, 3, cols, 0, RDS_INDEXED | RDS_PLAIN);
    const int16_t keys[] = {1, 0};
    // Entries group on column 1. Column 2 counts and column 3 keeps its minimum. Adding (1,99,bb),
    // (2,99,cc) and (1,50,aa) leaves key 1 with count 2 and "aa", and key 2 with count 1 and "cc".
    const rds_func funcs[] = {{2, RG_COUNT}, {3, RG_MIN}};
    rds_set_group(set, keys, 2, funcs);
    ASSERT_EQ(rds_add_grouped(set, row(1, 99, "bb").data(), 0), 0);
    ASSERT_EQ(rds_add_grouped(set, row(2, 99, "cc").data(), 0), 0);
    ASSERT_EQ(rds_add_grouped(set, row(1, 50, "aa").data(), 0), 0);
    ASSERT_EQ(set->nentries, 2u);
    rds_rewind(set);
    ASSERT_EQ(rds_next(set, r.data()), 0);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(r[7], 2) << "COUNT";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&r[8]), 2), "aa");
    ASSERT_EQ(rds_next(set, r.data()), 0);
    EXPECT_EQ(r[7], 1);
    // Deleted entries go at compaction; later inserts never overwrite live ones.
    rds_mark_deleted(set, 0);
    rds_compact(set);
    EXPECT_EQ(set->nentries, 1u);
    ASSERT_EQ(rds_add_grouped(set, row(3, 0, "dd").data(), 0), 0);
    rds_rewind(set);
    ASSERT_EQ(rds_next(set, r.data()), 0);
    EXPECT_EQ(r[3], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&r[8]), 2), "cc");
    rds_free(set);
}

// The overflow file is named qp plus the 6-digit process id in the tmp directory. Rows are 100
// bytes, so 655 rows (i up to 654) give 65,500 bytes, which are still held in memory. By 700 rows
// (70,000 bytes) the file exists with owner read and write only.
TEST_F(Rds, OverflowFileBeyondSixtyFourKilobytes) {
    const int pid = static_cast<int>(getpid());
    auto base = [&](int n) {
        char b[32];
        snprintf(b, sizeof b, "qp%06d", n);
        return std::string(b);
    };
    auto name = [&](int n) { return kse("tmp/") + base(n); };
    rds_col c = column(RT_STRING, 100, 0);
    rds *set = rds_create(100, 100, 1, &c, 0, RDS_PLAIN);
    std::vector<unsigned char> row(100);
    for (int i = 0; i < 700; i++) {
        snprintf(reinterpret_cast<char *>(row.data()), row.size(), "row %06d", i);
        ASSERT_EQ(rds_append(set, row.data()), 0) << i;
        if (i == 654) {
            EXPECT_FALSE(std::filesystem::exists(name(pid))) << "65,500 bytes stay in pages";
        }
    }
    ASSERT_TRUE(std::filesystem::exists(name(pid)));
    EXPECT_EQ(std::filesystem::status(name(pid)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    rds_rewind(set);
    for (int i = 0; i < 700; i++) {
        ASSERT_EQ(rds_next(set, row.data()), 0);
        char want[16];
        snprintf(want, sizeof want, "row %06d", i);
        ASSERT_STREQ(reinterpret_cast<char *>(row.data()), want) << "across the boundary in order";
    }
    // The next number is taken: it is skipped.
    writeKse("tmp/" + base(pid + 1), "someone else's");
    rds *second = rds_create(100, 100, 1, &c, 0, RDS_PLAIN);
    for (int i = 0; i < 700; i++) {
        ASSERT_EQ(rds_append(second, row.data()), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(name(pid + 2)));
    EXPECT_EQ(readFile(name(pid + 1)), "someone else's");
    // Resetting or freeing a set removes its overflow file.
    rds_reset(set, 1);
    EXPECT_FALSE(std::filesystem::exists(name(pid))) << "emptying the set removes its file";
    rds_free(second);
    EXPECT_FALSE(std::filesystem::exists(name(pid + 2)));

    // A write inside a page that was never written takes a page for it.
    rds *sparse = rds_create(100, 100, 1, &c, 0, RDS_PLAIN);
    // Forcing total to 9000 makes offsets up to that point valid without any writes. A write at
    // 8500 gets a fresh page and reads back. A write at 9001 lies beyond total and fails with a
    // warning.
    sparse->total = 9000;
    EXPECT_EQ(rds_write_bytes(sparse, 8500, "abc", 3), 0);
    char back[3];
    EXPECT_EQ(rds_read_bytes(sparse, 8500, back, 3), 0);
    EXPECT_EQ(std::string(back, 3), "abc");
    EXPECT_EQ(rds_write_bytes(sparse, 9001, "x", 1), -1);
    EXPECT_EQ(messages().back(), "W: Part of overflow skipped (tot 9000 offset 9001)\n");
    rds_free(sparse);
}

TEST_F(Rds, TransferRoundTrip) {
    rds_col cols[2] = {column(RT_SHORT, 2, 0), column(RT_LSTRING, 10, 2)};
    rds *set = rds_create(0, 12, 2, cols, 0, RDS_SEQ);
    unsigned char row[12];
    for (int i = 0; i < 500; i++) {
        row[0] = 0;
        row[1] = static_cast<unsigned char>(i / 10);
        memset(row + 2, ' ', 10);
        snprintf(reinterpret_cast<char *>(row + 2), 10, "v%d", i % 7);
        row[2 + strlen(reinterpret_cast<char *>(row + 2))] = ' ';
        ASSERT_EQ(rds_append(set, row), 0);
    }
    Memory m;
    STRM *out = memory_stream(m, "w");
    ASSERT_EQ(rds_write_transfer(set, out), 0);
    qptest::close_memory(out);
    // The transfer form is an 8-byte header followed by exactly the stored bytes. Reading it into
    // an empty set gives the same bytes, the same 500 rows, and then the end.
    EXPECT_EQ(m.bytes.size(), 8 + set->total);
    rds *copy = rds_create(0, 12, 2, cols, 0, RDS_SEQ);
    STRM *in = memory_stream(m, "r");
    ASSERT_EQ(rds_read_transfer(copy, in), 0);
    qptest::close_memory(in);
    EXPECT_EQ(copy->nentries, 500u);
    EXPECT_EQ(stored(copy), stored(set));
    rds_rewind(set);
    rds_rewind(copy);
    unsigned char a[12], b[12];
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(rds_next(set, a), 0);
        ASSERT_EQ(rds_next(copy, b), 0);
        ASSERT_EQ(memcmp(a, b, 12), 0) << i;
    }
    EXPECT_EQ(rds_next(copy, b), 1);
    rds_free(set);
    rds_free(copy);
}

TEST_F(Rds, BlocksThatDoNotHoldWhatTheyAnnounce) {
    rds_col cols[2] = {column(RT_LONG, 4, 0), column(RT_LSTRING, 4, 4)};
    // Builds a transfer block: total and then entries, each as a 4-byte big-endian number,
    // followed by the row bytes. This is the same 8-byte header the round trip counts.
    auto block = [](const std::string &rows, uint32_t entries, uint32_t total) {
        std::string b;
        for (uint32_t v : {total, entries})
            for (int s = 24; s >= 0; s -= 8)
                b += static_cast<char>((v >> s) & 0xff);
        return b + rows;
    };
    const std::string row1("\0\0\0\1\0\1\1\0\0\0\5\0\2\x11\0\2AB", 18);
    struct Case {
        const char *what;
        std::string bytes;
        bool read_ok;
    };
    const Case cases[] = {
        {"a string longer than its column", block(std::string("\0\0\0\1\0\2\x11\0\5ABCDE", 12), 1, 12), true},
        {"column number 0", block(std::string("\0\0\0\1\0\0\x11\0\0\0\5", 11), 1, 11), true},
        {"column number beyond the columns", block(std::string("\0\0\0\1\0\3\x11\0\0\0\5", 11), 1, 11), true},
        {"columns not ascending", block(std::string("\0\0\0\1\0\2\1\0\1X\0\1\x11\0\0\0\5", 17), 1, 17), true},
        {"a row cut by the end of the block", block(row1.substr(0, 15), 1, 15), true},
        {"more bytes than the entries hold", block(row1 + std::string("\0\0\0\2\0\1\x30", 7), 1, 25), true},
        {"more entries than bytes", block(row1, 40, 18), false},
        {"a block over 64 MiB", block(row1, 1, (64u << 20) + 1), false},
        {"a block shorter than announced", block(row1, 1, 500), false},
    };
    // Cases with read_ok pass rds_read_transfer, and the fault must surface as -1 from rds_next
    // within five rows, not as the end result 1. The others, such as an announced total of
    // 67,108,865 bytes, must be refused by the read itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rds *set = rds_create(0, 8, 2, cols, 0, RDS_SEQ);
        Memory m{c.bytes, 0};
        STRM *in = memory_stream(m, "r");
        int r = rds_read_transfer(set, in);
        qptest::close_memory(in);
        if (!c.read_ok) {
            EXPECT_EQ(r, -1);
            rds_free(set);
            continue;
        }
        ASSERT_EQ(r, 0);
        rds_rewind(set);
        unsigned char out[8];
        int result = 0;
        for (int i = 0; i < 5 && result == 0; i++)
            result = rds_next(set, out);
        EXPECT_EQ(result, -1);
        rds_free(set);
    }
}

} // namespace
