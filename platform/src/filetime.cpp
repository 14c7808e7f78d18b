// File times of an open file.
#include "qkwin/file.h"

#include "qkwin/error.h"

#include "file_object.h"

#include <sys/stat.h>

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

FILETIME toFileTime(const timespec &t) {
    uint64_t v = static_cast<uint64_t>(t.tv_sec * 10000000LL + t.tv_nsec / 100 + kEpochDelta);
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

timespec toTimespec(const FILETIME *f) {
    if (!f)
        return timespec{0, UTIME_OMIT};
    int64_t v = static_cast<int64_t>((static_cast<uint64_t>(f->dwHighDateTime) << 32) | f->dwLowDateTime) -
                kEpochDelta;
    int64_t seconds = v / 10000000LL, rest = v % 10000000LL;
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

} // namespace

extern "C" {

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime) {
    auto object = qk::detail::handleAs<qk::detail::FdObject>(hFile);
    if (!object)
        return FALSE;
    struct stat st;
    if (::fstat(object->fd(), &st) != 0) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (lpCreationTime)
        *lpCreationTime = toFileTime(st.st_ctim);
    if (lpLastAccessTime)
        *lpLastAccessTime = toFileTime(st.st_atim);
    if (lpLastWriteTime)
        *lpLastWriteTime = toFileTime(st.st_mtim);
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME *, const FILETIME *lpLastAccessTime,
                 const FILETIME *lpLastWriteTime) {
    auto object = qk::detail::handleAs<qk::detail::FdObject>(hFile);
    if (!object)
        return FALSE;
    timespec times[2] = {toTimespec(lpLastAccessTime), toTimespec(lpLastWriteTime)};
    if (::futimens(object->fd(), times) != 0) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
}
