/*
 * Tests a list of entries with three text fields each. Entries are added with addEntry, written to
 * a semicolon-separated file and read back from it. The contents helper turns the list into
 * "first|second|third" strings through getCount and the three getters, so a whole list can be
 * compared in one expectation. The fixture's path, writeFile and readFile helpers supply the
 * files.
 */
#include "cdbprofilelist.h"

#include "qktest.h"

#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

V contents(const CDbProfileList &list) {
    V out;
    for (int i = 0; i < list.getCount(); ++i)
        out.push_back(std::string(list.getFirst(i).c_str()) + "|" + list.getSecond(i).c_str() + "|" +
                      list.getThird(i).c_str());
    return out;
}

class CDbProfileListTest : public qk::test::RootFixture {};

TEST_F(CDbProfileListTest, AddEntryTrimsAndRefuses) {
    CDbProfileList list;
    EXPECT_TRUE(list.addEntry("  srv ", "\t/env", "* "));
    struct Bad {
        const char *a, *b, *c;
    } bad[] = {
        {"", "e", "c"},    {"s", "  ", "c"},   {"s", "e", nullptr}, // empty after trimming
        {"s;x", "e", "c"}, {"s", "e\nx", "c"}, {"s", "e", "1\r2"},  // the file could not hold them
    };
    // Each bad triple is refused and adds nothing, so only the first entry stays, trimmed: "  srv
    // " becomes "srv", "\t/env" becomes "/env" and "* " becomes "*".
    for (const Bad &b : bad)
        EXPECT_FALSE(list.addEntry(b.a, b.b, b.c));
    EXPECT_EQ(contents(list), (V{"srv|/env|*"}));
    list.clear();
    EXPECT_EQ(list.getCount(), 0);
}

TEST_F(CDbProfileListTest, RoundTripWritesCrLf) {
    CDbProfileList list;
    ASSERT_TRUE(list.addEntry("server1", "/erp/env", "*"));
    ASSERT_TRUE(list.addEntry("server2", "/erp/other env", "100,200"));
    std::string p = path("profiles/p.dbp");
    EXPECT_FALSE(list.write(p.c_str())); // the folder is missing
    p = path("p.dbp");
    ASSERT_TRUE(list.write(p.c_str()));
    // Each entry is written as first;second;third followed by CR LF. A blank inside a field, as in
    // "/erp/other env", is written without quotes.
    EXPECT_EQ(readFile(p), "server1;/erp/env;*\r\nserver2;/erp/other env;100,200\r\n");

    CDbProfileList back;
    // The stale entry shows that read replaces the list's contents rather than appending to them.
    back.addEntry("old", "old", "old");
    ASSERT_TRUE(back.read(p.c_str()));
    EXPECT_EQ(contents(back), contents(list));
}

TEST_F(CDbProfileListTest, ReadsEveryFormAndSkipsBadLines) {
    std::string p = writeFile("in.dbp", "  a ; b ;c  \n" // trimmed fields
                                        "\n"             // empty line
                                        "two;fields\r\n" // too few
                                        "x;;z\r\r\n"     // an empty field
                                        "d;e;f;ignored;more\r\r\n"
                                        " \t \r\n"
                                        "g;h;i"); // no final line end
    CDbProfileList list;
    ASSERT_TRUE(list.read(p.c_str()));
    // Only three of the seven lines survive. Fields are trimmed, and lines with fewer than three
    // fields or with an empty field are dropped. Fields after the third are ignored. LF, CR LF, CR
    // CR LF and a missing final line end are all accepted.
    EXPECT_EQ(contents(list), (V{"a|b|c", "d|e|f", "g|h|i"}));

    EXPECT_FALSE(list.read(path("missing.dbp").c_str()));
    // A failed read still leaves the list empty.
    EXPECT_EQ(list.getCount(), 0);
}

} // namespace
