// What the layer keeps of a file beyond Linux: creation times and the hidden
// mark; renames that never replace.
#include "qkwin/file.h"
#include "qkwin/fileinfo.h"
#include "qkwin/handle.h"

#include "qktest.h"

#include <fstream>

namespace {

class FileInfo : public qk::test::RootFixture {
  protected:
    // Joins the two halves of the creation time into one 64-bit tick count; a failed query is
    // flagged but still returns the zeroed data's value, 0.
    uint64_t created(const std::string &file) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) << file;
        return (uint64_t(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
    }
    // Sets only the creation time, passing null for the access and write times, and reads it back
    // through the same handle, comparing the low word. A failed ASSERT returns from this helper
    // only, not from the calling test.
    void setCreated(const std::string &file, uint64_t ticks) {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(h, &t, nullptr, nullptr));
        FILETIME back{};
        EXPECT_TRUE(GetFileTime(h, &back, nullptr, nullptr));
        EXPECT_EQ(back.dwLowDateTime, t.dwLowDateTime);
        CloseHandle(h);
    }
};

TEST_F(FileInfo, CreationTimeIsKeptOnOverwriteAndRenameAndNewForANewFile) {
    std::string a = writeFile("a.dll", "one"), b = writeFile("b.dll", "two");
    // Any two full tick values would do; t2 being above t1 lets a later "greater than t2" show
    // that a file got a fresh time rather than either stored one.
    const uint64_t t1 = 130000000000000000ULL, t2 = 131000000000000000ULL;
    setCreated(a, t1);
    setCreated(b, t2);
    EXPECT_EQ(created(a), t1);
    // FALSE lets CopyFileA replace a, and the target keeps its own time t1, not the source's t2.
    ASSERT_TRUE(CopyFileA(b.c_str(), a.c_str(), FALSE));
    EXPECT_EQ(created(a), t1) << "overwritten in place";
    std::string moved = path("moved.dll");
    ASSERT_TRUE(MoveFileA(a.c_str(), moved.c_str()));
    EXPECT_EQ(created(moved), t1) << "renamed";
    // A new file at the old name has a time of its own.
    ASSERT_TRUE(CopyFileA(b.c_str(), a.c_str(), TRUE));
    // a was moved away, so copying with TRUE creates it anew, and its time is later than both
    // stored ones.
    EXPECT_GT(created(a), t2);
    // Deleting moved and recreating it through a plain ofstream, not CreateFileA, still yields a
    // new time, so t1 does not outlive the deletion.
    ASSERT_TRUE(DeleteFileA(moved.c_str()));
    std::ofstream(moved) << "new";
    EXPECT_GT(created(moved), t2);
    // The search reports the same time.
    WIN32_FIND_DATAA fd{};
    HANDLE find = FindFirstFileA(b.c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // b was never touched after setCreated, so the search must report t2, checked on the low word.
    EXPECT_EQ(fd.ftCreationTime.dwLowDateTime, DWORD(t2));
    FindClose(find);
}

TEST_F(FileInfo, HiddenMarkFromCreationAndAttributesShowsInQueriesAndSearches) {
    std::string favourite = path("server.jds");
    // FILE_ATTRIBUTE_HIDDEN given at creation is kept; neither test name starts with a dot, so the
    // mark can't come from the name.
    HANDLE h = CreateFileA(favourite.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // A hidden file reads back as HIDDEN alone, without NORMAL.
    EXPECT_EQ(GetFileAttributesA(favourite.c_str()), DWORD(FILE_ATTRIBUTE_HIDDEN));
    std::string plain = writeFile("plain.jds", "x");
    EXPECT_EQ(GetFileAttributesA(plain.c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesA(plain.c_str(), FILE_ATTRIBUTE_HIDDEN));
    WIN32_FIND_DATAA fd{};
    HANDLE find = FindFirstFileA(path("*.jds").c_str(), &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Both .jds files should count: one marked at creation, one by SetFileAttributesA.
    int hidden = 0;
    do
        hidden += (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    while (FindNextFileA(find, &fd));
    FindClose(find);
    EXPECT_EQ(hidden, 2);
    // Setting NORMAL removes the mark again.
    ASSERT_TRUE(SetFileAttributesA(plain.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(plain.c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(FileInfo, MoveFileRenamesFoldersAndNeverReplaces) {
    // The folder moves with its contents, checked through the nested file.
    writeFile("store/sub/report.qvr", "data");
    writeFile("taken/x", "");
    ASSERT_TRUE(MoveFileA(path("store").c_str(), path("aside").c_str()));
    std::ifstream in(path("aside/sub/report.qvr"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "data");
    // taken is an existing folder; MoveFileA refuses it with ERROR_ALREADY_EXISTS instead of
    // replacing or merging.
    EXPECT_FALSE(MoveFileA(path("aside").c_str(), path("taken").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // store no longer exists after the first move.
    EXPECT_FALSE(MoveFileA(path("store").c_str(), path("again").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileA(path("aside").c_str(), path("missing/aside").c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // Another file system: only a file moves.
    if (GetFileAttributesA("/dev/shm") != INVALID_FILE_ATTRIBUTES) {
        // The process id keeps concurrent runs from sharing a name.
        std::string far = "/dev/shm/qk-move-" + std::to_string(::getpid());
        // Across devices a folder is refused with ERROR_NOT_SAME_DEVICE, while a single file moves
        // and nothing is left at its old path.
        EXPECT_FALSE(MoveFileA(path("aside").c_str(), far.c_str()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SAME_DEVICE));
        ASSERT_TRUE(MoveFileA(path("aside/sub/report.qvr").c_str(), far.c_str()));
        EXPECT_EQ(GetFileAttributesA(path("aside/sub/report.qvr").c_str()), INVALID_FILE_ATTRIBUTES);
        DeleteFileA(far.c_str());
    }
}

} // namespace
