/*
 * Unit tests for the body extractor's small helpers, each called directly and checked against
 * fixed expectations. The text helpers split layout ids, map a flat field index to a table and
 * column and back, format numbers, and step through text by code page. The file helpers check for
 * paths and create temporary files. Two containers are tested for growth, bounds and removal.
 * Null, empty and out-of-range input is checked next to normal input throughout.
 */
#include "bodytext.h"
#include "cptrarray.h"

#include "cstrbuf.h"
#include "qktest.h"
#include "qkwin/codepage.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Each id is checked by all four parsers at once; for example "GH12.3" gives base "GH12",
// subsection 3, leading number 12 and capitals "GH", while ids without digits give -1 as the
// number.
TEST(BodyText, LayoutIdParts) {
    struct Case {
        const char *id;
        const char *base;
        int subsection;
        int number;
        const char *capitals;
    } cases[] = {
        {"GH12.3", "GH12", 3, 12, "GH"},
        {"DTL1", "DTL1", 0, 1, "DTL"},
        {"before.orders.custno.1", "before.orders.custno", 1, 1, ""},
        {"PF.x", "PF", 0, -1, "PF"},
        {"7", "7", 7, 7, ""},
        {"", "", 0, -1, ""},
        {"   ", "   ", 0, -1, ""},
        {"GF2.", "GF2", 0, 2, "GF"},
        {".5", "", 5, 5, ""},
    };
    for (const Case &c : cases) {
        // The buffer starts as "old" so that each check proves the helper replaces the text rather
        // than appending to it.
        CStrBuf out("old");
        EXPECT_EQ(rowBaseId(c.id, out), 1);
        EXPECT_STREQ(out.getText(), c.base) << c.id;
        EXPECT_EQ(rowSubsectionNumber(c.id), c.subsection) << c.id;
        EXPECT_EQ(leadingNumber(c.id), c.number) << c.id;
        EXPECT_EQ(leadingCapitals(c.id, out), 1);
        EXPECT_STREQ(out.getText(), c.capitals) << c.id;
    }
    // A null id behaves like an empty one: empty base, subsection 0 and number -1.
    CStrBuf out("old");
    EXPECT_EQ(rowBaseId(nullptr, out), 1);
    EXPECT_STREQ(out.getText(), "");
    EXPECT_EQ(rowSubsectionNumber(nullptr), 0);
    EXPECT_EQ(leadingNumber(nullptr), -1);
}

TEST(BodyText, FieldIndexAndTableColumn) {
    struct Case {
        int field, table, column;
    } cases[] = {{0, 0, 0}, {49, 0, 49}, {50, 1, 0}, {123, 2, 23}};
    for (const Case &c : cases) {
        int table = -1, column = -1;
        fieldIndexToTableColumn(c.field, &table, &column);
        EXPECT_EQ(table, c.table) << c.field;
        EXPECT_EQ(column, c.column) << c.field;
        EXPECT_EQ(tableColumnToFieldIndex(c.table, c.column), c.field);
    }
}

TEST(BodyText, FormatFixed) {
    // The result is heap memory that the caller releases with std::free.
    char *text = formatFixed(2.5, 3);
    EXPECT_STREQ(text, "2.500");
    std::free(text);
    // With no decimals -1.25 gives "-1".
    text = formatFixed(-1.25, 0);
    EXPECT_STREQ(text, "-1");
    std::free(text);
}

TEST(BodyText, NextCharStepsByCodePage) {
    const char *text = "\x95\x5C"
                       "a"; // 表 in 932: its trail byte is '\'
    // Under 932 the first two bytes form one character, so stepping skips both and does not stop
    // at the '\' byte; under 1252 each byte is its own character.
    EXPECT_EQ(nextCharInCodePage(932, text), text + 2);
    EXPECT_EQ(nextCharInCodePage(1252, text), text + 1);
    EXPECT_EQ(nextCharInCodePage(932, text + 2), text + 3);
    EXPECT_EQ(nextCharInCodePage(932, text + 3), text + 3); // never past the NUL
    EXPECT_EQ(nextCharInCodePage(932, nullptr), nullptr);
}

class BodyFiles : public qk::test::RootFixture {};

TEST_F(BodyFiles, PathExists) {
    std::string file = writeFile("dir/file.txt", "x");
    EXPECT_EQ(pathExists(file.c_str()), 1);
    EXPECT_EQ(pathExists(path("dir").c_str()), 1);
    EXPECT_EQ(pathExists(path("dir/none").c_str()), 0);
    EXPECT_EQ(pathExists(""), 0);
    EXPECT_EQ(pathExists(nullptr), 0);
}

TEST_F(BodyFiles, MakeTempFileDefaultsAndExclusiveCreation) {
    CStrBuf first, second;
    ASSERT_EQ(makeTempFile(nullptr, nullptr, nullptr, first), 1);
    std::string name = first.getText();
    const char *tmp = std::getenv("TMPDIR");
    ASSERT_NE(tmp, nullptr);
    // A '/' is added to TMPDIR when it lacks one, to match the prefix of the generated name.
    std::string folder = std::string(tmp) + (std::string(tmp).back() == '/' ? "" : "/");
    // TMPDIR, "KX", four digits, ".tmp"
    ASSERT_EQ(name.size(), folder.size() + 2 + 4 + 4) << name;
    EXPECT_EQ(name.substr(0, folder.size() + 2), folder + "KX");
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // The new file is created empty and readable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    std::string dir = path("out") + "/";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(makeTempFile(dir.c_str(), "BD", ".txt", second), 1);
    EXPECT_EQ(std::string(second.getText()).rfind(dir + "BD", 0), 0u);
    // A second call must not hand out the same name twice.
    EXPECT_NE(std::string(second.getText()), name);

    // A folder that does not exist: every try fails, the path is emptied.
    CStrBuf none("old");
    EXPECT_EQ(makeTempFile((path("absent") + "/").c_str(), "KX", ".tmp", none), 0);
    EXPECT_STREQ(none.getText(), "");
}

// The capacity grows by a whole block of 1024 slots, and any index outside the count gives null
// rather than failing.
TEST(CPtrArray, GrowsInBlocksOf1024) {
    CPtrArray array;
    EXPECT_EQ(array.getAt(0), nullptr);
    // Removing from an empty array reports 0.
    EXPECT_EQ(array.removeLast(), 0);
    static char items[2050];
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(array.add(&items[i]), 1);
    EXPECT_EQ(array.capacity(), 1024);
    ASSERT_EQ(array.add(&items[1024]), 1);
    EXPECT_EQ(array.capacity(), 2048);
    EXPECT_EQ(array.count(), 1025);
    for (int i : {0, 1023, 1024})
        EXPECT_EQ(array.getAt(i), &items[i]) << i;
    EXPECT_EQ(array.getAt(1025), nullptr);
    EXPECT_EQ(array.getAt(-1), nullptr);
    // Removing the last item lowers the count but keeps the block, as the later add shows; only
    // clear gives the capacity back.
    EXPECT_EQ(array.removeLast(), 1);
    EXPECT_EQ(array.count(), 1024);
    EXPECT_EQ(array.getAt(1024), nullptr);
    ASSERT_EQ(array.add(&items[2000]), 1);
    EXPECT_EQ(array.getAt(1024), &items[2000]);
    EXPECT_EQ(array.capacity(), 2048); // the block is kept
    array.clear();
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.capacity(), 0);
    EXPECT_EQ(array.getAt(0), nullptr);
}

TEST(BodyText, ChunkListStringItems) {
    // Three strings are added, one more than the list's constructor argument.
    COwnerList list(2);
    for (const char *text : {"a", "b", "c"})
        ASSERT_EQ(list.addString(text), 1);
    EXPECT_EQ(setTextAt(list, 2, "changed"), 1);
    EXPECT_STREQ(static_cast<CStrBuf *>(getItem(list, 2))->getText(), "changed");
    // An index equal to the count or below zero is refused.
    EXPECT_EQ(setTextAt(list, 3, "x"), 0);
    EXPECT_EQ(setTextAt(list, -1, "x"), 0);
    EXPECT_EQ(getItem(list, 3), nullptr);
    EXPECT_EQ(getItem(list, -1), nullptr);
    EXPECT_EQ(deleteLast(list), 1);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(getItem(list, 2), nullptr);
    EXPECT_STREQ(static_cast<CStrBuf *>(getItem(list, 1))->getText(), "b");
    EXPECT_EQ(deleteLast(list), 1);
    EXPECT_EQ(deleteLast(list), 1);
    EXPECT_EQ(list.count(), 0);
    // Unlike CPtrArray::removeLast, deleting from an empty list still returns 1.
    EXPECT_EQ(deleteLast(list), 1); // empty: nothing to do
}

} // namespace
