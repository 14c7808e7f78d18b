// File handles: CreateFileA and the calls on its handles; ReadFile and
// WriteFile for every descriptor-backed handle.
#include "qkwin/file.h"
#include "qkwin/fileinfo.h"

#include "qkwin/error.h"
#include "qkwin/errorcause.h"
#include "qkwin/lock.h"
#include "qkwin/namedpipe.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"
#include "qkwin/sigpipe.h"

#include "file_object.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::detail {

// Classifies the descriptor once with fstat; if fstat fails, socket_ and regular_ both stay false,
// so ReadFile returns after the first chunk and WriteFile uses write rather than send.
FdObject::FdObject(int fd, Kind kind, bool owned) : fd_(fd), kind_(kind), owned_(owned) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        socket_ = S_ISSOCK(st.st_mode);
        regular_ = S_ISREG(st.st_mode);
    }
}

// Only an owned descriptor is closed, so an object built with owned false leaves its descriptor
// open after the handle goes away.
FdObject::~FdObject() {
    if (owned_ && fd_ >= 0)
        ::close(fd_);
}

// The derived destructor body runs before ~FdObject, so the path is unlinked while the descriptor
// is still open; a failed unlink is ignored.
FileObject::~FileObject() {
    if (!deleteOnClose.empty())
        ::unlink(deleteOnClose.c_str());
}

// Kind::Pipe makes ReadFile report ERROR_BROKEN_PIPE at end of stream instead of a zero-byte
// success.
HANDLE addPipeHandle(int fd) { return addHandle(std::make_shared<FdObject>(fd, FdObject::Kind::Pipe)); }

} // namespace qk::detail

namespace {

using qk::detail::FdObject;
using qk::detail::FileObject;

// Sets the thread's last error and returns the failure value, so each error path is a single
// return.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

HANDLE failHandle(DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
}

// Checks only the parent part of the path, which lets CreateFileA tell a missing folder from a
// missing file: "/a/b/c.txt" checks "/a/b", "/x" checks "/", and "c.txt" is taken as present.
bool folderExists(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true; // the current folder
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isThisHost(const std::string &host) {
    if (host == ".")
        return true;
    // Passing one byte less than the buffer keeps the last byte zero, so a truncated host name is
    // still terminated before strcasecmp.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    return ::strcasecmp(name, host.c_str()) == 0;
}

// "\\HOST\pipe\NAME" (after '\' became '/'): a client connection, at once.
HANDLE openPipeClient(const std::string &path) {
    // Drops the leading "//": "//./pipe/foo" gives host ".", tail "pipe/foo" and pipe name "foo";
    // a missing "pipe/" prefix or another host gives ERROR_BAD_NETPATH.
    std::string rest = path.substr(2);
    auto slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    std::string tail = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (!isThisHost(host) || tail.size() < 5 || ::strncasecmp(tail.c_str(), "pipe/", 5) != 0)
        return failHandle(ERROR_BAD_NETPATH);
    // A zero timeout makes one connection attempt with no waiting; a null result becomes
    // INVALID_HANDLE_VALUE.
    HANDLE h = qk::connectNamedPipe(tail.substr(5), std::chrono::milliseconds(0));
    return h ? h : INVALID_HANDLE_VALUE;
}

int openFlags(DWORD access) {
    // Any read right together with any write right gives O_RDWR, and a write right alone gives
    // O_WRONLY, e.g. GENERIC_WRITE. No rights at all gives O_RDONLY.
    bool read = access & (GENERIC_READ | GENERIC_ALL | 0x0001 /* FILE_READ_DATA */);
    bool write =
        access & (GENERIC_WRITE | GENERIC_ALL | 0x0002 /* FILE_WRITE_DATA */ | 0x0004 /* FILE_APPEND_DATA */);
    return (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
}

// Opens with one of the dispositions; *existed tells whether the file was
// there before (for the ERROR_ALREADY_EXISTS of CREATE_ALWAYS and OPEN_ALWAYS).
int openDisposition(const std::string &path, int flags, DWORD disposition, bool *existed) {
    *existed = false;
    switch (disposition) {
    case CREATE_NEW:
        // New files get mode 0600 in every creating disposition.
        return ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: {
        // The O_EXCL create detects atomically whether this call made the file. On EEXIST the file
        // is opened without O_CREAT. If that open fails with ENOENT, the file vanished between the
        // two calls, so the loop retries; after ten races it returns -1 with the last errno.
        for (int attempt = 0; attempt < 10; ++attempt) {
            int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
            if (fd >= 0 || errno != EEXIST)
                return fd;
            // CREATE_ALWAYS truncates the existing file while OPEN_ALWAYS keeps its content;
            // existed becomes true only when this second open succeeds.
            fd = ::open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
            if (fd >= 0 || errno != ENOENT) {
                *existed = fd >= 0;
                return fd;
            }
            // Removed between the two opens: create it after all.
        }
        return -1;
    }
    case OPEN_EXISTING:
        return ::open(path.c_str(), flags);
    case TRUNCATE_EXISTING:
        return ::open(path.c_str(), flags | O_TRUNC);
    default:
        // Reached only for a value inside CreateFileA's range check that matches none of the
        // cases.
        errno = EINVAL;
        return -1;
    }
}

} // namespace

extern "C" {

// Share mode, security attributes and the template handle are ignored. A path that starts with
// "//" after conversion goes to the pipe client before the disposition check, so disposition and
// access do not apply to pipes.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName || !*lpFileName)
        return failHandle(ERROR_PATH_NOT_FOUND);
    std::string path = qk::toPosixPath(lpFileName);
    if (path.size() > 2 && path[0] == '/' && path[1] == '/')
        return openPipeClient(path);
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
        return failHandle(ERROR_INVALID_PARAMETER);
    int flags = openFlags(dwDesiredAccess);
    // TRUNCATE_EXISTING needs a write right; O_RDONLY here means none was given.
    if (dwCreationDisposition == TRUNCATE_EXISTING && flags == O_RDONLY)
        return failHandle(ERROR_INVALID_PARAMETER);
    // O_CLOEXEC keeps the descriptor out of programs started with exec.
    flags |= O_CLOEXEC;

    bool existed = false;
    int fd = openDisposition(path, flags, dwCreationDisposition, &existed);
    if (fd < 0) {
        // errno is saved first because folderExists calls stat, which may overwrite it.
        int err = errno;
        if (err == ENOENT && !folderExists(path))
            return failHandle(ERROR_PATH_NOT_FOUND);
        qk::setLastErrorFromErrno(err, path);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // POSIX lets a directory be opened read-only, so it is refused here as ERROR_ACCESS_DENIED. A
    // failed fstat is refused the same way, and the descriptor is closed in both cases.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return failHandle(ERROR_ACCESS_DENIED);
    }
    auto file = std::make_shared<FileObject>(fd);
    if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) {
        // A relative path is joined with the directory current at open time, so a later chdir does
        // not change which file is removed; if getcwd fails, nothing is removed at close.
        if (path[0] == '/') {
            file->deleteOnClose = path;
        } else {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd))
                file->deleteOnClose = std::string(cwd) + "/" + path;
        }
    }
    // A new file has a creation time of its own; the hidden mark is the layer's.
    bool created =
        dwCreationDisposition == CREATE_NEW ||
        (!existed && dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING);
    // A newly made file drops any stored entry for its path, so its creation time comes from the
    // new inode.
    if (created)
        qk::detail::forgetFile(path);
    // The hidden mark is set only on a new file or one replaced by CREATE_ALWAYS; OPEN_ALWAYS on
    // an existing file keeps the mark it had.
    if ((dwFlagsAndAttributes & FILE_ATTRIBUTE_HIDDEN) && (created || dwCreationDisposition == CREATE_ALWAYS))
        qk::detail::setHidden(path, true);
    HANDLE h = qk::detail::addHandle(file);
    // existed can be true only for CREATE_ALWAYS and OPEN_ALWAYS, which succeed with
    // ERROR_ALREADY_EXISTS; every other success clears the last error.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    // Zeroed first so every failure path reports the bytes read so far; a handle that is not an
    // FdObject returns FALSE with no error set in this function.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto object = qk::detail::handleAs<FdObject>(hFile);
    if (!object)
        return FALSE;
    // Overlapped I/O is refused, and a null buffer is accepted only with a zero count.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead))
        return fail(ERROR_INVALID_PARAMETER);
    if (nNumberOfBytesToRead == 0)
        return TRUE;
    auto *out = static_cast<char *>(lpBuffer);
    DWORD total = 0;
    // A regular file is read until the count or end of file, retrying on EINTR. Reading 100 bytes
    // with 40 left returns 40 and then 0, so the loop breaks and reports 40 with TRUE. Any other
    // kind stops after the first successful read.
    while (total < nNumberOfBytesToRead) {
        ssize_t n = ::read(object->fd(), out + total, nNumberOfBytesToRead - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            if (lpNumberOfBytesRead)
                *lpNumberOfBytesRead = total;
            // On a pipe, ECONNRESET and EPIPE become ERROR_BROKEN_PIPE; the partial count is
            // already stored.
            if (object->kind() == FdObject::Kind::Pipe && (err == ECONNRESET || err == EPIPE))
                return fail(ERROR_BROKEN_PIPE);
            qk::setLastErrorFromErrno(err);
            return FALSE;
        }
        if (n == 0) {
            if (object->kind() == FdObject::Kind::Pipe)
                return fail(ERROR_BROKEN_PIPE); // nothing read: the writer is gone
            break;                              // end of file
        }
        total += static_cast<DWORD>(n);
        if (!object->isRegular())
            break; // a pipe or a terminal returns what has arrived
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = total;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    // A handle that is not an FdObject returns FALSE with no error set in this function.
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto object = qk::detail::handleAs<FdObject>(hFile);
    if (!object)
        return FALSE;
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite))
        return fail(ERROR_INVALID_PARAMETER);
    const auto *in = static_cast<const char *>(lpBuffer);
    bool pipe = object->kind() == FdObject::Kind::Pipe;
    bool socket = pipe && object->isSocket();
    // A socket gets MSG_NOSIGNAL from send, so the SIGPIPE guard is engaged only for pipes that
    // are not sockets and are written with write.
    qk::SigpipeBlock noSignal(pipe && !socket);
    DWORD total = 0;
    int err = 0;
    // Loops over partial writes until the whole buffer is written or an error stops it.
    while (total < nNumberOfBytesToWrite) {
        ssize_t n = socket ? ::send(object->fd(), in + total, nNumberOfBytesToWrite - total, MSG_NOSIGNAL)
                           : ::write(object->fd(), in + total, nNumberOfBytesToWrite - total);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write with data left is recorded as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (err == EPIPE)
        noSignal.brokenPipe();
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = total;
    if (err == 0)
        return TRUE;
    // A pipe whose reader is gone reports ERROR_NO_DATA; the count still holds the bytes written
    // before the failure.
    if (pipe && (err == EPIPE || err == ECONNRESET))
        return fail(ERROR_NO_DATA);
    qk::setLastErrorFromErrno(err);
    return FALSE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LPLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto object = qk::detail::handleAs<FdObject>(hFile);
    if (!object)
        return INVALID_SET_FILE_POINTER;
    // With a high part, the distance is the signed 64-bit value high:low, so high 1 and low 0 give
    // 0x100000000, and high -1 and low -16 give -16. Without one, the low part alone is a signed
    // 32-bit distance.
    int64_t distance = lpDistanceToMoveHigh
                           ? static_cast<int64_t>(
                                 (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                 static_cast<uint32_t>(lDistanceToMove))
                           : static_cast<int64_t>(lDistanceToMove);
    int64_t base = 0;
    if (dwMoveMethod == FILE_CURRENT || dwMoveMethod == FILE_END) {
        struct stat st;
        // FILE_CURRENT takes its base from lseek and FILE_END from the fstat size. ESPIPE, as on a
        // pipe, becomes ERROR_INVALID_PARAMETER.
        off_t at = dwMoveMethod == FILE_CURRENT      ? ::lseek(object->fd(), 0, SEEK_CUR)
                   : ::fstat(object->fd(), &st) == 0 ? st.st_size
                                                     : -1;
        if (at < 0) {
            SetLastError(errno == ESPIPE ? ERROR_INVALID_PARAMETER : qk::win32FromErrno(errno));
            return INVALID_SET_FILE_POINTER;
        }
        base = at;
    } else if (dwMoveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = base + distance;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part, the result must fit in 32 bits. 0xFFFFFFFF is excluded because it
    // cannot be told apart from INVALID_SET_FILE_POINTER.
    if (!lpDistanceToMoveHigh && target > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(object->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(errno == ESPIPE ? ERROR_INVALID_PARAMETER : qk::win32FromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
    // With a high part, a low half of 0xFFFFFFFF is a real position, e.g. target 0x1FFFFFFFF gives
    // high 1. Clearing the last error lets the caller tell it from failure.
    if (low == INVALID_SET_FILE_POINTER)
        SetLastError(NO_ERROR);
    return low;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto object = qk::detail::handleAs<FdObject>(hFile);
    if (!object)
        return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(object->fd(), &st) != 0) {
        qk::setLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    // The size is split like SetFilePointer's result. A low half equal to INVALID_FILE_SIZE is a
    // success only when the last error reads NO_ERROR.
    auto size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    DWORD low = static_cast<DWORD>(size & 0xFFFFFFFFu);
    if (low == INVALID_FILE_SIZE)
        SetLastError(NO_ERROR);
    return low;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto object = qk::detail::handleAs<FdObject>(hFile);
    if (!object)
        return FALSE;
    // Cuts or extends the file to the current position. EINVAL from lseek or ftruncate, as on a
    // descriptor that cannot be truncated, is reported with EBADF's code.
    off_t at = ::lseek(object->fd(), 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(object->fd(), at) != 0) {
        qk::setLastErrorFromErrno(errno == EINVAL ? EBADF : errno);
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto object = qk::detail::handleAs<FdObject>(hFile);
    if (!object)
        return FALSE;
    // Pipes succeed without syncing. An fsync EINVAL for a descriptor type that cannot sync, or
    // EROFS, also counts as success.
    if (object->kind() == FdObject::Kind::Pipe)
        return TRUE;
    if (::fsync(object->fd()) != 0 && errno != EINVAL && errno != EROFS) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh) {
    auto file = qk::detail::handleAs<FileObject>(hFile);
    if (!file)
        return FALSE;
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    uint64_t length = (static_cast<uint64_t>(nNumberOfBytesToLockHigh) << 32) | nNumberOfBytesToLockLow;
    // A zero length succeeds without locking anything, both here and in UnlockFile.
    if (length == 0)
        return TRUE;
    // The end is clamped at UINT64_MAX so offset plus length cannot wrap: offset
    // 0xFFFFFFFF00000000 with length 2^33 ends at UINT64_MAX. The check below is a half-open
    // overlap test against this handle's own ranges, made under lockMutex.
    uint64_t end = offset + std::min(length, UINT64_MAX - offset);
    std::lock_guard<std::mutex> guard(file->lockMutex);
    for (const auto &r : file->locks) {
        uint64_t rEnd = r.offset + std::min(r.length, UINT64_MAX - r.offset);
        if (offset < rEnd && r.offset < end)
            return fail(ERROR_LOCK_VIOLATION);
    }
    // The range is recorded only after lockRange succeeds; on failure this function sets no error.
    if (!qk::lockRange(file->fd(), offset, length, true))
        return FALSE;
    file->locks.push_back({offset, length});
    return TRUE;
}

BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh) {
    auto file = qk::detail::handleAs<FileObject>(hFile);
    if (!file)
        return FALSE;
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    uint64_t length = (static_cast<uint64_t>(nNumberOfBytesToUnlockHigh) << 32) | nNumberOfBytesToUnlockLow;
    if (length == 0)
        return TRUE;
    std::lock_guard<std::mutex> guard(file->lockMutex);
    // Only an exact match of offset and length unlocks: a sub-range of a lock, or a span covering
    // two locks, gives ERROR_NOT_LOCKED. The entry is erased only after unlockRange succeeds.
    auto it = std::find_if(file->locks.begin(), file->locks.end(), [&](const FileObject::Range &r) {
        return r.offset == offset && r.length == length;
    });
    if (it == file->locks.end())
        return fail(ERROR_NOT_LOCKED);
    if (!qk::unlockRange(file->fd(), offset, length))
        return FALSE;
    file->locks.erase(it);
    return TRUE;
}

} // extern "C"
