#include "qkwin/posixfile.h"

#include "qkwin/codepage.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string baseOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The user that root works as in the folder holding path: the folder's owner
// when that is another user and no one else may write the folder (the state
// folder of a service that runs as a user of its own). With file, only while
// that file is the entry at the path there. Nullopt for any other caller or
// folder.
struct FolderUser {
    uid_t uid;
    gid_t gid;
};
std::optional<FolderUser> folderUser(const std::string &path, const struct stat *file = nullptr) {
    if (::geteuid() != 0)
        return std::nullopt;
    int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::nullopt;
    struct stat folder {};
    struct stat entry {};
    bool delegated = ::fstat(dir, &folder) == 0 && folder.st_uid != 0 && (folder.st_mode & kOthersWrite) == 0;
    if (delegated && file != nullptr)
        delegated = ::fstatat(dir, baseOf(path).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                    entry.st_dev == file->st_dev && entry.st_ino == file->st_ino;
    ::close(dir);
    if (!delegated)
        return std::nullopt;
    return FolderUser{folder.st_uid, folder.st_gid};
}

// Whose files count as ours: our user's; root's also the folder user's (above).
bool ownedByUs(const struct stat &st, const std::string *path) {
    if (st.st_uid == ::geteuid())
        return true;
    if (path == nullptr)
        return false;
    std::optional<FolderUser> user = folderUser(*path, &st);
    return user && user->uid == st.st_uid;
}

bool ownPrivate(const struct stat &st, const std::string *path) {
    return S_ISREG(st.st_mode) && (st.st_mode & kOthersWrite) == 0 && ownedByUs(st, path);
}

// Makes what an open descriptor names ours alone, as createPrivateFile
// promises: 0, or the errno of the refusal.
int makePrivate(int fd, const std::string &path, PrivateOpen how) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return 0; // only root makes devices: /dev/null as a log is fine
    if (st.st_uid != ::geteuid()) {
        // The folder user's file keeps its owner; one that others may write is not taken.
        if (!ownPrivate(st, &path))
            return EACCES;
    } else if (!S_ISREG(st.st_mode)) {
        return 0; // a pipe of ours keeps its mode
    }
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = how == PrivateOpen::replace ? 0600 : mode & ~kOthersWrite;
    // Emptied only now, once the file is known to be ours.
    if (how == PrivateOpen::replace && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
        return errno;
    if (mode != wanted && ::fchmod(fd, wanted) != 0)
        return errno;
    return 0;
}

int openRetried(const std::string &path, int flags) {
    int fd;
    while ((fd = ::open(path.c_str(), flags, 0600)) < 0 && errno == EINTR) {
    }
    return fd;
}

// Opens with O_CREAT in flags; *created tells whether this open made the file.
// Root tells the two apart (a file it makes may go to the folder's user); for
// anyone else it is one open, and *created is false.
int openOrCreate(const std::string &path, int flags, bool *created) {
    constexpr int kTries = 8; // bounds a file that another process makes and removes between the opens
    *created = false;
    if (::geteuid() != 0)
        return openRetried(path, flags);
    for (int tries = 0; tries < kTries; ++tries) {
        if (!(flags & O_EXCL)) {
            int fd = openRetried(path, flags & ~O_CREAT);
            if (fd >= 0 || errno != ENOENT)
                return fd;
        }
        int fd = openRetried(path, flags | O_EXCL);
        if (fd >= 0 || errno != EEXIST || (flags & O_EXCL)) {
            *created = fd >= 0;
            return fd;
        }
        // Made by someone else between the two opens: open it as it is.
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool giveToFolderUser(int fd, const std::string &path) {
    std::optional<FolderUser> user = folderUser(path);
    return !user || ::fchown(fd, user->uid, user->gid) == 0;
}

int createPrivateFile(const std::string &path, PrivateOpen how, bool readToo) {
    int flags = (readToo ? O_RDWR : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (how == PrivateOpen::exclusive)
        flags |= O_EXCL;
    else if (how == PrivateOpen::append)
        flags |= O_APPEND;
    bool created = false;
    int fd = openOrCreate(path, flags, &created);
    if (fd < 0)
        return -1;
    int err = created ? (giveToFolderUser(fd, path) ? 0 : errno) : makePrivate(fd, path, how);
    if (err != 0) {
        ::close(fd);
        if (created)
            ::unlink(path.c_str());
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
    return ::lstat(path.c_str(), &st) == 0 && ownPrivate(st, &path);
}

bool isOwnPrivateFile(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && ownPrivate(st, nullptr);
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

std::optional<std::string> readBoundedFile(const std::string &path, size_t maxBytes, ReadFailure *why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (why != nullptr)
            *why = ReadFailure::open;
        return std::nullopt;
    }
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

} // namespace qk
