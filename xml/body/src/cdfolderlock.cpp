#include "cdfolderlock.h"

#include "bdapi.h"
#include "bdruntime.h"

#include "qkwin/clock.h"
#include "qkwin/lock.h"
#include "qkwin/posixfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the open lock file is still the one at path: a holder removes it
// at release, so a waiter may have locked a file that is gone.
bool stillAtPath(int fd, const std::string &path) {
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

int CDFolderLock::lockFile(std::chrono::milliseconds limit, bool *waited, bool *openFailed) {
    const uint64_t start = qk::clock::ticks();
    for (;;) {
        int fd = qk::createPrivateFile(path_, qk::PrivateOpen::keep);
        if (fd < 0) {
            *openFailed = true;
            return -1;
        }
        bool locked = qk::lockRange(fd, 0, 0, true);
        if (!locked && errno == EAGAIN) {
            if (!*waited) {
                *waited = true;
                bd::logPrint("Waiting for the lock %s of another extraction\n", path_.c_str());
                holdForTest("waiting");
            }
            auto spent = std::chrono::milliseconds(qk::clock::ticks() - start);
            errno = EAGAIN; // the time ran out unless the lock comes
            if (spent < limit)
                locked = qk::lockRange(fd, 0, 0, true, limit - spent);
        }
        if (!locked) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        if (stillAtPath(fd, path_))
            return fd;
        ::close(fd);
    }
}

// Why the lock of folder was not taken: errno err of the step that failed,
// openFailed when that was opening the lock file at path.
std::string CDFolderLock::whyNotLocked(const std::string &folder, std::chrono::milliseconds limit, int err,
                                       bool openFailed) const {
    struct stat st {};
    if (err == EAGAIN)
        return "Another extraction is writing into the database folder " + folder +
               " and did not finish within " + std::to_string(limit.count() / 1000) +
               " seconds: check that no other program extracts into this folder at the same time, or give "
               "each caller a folder of its own.";
    // Something at the lock file's name that cannot be opened (another user's
    // file, a read-only one, a folder, a link) stays in the way until it is removed.
    if (openFailed && ::lstat(path_.c_str(), &st) == 0)
        return "The database folder " + folder + " cannot be locked for the extraction: its lock file " +
               path_ + " cannot be opened (" + std::strerror(err) +
               "). Every extraction into this folder fails while it is there: remove it when no "
               "extraction is writing into this folder.";
    return "The database folder " + folder + " cannot be locked for the extraction (" + kFileName + ": " +
           std::strerror(err) + "): check that the folder exists and that this user may create files in it.";
}

int CDFolderLock::acquire(const std::string &folder, std::chrono::milliseconds limit, std::string *why) {
    release();
    path_ = folder + kFileName;
    bool waited = false, openFailed = false;
    fd_ = lockFile(limit, &waited, &openFailed);
    if (fd_ >= 0)
        return BD_SUCCESS;
    *why = whyNotLocked(folder, limit, errno, openFailed);
    bd::logPrint("%s\n", why->c_str());
    return BD_DATABASE_ERROR;
}

void CDFolderLock::release() {
    if (fd_ < 0)
        return;
    // Removed while still locked, so no other holder's file goes with it.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

void holdForTest(const char *point) {
    const char *text = std::getenv("QK_BODY_TEST_HOLD");
    if (text == nullptr || *text == '\0')
        return;
    char *end = nullptr;
    long fd = std::strtol(text, &end, 10);
    if (*end != '\0' || fd < 0 || fd > INT_MAX)
        return;
    std::string line = std::string(point) + "\n";
    if (::send(static_cast<int>(fd), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size()))
        return;
    char go = 0;
    while (::recv(static_cast<int>(fd), &go, 1, 0) < 0 && errno == EINTR) {
    }
}
