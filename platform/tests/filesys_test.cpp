/*
 * Tests the layer's folder, search and temp-file calls against Linux files: where GetTempPathA
 * looks, how GetTempFileNameA forms and creates names, folder and file creation and removal with
 * Windows error codes, attributes and read-only, the wildcard rules and entry data of
 * FindFirstFileA and FindNextFileA, qk::removeTree, _access and CopyFileA. The FileSys fixture
 * adds stat-based checks and a find() helper that turns a whole search into a list of names, so
 * that each wildcard case is a single comparison. FindFile builds a fixed folder holding files, a
 * subfolder and a link that points outside it.
 */
#include "qkwin/error.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"

#include "qktest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class FileSys : public qk::test::RootFixture {
  protected:
    // lstat, so a link, even a dangling one, counts as existing in its own right; the removeTree
    // checks rely on that.
    bool exists(const std::string &p) const {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0;
    }
    // Keeps the permission bits together with setuid, setgid and sticky; returns 0 when the path
    // can't be stat'ed.
    mode_t modeOf(const std::string &p) const {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // The names a search yields, or {"!<error>"} when FindFirstFileA fails.
    std::vector<std::string> find(const std::string &pattern) {
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE)
            return {"!" + std::to_string(GetLastError())};
        std::vector<std::string> names;
        do
            names.emplace_back(data.cFileName);
        while (FindNextFileA(h, &data));
        // A search must end with ERROR_NO_MORE_FILES and close successfully; names keep the order
        // in which the search yielded them.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

TEST_F(FileSys, TempPathComesFromTheEnvironmentWithATrailingSlash) {
    // TMPDIR wins over TMP, and TMP over TEMP, with /tmp as the fallback; an empty TMPDIR is
    // passed over, backslashes become slashes, and a trailing slash is added only when missing, as
    // "/var/y/" shows.
    const struct {
        const char *tmpdir, *tmp, *temp, *expected;
    } cases[] = {
        {"/var/x", "/ignored", nullptr, "/var/x/"}, {"/var/y/", nullptr, nullptr, "/var/y/"},
        {"", "C:\\tmp", "/ignored", "C:/tmp/"},     {nullptr, nullptr, "/t", "/t/"},
        {nullptr, nullptr, nullptr, "/tmp/"},
    };
    for (const auto &c : cases) {
        const std::pair<const char *, const char *> vars[] = {
            {"TMPDIR", c.tmpdir}, {"TMP", c.tmp}, {"TEMP", c.temp}};
        // All three variables are set or cleared for each case, so no case inherits a value from
        // the one before.
        for (auto [name, value] : vars) {
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
        char buf[MAX_PATH];
        std::string expected = c.expected;
        // The return is the length without the NUL.
        EXPECT_EQ(GetTempPathA(sizeof buf, buf), expected.size());
        EXPECT_EQ(std::string(buf), expected);
        // Short: the size needed including the NUL, the buffer untouched.
        char small[4] = "abc";
        // The given size is one byte short of the path plus its NUL, so the call reports the full
        // size instead: "/tmp/" needs 6.
        EXPECT_EQ(GetTempPathA(static_cast<DWORD>(expected.size()), small), expected.size() + 1);
        EXPECT_STREQ(small, "abc");
    }
}

TEST_F(FileSys, TempFileNamesAreCreatedExclusivelyAndPrivately) {
    char first[MAX_PATH], second[MAX_PATH];
    // A unique of 0 asks the call to choose a number and create the file; the second call passes
    // the same folder with a trailing slash.
    UINT a = GetTempFileNameA(root().c_str(), "qkxyz", 0, first);
    UINT b = GetTempFileNameA((root() + "/").c_str(), "qkxyz", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_NE(std::string(first), std::string(second));
    for (auto [name, number] : {std::pair<const char *, UINT>{first, a}, {second, b}}) {
        char expected[MAX_PATH];
        // Only the first three characters of the prefix are used, the number is upper-case hex
        // without padding, and the second folder's trailing slash is not doubled.
        std::snprintf(expected, sizeof expected, "%s/qkx%X.TMP", root().c_str(), number);
        EXPECT_EQ(std::string(name), expected);
        // Each file is created empty with mode 0600.
        EXPECT_EQ(modeOf(name), 0600u) << name;
        EXPECT_EQ(readFile(name), "");
    }

    // With a number only the name is formed.
    char formed[MAX_PATH];
    // A non-zero number only forms the name: backslashes become slashes, the number is returned,
    // and no file is made, even in a folder that doesn't exist.
    EXPECT_EQ(GetTempFileNameA("C:\\no\\such", "ab", 0x1A2B, formed), 0x1A2Bu);
    EXPECT_STREQ(formed, "C:/no/such/ab1A2B.TMP");
    EXPECT_FALSE(exists("C:/no/such/ab1A2B.TMP"));

    // A missing folder and a plain file both fail with ERROR_DIRECTORY.
    EXPECT_EQ(GetTempFileNameA(path("missing").c_str(), "qk", 0, formed), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    std::string file = writeFile("plain", "x");
    EXPECT_EQ(GetTempFileNameA(file.c_str(), "qk", 0, formed), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // The name is too long for the call, and it fails with ERROR_BUFFER_OVERFLOW rather than
    // ERROR_DIRECTORY although no such folder exists, so the length check comes first.
    EXPECT_EQ(GetTempFileNameA(std::string(MAX_PATH - 10, 'd').c_str(), "qk", 0, formed), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
}

// Taken numbers are passed over, wrapping from FFFF to 1, and keep their
// content; the free one is found; with no free number among those tried the
// call fails. The search hook starts near the wrap instead of filling the
// whole range.
TEST_F(FileSys, TempFileNamesNeverReuseAnExistingFile) {
    std::string dir = path("full");
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    // The taken numbers straddle the wrap: FFFE and FFFF, then 1 and 2.
    const unsigned taken[] = {0xFFFE, 0xFFFF, 1, 2};
    auto nameOf = [&](unsigned n) {
        char name[MAX_PATH];
        std::snprintf(name, sizeof name, "%s/t%X.TMP", dir.c_str(), n);
        return std::string(name);
    };
    for (unsigned n : taken) {
        // O_EXCL makes sure each file is new, and its "k" content lets the test see afterwards
        // that the search left taken files alone.
        int fd = ::open(nameOf(n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << nameOf(n);
        ASSERT_EQ(::write(fd, "k", 1), 1);
        ::close(fd);
    }
    char got[MAX_PATH];
    // Starts the next search at FFFE; the second argument counts tries, as the five-try case below
    // spells out. Traced: FFFE, FFFF, 1 and 2 exist, so 3 is the first free number.
    qk::setTempFileNameSearch(0xFFFE, 0xFFFF);
    EXPECT_EQ(GetTempFileNameA(dir.c_str(), "t", 0, got), 3u);
    EXPECT_EQ(std::string(got), nameOf(3));
    for (unsigned n : taken)
        EXPECT_EQ(readFile(nameOf(n)), "k") << nameOf(n);
    qk::setTempFileNameSearch(0xFFFE, 5); // FFFE, FFFF, 1, 2 and 3: all taken now
    // Five tries from FFFE meet only taken numbers, so the call fails with ERROR_FILE_EXISTS.
    EXPECT_EQ(GetTempFileNameA(dir.c_str(), "t", 0, got), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // The hook holds for one search: the next one tries the whole range again.
    UINT next = GetTempFileNameA(dir.c_str(), "t", 0, got);
    // Without the hook the result is some free number: none of the four prepared files, and not 3,
    // which the first search created.
    EXPECT_NE(next, 0u);
    EXPECT_EQ(std::find(std::begin(taken), std::end(taken), next), std::end(taken));
    EXPECT_NE(next, 3u);
}

TEST_F(FileSys, FoldersAndFilesAreCreatedAndRemovedWithWindowsErrors) {
    std::string dir = path("made");
    std::string winDir = root() + "\\made";
    // The backslash path is accepted, and the new folder gets mode 0700.
    EXPECT_TRUE(CreateDirectoryA(winDir.c_str(), nullptr));
    EXPECT_EQ(modeOf(dir) & 0777, 0700u);
    std::string file = writeFile("made/f.txt", "data");

    const struct {
        std::function<BOOL()> call;
        DWORD error;
        const char *what;
    } failures[] = {
        {[&] { return CreateDirectoryA(winDir.c_str(), nullptr); }, ERROR_ALREADY_EXISTS, "create existing"},
        {[&] { return CreateDirectoryA(path("no/sub").c_str(), nullptr); }, ERROR_PATH_NOT_FOUND,
         "create deep"},
        {[&] { return RemoveDirectoryA(winDir.c_str()); }, ERROR_DIR_NOT_EMPTY, "remove non-empty"},
        {[&] { return RemoveDirectoryA(file.c_str()); }, ERROR_DIRECTORY, "remove a file"},
        {[&] { return RemoveDirectoryA(path("nothing").c_str()); }, ERROR_FILE_NOT_FOUND, "remove missing"},
        {[&] { return DeleteFileA(dir.c_str()); }, ERROR_ACCESS_DENIED, "delete a folder"},
        {[&] { return DeleteFileA(path("made/none.txt").c_str()); }, ERROR_FILE_NOT_FOUND, "delete missing"},
        {[&] { return DeleteFileA(path("no/none.txt").c_str()); }, ERROR_PATH_NOT_FOUND, "delete, no folder"},
    };
    // Each call must fail with its own code; a missing last part gives FILE_NOT_FOUND, while a
    // missing parent folder gives PATH_NOT_FOUND.
    for (const auto &f : failures) {
        // Cleared first, so a code left by an earlier call can't satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(f.call()) << f.what;
        EXPECT_EQ(GetLastError(), f.error) << f.what;
    }
    // With its file gone the folder is empty and can be removed through the backslash path.
    EXPECT_TRUE(DeleteFileA((winDir + "\\f.txt").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(winDir.c_str()));
    EXPECT_FALSE(exists(dir));
}

TEST_F(FileSys, AttributesAndReadOnly) {
    std::string file = writeFile("a/file.txt", "x");
    // A folder reports DIRECTORY alone and a plain file NORMAL.
    EXPECT_EQ(GetFileAttributesA(path("a").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    // ARCHIVE is accepted but not kept: only READONLY reads back, and it clears every write bit,
    // 0222.
    EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(modeOf(file) & 0222, 0u);
    // A read-only file can't be deleted until the mark is cleared.
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    // Clearing READONLY restores at least the owner's write bit.
    EXPECT_NE(modeOf(file) & S_IWUSR, 0u);
    EXPECT_TRUE(DeleteFileA(file.c_str()));

    // After deletion a missing file gives FILE_NOT_FOUND and a missing parent folder
    // PATH_NOT_FOUND, for queries and for changes alike.
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(path("b/file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

class FindFile : public FileSys {
  protected:
    // d holds six five-byte files, the subfolder sub and the symlink link to outside;
    // outside/keep.txt shows whether anything reaches through the link.
    void SetUp() override {
        FileSys::SetUp();
        for (const char *name : {"a.txt", "B.TXT", "readme", "x.tar.gz", "ab", "abc.d"})
            writeFile(std::string("d/") + name, "12345");
        ASSERT_TRUE(CreateDirectoryA(path("d/sub").c_str(), nullptr));
        writeFile("outside/keep.txt", "keep");
        ASSERT_EQ(::symlink(path("outside").c_str(), path("d/link").c_str()), 0);
    }
};

TEST_F(FindFile, WildcardsFollowTheWindowsRules) {
    using Names = std::vector<std::string>;
    // Expected lists run in case-insensitive name order, the order the search yields them.
    const Names all{".", "..", "a.txt", "ab", "abc.d", "B.TXT", "link", "readme", "sub", "x.tar.gz"};
    const struct {
        const char *pattern;
        Names names;
    } cases[] = {
        {"*", all},
        {"*.*", all},
        {"*.txt", {"a.txt", "B.TXT"}},
        {"*.TxT", {"a.txt", "B.TXT"}},
        {"*.", {".", "..", "ab", "link", "readme", "sub"}},
        {"a*", {"a.txt", "ab", "abc.d"}},
        {"?b", {"ab"}},
        {"a??", {"ab"}},
        {"???.d", {"abc.d"}},
        {"readme.*", {"readme"}},
        {"x.*", {"x.tar.gz"}},
        {"*.gz", {"x.tar.gz"}},
        {"*.tar", {"!2"}},
        {"README", {"readme"}},
        {"sub", {"sub"}},
        {"*.zip", {"!2"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(find(path("d/") + c.pattern), c.names) << c.pattern;
    // Backslashes, and a relative folder.
    EXPECT_EQ(find(root() + "\\d\\*.txt"), (Names{"a.txt", "B.TXT"}));
    // A relative pattern is resolved against the working directory, which is restored afterwards
    // so later tests see the usual one.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(path("d").c_str()), 0);
    EXPECT_EQ(find("*.gz"), Names{"x.tar.gz"});
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(FindFile, EntriesDescribeThemselvesAndErrorsAreWindowsCodes) {
    WIN32_FIND_DATAA data;
    // entry() leaves the found entry in data for the checks that follow, and closes the search at
    // once.
    auto entry = [&](const std::string &name) {
        HANDLE h = FindFirstFileA(path("d/" + name).c_str(), &data);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
    };
    entry("a.txt");
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // No short alternate name is produced.
    EXPECT_STREQ(data.cAlternateFileName, "");
    uint64_t ticks =
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // Ticks of 100 ns divided by 10^7 give seconds on FILETIME's scale; the subtraction moves them
    // onto the Unix scale, so the write time can be compared with time() within a minute.
    int64_t unixSeconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(std::time(nullptr))), 60);
    // A creation time is filled in too; a non-zero high word is enough to show it is set.
    EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);

    entry("sub");
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    entry("link");
    // A link to a folder reports only REPARSE_POINT, not DIRECTORY, with the symlink tag in
    // dwReserved0.
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(data.dwReserved0, static_cast<DWORD>(IO_REPARSE_TAG_SYMLINK));

    // A missing folder and a file used as a folder fail alike, while a wildcard in a folder part
    // gives a different code.
    EXPECT_EQ(find(path("nothere/*")), std::vector<std::string>{"!3"});
    EXPECT_EQ(find(path("d/a.txt/*")), std::vector<std::string>{"!3"});
    EXPECT_EQ(find(path("d*/*")), std::vector<std::string>{"!123"});

    HANDLE h = FindFirstFileA(path("d/ab").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A search with one match ends at the first FindNextFileA.
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    // After FindClose the handle is dead: a second close and a further FindNextFileA both fail
    // with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A walk that deletes files and descends into directories, as callers write
// it, removes a link and leaves the folder it points to alone.
TEST_F(FindFile, ARecursiveWalkNeverEntersALink) {
    std::function<void(const std::string &)> removeDir = [&](const std::string &dir) {
        WIN32_FIND_DATAA data;
        // Backslash patterns and paths, as callers build them.
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &data);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..")
                continue;
            // The link lacks the DIRECTORY bit, so the walk never descends into it, and
            // DeleteFileA removes the link itself.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                removeDir(dir + "\\" + name);
            else
                EXPECT_TRUE(DeleteFileA((dir + "\\" + name).c_str())) << name;
        } while (FindNextFileA(h, &data));
        FindClose(h);
        EXPECT_TRUE(RemoveDirectoryA(dir.c_str()));
    };
    removeDir(path("d"));
    EXPECT_FALSE(exists(path("d")));
    // The link's target survives the walk.
    EXPECT_EQ(readFile(path("outside/keep.txt")), "keep");
}

TEST_F(FileSys, RemoveTreeNeverFollowsLinks) {
    writeFile("outside/dir/keep.txt", "keep");
    std::string outsideFile = writeFile("outside/file.txt", "file");
    // tree holds a deep chain, links to an outside folder and an outside file, a dangling link,
    // and a folder and a file with their write permission removed.
    writeFile("tree/a/b/c/deep.txt", "x");
    writeFile("tree/top.txt", "x");
    std::string locked = writeFile("tree/locked/inner.txt", "x");
    ASSERT_EQ(::symlink(path("outside/dir").c_str(), path("tree/a/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(outsideFile.c_str(), path("tree/a/b/filelink").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", path("tree/dangling").c_str()), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0400), 0);
    ASSERT_EQ(::chmod(path("tree/locked").c_str(), 0500), 0);

    // A trailing slash is accepted; removal succeeds despite the 0500 folder and the 0400 file,
    // and both outside targets stay.
    EXPECT_TRUE(qk::removeTree(path("tree") + "/"));
    EXPECT_FALSE(exists(path("tree")));
    EXPECT_EQ(readFile(path("outside/dir/keep.txt")), "keep");
    EXPECT_EQ(readFile(outsideFile), "file");

    // A link given as the tree is removed as a link.
    ASSERT_EQ(::symlink(path("outside").c_str(), path("alias").c_str()), 0);
    EXPECT_TRUE(qk::removeTree(path("alias")));
    EXPECT_FALSE(exists(path("alias")));
    EXPECT_EQ(readFile(path("outside/dir/keep.txt")), "keep");

    // A path that doesn't exist counts as removed, while / is refused.
    EXPECT_TRUE(qk::removeTree(path("never/was")));
    EXPECT_FALSE(qk::removeTree("/"));
}

TEST_F(FileSys, AccessTellsExistenceOfAPath) {
    std::string file = writeFile("a.txt", "x");
    // Mode 0 checks existence and 6 read-write access; mode 1 is rejected with EINVAL even on an
    // existing file.
    EXPECT_EQ(_access(file.c_str(), 0), 0);
    EXPECT_EQ(_access(file.c_str(), 6), 0);
    errno = 0;
    EXPECT_EQ(_access(path("missing").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_access(file.c_str(), 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileSys, CopyFileReplacesAWritableTargetAndRefusesAReadOnlyOne) {
    std::string from = writeFile("from.dll", "new bytes");
    ::chmod(from.c_str(), 0750);
    std::string to = writeFile("to.dll", "old");
    // TRUE refuses an existing target with ERROR_FILE_EXISTS.
    EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE));
    EXPECT_EQ(readFile(to), "new bytes");
    EXPECT_EQ(modeOf(to), 0750u);
    // A read-only target stays as it is, even for root, who could write it.
    std::string locked = writeFile("locked.dll", "keep");
    ::chmod(locked.c_str(), 0444);
    EXPECT_FALSE(CopyFileA(from.c_str(), locked.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readFile(locked), "keep");
    // A missing source fails with FILE_NOT_FOUND.
    EXPECT_FALSE(CopyFileA(path("missing").c_str(), to.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Nothing is left behind in the target's folder (the root also holds the
    // layer's record of the overwritten file's creation time).
    EXPECT_EQ(find(path("*.*")), (std::vector<std::string>{".", "..", "fileinfo.db", "from.dll", "locked.dll",
                                                           "tmp", "to.dll"}));
}

} // namespace
