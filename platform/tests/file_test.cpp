/*
 * Exercises the CreateFileA family on top of Linux files: how each creation disposition treats a
 * missing or an existing file and which last error it leaves, how bad paths and backslash paths
 * are reported, and reads, writes, seeks, truncation, delete-on-close and byte-range locks. Every
 * test opens through the fixture's open(), which varies only the disposition and flags, and then
 * checks both the return value and GetLastError. The tests rely on the fixture's root already
 * holding a folder named tmp.
 */
#include "qkwin/file.h"
#include "qkwin/handle.h"

#include "qktest.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

class File : public qk::test::RootFixture {
  protected:
    HANDLE open(const std::string &p, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return CreateFileA(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           flags, nullptr);
    }
    // stat follows links, so a link counts only when its target exists.
    static bool exists(const std::string &p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    }
};

TEST_F(File, CreationDispositions) {
    struct Case {
        DWORD disposition;
        bool existsBefore;
        DWORD error; // last error after the call; a failure when not 0 or ERROR_ALREADY_EXISTS
        const char *contentAfter;
    } cases[] = {
        {CREATE_NEW, false, 0, ""},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, 0, ""},
        {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, 0, "old"},
        {OPEN_ALWAYS, false, 0, ""},
        {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, 0, ""},
    };
    // n gives each case its own file; the existing-file cases write "old" under the same name,
    // which is why n - 1 is used after the increment.
    int n = 0;
    for (const auto &c : cases) {
        std::string p = path("case" + std::to_string(n++));
        if (c.existsBefore)
            writeFile("case" + std::to_string(n - 1), "old");
        // A sentinel, so a case expecting 0 proves that the call itself cleared the last error
        // rather than leaving an earlier code.
        SetLastError(12345);
        HANDLE h = open(p, c.disposition);
        // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file yet set ERROR_ALREADY_EXISTS,
        // so that code counts as success: the CREATE_ALWAYS, existing case must yield a handle,
        // that code and empty content after truncation.
        bool ok = c.error == 0 || c.error == ERROR_ALREADY_EXISTS;
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, ok) << c.disposition << " " << c.existsBefore;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.existsBefore;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // A null contentAfter means the failed call must not have created the file.
        if (c.contentAfter) {
            EXPECT_EQ(readFile(p), c.contentAfter) << c.disposition << " " << c.existsBefore;
            struct stat st;
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            // Only files this call created must be 0600; pre-existing ones are not checked.
            if (!c.existsBefore) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << "created files are private";
            }
        } else {
            EXPECT_FALSE(exists(p));
        }
    }
}

TEST_F(File, OpenErrorsAndWindowsPaths) {
    struct Case {
        std::string path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {path("no/such/folder.txt"), OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {path("no/such/folder.txt"), CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {path("tmp"), OPEN_EXISTING, ERROR_ACCESS_DENIED}, // a folder
        {path("x.txt"), 0, ERROR_INVALID_PARAMETER},
        {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(open(c.path, c.disposition), INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // Backslashes act as separators, so the file lands at tmp/win.txt under the root.
    std::string windowsPath = root() + "\\tmp\\win.txt";
    HANDLE h = open(windowsPath, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(exists(path("tmp/win.txt")));
}

TEST_F(File, ReadWriteSeekAndSize) {
    HANDLE h = open(path("data.bin"), CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    // Without a high-word pointer GetFileSize returns only the low 32 bits, enough for 11 bytes.
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);

    char buf[64];
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    // SetFilePointer returns the new position: 5 + 1 = 6, and 11 - 5 from the end is 6 again.
    EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_CURRENT), 6u);
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    // A read larger than what remains returns a short count, here the 5 bytes of "world".
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << "the end of a file is not an error";
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LONG high = 1; // 4 GiB + 2, beyond a 32-bit position
    // With a high word the position is high:low, 1 * 2^32 + 2; the return is only the low part,
    // and high is written back.
    EXPECT_EQ(SetFilePointer(h, 2, &high, FILE_BEGIN), 2u);
    EXPECT_EQ(high, 1);
    // Reset to 0 so that the FILE_CURRENT query has to write the high word 1 back itself.
    high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 2u);
    EXPECT_EQ(high, 1);

    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    // Truncates at the current position 5, dropping " world"; sizeHigh starts at 7 to show that
    // GetFileSize overwrites it with 0.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(readFile(path("data.bin")), "hello");

    // A handle value that has been closed must be rejected instead of reaching a file.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr)) << "closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(File, DeleteOnCloseRemovesTheFileWithTheHandle) {
    HANDLE h = open(path("tmp/scratch"), CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(exists(path("tmp/scratch")));
    CloseHandle(h);
    EXPECT_FALSE(exists(path("tmp/scratch")));
}

TEST_F(File, LockFileBelongsToTheHandle) {
    writeFile("shared.dat", std::string(100, 'x'));
    HANDLE a = open(path("shared.dat"), OPEN_EXISTING), b = open(path("shared.dat"), OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // a holds bytes 0 to 9; LockFile takes the offset and the length as low and high words.
    EXPECT_TRUE(LockFile(a, 0, 0, 10, 0));
    struct Case {
        HANDLE h;
        DWORD offset, length;
        bool ok;
    } cases[] = {
        {b, 5, 10, false}, // another handle overlaps
        {b, 9, 1, false},  // by one byte
        {a, 5, 2, false},  // a handle's own ranges do not overlap either
        {b, 10, 10, true}, // adjacent
        {a, 20, 0, true},  // an empty range locks nothing
    };
    // Traced against a's range [0,10): b at 5+10 and b at 9+1 both touch byte 9, a at 5+2 overlaps
    // its own lock, b at 10+10 starts just past it, and a zero-length range at 20 holds nothing.
    for (const auto &c : cases) {
        EXPECT_EQ(LockFile(c.h, c.offset, 0, c.length, 0), c.ok) << c.offset << "+" << c.length;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
        }
    }
    // The whole file and beyond, as 64-bit lengths are used for "everything".
    EXPECT_FALSE(LockFile(b, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF));

    // Unlocking needs the exact offset and length of a held range; a part of [0,10) is refused.
    EXPECT_FALSE(UnlockFile(a, 0, 0, 5, 0)) << "only a locked range, named exactly";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_TRUE(UnlockFile(a, 0, 0, 10, 0));
    // Bytes 5 to 9 are free after the unlock and sit next to b's own [10,20), so b gets them.
    EXPECT_TRUE(LockFile(b, 5, 0, 5, 0));
    CloseHandle(b); // closing releases the handle's locks
    // Once b is closed, a holds only its empty range, so it can lock the whole 64-bit span.
    EXPECT_TRUE(LockFile(a, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF));
    CloseHandle(a);
}

} // namespace
