#include "qkwin/posixfile.h"

#include "qkwin/codepage.h"
#include "qkwin/error.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace qk {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

bool ownPrivate(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & kOthersWrite) == 0;
}

// Makes what an open descriptor names ours alone, as createPrivateFile
// promises: 0, or the errno of the refusal.
int makePrivate(int fd, PrivateOpen how) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return 0; // only root makes devices: /dev/null as a log is fine
    if (st.st_uid != ::geteuid())
        return EACCES;
    if (!S_ISREG(st.st_mode))
        return 0; // a pipe of ours keeps its mode
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = how == PrivateOpen::replace ? 0600 : mode & ~kOthersWrite;
    // Emptied only now, once the file is known to be ours.
    if (how == PrivateOpen::replace && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return errno;
    if (mode != wanted && ::fchmod(fd, wanted) != 0)
        return errno;
    return 0;
}

} // namespace

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int createPrivateFile(const std::string &path, PrivateOpen how, bool readToo) {
    // Non-blocking, so that a FIFO with no reader (planted as a log, say) is
    // refused with ENXIO, never waited on; the descriptor blocks again after.
    int flags = (readToo ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (how == PrivateOpen::exclusive)
        flags |= O_EXCL;
    else if (how == PrivateOpen::append)
        flags |= O_APPEND;
    int fd;
    while ((fd = ::open(path.c_str(), flags, 0600)) < 0 && errno == EINTR) {
    }
    if (fd < 0)
        return -1;
    int err = makePrivate(fd, how);
    if (!err && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

bool createEmptyPrivateFile(const std::string &path) {
    int fd = createPrivateFile(path, PrivateOpen::exclusive);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool appendToPrivateFile(const std::string &path, std::string_view text) {
    int fd = createPrivateFile(path, PrivateOpen::append);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text);
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool isOwnPrivateFile(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && ownPrivate(st);
}

std::string privateFileProblem(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "";
    if (S_ISLNK(st.st_mode))
        return "a symbolic link, which is never followed: remove it";
    if (!S_ISREG(st.st_mode))
        return "not a regular file: remove it";
    if (st.st_nlink > 1)
        return "a hard link (" + std::to_string(st.st_nlink) +
               " names), so a file elsewhere too, which is never written through it: remove it";
    uid_t self = ::geteuid();
    if (st.st_uid != self) {
        std::string folder = folderOf(path);
        struct stat dir {};
        bool known = ::stat(folder.c_str(), &dir) == 0;
        // Root takes the rights of a folder's owner only where no one else may write the folder.
        if (self == 0 && known && dir.st_uid == st.st_uid && (dir.st_mode & kOthersWrite) != 0)
            return "the folder of uid " + std::to_string(st.st_uid) +
                   " that holds it may be written by others: chmod go-w " + folder;
        std::string me = std::to_string(self), owner = "owned by uid " + std::to_string(st.st_uid);
        // A file in another user's folder is that user's: giving it away is no mend.
        if (!known || dir.st_uid != self)
            return owner + " in " + folder + ", a folder of uid " +
                   std::to_string(known ? dir.st_uid : st.st_uid) + ", not of this user (uid " + me +
                   "): run the command as that user, or set QK_ROOT to a state folder of this user's own";
        return owner + ", not by this user (uid " + me + "): chown " + me + " " + path;
    }
    if ((st.st_mode & kOthersWrite) != 0)
        return "group or others may write it: chmod go-w " + path;
    return "";
}

bool isOwnPrivateFile(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && ownPrivate(st);
}

std::optional<std::string> readBoundedFile(int fd, size_t maxBytes, ReadFailure *why) {
    auto fail = [why](ReadFailure reason) -> std::optional<std::string> {
        if (why != nullptr)
            *why = reason;
        return std::nullopt;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(ReadFailure::read);
    if (!S_ISREG(st.st_mode))
        return fail(ReadFailure::notRegular);
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return fail(ReadFailure::tooLarge);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ReadFailure::read);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

int openRegularFile(const std::string &path, ReadFailure *why, struct stat *st) {
    auto fail = [why](ReadFailure reason, int err) {
        if (why != nullptr)
            *why = reason;
        errno = err;
        return -1;
    };
    // Non-blocking, so that a FIFO without a writer or a device is refused, never waited on.
    int fd;
    while ((fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0)
        return fail(ReadFailure::open, errno);
    struct stat own {};
    if (st == nullptr)
        st = &own;
    int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, st) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int err = errno;
        ::close(fd);
        return fail(ReadFailure::read, err);
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        return fail(ReadFailure::notRegular, EINVAL);
    }
    return fd;
}

std::optional<std::string> readBoundedFile(const std::string &path, size_t maxBytes, ReadFailure *why) {
    int fd = openRegularFile(path, why);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes = readBoundedFile(fd, maxBytes, why);
    int err = errno;
    ::close(fd);
    errno = err;
    return bytes;
}

bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The offset of the last character of the text (its size when empty).
size_t lastCharAt(std::string_view text, UINT codePage) {
    if (text.empty())
        return text.size();
    detail::CpFacts facts{};
    if (!detail::cpFacts(codePage, &facts) || !facts.leadMap)
        return text.size() - 1; // every separator byte is a character of its own
    size_t last = 0;
    for (size_t at = 0; at < text.size();) {
        last = at;
        at += facts.leadMap[static_cast<unsigned char>(text[at])] && at + 1 < text.size() ? 2 : 1;
    }
    return last;
}

} // namespace

bool endsWithSeparator(std::string_view path, UINT codePage) {
    size_t last = lastCharAt(path, codePage);
    return last < path.size() && isSeparator(path[last]);
}

std::string withTrailingSeparator(std::string path, UINT codePage) {
    if (!path.empty() && !endsWithSeparator(path, codePage))
        path += '/';
    return path;
}

std::string withoutTrailingSeparators(std::string path, UINT codePage) {
    while (path.size() > 1 && endsWithSeparator(path, codePage))
        path.pop_back();
    return path;
}

namespace {

// The file that a rewrite of path replaces: the regular file there, or the
// one a symbolic link there points at (whose attributes the new file takes;
// it is never written). False when there is none.
bool replacedFile(const std::string &path, struct stat &st, bool &link) {
    link = false;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        link = true;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    return S_ISREG(st.st_mode);
}

// Gives the new file fd the owner and group of the replaced file. Only root
// gives a file away: any other user keeps what it may (the group, when it is
// one of its own). 0 or the errno of a failure that must fail the rewrite.
int copyOwner(int fd, const struct stat &from) {
    if (::fchown(fd, from.st_uid, from.st_gid) == 0)
        return 0;
    if (::geteuid() == 0)
        return errno;
    ::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
    return 0;
}

// Copies every extended attribute of the replaced file (its ACL among them)
// to fd. Attributes of a name space that this user may not set (trusted.,
// security.) are left; the ACL and user attributes must come along. 0 or the
// errno of a failure.
int copyAttributes(int fd, const std::string &path, bool link) {
    auto list = [&](char *out, size_t size) {
        return link ? ::listxattr(path.c_str(), out, size) : ::llistxattr(path.c_str(), out, size);
    };
    ssize_t size = list(nullptr, 0);
    if (size <= 0)
        return size == 0 || errno == ENOTSUP ? 0 : errno;
    std::string names(static_cast<size_t>(size), '\0');
    size = list(names.data(), names.size());
    if (size < 0)
        return errno;
    names.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        auto get = [&](void *out, size_t n) {
            return link ? ::getxattr(path.c_str(), name, out, n) : ::lgetxattr(path.c_str(), name, out, n);
        };
        ssize_t length = get(nullptr, 0);
        std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length < 0 || (length > 0 && (length = get(value.data(), value.size())) < 0))
            return errno;
        if (::fsetxattr(fd, name, value.data(), static_cast<size_t>(length), 0) == 0)
            continue;
        bool mustCome = std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.", 7) == 0;
        if (mustCome || (errno != EPERM && errno != ENOTSUP))
            return errno;
    }
    return 0;
}

} // namespace

int replacedFileMode(const std::string &path) {
    struct stat st {};
    bool link = false;
    if (!replacedFile(path, st, link))
        return -1;
    // A link's target lends its permission bits, not its set-id bits.
    return static_cast<int>(st.st_mode & (link ? 0777 : 07777));
}

namespace {

constexpr char kRewriteMark[] = ".qkrewrite-";

// The name of a rewrite's temporary copy of a file: the file's own name (cut
// to leave room) behind a dot and before the mark, so a later rewrite of the
// same file knows its own leftovers.
std::string rewritePrefix(const std::string &path) {
    std::string base = path.substr(path.find_last_of('/') + 1);
    if (base.size() > 200)
        base.resize(200);
    return "." + base + kRewriteMark;
}

// Removes the copies that earlier rewrites of the file left (a process killed
// in the middle): each one whose write lock no rewrite holds any more.
void removeLeftovers(const std::string &folder, const std::string &prefix) {
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        int fd = ::openat(::dirfd(dir), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// EFBIG where the content would pass the file size limit: the write is not
// begun, so no SIGXFSZ ends the process in the middle of it.
int beyondSizeLimit(size_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return EFBIG;
    return 0;
}

// Writes the content at the start of fd and cuts the file there; 0 or errno.
int writeAt(int fd, const std::string &content) {
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(n);
    }
    return ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0 ? 0 : errno;
}

// The rewrite where no new file can take the old one's place by a rename (a
// file mounted over its name, a folder this user may not write): the regular
// file that was there is written over in place, so it keeps its owner,
// group, mode, ACL and attributes; its old text is kept and written back when
// the new one cannot be written whole. Never through a link. 0 or errno.
int rewriteInPlace(const std::string &path, const struct stat &old, const std::string &content, int newMode) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (!err && (!S_ISREG(st.st_mode) || st.st_dev != old.st_dev || st.st_ino != old.st_ino))
        err = EBUSY; // another file took the name since it was looked at
    // A file of several names (a hard link, maybe to another user's file) would change under each of
    // them; the rename leaves the others as they were, so in place it is refused.
    if (!err && st.st_nlink > 1)
        err = EMLINK;
    std::optional<std::string> before;
    if (!err && !(before = readBoundedFile(fd, static_cast<size_t>(st.st_size))))
        err = errno ? errno : EIO;
    if (!err && newMode >= 0 && ::fchmod(fd, static_cast<mode_t>(newMode)) != 0)
        err = errno;
    if (!err && (err = writeAt(fd, content)) != 0) {
        writeAt(fd, *before);
        if (newMode >= 0)
            ::fchmod(fd, st.st_mode & 07777);
    }
    ::close(fd);
    return err;
}

} // namespace

bool rewriteFile(const std::string &path, const std::string &content, int newMode, int created) {
    std::string folder = folderOf(path);
    struct stat old {};
    bool link = false;
    bool replacing = replacedFile(path, old, link);
    mode_t mode = newMode >= 0 ? static_cast<mode_t>(newMode)
                  : replacing  ? old.st_mode & (link ? 0777 : 07777)
                               : static_cast<mode_t>(created);
    if (int err = beyondSizeLimit(content.size())) {
        setLastErrorFromErrno(err);
        return false;
    }
    std::string prefix = rewritePrefix(path);
    removeLeftovers(folder, prefix);
    // Only the file in place can be written over where no copy can be renamed over it.
    bool inPlace = replacing && !link;
    std::string temp = folder + "/" + prefix + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (inPlace && (err == EACCES || err == EPERM))
            err = rewriteInPlace(path, old, content, newMode);
        setLastErrorFromErrno(err);
        return err == 0;
    }
    // Held while the copy has its name: a rewrite of the same file at the same
    // time does not take it for a leftover.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int err = ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && writeAll(fd, content) ? 0 : errno;
    // The owner first (a change of owner clears the set-id bits), then the
    // attributes (an ACL sets the group bits), then the mode.
    if (!err && replacing)
        err = copyOwner(fd, old);
    if (!err && replacing)
        err = copyAttributes(fd, path, link);
    if (!err && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err)
        ::unlink(temp.c_str());
    if (::close(fd) != 0 && !err)
        err = errno;
    if (inPlace && (err == EBUSY || err == EXDEV))
        err = rewriteInPlace(path, old, content, newMode);
    if (err) {
        setLastErrorFromErrno(err);
        return false;
    }
    return true;
}

bool makeDirs(const std::string &path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        makeDirs(path.substr(0, slash), mode);
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

bool isPlainName(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Control characters (line ends above all) would let a name write new
    // lines into the files that list it, or make file names with them.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string toPosixPath(const std::string &path) {
    std::string out = path;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

} // namespace qk
