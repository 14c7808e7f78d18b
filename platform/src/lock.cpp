/*
 * Byte-range and whole-file locks built on open file description locks, which belong to the open
 * file rather than the process, so two descriptors opened separately in one process conflict.
 * fillLock builds a request and setLock makes one non-blocking attempt. lockRange repeats that
 * attempt until its deadline, unlockRange releases a range, and LockFile holds a whole-file lock
 * until its descriptor is closed.
 */
#include "qkwin/lock.h"

#include "qkwin/clock.h"
#include "qkwin/error.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace qk {
namespace {

// Fills an OFD lock request; a range that runs past the largest offset is
// taken as reaching to the end and beyond.
bool fillLock(struct flock &fl, short type, uint64_t offset, uint64_t length) {
    if (offset > static_cast<uint64_t>(LLONG_MAX)) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    // Example: offset 10 with length UINT64_MAX exceeds LLONG_MAX - 10, so l_len becomes 0, which
    // covers everything from the offset on.
    fl.l_len = length > static_cast<uint64_t>(LLONG_MAX) - offset ? 0 : static_cast<off_t>(length);
    fl.l_pid = 0; // required by F_OFD_*
    return true;
}

bool setLock(int fd, struct flock &fl) {
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // EACCES and EAGAIN both mean a conflicting lock; folding them into EAGAIN lets lockRange
        // test for a single value.
        if (errno == EACCES)
            errno = EAGAIN;
        setLastErrorFromErrno(errno);
        return false;
    }
}

} // namespace

bool lockRange(int fd, uint64_t offset, uint64_t length, bool exclusive,
               std::chrono::milliseconds waitLimit) {
    struct flock fl;
    if (!fillLock(fl, exclusive ? F_WRLCK : F_RDLCK, offset, length))
        return false;
    clock::Deadline deadline(waitLimit);
    for (;;) {
        if (setLock(fd, fl))
            return true;
        // Other errors, a zero or negative limit, or an expired deadline return false with the
        // last error already set.
        if (errno != EAGAIN || waitLimit.count() <= 0 || deadline.expired())
            return false;
        // Another holder: poll again shortly, never past the limit.
        auto step = std::min(deadline.remaining(), std::chrono::milliseconds(10));
        std::this_thread::sleep_for(step);
    }
}

bool unlockRange(int fd, uint64_t offset, uint64_t length) {
    struct flock fl;
    return fillLock(fl, F_UNLCK, offset, length) && setLock(fd, fl);
}

LockFile::LockFile(const std::string &path, bool exclusive)
    : fd_(exclusive ? createPrivateFile(path, PrivateOpen::keep)
                    : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    struct flock fl;
    fillLock(fl, exclusive ? F_WRLCK : F_RDLCK, 0, 0);
    // Blocks until the lock is granted, retrying only when a signal interrupts the wait.
    while (fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
    }
}

LockFile::~LockFile() {
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

} // namespace qk
