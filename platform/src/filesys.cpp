// Files and folders on POSIX calls, with the Windows results and error codes.
#include "qkwin/filesys.h"

#include "qkwin/fileinfo.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "handles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the same results as the helper in the rename code: "a/b/" gives "a", "/x" gives "/", and
// "x" gives ".".
std::string parentOf(const std::string &path) {
    std::string p = qk::withoutTrailingSeparators(path);
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// stat follows symbolic links, so a link to a folder counts as a folder here.
bool isDir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing path is ERROR_FILE_NOT_FOUND while its folder exists, else
// ERROR_PATH_NOT_FOUND.
void failFor(const std::string &path, int err) {
    // Any error other than ENOENT goes through the general errno mapping.
    if (err == ENOENT)
        SetLastError(isDir(parentOf(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    else
        qk::setLastErrorFromErrno(err);
}

// Turns a POSIX seconds and nanoseconds pair into a FILETIME by way of the layer's tick
// conversion.
FILETIME fileTime(int64_t sec, int64_t nsec) {
    return qk::detail::toFileTime(qk::detail::fileTimeTicks(sec, nsec));
}

// A link is reported only as a reparse point, never as a folder or read-only. Read-only comes from
// the owner's write bit alone. FILE_ATTRIBUTE_NORMAL is returned only when no other bit is set:
// mode 0644 gives NORMAL, and a folder with mode 0555 gives DIRECTORY|READONLY.
DWORD attributesOf(mode_t mode, bool link) {
    DWORD a = 0;
    if (link)
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
    else if (S_ISDIR(mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!link && !(mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

bool hasWildcard(const std::string &s) { return s.find_first_of("*?") != std::string::npos; }

// Folds ASCII letters only; other bytes compare as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Wildcard matching with the Windows rules: the pattern is first rewritten
// into the DOS forms ("*.*" is "*"; '?' matches one character but none at a
// dot or the end; '.' before a wildcard also matches the end of the name; '*'
// before '.' does not swallow the last dot), then matched without regard to
// ASCII case.
class Wildcard {
  public:
    // Tokens for examples: "*.txt" becomes DosStar, Literal '.', then literals T, X, T; "a.?"
    // becomes Literal A, DosDot, DosQm; "a." ends in DosDot; "*.*" becomes a single Star.
    explicit Wildcard(const std::string &pattern) {
        std::string p = pattern == "*.*" ? "*" : pattern;
        for (size_t i = 0; i < p.size(); ++i) {
            char next = i + 1 < p.size() ? p[i + 1] : '\0';
            if (p[i] == '?')
                tokens_.push_back({DosQm, 0});
            else if (p[i] == '.' && (next == '?' || next == '*' || next == '\0'))
                tokens_.push_back({DosDot, 0});
            else if (p[i] == '*')
                tokens_.push_back({next == '.' ? DosStar : Star, 0});
            else
                tokens_.push_back({Literal, upper(p[i])});
        }
    }

    // State is kept per call: the name pointer, its last dot and a memo table of
    // (tokens+1)×(name+1) cells, where 0 means unknown, 1 means match and 2 means no match. The
    // object therefore serves one matches call at a time.
    bool matches(const std::string &name) {
        name_ = &name;
        lastDot_ = name.rfind('.');
        memo_.assign((tokens_.size() + 1) * (name.size() + 1), 0);
        return at(0, 0);
    }

  private:
    enum Kind { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        char c;
    };

    // Answers whether tokens from pi onward match the name from ni to its end. The memo keeps the
    // star branches from growing exponentially.
    bool at(size_t pi, size_t ni) {
        const std::string &n = *name_;
        if (pi == tokens_.size())
            return ni == n.size();
        char &memo = memo_[pi * (n.size() + 1) + ni];
        if (memo)
            return memo == 1;
        bool r = false;
        switch (tokens_[pi].kind) {
        case Literal:
            r = ni < n.size() && upper(n[ni]) == tokens_[pi].c && at(pi + 1, ni + 1);
            break;
        case Star:
            // A plain star tries every split, from consuming nothing up to consuming the whole
            // rest of the name.
            for (size_t k = ni; k <= n.size() && !r; ++k)
                r = at(pi + 1, k);
            break;
        case DosStar: {
            // Any characters, but never the name's last dot.
            size_t limit = (lastDot_ != std::string::npos && ni <= lastDot_) ? lastDot_ : n.size();
            for (size_t k = ni; k <= limit && !r; ++k)
                r = at(pi + 1, k);
            break;
        }
        case DosQm:
            if (ni < n.size() && n[ni] != '.') {
                r = at(pi + 1, ni + 1);
            } else {
                size_t q = pi;
                while (q < tokens_.size() && tokens_[q].kind == DosQm)
                    ++q;
                r = at(q, ni);
            }
            break;
        case DosDot:
            // Matching the end of the name lets "a.?" match "a": A consumes 'a', DosDot is at the
            // end, and DosQm at the end is skipped.
            if (ni < n.size() && n[ni] == '.')
                r = at(pi + 1, ni + 1);
            else if (ni == n.size())
                r = at(pi + 1, ni);
            break;
        }
        memo = r ? 1 : 2;
        return r;
    }

    // tokens_ is fixed by the constructor; name_, lastDot_ and memo_ are reset by each matches
    // call.
    std::vector<Token> tokens_;
    const std::string *name_ = nullptr;
    size_t lastDot_ = std::string::npos;
    std::vector<char> memo_;
};

// Orders names without regard to case and breaks ties by byte order, so "a" and "A" still sort in
// a fixed order.
bool lessNoCase(const std::string &a, const std::string &b) {
    int c = ::strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

// An open search: the matching names, read when the search starts, and the
// folder they are described from as each one is handed out.
struct Search : qk::detail::HandleObject {
    // Owned here and closed by the destructor; the names are looked up relative to it with statx.
    int dirFd = -1;
    // Used only to build full paths when asking the layer for a record.
    std::string folder;
    std::vector<std::string> names;
    // The index of the next name to hand out; fill advances it under the mutex, so two callers
    // never get the same entry.
    size_t next = 0;
    std::mutex mutex;

    ~Search() override {
        if (dirFd >= 0)
            ::close(dirFd);
    }

    // The next entry that still exists; false at the end.
    bool fill(WIN32_FIND_DATAA *data) {
        std::lock_guard<std::mutex> lock(mutex);
        while (next < names.size()) {
            const std::string &name = names[next++];
            struct statx sx;
            // Without following links, so a link is described itself; the birth time is requested
            // for the fallback creation time.
            if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                        STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
                continue; // removed since the search started
            std::memset(data, 0, sizeof *data);
            bool link = S_ISLNK(sx.stx_mode);
            data->dwFileAttributes = attributesOf(sx.stx_mode, link);
            if (link)
                data->dwReserved0 = static_cast<DWORD>(IO_REPARSE_TAG_SYMLINK);
            // The creation time and hidden mark that the layer keeps.
            qk::detail::FileInfo info;
            if (!link && qk::detail::fileInfo(folder + "/" + name, info)) {
                data->ftCreationTime = qk::detail::toFileTime(info.created);
                if (info.hidden)
                    data->dwFileAttributes =
                        (data->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN;
            } else {
                // Links and paths with no record fall back to the birth time that statx reports.
                data->ftCreationTime = qk::detail::toFileTime(qk::detail::bornTicks(sx));
            }
            data->ftLastAccessTime = fileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
            data->ftLastWriteTime = fileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
            if (S_ISREG(sx.stx_mode)) {
                data->nFileSizeHigh = static_cast<DWORD>(sx.stx_size >> 32);
                data->nFileSizeLow = static_cast<DWORD>(sx.stx_size);
            }
            std::memcpy(data->cFileName, name.c_str(), std::min(name.size() + 1, sizeof data->cFileName));
            // Forces termination when the name filled the buffer and its terminator was cut off.
            data->cFileName[sizeof data->cFileName - 1] = '\0';
            return true;
        }
        return false;
    }
};

// The descriptor is duplicated because closedir closes the one given to fdopendir; this leaves
// dirFd open for the caller. The "." and ".." entries are left out.
bool listNames(int dirFd, std::vector<std::string> &names) {
    int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return true;
}

// Removes one entry under parent and, for a folder, everything inside it first. A name already
// gone counts as removed. EISDIR or EPERM from unlink leads to the folder path; O_NOFOLLOW keeps a
// link from being followed into. Failures on children are ignored, so the final rmdir decides the
// result.
bool removeAt(int parent, const char *name) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be opened for lack of permission is given mode 0700 and opened again.
    if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, 0700, AT_SYMLINK_NOFOLLOW) == 0)
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU); // our own folder: allow emptying it
    std::vector<std::string> names;
    listNames(fd, names);
    for (const auto &n : names)
        removeAt(fd, n.c_str());
    ::close(fd);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

struct TempNameSearch {
    // Numbers run from 1 to 0xFFFF, so 0xFFFF tries cover each of them once.
    unsigned start = 0;      // the first number tried, 0: from the clock
    unsigned tries = 0xFFFF; // every number
};

// The next search as a test set it, once; else the whole range from the clock.
std::atomic<uint32_t> g_searchStart{0}, g_searchTries{0};

// Both values are cleared on reading, so a setting applies to one search only. The tries value is
// used only when a start was set, so a set start with zero tries fails at once with
// ERROR_FILE_EXISTS.
TempNameSearch takeTempNameSearch() {
    TempNameSearch search;
    uint32_t start = g_searchStart.exchange(0);
    uint32_t tries = g_searchTries.exchange(0);
    if (start != 0) {
        search.start = start;
        search.tries = tries;
    }
    return search;
}

// Where a search starts in 0 .. 0xFFFE (the number tried first is one more).
unsigned clockedStart() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The microseconds of the clock are mixed with the process id shifted by 4, so processes
    // started at the same moment usually begin at different numbers.
    return static_cast<unsigned>(now.tv_nsec / 1000) ^ (static_cast<unsigned>(::getpid()) << 4);
}

} // namespace

extern "C" {

// Uses the first non-empty one of TMPDIR, TMP and TEMP, else "/tmp", and always ends the path with
// '/'. A buffer that is missing or too small gets the size needed, terminator included: for
// "/tmp/", a length of 5 returns 6; a length of 6 copies the path and returns 5.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string path;
    for (const char *name : {"TMPDIR", "TMP", "TEMP"}) {
        const char *v = std::getenv(name);
        if (v && *v) {
            path = qk::toPosixPath(v);
            break;
        }
    }
    if (path.empty())
        path = "/tmp";
    if (path.back() != '/')
        path += '/';
    if (!lpBuffer || nBufferLength <= path.size())
        return static_cast<DWORD>(path.size() + 1);
    std::memcpy(lpBuffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string dir = qk::toPosixPath(lpPathName);
    std::string base = dir;
    if (!base.empty() && base.back() != '/')
        base += '/';
    if (lpPrefixString)
        base += std::string(lpPrefixString).substr(0, 3);
    // The name is the folder, up to three prefix characters, the number in hex and ".TMP"; for
    // example "/tmp", prefix "qkx" and 0x1A give "/tmp/qkx1A.TMP".
    auto nameFor = [&](unsigned n) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
        return base + hex + ".TMP";
    };
    // The longest possible name (four hex digits) is checked, so any number's name fits the
    // MAX_PATH characters that the caller's buffer is expected to hold.
    if (nameFor(0xFFFF).size() >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    // With a number given, only the name is built; no file is created and the folder is not
    // checked. The name uses the low 16 bits, but the full value is returned: 0x12345 gives
    // "…2345.TMP" and returns 0x12345.
    if (uUnique != 0) {
        std::string name = nameFor(uUnique);
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return uUnique;
    }
    if (!isDir(dir.empty() ? "." : dir)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    TempNameSearch search = takeTempNameSearch();
    // A set start s is stored as s−1, so it is the first number tried: start 5 tries 5, 6 and so
    // on, and start 0xFFFF tries 0xFFFF and then wraps to 1.
    unsigned start = search.start != 0 ? search.start - 1 : clockedStart();
    for (unsigned i = 0; i < search.tries; ++i) {
        unsigned n = (start + i) % 0xFFFF + 1; // 1 .. 0xFFFF
        std::string name = nameFor(n);
        // The exclusive create succeeds for only one caller per name, so an existing file moves
        // the search on rather than being reused.
        int fd = qk::createPrivateFile(name, qk::PrivateOpen::exclusive);
        if (fd >= 0) {
            ::close(fd);
            std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
            return n;
        }
        if (errno == EEXIST)
            continue;
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_DIRECTORY);
        else
            qk::setLastErrorFromErrno(errno);
        return 0;
    }
    // Every number in the range was already taken.
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // New folders are owner-only (0700); the security attributes are ignored.
    if (::mkdir(qk::toPosixPath(lpPathName).c_str(), 0700) == 0)
        return TRUE;
    int err = errno;
    if (err == EEXIST)
        SetLastError(ERROR_ALREADY_EXISTS);
    else if (err == ENOENT || err == ENOTDIR)
        SetLastError(ERROR_PATH_NOT_FOUND);
    else
        qk::setLastErrorFromErrno(err);
    return FALSE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = qk::withoutTrailingSeparators(qk::toPosixPath(lpPathName));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        failFor(path, errno);
        return FALSE;
    }
    // A link is judged by what it points to but removed as a link, so the folder it points to and
    // its contents are left alone.
    if (S_ISLNK(st.st_mode)) {
        if (!isDir(path)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        if (::unlink(path.c_str()) == 0)
            return TRUE;
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (::rmdir(path.c_str()) == 0)
        return TRUE;
    // POSIX lets rmdir report a non-empty folder as EEXIST as well as ENOTEMPTY.
    if (errno == ENOTEMPTY || errno == EEXIST)
        SetLastError(ERROR_DIR_NOT_EMPTY);
    else
        failFor(path, errno);
    return FALSE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = qk::toPosixPath(lpFileName);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        failFor(path, errno);
        return FALSE;
    }
    // Folders, and regular files without the owner's write bit, are refused just as a read-only
    // file is; a link is removed as the link itself.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) == 0) {
        // The layer's record for the path is dropped once the file is gone.
        qk::detail::forgetFile(path);
        return TRUE;
    }
    failFor(path, errno);
    return FALSE;
}

// The data is copied into a temporary file in the target's folder, which is then renamed over the
// target, so the target is either the old file or the complete copy.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from = qk::toPosixPath(lpExistingFileName), to = qk::toPosixPath(lpNewFileName);
    // A regular file only, opened without waiting on a FIFO or device.
    struct stat source;
    qk::ReadFailure why = qk::ReadFailure::open;
    int in = qk::openRegularFile(from, &why, &source);
    if (in < 0) {
        if (why == qk::ReadFailure::notRegular)
            SetLastError(ERROR_ACCESS_DENIED);
        else
            failFor(from, errno);
        return FALSE;
    }
    struct stat target;
    bool existed = ::stat(to.c_str(), &target) == 0;
    if (existed) {
        // fail-if-exists gives ERROR_FILE_EXISTS; otherwise a folder or a target without the
        // owner's write bit gives ERROR_ACCESS_DENIED; anything else is overwritten.
        DWORD refusal = bFailIfExists                                            ? ERROR_FILE_EXISTS
                        : S_ISDIR(target.st_mode) || !(target.st_mode & S_IWUSR) ? ERROR_ACCESS_DENIED
                                                                                 : ERROR_SUCCESS;
        if (refusal != ERROR_SUCCESS) {
            ::close(in);
            SetLastError(refusal);
            return FALSE;
        }
    }
    auto slash = to.rfind('/');
    // Kept in the target's folder so the final rename stays on one file system; mkstemp replaces
    // the X characters in place.
    std::string temp =
        (slash == std::string::npos ? std::string(".") : to.substr(0, slash)) + "/.qkcopy-XXXXXX";
    int out = ::mkstemp(temp.data());
    if (out < 0) {
        failFor(to, errno);
        ::close(in);
        return FALSE;
    }
    int err = 0;
    char buffer[65536];
    // A read of 0 ends the copy, EINTR retries the read, and the first other error stops the loop.
    for (ssize_t n; !err && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        if (!qk::writeAll(out, buffer, static_cast<size_t>(n)))
            err = errno;
    }
    ::close(in);
    // The copy takes the source's permission bits and is flushed to disk before the rename makes
    // it visible under the target name.
    if (!err && (::fchmod(out, source.st_mode & 07777) != 0 || ::fsync(out) != 0))
        err = errno;
    if (::close(out) != 0 && !err)
        err = errno;
    // An overwritten file keeps its creation time.
    if (!err && existed)
        qk::detail::keepCreationTime(to);
    if (!err && ::rename(temp.c_str(), to.c_str()) != 0)
        err = errno;
    if (!err)
        qk::detail::fileReplaced(to, existed);
    // On any error the temporary file is removed; the target has not been touched, because the
    // rename was skipped or failed.
    if (err) {
        ::unlink(temp.c_str());
        qk::setLastErrorFromErrno(err);
        return FALSE;
    }
    return TRUE;
}

// stat follows links here, so a link is described by its target and never shows as a reparse
// point, unlike in a search. HIDDEN comes from the layer's record.
DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = qk::toPosixPath(lpFileName);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        if (path.empty())
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            failFor(path, errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = attributesOf(st.st_mode, false);
    qk::detail::FileInfo info;
    if (qk::detail::fileInfo(path, info) && info.hidden)
        attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

int _access(const char *path, int mode) {
    // Only the write (2) and read (4) bits are accepted: 6 checks R_OK|W_OK and 0 checks
    // existence; any other bit gives EINVAL.
    if (path == nullptr || (mode & ~6) != 0) {
        errno = EINVAL;
        return -1;
    }
    int how = (mode & 2 ? W_OK : 0) | (mode & 4 ? R_OK : 0);
    return ::access(qk::toPosixPath(path).c_str(), how != 0 ? how : F_OK);
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName || dwFileAttributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = qk::toPosixPath(lpFileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        failFor(path, errno);
        return FALSE;
    }
    // READONLY clears every write bit, while its absence adds only the owner's: 0664 with READONLY
    // gives 0444, and 0444 without it gives 0644. chmod is skipped when nothing changes.
    mode_t mode = st.st_mode & 07777;
    mode_t wanted =
        (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) {
        failFor(path, errno);
        return FALSE;
    }
    qk::detail::FileInfo info;
    bool hidden = (dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    // The mark is set when it is asked for and cleared only when the record already has it, so a
    // path with no mark and no request gets no call.
    if (hidden || (qk::detail::fileInfo(path, info) && info.hidden))
        qk::detail::setHidden(path, hidden);
    return TRUE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string full = qk::toPosixPath(lpFileName);
    auto slash = full.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    std::string pattern = slash == std::string::npos ? full : full.substr(slash + 1);
    if (slash != std::string::npos && hasWildcard(dir)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<Search>();
    search->dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    search->folder = dir;
    if (search->dirFd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            qk::setLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // This check comes after the folder is opened, so a missing folder still reports
    // ERROR_PATH_NOT_FOUND first.
    if (pattern.empty()) { // "folder/" names no entry
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    struct stat st;
    // A name with no wildcard that exists as spelled is used as given; otherwise the folder is
    // listed and sorted without regard to case.
    if (!hasWildcard(pattern) && ::fstatat(search->dirFd, pattern.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        search->names.push_back(pattern);
    } else {
        std::vector<std::string> all;
        if (!listNames(search->dirFd, all)) {
            qk::setLastErrorFromErrno(errno);
            return INVALID_HANDLE_VALUE;
        }
        std::sort(all.begin(), all.end(), lessNoCase);
        if (hasWildcard(pattern)) {
            Wildcard wildcard(pattern);
            // "." and ".." are tested separately because listNames leaves them out; when they
            // match, they come before all other names.
            for (const char *dot : {".", ".."})
                if (wildcard.matches(dot))
                    search->names.emplace_back(dot);
            for (auto &name : all)
                if (wildcard.matches(name))
                    search->names.push_back(std::move(name));
        } else {
            // A plain name that did not match exactly is compared without regard to case, so
            // several names that differ only in case can all be found.
            for (auto &name : all)
                if (::strcasecmp(name.c_str(), pattern.c_str()) == 0)
                    search->names.push_back(std::move(name));
        }
    }
    // The first entry is filled before a handle exists; if no match remains, the Search is
    // dropped, which closes its folder descriptor.
    if (!search->fill(lpFindFileData)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return qk::detail::addHandle(search);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    // A handle that is not a search is refused before the data pointer is checked.
    auto search = qk::detail::handleAs<Search>(hFindFile);
    if (!search)
        return FALSE;
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!search->fill(lpFindFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
    if (!qk::detail::handleAs<Search>(hFindFile))
        return FALSE;
    // Removing the handle releases this registry's reference to the Search.
    return qk::detail::removeHandle(hFindFile) ? TRUE : FALSE;
}

} // extern "C"

namespace qk {

// Refuses an empty path, "/", and a last component of "." or "..". A parent that cannot exist
// means there is nothing to remove, which counts as success.
bool removeTree(const std::string &pathIn) {
    std::string path = qk::withoutTrailingSeparators(toPosixPath(pathIn));
    if (path.empty() || path == "/")
        return false;
    auto slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..")
        return false;
    int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return errno == ENOENT || errno == ENOTDIR; // nothing can be there
    bool gone = removeAt(parentFd, name.c_str());
    ::close(parentFd);
    return gone;
}

void setTempFileNameSearch(unsigned first, unsigned tries) {
    // tries is capped at 0xFFFF and first keeps its low 16 bits; a first of 0, or any multiple of
    // 0x10000, leaves the next search starting from the clock.
    g_searchTries = std::min(tries, 0xFFFFu);
    g_searchStart = first & 0xFFFFu;
}

} // namespace qk
