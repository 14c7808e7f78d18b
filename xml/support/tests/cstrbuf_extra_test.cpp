/*
 * Tests CStrBuf::replaceAll, which returns the number of replacements, and the removeAt and
 * deleteAt calls of CChunkList.
 */
#include "cchunklist.h"
#include "cstrbuf.h"

#include "qktest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StrBufReplaceAll, Cases) {
    const struct {
        const char *text, *search, *replacement, *result;
        int count;
    } cases[] = {
        {"a\"b", "\"", "\"\"", "a\"\"b", 1}, {"\"\"", "\"", "\"\"", "\"\"\"\"", 2},
        {"abc", "\"", "\"\"", "abc", 0},     {"", "\"", "\"\"", "", 0},
        {"xaax", "aa", "b", "xbx", 1},       {"aaa", "aa", "-", "-a", 1},
        {"abab", "ab", nullptr, "", 2},      {"abc", nullptr, "x", "abc", 0},
        {"abc", "", "x", "abc", 0},
    };
    // Matches are taken left to right without overlap, so "aaa" holds one "aa". A NULL replacement
    // deletes each match, and a NULL or empty search changes nothing.
    for (const auto &c : cases) {
        CStrBuf s(c.text);
        EXPECT_EQ(s.replaceAll(c.search, c.replacement), c.count) << c.text;
        EXPECT_STREQ(s.getText(), c.result) << c.text;
    }
}

TEST(StrBufReplaceAll, ResultTooLongKeepsTheText) {
    std::string text(40000, '"');
    CStrBuf s(text.c_str());
    // Doubling 40000 quotes would need 80000 bytes, past the 16-bit capacity, so the call returns
    // -1 and the text stays.
    EXPECT_EQ(s.replaceAll("\"", "\"\""), -1);
    EXPECT_EQ(s.length(), 40000);
}

class StrBufReplaceAllDbcs : public qk::test::RootFixture {};

TEST_F(StrBufReplaceAllDbcs, MatchNeverStartsInsideACharacter) {
    // In code page 932, 0x95 0x5C is one character whose trail byte is '\'.
    CStrBuf s("\x95\x5C\\");
    s.setCodePage(932);
    // Only the standalone backslash is replaced, not the trail byte of the first character.
    EXPECT_EQ(s.replaceAll("\\", "/"), 1);
    EXPECT_STREQ(s.getText(), "\x95\x5C/");
}

struct Counted : CListItem {
    explicit Counted(int *deaths) : deaths_(deaths) {}
    ~Counted() override { ++*deaths_; }
    int *deaths_;
};

TEST(ChunkListRemoveAt, KeepsTheOrderAcrossChunks) {
    CChunkList list(2);
    int values[5] = {0, 1, 2, 3, 4};
    for (int &v : values)
        ASSERT_TRUE(list.add(&v));
    // With two items per chunk, removing index 1 shifts the later items down across chunk
    // boundaries.
    EXPECT_EQ(list.removeAt(1), &values[1]);
    ASSERT_EQ(list.count(), 4);
    for (unsigned short i = 0; i < 4; ++i)
        EXPECT_EQ(list.getAt(i), &values[i == 0 ? 0 : i + 1]);
    EXPECT_EQ(list.removeAt(3), &values[4]);
    // Index 3 is now past the count of 3, so nothing is removed.
    EXPECT_EQ(list.removeAt(3), nullptr);
    EXPECT_EQ(list.count(), 3);
    EXPECT_TRUE(list.add(&values[1]));
    EXPECT_EQ(list.getAt(3), &values[1]);
}

TEST(ChunkListRemoveAt, DeleteAtDeletesTheItem) {
    int deaths = 0;
    CChunkList list(256);
    auto *a = new Counted(&deaths);
    auto *b = new Counted(&deaths);
    list.add(a);
    list.add(b);
    EXPECT_EQ(list.deleteAt(0), 1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.getAt(0), b);
    // Index 1 is past the single remaining item, so deleteAt returns 0.
    EXPECT_EQ(list.deleteAt(1), 0);
    list.deleteAll();
    EXPECT_EQ(deaths, 2);
}

} // namespace
