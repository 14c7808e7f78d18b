/*
 * Tests the file search: how a separated list splits into pieces, how a folder and a name are
 * joined, and how a search walks several folders in order and returns bare or full names. The
 * fixture gives each test its own root folder, can change the working folder and puts it back in
 * TearDown, and turns a list of names into the folder array that Start takes. One case sets PATH
 * so that the search also covers system folders, the working folder and PATH entries, and restores
 * PATH afterwards.
 */
#include "pwfilesearch.h"

#include "qktest.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using V = std::vector<std::string>;

// The list is seeded with "kept", so each result shows that splitList appends to the list and
// leaves earlier entries alone.
V pieces(const char *text, char separator) {
    PIArray<SAnsiString> list;
    list.Add("kept");
    PWFileSearch::splitList(text, separator, list);
    V out;
    for (const SAnsiString &s : list)
        out.emplace_back(s.c_str());
    return out;
}

TEST(PWFileSearch, SplitListAndJoin) {
    EXPECT_EQ(pieces("a:b", ':'), (V{"kept", "a", "b"}));
    EXPECT_EQ(pieces("a::b", ':'), (V{"kept", "a", "", "b"})); // an empty piece searches the current folder
    EXPECT_EQ(pieces("a:b:", ':'), (V{"kept", "a", "b"}));     // a trailing separator adds nothing
    EXPECT_EQ(pieces(":a", ':'), (V{"kept", "", "a"}));
    EXPECT_EQ(pieces("", ':'), (V{"kept"}));
    EXPECT_EQ(pieces("x;y", ';'), (V{"kept", "x", "y"}));

    // join adds a separator only when the folder does not already end in one, of either kind, and
    // an empty folder yields the bare name.
    EXPECT_STREQ(PWFileSearch::join("/d", "n").c_str(), "/d/n");
    EXPECT_STREQ(PWFileSearch::join("/d/", "n").c_str(), "/d/n");
    EXPECT_STREQ(PWFileSearch::join("C:\\d\\", "n").c_str(), "C:\\d\\n");
    EXPECT_STREQ(PWFileSearch::join("", "n").c_str(), "n");
}

class PWFileSearchTest : public qk::test::RootFixture {
  protected:
    // Restores the working folder only when enter saved one, so tests that never call enter make
    // no chdir.
    void TearDown() override {
        if (!savedCwd_.empty()) {
            EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
        }
        RootFixture::TearDown();
    }
    // Saves the current folder before changing it, so TearDown can return there; a current path
    // longer than the 4096-byte buffer fails the assertion.
    void enter(const std::string &dir) {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedCwd_ = cwd;
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    // Every result of a search.
    static V all(PWFileSearch &search, bool fullPath) {
        V out;
        SAnsiString name;
        // Next returns false once every folder is done; fullPath picks the folder-joined name over
        // the bare one.
        while (search.Next(name, fullPath))
            out.emplace_back(name.c_str());
        return out;
    }
    static PIArray<SAnsiString> dirs(const V &list) {
        PIArray<SAnsiString> out;
        for (const std::string &d : list)
            out.Add(d.c_str());
        return out;
    }

  private:
    std::string savedCwd_;
};

TEST_F(PWFileSearchTest, SearchesFoldersInOrder) {
    writeFile("one/a.dbp", "");
    writeFile("one/b.txt", "");
    writeFile("two/c.dbp", "");
    {
        PWFileSearch search;
        search.Start("*", dirs({path("one")}), false, false);
        EXPECT_EQ(all(search, false), (V{"a.dbp", "b.txt"}));
    }
    {
        PWFileSearch search;
        search.Start("*", dirs({path("one")}), false, false, true);
        // The fifth argument, true here, also returns the "." and ".." entries of the folder.
        EXPECT_EQ(all(search, false), (V{".", "..", "a.dbp", "b.txt"}));
    }
    {
        PWFileSearch search;
        // A missing folder is skipped without error, and a trailing slash on a folder gives no
        // doubled separator in the full name.
        search.Start("*.dbp", dirs({path("missing"), path("one"), path("two") + "/"}), false, false);
        EXPECT_EQ(all(search, true), (V{path("one/a.dbp"), path("two/c.dbp")}));
        // Once the results run out, the search has closed itself.
        EXPECT_FALSE(search.IsOpen());
    }
    {
        // A second Start replaces the folder list.
        PWFileSearch search;
        search.Start("*.dbp", dirs({path("one")}), false, false);
        search.Start("*.dbp", dirs({path("two")}), false, false);
        EXPECT_EQ(all(search, false), (V{"c.dbp"}));
    }
    {
        PWFileSearch search;
        // With no folder list, FindFirst searches only the folder it is given and keeps the search
        // open until Close is called.
        search.Start("*.txt", PIArray<SAnsiString>(), false, false);
        SAnsiString name;
        EXPECT_TRUE(search.FindFirst(path("one").c_str(), name));
        EXPECT_STREQ(name.c_str(), "b.txt");
        EXPECT_TRUE(search.IsOpen());
        EXPECT_FALSE(search.FindNext(name));
        // A FindNext that finds nothing leaves the name empty.
        EXPECT_TRUE(name.isEmpty());
        search.Close();
        EXPECT_FALSE(search.IsOpen());
        EXPECT_FALSE(search.FindNext(name));
        EXPECT_FALSE(search.FindFirst(path("two").c_str(), name));
    }
}

TEST_F(PWFileSearchTest, SystemFoldersThenPath) {
    writeFile("windows/quorvel/x.lib", "");
    writeFile("windows/system32/x.lib", "");
    writeFile("bin1/x.lib", "");
    writeFile("cwd/x.lib", "");
    writeFile("bin2/x.lib", "");
    enter(path("cwd"));
    const char *saved = std::getenv("PATH");
    std::string oldPath = saved ? saved : "";
    ::setenv("PATH", (path("bin1") + "::" + path("bin2") + ":").c_str(), 1);
    PWFileSearch search;
    // The folder named in the list was never created, so it adds no result.
    search.Start("x.lib", dirs({path("given")}), true, true);
    V found = all(search, true);
    ::setenv("PATH", oldPath.c_str(), 1);
    // The system folders come first, then PATH in its order; the empty entry stands for the
    // working folder, and its match comes back as the bare name.
    EXPECT_EQ(found, (V{path("windows/quorvel/x.lib"), path("windows/system32/x.lib"), path("bin1/x.lib"),
                        "x.lib", path("bin2/x.lib")}));
}

} // namespace
