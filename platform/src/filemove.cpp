// Renames of files and folders, and the attribute query with the layer's
// creation time.
#include "qkwin/fileinfo.h"

#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets the thread's last error to code and returns FALSE, so a failing path can report and return
// in one statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Trailing slashes are stripped first, but a lone "/" is kept, so "a/b/" gives "a", "/x" gives "/"
// and a bare "name" gives ".".
std::string parentOf(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace

extern "C" {

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    if (!lpExistingFileName || !lpNewFileName || !*lpExistingFileName || !*lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER);
    std::string from = qk::toPosixPath(lpExistingFileName), to = qk::toPosixPath(lpNewFileName);
    // Trailing slashes are dropped so that lstat, rename and the layer's records all see the same
    // spelling of the entry, for example "dir/" becomes "dir".
    while (from.size() > 1 && from.back() == '/')
        from.pop_back();
    while (to.size() > 1 && to.back() == '/')
        to.pop_back();
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        struct stat parent;
        // The source is missing: if its folder can be reached, the file alone is missing
        // (ERROR_FILE_NOT_FOUND); otherwise the path is (ERROR_PATH_NOT_FOUND).
        return fail(::stat(parentOf(from).c_str(), &parent) == 0 ? ERROR_FILE_NOT_FOUND
                                                                 : ERROR_PATH_NOT_FOUND);
    }
    // Never over anything: the kernel refuses an existing target atomically.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        // The layer's record for the old path is moved to the new one, so the kept creation time
        // and hidden mark go with the file.
        qk::detail::fileMoved(from, to);
        return TRUE;
    }
    int err = errno;
    // ENOTEMPTY comes from renaming onto a non-empty folder; like EEXIST, it means the target is
    // taken.
    if (err == EEXIST || err == ENOTEMPTY)
        return fail(ERROR_ALREADY_EXISTS);
    if (err == ENOENT)
        return fail(ERROR_PATH_NOT_FOUND);
    if (err != EXDEV) {
        qk::setLastErrorFromErrno(err);
        return FALSE;
    }
    // Another file system: a file is copied and deleted, a folder cannot move.
    if (!S_ISREG(st.st_mode))
        return fail(ERROR_NOT_SAME_DEVICE);
    qk::detail::FileInfo info;
    // The source's record must be read before forgetFile drops it below; known is false when the
    // layer keeps no record for it.
    bool known = qk::detail::fileInfo(from, info);
    // Passing TRUE as the fail-if-exists flag keeps the no-replace rule on the copy path.
    if (!CopyFileA(from.c_str(), to.c_str(), TRUE))
        return FALSE;
    // If the source cannot be deleted, the copy is removed again so the file does not end up in
    // two places; errno is saved first because the second unlink may change it.
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        qk::setLastErrorFromErrno(err);
        return FALSE;
    }
    qk::detail::forgetFile(from);
    // The copy is a new file, so the source's kept creation time and hidden mark are written onto
    // the target path.
    if (known) {
        qk::detail::setCreationTime(to, info.created);
        if (info.hidden)
            qk::detail::setHidden(to, true);
    }
    return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (!lpFileName || !lpFileInformation || fInfoLevelId != GetFileExInfoStandard)
        return fail(ERROR_INVALID_PARAMETER);
    // GetFileAttributesA sets the last error itself when it fails, so that failure is passed
    // straight up.
    DWORD attributes = GetFileAttributesA(lpFileName);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    std::string path = qk::toPosixPath(lpFileName);
    struct stat st;
    qk::detail::FileInfo info;
    // Both the stat and the layer's record must be found; a path with no record fails here even
    // when the file exists.
    if (::stat(path.c_str(), &st) != 0 || !qk::detail::fileInfo(path, info)) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    auto *data = static_cast<WIN32_FILE_ATTRIBUTE_DATA *>(lpFileInformation);
    // The buffer is zeroed first, so a folder or other non-regular entry reports a size of zero.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributes;
    data->ftCreationTime = qk::detail::toFileTime(info.created);
    data->ftLastAccessTime =
        qk::detail::toFileTime(qk::detail::fileTimeTicks(st.st_atim.tv_sec, st.st_atim.tv_nsec));
    data->ftLastWriteTime =
        qk::detail::toFileTime(qk::detail::fileTimeTicks(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    if (S_ISREG(st.st_mode)) {
        // The 64-bit size is split into halves; for example, a size of 0x100000010 gives a high
        // part of 1 and a low part of 0x10.
        data->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
        data->nFileSizeLow = DWORD(st.st_size);
    }
    return TRUE;
}

} // extern "C"
