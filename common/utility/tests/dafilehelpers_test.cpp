/*
 * Tests helpers for table names, file names and files on disk. SplitTableName and
 * MakeCompanyTableName take apart and build names of the form name[company], using kNoCompany for
 * a name without a valid company. The column helpers add or strip a leading table qualifier.
 * MakeFileName and MakeProfileFileName join a folder, a name and an extension. The remaining tests
 * cover unique temp files, removal of files and trees, string duplication, link path entries and
 * the wait cursor.
 */
#include "cwaitcursor.h"
#include "dafilehelpers.h"

#include "qktest.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TableNames, SplitTableName) {
    struct Case {
        const char *text, *name;
        uint32_t company;
    } cases[] = {
        {"ttdsls040[000]", "ttdsls040", 0},
        {"ttdsls040[5]", "ttdsls040", 5},
        {"t[4294967294]", "t", 0xFFFFFFFE},
        {"t[4294967295]", "t[4294967295]", kNoCompany}, // all ones means none
        {"t[4294967296]", "t[4294967296]", kNoCompany}, // overflow
        {"t[99999999999999999999]", "t[99999999999999999999]", kNoCompany},
        {"ttdsls040", "ttdsls040", kNoCompany},
        {"t[5]x", "t[5]x", kNoCompany},
        {"t[]", "t[]", kNoCompany},
        {"t[x]", "t[x]", kNoCompany},
        {"t[5", "t[5", kNoCompany},
        {"t[ 5]", "t[ 5]", kNoCompany},
        {"t[+5]", "t[+5]", kNoCompany},
        {"t[-1]", "t[-1]", kNoCompany},
        {"t[1][2]", "t[1][2]", kNoCompany},
        {"", "", kNoCompany},
    };
    // SplitTableName returns true for every text. A company is taken only from a plain decimal in
    // one trailing bracket pair with a value below 0xFFFFFFFF, and then the name is what precedes
    // the bracket. In every other case the whole text is the name and the company is kNoCompany,
    // so "t[4294967295]" stays whole.
    for (const Case &c : cases) {
        // Both outputs start with other values, so the test sees them overwritten.
        SAnsiString name("old");
        uint32_t company = 7;
        EXPECT_TRUE(SplitTableName(c.text, name, company));
        EXPECT_STREQ(name.c_str(), c.name) << c.text;
        EXPECT_EQ(company, c.company) << c.text;
    }
}

TEST(TableNames, JoinAndQualify) {
    SAnsiString out;
    // kNoCompany leaves the name without brackets.
    EXPECT_TRUE(MakeCompanyTableName(out, "ttaad100", kNoCompany));
    EXPECT_STREQ(out.c_str(), "ttaad100");
    EXPECT_TRUE(MakeCompanyTableName(out, "ttaad100", 5));
    EXPECT_STREQ(out.c_str(), "ttaad100[5]");
    EXPECT_TRUE(MakeCompanyTableName(out, "t", 0xFFFFFFFE));
    EXPECT_STREQ(out.c_str(), "t[4294967294]");
    // Joined and split again.
    SAnsiString name;
    uint32_t company = 0;
    // 0xFFFFFFFE, the largest accepted company, survives a join and a split.
    EXPECT_TRUE(SplitTableName(out.c_str(), name, company));
    EXPECT_STREQ(name.c_str(), "t");
    EXPECT_EQ(company, 0xFFFFFFFEu);

    // Only the part up to the first dot is removed, and a name without a dot is copied as it is.
    EXPECT_TRUE(StripTableQualifier("tab.col.sub", out));
    EXPECT_STREQ(out.c_str(), "col.sub");
    EXPECT_TRUE(StripTableQualifier("col", out));
    EXPECT_STREQ(out.c_str(), "col");
    EXPECT_TRUE(QualifyColumnName("tab", "col", out));
    EXPECT_STREQ(out.c_str(), "tab.col");
    // A null column gives the table name followed by a dot.
    EXPECT_TRUE(QualifyColumnName("tab", nullptr, out));
    EXPECT_STREQ(out.c_str(), "tab.");
}

TEST(FileNames, MakeFileNameAndProfileNames) {
    struct Case {
        const char *dir, *name, *ext, *out;
    } cases[] = {
        {"/p", "prof", ".dbp", "/p/prof.dbp"},
        {"/p/", "prof.dbp", ".dbp", "/p/prof.dbp"}, // not doubled
        {"C:\\p\\", "prof", ".dbp", "C:\\p\\prof.dbp"},
        {"", "prof.DBP", ".dbp", "prof.DBP.dbp"}, // the comparison is exact
        {nullptr, "a.dbp.x", ".dbp", "a.dbp.x.dbp"},
        {"/p.dbp", "x", ".dbp", "/p.dbp/x.dbp"},
        {"/p", "x", nullptr, "/p/x"},
    };
    // A separator is added only when the folder is not empty and does not already end in a slash
    // of either kind. The extension is added unless the name already ends in it exactly, case
    // included. A null folder or extension counts as none.
    for (const Case &c : cases) {
        SAnsiString out;
        ASSERT_TRUE(MakeFileName(c.dir, c.name, c.ext, out)) << c.name;
        EXPECT_STREQ(out.c_str(), c.out) << c.name;
    }
    SAnsiString out("kept");
    // An empty or null name fails and leaves out unchanged.
    EXPECT_FALSE(MakeFileName("/p", "", ".dbp", out));
    EXPECT_FALSE(MakeFileName("/p", nullptr, ".dbp", out));
    EXPECT_STREQ(out.c_str(), "kept");

    EXPECT_TRUE(MakeProfileFileName("/profiles", "Sales 2", out));
    EXPECT_STREQ(out.c_str(), "/profiles/Sales 2.dbp");
    EXPECT_TRUE(MakeProfileFileName("/profiles", "sales.dbp", out));
    EXPECT_STREQ(out.c_str(), "/profiles/sales.dbp");
    // Profile names that are empty, are dot names or contain a slash of either kind are refused.
    for (const char *bad : {"../etc/passwd", "..", ".", "a/b", "a\\b", "/abs", ""})
        EXPECT_FALSE(MakeProfileFileName("/profiles", bad, out)) << bad;
}

class FileHelpers : public qk::test::RootFixture {};

TEST_F(FileHelpers, TempFilesAndRemoval) {
    SAnsiString made;
    ASSERT_TRUE(CreateUniqueTempFile(root().c_str(), nullptr, nullptr, made));
    std::string p = made.c_str();
    // Without a prefix and an extension, the file is created in the given folder with a name that
    // starts with erp and ends in .tmp.
    EXPECT_EQ(p.rfind(root() + "/erp", 0), 0u) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".tmp");
    EXPECT_TRUE(FileExists(made.c_str()));
    ASSERT_TRUE(CreateUniqueTempFile(root().c_str(), "log", ".log", made));
    EXPECT_EQ(std::string(made.c_str()).rfind(root() + "/log", 0), 0u);

    std::string file = writeFile("f", "x");
    // A folder argument that is a regular file makes the call fail and leaves the output empty.
    EXPECT_FALSE(CreateUniqueTempFile(file.c_str(), nullptr, nullptr, made));
    EXPECT_TRUE(made.isEmpty());

    RemoveFile(p.c_str());
    EXPECT_FALSE(FileExists(p.c_str()));
    // Null, empty and missing paths must pass without failing the test.
    RemoveFile(nullptr);
    RemoveFile("");
    RemoveFile(path("missing").c_str());

    // A folder with content stays (errors ignored); the tree form removes
    // it without following a link to an outside folder.
    writeFile("outside/keep", "keep");
    writeFile("tree/sub/f", "x");
    ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/link").c_str()), 0);
    RemoveFile(path("tree").c_str());
    EXPECT_TRUE(FileExists(path("tree").c_str()));
    RemoveFileTree(path("tree").c_str());
    EXPECT_FALSE(FileExists(path("tree").c_str()));
    // The link inside tree is removed as a link, so the file in outside remains.
    EXPECT_EQ(readFile(path("outside/keep")), "keep");
    RemoveFileTree(nullptr);
}

TEST(Helpers, DuplicateStringAndLinkPathEntry) {
    char *copy = DuplicateString("text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    std::free(copy);
    // A null source gives a new empty string, which the caller must also free.
    copy = DuplicateString(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    std::free(copy);

    unsigned char entry[kLinkPathEntrySize + 1];
    // One extra byte set to 0xAB shows that InitLinkPathEntry writes exactly kLinkPathEntrySize
    // bytes: the first is 24 and the rest are zero.
    std::memset(entry, 0xAB, sizeof entry);
    InitLinkPathEntry(entry);
    EXPECT_EQ(entry[0], 24);
    for (int i = 1; i < kLinkPathEntrySize; ++i)
        EXPECT_EQ(entry[i], 0) << i;
    EXPECT_EQ(entry[kLinkPathEntrySize], 0xAB); // nothing beyond the entry
}

TEST(Helpers, WaitCursorRestoresThePreviousCursor) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR previous = SetCursor(arrow);
    try {
        // CWaitCursor sets the wait cursor for its lifetime. Its destructor runs while the
        // exception unwinds the block and puts back the cursor that was current.
        CWaitCursor wait;
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
        throw std::runtime_error("passes");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(GetCursor(), arrow);
    // The cursor from before the test is put back.
    SetCursor(previous);
}

} // namespace
