// The times of an open file: the creation time from the layer's store, the
// access and write times from the file itself.
#include "qkwin/fileinfo.h"

#include "file_object.h"

#include <cerrno>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kEpochDelta = 11644473600LL; // seconds from 1601 to 1970

// A FILETIME is a count of 100 ns ticks since 1601, split into two 32-bit halves.
uint64_t ticksOf(const FILETIME &t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

timespec timespecOf(const FILETIME &t) {
    uint64_t ticks = ticksOf(t);
    timespec ts;
    // Ten million ticks make a second, and the 1601-to-1970 gap is taken off; for example, ticks
    // of 11644473601×10⁷+5 give tv_sec 1 and tv_nsec 500.
    ts.tv_sec = static_cast<time_t>(ticks / 10000000ULL) - kEpochDelta;
    ts.tv_nsec = static_cast<long>(ticks % 10000000ULL) * 100;
    return ts;
}

// The path of a file handle's descriptor; "" when it has none.
std::string pathOf(int fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink does not terminate its result, so the string is built from the returned length.
    // Only an absolute target is taken as a path; other targets give "".
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 && target[0] == '/' ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::shared_ptr<qk::detail::FdObject> fileOf(HANDLE h) {
    auto file = qk::detail::handleAs<qk::detail::FdObject>(h);
    // A null from handleAs is passed through unchanged, with no error set here; a handle that is
    // not a regular file gives ERROR_INVALID_HANDLE.
    if (file && !file->isRegular()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return file;
}

} // namespace

extern "C" {

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime) {
    auto file = fileOf(hFile);
    struct stat st;
    if (!file || ::fstat(file->fd(), &st) != 0) {
        if (file)
            qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    // The creation time comes from the layer's record for the descriptor's path; with no path or
    // no record, it falls back to the write time.
    if (lpCreationTime) {
        qk::detail::FileInfo info;
        std::string path = pathOf(file->fd());
        *lpCreationTime =
            qk::detail::toFileTime(!path.empty() && qk::detail::fileInfo(path, info)
                                       ? info.created
                                       : qk::detail::fileTimeTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    }
    // Each time is written only when its pointer is given; the access and write times come from
    // the same fstat.
    if (lpLastAccessTime)
        *lpLastAccessTime =
            qk::detail::toFileTime(qk::detail::fileTimeTicks(st.st_atim.tv_sec, st.st_atim.tv_nsec));
    if (lpLastWriteTime)
        *lpLastWriteTime =
            qk::detail::toFileTime(qk::detail::fileTimeTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME *lpCreationTime, const FILETIME *lpLastAccessTime,
                 const FILETIME *lpLastWriteTime) {
    auto file = fileOf(hFile);
    if (!file)
        return FALSE;
    if (lpLastAccessTime || lpLastWriteTime) {
        // UTIME_OMIT leaves a time that was not given unchanged.
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (lpLastAccessTime)
            times[0] = timespecOf(*lpLastAccessTime);
        if (lpLastWriteTime)
            times[1] = timespecOf(*lpLastWriteTime);
        if (::futimens(file->fd(), times) != 0) {
            qk::setLastErrorFromErrno(errno);
            return FALSE;
        }
    }
    // The creation time is kept in the layer's store, not in the file; it is applied after the
    // access and write times, so those stay changed even when this step fails.
    if (lpCreationTime) {
        std::string path = pathOf(file->fd());
        if (path.empty()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        qk::detail::setCreationTime(path, ticksOf(*lpCreationTime));
    }
    return TRUE;
}

} // extern "C"
