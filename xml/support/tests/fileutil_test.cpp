/*
 * Exercises the support library's file helpers: '#' escaping of object and file names, the
 * trailing separator, last-error text, private exclusive temporary files and folders, tree removal
 * that leaves link targets alone, and the load-path folder. Tests touching the disk or registry
 * run under FileUtilRoot, whose path() names lie under the fixture's root, with path("tmp") as the
 * temporary folder. Its TearDown clears the temp-name draw hook so a fixed draw cannot reach later
 * tests.
 */
#include "fileutil.h"

#include "cregistrykey.h"
#include "cstrbuf.h"
#include "tempname.h"
#include "testsupport.h"

#include "qkwin/error.h"

#include "qktest.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// size is the whole room including the NUL; 1 means the escaped text fit, 0 that it was cut. A cut
// never splits an escape: "x." at size 4 would need "x#DT" plus the NUL, five bytes, so all of
// "#DT" is dropped.
TEST(FileUtil, EscapingTables) {
    struct {
        bool object;
        const char *src;
        unsigned short size;
        int result;
        const char *out;
    } cases[] = {
        {true, "A.B#C", 64, 1, "A#DTB#PSC"},
        {true, "`[x]!", 64, 1, "#AG#OBx#CB#EM"},
        {false, "a/b:c", 64, 1, "a#FSb#COc"},
        {false, "\\*?\"<>|#", 64, 1, "#BS#AS#QM#DQ#LT#GT#VP#PS"},
        {false, "plain.txt", 64, 1, "plain.txt"},
        {true, ".", 4, 1, "#DT"},   // three bytes and the NUL fit
        {true, "x.", 4, 0, "x"},    // the escape no longer fits
        {false, "abc", 3, 0, "ab"}, // cut, still terminated
        {false, "", 1, 1, ""},
    };
    for (const auto &c : cases) {
        char out[64];
        // The 'Z' fill makes a missing terminator show up as trailing Zs in the compared text.
        std::memset(out, 'Z', sizeof out);
        int r = c.object ? escapeObjectName(c.src, out, c.size) : escapeFileName(c.src, out, c.size);
        EXPECT_EQ(r, c.result) << c.src;
        EXPECT_STREQ(out, c.out) << c.src;
    }
    // A size beyond 16 bits counts as 65535 instead of wrapping to 0.
    char wide[8];
    EXPECT_EQ(escapeFileName("a:b", wide, 65536), 1);
    EXPECT_STREQ(wide, "a#COb");
    char out[4];
    EXPECT_EQ(escapeFileName(nullptr, out, 4), 0);
    EXPECT_EQ(escapeFileName("a", nullptr, 4), 0);
    EXPECT_EQ(escapeFileName("a", out, 0), 0);
}

// A '/' is added only when no separator ends the path; a backslash counts as one, so repeating the
// call changes nothing.
TEST(FileUtil, TrailingSlashAndErrorText) {
    char path[32] = "C:\\tmp";
    EXPECT_STREQ(addTrailingSlash(path), "C:\\tmp/");
    EXPECT_STREQ(addTrailingSlash(path), "C:\\tmp/");
    char back[32] = "C:\\tmp\\";
    EXPECT_STREQ(addTrailingSlash(back), "C:\\tmp\\");

    char text[128];
    SetLastError(ERROR_FILE_NOT_FOUND);
    getLastErrorText(text, sizeof text);
    std::string s = text;
    ASSERT_GT(s.size(), 6u);
    EXPECT_EQ(s.substr(s.size() - 6), " (0x2)");
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // message is the length before the six-byte " (0x2)" suffix. With message + 13 bytes of room
    // the call yields an empty string rather than a cut text, while message + 14 suffices; the
    // code is set again before each call.
    size_t message = s.size() - 6;
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(getLastErrorText(text, message + 13), "");
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_STRNE(getLastErrorText(text, message + 14), "");
}

class FileUtilRoot : public qk::test::RootFixture {
  protected:
    void TearDown() override {
        xmlsupport::setTempDraw(nullptr);
        RootFixture::TearDown();
    }
};

int g_draws = 0;
// Returns the same value on every call, so every attempt builds one and the same name.
int fixedDraw() {
    ++g_draws;
    return 16383; // number 4999
}

TEST_F(FileUtilRoot, TempFilesAreExclusiveAndPrivate) {
    std::string dir = path("work/");
    fs::create_directories(dir);
    CStrBuf out;
    ASSERT_EQ(createTempFile(dir.c_str(), "job", ".xml", out), 1);
    std::string name = out.getText();
    ASSERT_EQ(name.substr(0, dir.size() + 3), dir + "job");
    // The name is the folder, the prefix "job", four digits, then the four bytes of ".xml".
    ASSERT_EQ(name.size(), dir.size() + 3 + 4 + 4);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // The group and other permission bits must all be clear.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(fileReadable(name.c_str()));
    EXPECT_TRUE(fileExists(name.c_str()));
    EXPECT_FALSE(fileReadable(dir.c_str())); // a folder is not a readable file
    EXPECT_TRUE(fileExists(dir.c_str()));

    // NULL folder: the temporary folder ($TMPDIR).
    ASSERT_EQ(createTempDir(nullptr, "d", out), 1);
    ASSERT_EQ(stat(out.getText(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(fs::path(out.getText()).parent_path(), fs::path(path("tmp")));

    // A refused call must empty out, not leave the stale text in it.
    out.assign("stale");
    EXPECT_EQ(createTempFile(dir.c_str(), nullptr, ".x", out), 0);
    EXPECT_STREQ(out.getText(), "");
    EXPECT_EQ(createTempFile(dir.c_str(), "p", nullptr, out), 0);
    EXPECT_EQ(createTempDir(dir.c_str(), nullptr, out), 0);
}

// Every draw collides with the link at job4999.xml or the folder dir4999; each creator gives up
// after exactly 50 draws, with 0 and an empty name.
TEST_F(FileUtilRoot, TakenNamesAreSkippedForFiftyTries) {
    xmlsupport::setTempDraw(fixedDraw);
    std::string dir = path("work/");
    fs::create_directories(dir);
    // A link at the name: creation must not follow it to its target.
    std::string target = path("target.txt");
    // The target is absent; that it stays absent afterwards shows the file was not created through
    // the link.
    ASSERT_EQ(symlink(target.c_str(), (dir + "job4999.xml").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "dir4999").c_str(), 0700), 0);

    CStrBuf out("stale");
    g_draws = 0;
    EXPECT_EQ(createTempFile(dir.c_str(), "job", ".xml", out), 0);
    EXPECT_EQ(g_draws, 50);
    EXPECT_STREQ(out.getText(), "");
    EXPECT_FALSE(fs::exists(target));

    g_draws = 0;
    out.assign("stale");
    EXPECT_EQ(createTempDir(dir.c_str(), "dir", out), 0);
    EXPECT_EQ(g_draws, 50);
    EXPECT_STREQ(out.getText(), "");

    ASSERT_EQ(createTempFile(dir.c_str(), "new", ".xml", out), 1);
    EXPECT_EQ(std::string(out.getText()), dir + "new4999.xml");
}

// Removal must delete the folder link and the file link themselves, never what they point to in
// outside.
TEST_F(FileUtilRoot, RemovesATreeWithoutFollowingLinks) {
    std::string outside = path("outside");
    fs::create_directories(outside);
    writeFile("outside/keep.txt", "keep");
    std::string tree = path("tree");
    fs::create_directories(tree + "/sub/deeper");
    writeFile("tree/a.txt", "a");
    writeFile("tree/sub/b.txt", "b");
    writeFile("tree/sub/deeper/c.txt", "c");
    fs::create_directory_symlink(outside, tree + "/sub/link");
    fs::create_symlink(outside + "/keep.txt", tree + "/filelink");

    EXPECT_EQ(removeDirTree(tree.c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    EXPECT_EQ(removeDirTree(tree.c_str()), -1);

    // A link given as the folder is removed as a link.
    std::string link = path("dirlink");
    fs::create_directory_symlink(outside, link);
    EXPECT_EQ(removeDirTree(link.c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

// Without a Load Path setting the folder is the running program's own; a setting comes back with
// '/' added only when it lacks a closing separator.
TEST_F(FileUtilRoot, LoadPathOrTheDeliverablesOwnFolder) {
    CStrBuf folder;
    ASSERT_TRUE(getLoadPathFolder(folder));
    // This test program carries the library: its own folder.
    EXPECT_EQ(std::string(folder.getText()), fs::canonical("/proc/self/exe").parent_path().string() + "/");
    const struct {
        const char *setting, *folder;
    } cases[] = {{"/opt/qk/bin", "/opt/qk/bin/"}, {"/opt/qk/bin/", "/opt/qk/bin/"}, {"C:\\qk\\", "C:\\qk\\"}};
    for (const auto &c : cases) {
        xmltest::setString(HKEY_LOCAL_MACHINE, kXmlLineKey, "Load Path", c.setting);
        ASSERT_TRUE(getLoadPathFolder(folder));
        EXPECT_STREQ(folder.getText(), c.folder);
    }
}

} // namespace
