#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/root.h"

#include "qktest.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

class PosixFile : public qk::test::RootFixture {
  protected:
    static mode_t modeOf(const std::string &p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    // Writes through the returned descriptor and closes it.
    static bool put(int fd, const std::string &text) {
        bool ok = fd >= 0 && qk::writeAll(fd, text);
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
};

TEST_F(PosixFile, EachWayTreatsAnExistingFileAsItSays) {
    struct Case {
        qk::PrivateOpen how;
        bool ok;
        const char *content; // after writing "new" over "old" (mode 0644)
        mode_t mode;
    } cases[] = {
        {qk::PrivateOpen::exclusive, false, "old", 0644},
        {qk::PrivateOpen::replace, true, "new", 0600},
        {qk::PrivateOpen::append, true, "oldnew", 0644},
        {qk::PrivateOpen::keep, true, "new", 0644},
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string name = "f" + std::to_string(i++);
        // A new file is 0600 in every way.
        ASSERT_TRUE(put(qk::createPrivateFile(path(name + ".new"), c.how), "x"));
        EXPECT_EQ(modeOf(path(name + ".new")), 0600u);
        std::string p = writeFile(name, "old");
        ::chmod(p.c_str(), 0644);
        int fd = qk::createPrivateFile(p, c.how);
        EXPECT_EQ(fd >= 0, c.ok);
        if (fd < 0) {
            EXPECT_EQ(errno, EEXIST);
        }
        put(fd, "new");
        EXPECT_EQ(readFile(p), c.content);
        EXPECT_EQ(modeOf(p), c.mode);
    }
}

// Replacing what a setting names, such as /dev/null for a log, never changes a
// device's or a pipe's mode.
TEST_F(PosixFile, ReplacingKeepsTheModeOfWhatIsNoRegularFile) {
    std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ::chmod(fifo.c_str(), 0644);                                          // whatever the umask
    int fd = qk::createPrivateFile(fifo, qk::PrivateOpen::replace, true); // read too: no wait for a reader
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0); // writes to it block as before
    ::close(fd);
    EXPECT_EQ(modeOf(fifo), 0644u);
}

// A pipe that no one reads, opened for writing only (a log planted as a FIFO),
// is refused at once instead of waiting for a reader for ever.
TEST_F(PosixFile, APipeWithoutAReaderIsRefusedNotWaitedOn) {
    std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (qk::PrivateOpen how : {qk::PrivateOpen::append, qk::PrivateOpen::keep, qk::PrivateOpen::replace}) {
        EXPECT_EQ(qk::createPrivateFile(fifo, how), -1);
        EXPECT_EQ(errno, ENXIO);
    }
    EXPECT_FALSE(qk::appendToPrivateFile(fifo, "event\n"));
}

TEST_F(PosixFile, AnEmptyPrivateFileIsMadeOnce) {
    std::string p = path("empty");
    ASSERT_TRUE(qk::createEmptyPrivateFile(p));
    EXPECT_EQ(modeOf(p), 0600u);
    EXPECT_EQ(readFile(p), "");
    EXPECT_FALSE(qk::createEmptyPrivateFile(p));
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(PosixFile, NeverFollowsALinkAtThePath) {
    std::string target = writeFile("target", "kept");
    for (auto how : {qk::PrivateOpen::exclusive, qk::PrivateOpen::replace, qk::PrivateOpen::append,
                     qk::PrivateOpen::keep}) {
        std::string link = path("link");
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        EXPECT_LT(qk::createPrivateFile(link, how, true), 0);
        EXPECT_EQ(readFile(target), "kept");
    }
}

// A file of ours that others may write is ours alone once opened: replaced
// content is 0600, kept content loses the others' write bits (their read bits
// stay, an administrator's choice).
TEST_F(PosixFile, AnExistingFileOthersMayWriteIsMadeOursAlone) {
    const struct {
        qk::PrivateOpen how;
        const char *content; // after writing "new" over "old" (mode 0666)
        mode_t mode;
    } cases[] = {
        {qk::PrivateOpen::replace, "new", 0600},
        {qk::PrivateOpen::append, "oldnew", 0644},
        {qk::PrivateOpen::keep, "new", 0644},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string p = writeFile("open" + std::to_string(i++), "old");
        ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
        EXPECT_TRUE(put(qk::createPrivateFile(p, c.how), "new")) << p;
        EXPECT_EQ(readFile(p), c.content) << p;
        EXPECT_EQ(modeOf(p), c.mode) << p;
        EXPECT_TRUE(qk::isOwnPrivateFile(p)) << p;
    }
}

// Another user's file, or pipe, at the path is refused before anything
// happens to it: not emptied, its owner and mode as they were.
TEST_F(PosixFile, AFileOfAnotherUserIsRefusedAndLeftAsItWas) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const uid_t other = 4242;
    auto giveAway = [&](const std::string &p) {
        int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
        bool ok = fd >= 0 && ::fchmod(fd, 0644) == 0 && ::fchown(fd, other, static_cast<gid_t>(-1)) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    for (auto how : {qk::PrivateOpen::replace, qk::PrivateOpen::append, qk::PrivateOpen::keep}) {
        for (bool readToo : {false, true}) {
            std::string p = writeFile("theirs", "old");
            ASSERT_TRUE(giveAway(p));
            errno = 0;
            EXPECT_LT(qk::createPrivateFile(p, how, readToo), 0);
            EXPECT_EQ(errno, EACCES);
            struct stat st {};
            ASSERT_EQ(::lstat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, other);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(readFile(p), "old");
            ::unlink(p.c_str());
        }
    }
    std::string fifo = path("their-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(giveAway(fifo));
    EXPECT_LT(qk::createPrivateFile(fifo, qk::PrivateOpen::replace, true), 0);
    EXPECT_EQ(errno, EACCES);
    // A device is the system's, not a user's: a log may go to /dev/null.
    int fd = qk::createPrivateFile("/dev/null", qk::PrivateOpen::append);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

// A file that createPrivateFile refuses is refused with what mends it.
TEST_F(PosixFile, APrivateFileProblemNamesWhatMendsIt) {
    const std::string me = std::to_string(::geteuid());
    std::string file = writeFile("file", "x"), link = path("link"), fifo = path("fifo");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(qk::privateFileProblem(file), "");
    EXPECT_EQ(qk::privateFileProblem(path("missing")), "");
    EXPECT_EQ(qk::privateFileProblem(link), "a symbolic link, which is never followed: remove it");
    EXPECT_EQ(qk::privateFileProblem(fifo), "not a regular file: remove it");
    ::chmod(file.c_str(), 0620);
    EXPECT_EQ(qk::privateFileProblem(file), "group or others may write it: chmod go-w " + file);
    if (::geteuid() != 0)
        return;
    // Another user's file; in a folder of that user that others may write, the folder is what to mend.
    const uid_t other = 61234;
    ASSERT_EQ(::chown(file.c_str(), other, other), 0);
    EXPECT_EQ(qk::privateFileProblem(file),
              "owned by uid 61234, not by this user (uid " + me + "): chown " + me + " " + file);
    std::string shared = path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chown(shared.c_str(), other, other), 0);
    ASSERT_EQ(::rename(file.c_str(), (shared + "/file").c_str()), 0);
    EXPECT_EQ(qk::privateFileProblem(shared + "/file"),
              "the folder of uid 61234 that holds it may be written by others: chmod go-w " + shared);
}

// The descriptor form judges what was opened, whatever the path names now.
TEST_F(PosixFile, OwnPrivateFileByDescriptorJudgesWhatWasOpened) {
    std::string file = writeFile("mine", "x");
    ::chmod(file.c_str(), 0600);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(qk::isOwnPrivateFile(fd));
    ASSERT_EQ(::fchmod(fd, 0620), 0);
    EXPECT_FALSE(qk::isOwnPrivateFile(fd));
    ASSERT_EQ(::fchmod(fd, 0644), 0);
    EXPECT_TRUE(qk::isOwnPrivateFile(fd));
    // Moved away and a link put in its place: the path fails, the descriptor holds.
    ASSERT_EQ(::rename(file.c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(::symlink(path("moved").c_str(), file.c_str()), 0);
    EXPECT_FALSE(qk::isOwnPrivateFile(file));
    EXPECT_TRUE(qk::isOwnPrivateFile(fd));
    if (::geteuid() == 0 && ::fchown(fd, 4242, static_cast<gid_t>(-1)) == 0) {
        EXPECT_FALSE(qk::isOwnPrivateFile(fd));
    }
    ::close(fd);
    int dir = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_FALSE(qk::isOwnPrivateFile(dir));
    ::close(dir);
    EXPECT_FALSE(qk::isOwnPrivateFile(-1));
}

// A whole file is rewritten through a name no one can guess: the mode asked
// for or the old file's, a link at the path replaced and its target left
// alone, and nothing left beside the file, also when the write fails.
TEST_F(PosixFile, RewriteFileReplacesTheWholeFileAndLeavesNothingBeside) {
    ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
    std::string p = path("d/f");
    ASSERT_TRUE(qk::rewriteFile(p, "one"));
    EXPECT_EQ(modeOf(p), 0600u);
    ::chmod(p.c_str(), 0640);
    ASSERT_TRUE(qk::rewriteFile(p, "two"));
    EXPECT_EQ(readFile(p), "two");
    EXPECT_EQ(modeOf(p), 0640u) << "the old file's mode";
    ASSERT_TRUE(qk::rewriteFile(p, "three", 0600));
    EXPECT_EQ(modeOf(p), 0600u);

    std::string target = writeFile("target", "kept");
    std::string link = path("d/link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(qk::rewriteFile(link, "new"));
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_EQ(readFile(link), "new");
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "a plain file now";
    EXPECT_EQ(modeOf(link), modeOf(target)) << "with the mode of the file the link pointed at";

    EXPECT_FALSE(qk::rewriteFile(path("d/missing/f"), "x"));
    ASSERT_EQ(::mkdir(path("d/folder").c_str(), 0700), 0);
    EXPECT_FALSE(qk::rewriteFile(path("d/folder"), "x")) << "a folder is not replaced";
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(path("d").c_str())) {
        while (dirent *e = ::readdir(dir))
            names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "f", "folder", "link"}));
}

// A process record is written through a name that another one cannot plant
// beforehand.
TEST_F(PosixFile, AProcessRecordIsNotStoppedByANamePlantedBesideIt) {
    std::string target = writeFile("target", "kept");
    const std::string pids = qk::stateDir("pids");
    const std::string record = pids + "/" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(target.c_str(), (record + ".tmp" + std::to_string(::getpid())).c_str()), 0);
    ASSERT_TRUE(qk::recordProcess(::getpid()));
    uint64_t start = 0;
    ASSERT_TRUE(qk::processStartTime(::getpid(), start));
    EXPECT_EQ(readFile(record), std::to_string(start) + "\n");
    EXPECT_EQ(modeOf(record), 0600u);
    EXPECT_EQ(readFile(target), "kept");
    qk::forgetProcess(::getpid());
}

TEST_F(PosixFile, OwnPrivateFileIsARegularFileOthersCannotWrite) {
    std::string file = writeFile("mine", "x");
    ::chmod(file.c_str(), 0644);
    EXPECT_TRUE(qk::isOwnPrivateFile(file)); // readable by others is still private to write
    ::chmod(file.c_str(), 0664);
    EXPECT_FALSE(qk::isOwnPrivateFile(file));
    ::chmod(file.c_str(), 0602);
    EXPECT_FALSE(qk::isOwnPrivateFile(file));
    ::chmod(file.c_str(), 0600);
    std::string link = path("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(qk::isOwnPrivateFile(link));
    EXPECT_FALSE(qk::isOwnPrivateFile(root()));
    EXPECT_FALSE(qk::isOwnPrivateFile(path("missing")));
    if (::chown(file.c_str(), ::geteuid() + 1, ::getegid()) == 0) { // as root only
        EXPECT_FALSE(qk::isOwnPrivateFile(file));
    }
}

TEST_F(PosixFile, ABoundedReadTakesARegularFileWholeUpToItsBound) {
    std::string text(4096, '\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 13);
    std::string file = writeFile("whole", text);
    std::string empty = writeFile("empty", "");
    struct Case {
        std::string path;
        size_t bound;
        std::optional<qk::ReadFailure> failure;
    } cases[] = {
        {file, text.size(), std::nullopt},
        {file, text.size() - 1, qk::ReadFailure::tooLarge},
        {empty, 0, std::nullopt},
        {root(), 1 << 20, qk::ReadFailure::notRegular},
        {path("fifo"), 1 << 20, qk::ReadFailure::notRegular}, // no writer: refused, never waited on
        {path("missing"), 1 << 20, qk::ReadFailure::open},
    };
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " within " + std::to_string(c.bound));
        qk::ReadFailure why = qk::ReadFailure::read;
        std::optional<std::string> got = qk::readBoundedFile(c.path, c.bound, &why);
        ASSERT_EQ(got.has_value(), !c.failure.has_value());
        if (got)
            EXPECT_TRUE(*got == (c.path == file ? text : std::string()));
        else
            EXPECT_EQ(why, *c.failure);
    }
    errno = 0;
    qk::readBoundedFile(path("missing"), 1);
    EXPECT_EQ(errno, ENOENT);

    // An open descriptor is read from where it stands and stays open.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qk::readBoundedFile(fd, text.size()), text);
    EXPECT_EQ(qk::readBoundedFile(fd, text.size()), std::string());
    EXPECT_EQ(::close(fd), 0);
}

// A pipe takes a large buffer in several writes, with a signal in between.
TEST_F(PosixFile, WriteAllWritesEveryByteThroughShortWritesAndSignals) {
    struct sigaction quiet {
    }, old{};
    quiet.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &quiet, &old); // no SA_RESTART: the write is interrupted
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    pthread_t writer = pthread_self();
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        bool signalled = false;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            if (!signalled && got.size() > data.size() / 2) {
                ::pthread_kill(writer, SIGUSR1);
                signalled = true;
            }
        }
    });
    EXPECT_TRUE(qk::writeAll(fds[1], data));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(got == data);

    EXPECT_FALSE(qk::writeAll(-1, "x"));
    EXPECT_EQ(errno, EBADF);
}

TEST(Separators, AddAndStripAcceptBothKinds) {
    const struct {
        const char *path, *with, *without;
    } cases[] = {
        {"", "", ""},        {"a", "a/", "a"},          {"a/", "a/", "a"},
        {"a\\", "a\\", "a"}, {"a//\\", "a//\\", "a"},   {"/", "/", "/"},
        {"//", "//", "/"},   {"/a/b", "/a/b/", "/a/b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qk::withTrailingSeparator(c.path), c.with) << c.path;
        EXPECT_EQ(qk::withoutTrailingSeparators(c.path), c.without) << c.path;
    }
}

// In code page 932 "\x95\x5C" is one character whose trail byte is a '\'.
TEST(Separators, ATrailByteIsNoSeparator) {
    const std::string kanji = "dir\x95\x5C";
    EXPECT_FALSE(qk::endsWithSeparator(kanji, 932));
    EXPECT_EQ(qk::withTrailingSeparator(kanji, 932), kanji + "/");
    EXPECT_EQ(qk::withoutTrailingSeparators(kanji + "\\", 932), kanji);
    EXPECT_TRUE(qk::endsWithSeparator(kanji, 1252));
}

} // namespace
