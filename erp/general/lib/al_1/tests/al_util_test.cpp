/*
 * Unit tests of the al_util helpers: bounded copying with an optional terminator, right trimming
 * and in-place case conversion, splitting text into a null-ended list of field pointers, the
 * month-first local date stamp, and the pseudo-random generator. The generator tests reseed with
 * al_srand before every sequence they check, because al_rand carries its state from one call to
 * the next. Each draw is compared with referenceState, an independent reimplementation of the same
 * formula.
 */
#include "al_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The returned pointer lies just past the last byte written. With terminate 1, "abcdef" and n 3
// write "abc\0" and return dst+4. With terminate 0 no NUL is added and the result is dst+3. A
// source shorter than n copies its NUL either way, and n 0 with terminate writes only the NUL.
TEST(AlUtil, BoundedCopy) {
    struct Case {
        const char *src;
        int n, terminate;
        std::string written; // bytes written, up to the sentinel
        int advance;         // returned position - destination
    };
    const Case cases[] = {
        {"abcdef", 3, 1, std::string("abc\0", 4), 4}, {"abcdef", 3, 0, "abc", 3},
        {"ab", 5, 1, std::string("ab\0", 3), 3},      {"ab", 5, 0, std::string("ab\0", 3), 3},
        {"abc", 0, 1, std::string("\0", 1), 1},       {"abc", 0, 0, "", 0},
    };
    for (const Case &c : cases) {
        char dst[16];
        // The '#' fill lets the check on the byte after the expected bytes prove that nothing more
        // was written.
        std::memset(dst, '#', sizeof dst);
        char *end = al_strncpy(dst, c.src, c.n, c.terminate);
        EXPECT_EQ(end - dst, c.advance) << c.src << " " << c.n << " " << c.terminate;
        EXPECT_EQ(std::string(dst, c.written.size()), c.written);
        EXPECT_EQ(dst[c.written.size()], '#');
    }
}

TEST(AlUtil, TrimAndCase) {
    char t[] = "ab c \t  ";
    // Only trailing spaces are removed: the tab stops the trim, so "ab c \t  " keeps its tab.
    EXPECT_STREQ(al_rtrim(t), "ab c \t");
    char u[] = "Hello \xe9t\xe9 \xff";
    // Conversion happens in place and returns the buffer. The next line lowers the already-uppered
    // text, and byte 0xff is left unchanged in both directions.
    EXPECT_STREQ(al_strupper(u), "HELLO \xc9T\xc9 \xff");
    EXPECT_STREQ(al_strlower(u), "hello \xe9t\xe9 \xff");
}

// Without collapse a list that does not fit fails whole. " a  b " has four fields and needs a
// fifth slot for the null, so maximum 4 gives null. An empty text also gives null, and a lone
// separator gives two empty fields. Characters in ign are trimmed around each field, as "x :\ty "
// shows.
TEST(AlUtil, ArgumentLists) {
    struct Case {
        const char *text, *seps, *ign;
        int collapse, maximum;
        std::vector<std::string> fields; // empty: none returned
    };
    const Case cases[] = {
        {" a  b ", " \t", " \t", 0, 5, {"", "a", "b", ""}},
        {" a  b ", " \t", " \t", 0, 4, {}}, // counted as 5 fields
        {" a  b ", " \t", " \t", 1, 2, {"", "a", "b"}},
        {"a, b,,c", ",:;", " \t", 0, 10, {"a", "b", "", "c"}},
        {"x :\ty ", ":", " \t", 0, 3, {"x", "y"}},
        {",", ",", "", 0, 2, {"", ""}},
        {"", ",", "", 0, 2, {}},
        {"a,b,c", ",", "", 0, 2, {}},
    };
    for (const Case &c : cases) {
        char *array[12];
        char buffer[64];
        char **r = al_argls(array, c.maximum, buffer, sizeof buffer, c.text, c.seps, c.ign, c.collapse);
        SCOPED_TRACE(std::string("[") + c.text + "] collapse " + std::to_string(c.collapse));
        if (c.fields.empty()) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, array);
        size_t n = 0;
        for (; array[n]; ++n)
            ASSERT_LT(n, c.fields.size()) << array[n];
        // With collapse, extra fields are dropped rather than failing: maximum 2 stores "" and "a"
        // and leaves out "b".
        ASSERT_EQ(n, std::min<size_t>(c.fields.size(), c.maximum));
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(array[i], c.fields[i]) << i;
    }
    char *array[4];
    char small[4];
    // Four bytes cannot hold "abcd" plus its terminator, so the split fails.
    EXPECT_EQ(al_argls(array, 4, small, sizeof small, "abcd", ",", "", 0), nullptr);
    char text[] = "p;q";
    ASSERT_EQ(al_argls_inplace(array, 4, text, ";", "", 0), array);
    // The in-place variant cuts the caller's text itself, so field 1 starts right after the ';' at
    // offset 2.
    EXPECT_EQ(array[1], text + 2);
}

TEST(AlUtil, DateStampIsLocalTimeMonthFirst) {
    char out[13];
    time_t before = time(nullptr);
    al_date_stamp(out);
    struct tm t {};
    localtime_r(&before, &t);
    ASSERT_EQ(std::strlen(out), 12u);
    char expect[64];
    // tm_year counts from 1900, so % 100 gives the two-digit year; for example 124 gives 24.
    std::snprintf(expect, sizeof expect, "%02d%02d%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
    EXPECT_EQ(std::string(out, 6), expect);
}

// The documented generator, computed independently.
uint32_t referenceState(uint32_t seed, int draws, std::vector<int32_t> *out) {
    // This is xorshift32 with shifts 13, 17 and 5. A zero state would stay zero forever, so it is
    // replaced by a fixed nonzero value. Each output keeps the top 23 bits of the state.
    uint32_t s = seed ^ 0x2545F491u;
    if (s == 0)
        s = 0x9E3779B9u;
    for (int i = 0; i < draws; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        out->push_back(static_cast<int32_t>(s >> 9));
    }
    return s;
}

TEST(AlUtil, RandomSequenceFollowsTheDocumentedFormat) {
    // Seed 0x2545F491 cancels the xor mask and so exercises the zero-state replacement.
    for (uint32_t seed : {0u, 1u, 0x2545F491u, 0xffffffffu}) {
        std::vector<int32_t> expect;
        referenceState(seed, 50, &expect);
        al_srand(seed);
        for (int32_t e : expect) {
            int32_t r = al_rand();
            EXPECT_EQ(r, e) << seed;
            EXPECT_GE(r, 0);
            // 8388607 is 2^23 - 1, the largest value of s >> 9.
            EXPECT_LE(r, 8388607);
        }
    }
    // Fixed values a peer can check against.
    al_srand(1);
    EXPECT_EQ(al_rand(), 7376971);
    EXPECT_EQ(al_rand(), 4704569);

    al_srand(7);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(al_rand_below(1), 0);
    // 8388608 equals the draw range and 200000000 exceeds it, yet the results must still lie in
    // [0, n).
    for (int32_t n : {2, 10, 1000, 8388608, 200000000}) {
        for (int i = 0; i < 200; ++i) {
            int32_t v = al_rand_below(n);
            ASSERT_GE(v, 0);
            ASSERT_LT(v, n);
        }
    }
    // n - 1 - (r mod n) of the next draw.
    al_srand(3);
    std::vector<int32_t> draws;
    referenceState(3, 1, &draws);
    // Worked example: for a draw of 7376971, bound 1000 gives 999 - 971 = 28.
    EXPECT_EQ(al_rand_below(1000), 999 - draws[0] % 1000);
}

} // namespace
