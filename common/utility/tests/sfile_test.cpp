/*
 * Exercises SFile, which wraps a POSIX file descriptor, and SFileException, the error it throws.
 * Each test takes an SFile through open, read, write, seek, flush and close on files made through
 * the fixture. It then either checks the thrown exception's code, errno, reason and text, or
 * inspects the file with plain system calls. The caught helper turns "this call must throw" into
 * an exception value, so several failures can be checked one after another in the same test.
 */
#include "sfile.h"

#include "qktest.h"
#include "testsupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using utiltest::exists;
using utiltest::modeOf;

// Fixture for the SFile tests; the tests use its path, writeFile and readFile helpers.
class SFileTest : public qk::test::RootFixture {
  protected:
    // The exception an action throws; fails the test when it throws none.
    static SFileException caught(const std::function<void()> &action) {
        try {
            action();
        } catch (const SFileException &e) {
            return e;
        }
        ADD_FAILURE() << "no SFileException";
        // ADD_FAILURE lets the test keep running, so a value must still be returned; its code of
        // -1 matches none of the codes the tests expect.
        return SFileException(-1, 0, "", 0, "");
    }
};

// The code alone picks the message template, with the file name and reason text filled in; codes 4
// and 9 share the unknown-error text. The description is the message, a colon and the detail, and
// the errno passes through as given.
TEST(SFileException, MessagesByCode) {
    struct Case {
        int code;
        const char *message;
    } cases[] = {
        {0, "Failed to open the file f.txt.  Reason: why"},
        {1, "Fail to read file f.txt.  Reason given: why"},
        {2, "Fail to write file f.txt.  Reason given: why"},
        {3, "Fail to flush file f.txt.  Reason given: why.  File may not be completely written to disk."},
        {4, "Unknown error (exception).  "},
        {5, "Fail to lock bytes of file f.txt.  Reason given: why"},
        {9, "Unknown error (exception).  "},
    };
    for (const Case &c : cases) {
        // Arguments as the expectations read them: code, errno 5, file name, reason, reason text,
        // detail.
        SFileException e(c.code, 5, "f.txt", SFileException::Other, "why", "detail");
        EXPECT_STREQ(e.getMessage().c_str(), c.message) << c.code;
        EXPECT_EQ(std::string(e.getDescription().c_str()), std::string(c.message) + ":detail") << c.code;
        EXPECT_EQ(e.getErrno(), 5);
    }
}

// EEXIST stands for errno values with no reason of their own: they map to Other.
TEST(SFileException, ReasonOfErrno) {
    EXPECT_EQ(SFile::errnoReason(EACCES), SFileException::AccessDenied);
    EXPECT_EQ(SFile::errnoReason(ENOENT), SFileException::NotFound);
    EXPECT_EQ(SFile::errnoReason(ENOMEM), SFileException::OutOfMemory);
    EXPECT_EQ(SFile::errnoReason(EEXIST), SFileException::Other);
}

// A mode of -1 is refused before anything touches the disk: errno stays 0 and the missing file is
// not created. A real failed open carries the system errno and strerror text, and leaves the
// descriptor at -1.
TEST_F(SFileTest, OpenFailures) {
    std::string missing = path("missing.txt");
    SFile file;
    SFileException e = caught([&] { file.open(missing.c_str(), -1); });
    EXPECT_EQ(e.getCode(), 0);
    EXPECT_EQ(e.getErrno(), 0);
    EXPECT_EQ(e.getReason(), SFileException::Other);
    EXPECT_STREQ(e.getReasonText().c_str(), "No file access mode provided.");
    EXPECT_FALSE(exists(missing));

    e = caught([&] { file.open(missing.c_str(), SFile::ReadOnly); });
    EXPECT_EQ(e.getCode(), 0);
    EXPECT_EQ(e.getErrno(), ENOENT);
    EXPECT_EQ(e.getReason(), SFileException::NotFound);
    EXPECT_EQ(std::string(e.getMessage().c_str()),
              "Failed to open the file " + missing + ".  Reason: " + std::strerror(ENOENT));
    // No detail was given, so the description ends in the bare colon.
    EXPECT_EQ(std::string(e.getDescription().c_str()).back(), ':');
    EXPECT_EQ(file.getDescriptor(), -1);
    EXPECT_FALSE(file.isOpen());

    std::string existing = writeFile("existing.txt", "x");
    // Exclusive creation of an existing file fails with EEXIST and leaves its content alone.
    e = caught([&] { file.open(existing.c_str(), SFile::ReadWrite | SFile::Create | SFile::Exclusive); });
    EXPECT_EQ(e.getErrno(), EEXIST);
    EXPECT_EQ(readFile(existing), "x");
}

// Read, write and seek first check that the file is open, and fail with codes 1, 2 and 4 and errno
// 0.
TEST_F(SFileTest, OperationsBeforeOpen) {
    SFile file(path("never.txt").c_str());
    char buf[4];
    struct Case {
        int code;
        std::function<void()> action;
    } cases[] = {
        {1, [&] { file.read(buf, sizeof buf); }},
        {2, [&] { file.write("ab", 2); }},
        {4, [&] { file.seek(SFile::SeekBegin, 0); }},
    };
    for (const Case &c : cases) {
        SFileException e = caught(c.action);
        EXPECT_EQ(e.getCode(), c.code);
        EXPECT_EQ(e.getReason(), SFileException::NotOpened);
        EXPECT_EQ(e.getErrno(), 0);
        EXPECT_STREQ(e.getReasonText().c_str(), "File not opened yet.");
    }
    // A file never opened has no write access to speak of: its flush fails
    // on the invalid descriptor.
    SFileException e = caught([&] { file.flush(); });
    EXPECT_EQ(e.getCode(), 3);
    EXPECT_EQ(e.getErrno(), EBADF);
}

// Worked positions: 11 bytes are written, the seek moves to 6, five bytes "world" remain to read,
// and SeekEnd with -5 gives 11 - 5 = 6.
TEST_F(SFileTest, ReadWriteSeekAndLength) {
    std::string p = path("data.bin");
    SFile file;
    int fd = file.open(p.c_str(), SFile::ReadWrite | SFile::Create, SFile::PermDefault, SFile::DenyNone);
    EXPECT_GE(fd, 0);
    // Binary shows up in the flags even though open was not given it.
    EXPECT_EQ(file.getFlags(), SFile::ReadWrite | SFile::Create | SFile::Binary);
    // The descriptor is opened close-on-exec, so child processes do not inherit it.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(file.write("hello world", 11), 11);
    EXPECT_EQ(file.seek(SFile::SeekBegin, 6), 6);
    EXPECT_EQ(file.getLength(), 11);
    EXPECT_EQ(file.seek(SFile::SeekCurrent, 0), 6); // the length left the position alone
    char buf[16] = {};
    EXPECT_EQ(file.read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(file.read(buf, sizeof buf), 0); // end of file
    EXPECT_EQ(file.seek(SFile::SeekEnd, -5), 6);

    // A negative absolute position fails in the system call with EINVAL and is reported under code
    // 4, whose text is the unknown-error one.
    SFileException e = caught([&] { file.seek(SFile::SeekBegin, -1); });
    EXPECT_EQ(e.getCode(), 4);
    EXPECT_EQ(e.getErrno(), EINVAL);
    EXPECT_STREQ(e.getMessage().c_str(), "Unknown error (exception).  ");
    file.flush();
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readFile(p), "hello world");
}

TEST_F(SFileTest, FlushCommitsOnlyWrittenFiles) {
    std::string p = writeFile("ro.txt", "abc");
    // With the descriptor closed behind its back, a read-only file's flush
    // does not touch it, while a written file's flush reports the failure.
    {
        SFile readOnly;
        ::close(readOnly.open(p.c_str(), SFile::ReadOnly));
        EXPECT_NO_THROW(readOnly.flush());
    }

    SFile written;
    ::close(written.open(p.c_str(), SFile::WriteOnly));
    SFileException e = caught([&] { written.flush(); });
    EXPECT_EQ(e.getCode(), 3);
    EXPECT_EQ(e.getErrno(), EBADF);
    // So does its close: the data may not have reached the disk.
    e = caught([&] { written.close(); });
    EXPECT_EQ(e.getCode(), 3);
    // Even when close throws, the file counts as closed afterwards.
    EXPECT_FALSE(written.isOpen());
}

// Only the user read and write bits survive: all bits requested still give 0600, and PermDefault
// also gives 0600.
TEST_F(SFileTest, CreationFlagsAndPermissions) {
    struct Case {
        int permissions;
        mode_t mode;
    } cases[] = {
        {SFile::PermDefault, 0600},
        {SFile::UserAll | SFile::GroupAll | SFile::OtherAll, 0600},
        {SFile::UserRead, 0400},
        {SFile::UserRead | SFile::UserWrite, 0600},
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string p = path("perm" + std::to_string(i++));
        SFile file;
        file.open(p.c_str(), SFile::WriteOnly | SFile::Create | SFile::Exclusive, c.permissions);
        file.close();
        EXPECT_EQ(modeOf(p), c.mode) << c.permissions;
    }

    std::string p = writeFile("append.txt", "one");
    SFile file;
    file.open(p.c_str(), SFile::WriteOnly | SFile::Append);
    // With Append every write goes to the end, so the seek to 0 does not stop "two" from following
    // "one".
    file.seek(SFile::SeekBegin, 0);
    file.write("two", 3);
    file.close();
    EXPECT_EQ(readFile(p), "onetwo");
    file.open(p.c_str(), SFile::WriteOnly | SFile::Truncate);
    file.close();
    EXPECT_EQ(readFile(p), "");
}

// A Temporary file is on disk while open and is removed by close or, failing that, by the
// destructor.
TEST_F(SFileTest, TemporaryFileGoesWithClose) {
    std::string p = path("spill.tmp");
    {
        SFile file;
        file.open(p.c_str(), SFile::ReadWrite | SFile::Create | SFile::Temporary);
        EXPECT_TRUE(exists(p));
        file.close();
        EXPECT_FALSE(exists(p));
    }
    {
        SFile file;
        file.open(p.c_str(), SFile::ReadWrite | SFile::Create | SFile::Temporary);
    } // the destructor closes
    EXPECT_FALSE(exists(p));
}

TEST_F(SFileTest, WriteFailureCarriesErrno) {
    // /dev/full fails every write with ENOSPC; the test is skipped where that device is absent.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    SFile file;
    file.open("/dev/full", SFile::WriteOnly);
    SFileException e = caught([&] { file.write("x", 1); });
    EXPECT_EQ(e.getCode(), 2);
    EXPECT_EQ(e.getErrno(), ENOSPC);
    EXPECT_EQ(std::string(e.getMessage().c_str()),
              std::string("Fail to write file /dev/full.  Reason given: ") + std::strerror(ENOSPC));
}

} // namespace
