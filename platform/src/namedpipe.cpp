// Named pipes over Unix-domain stream sockets.
#include "qkwin/namedpipe.h"

#include "qkwin/clock.h"
#include "qkwin/error.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "file_object.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qk {
namespace {

// sun_path holds 108 bytes with the terminating NUL.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// The 64-bit FNV-1a hash with its usual offset basis and prime, used here only to make short
// fixed-length names from long texts.
uint64_t fnv1a(const std::string &text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Always 16 lower-case hex digits, padded with zeros, plus room for the NUL in buf.
std::string hex(uint64_t value) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
    return buf;
}

// The short folder must be a real folder of ours that nobody else can enter:
// anyone may create names in /tmp, so a folder we did not make is refused.
bool shortFolderIsOurs(const std::string &dir) {
    struct stat st;
    // lstat does not follow links, so a link placed at dir fails the S_ISDIR test; if mkdir loses
    // a race with EEXIST, whatever is there is checked by the second lstat.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(dir.c_str(), &st) != 0)
            return false;
    }
    // The folder is accepted only if it is a directory owned by the effective user with mode
    // exactly 0700.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

sockaddr_un socketAddress(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A longer path is cut at kMaxSocketPath bytes; the zeroed addr keeps the byte after it NUL.
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), kMaxSocketPath));
    return addr;
}

} // namespace

// The socket goes to stateRoot()/pipe/name when that fits in sun_path; otherwise into a per-user
// folder in /tmp named by a hash of the root, and if even that is too long the name is replaced by
// its hash. Failure returns "" with the last error set.
std::string pipeSocketPath(const std::string &name) {
    if (!isPlainName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return "";
    }
    std::string root = stateRoot();
    std::string dir = root + "/pipe";
    if (dir.size() + 1 + name.size() <= kMaxSocketPath) {
        if (!makeDirs(dir, 0700)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return "";
        }
        return dir + "/" + name;
    }
    dir = "/tmp/qkp-" + std::to_string(::geteuid()) + "-" + hex(fnv1a(root));
    if (!shortFolderIsOurs(dir)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return "";
    }
    std::string path = dir + "/" + name;
    if (path.size() > kMaxSocketPath)
        path = dir + "/" + hex(fnv1a(name));
    return path;
}

NamedPipeListener::~NamedPipeListener() { close(); }

bool NamedPipeListener::listen(const std::string &name) {
    close();
    std::string path = pipeSocketPath(name);
    if (path.empty())
        return false;
    // The listening socket is non-blocking so accept4 after poll cannot hang when another process
    // takes the connection first.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    sockaddr_un addr = socketAddress(path);
    for (int attempt = 0;; ++attempt) {
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            break;
        int err = errno;
        if (err != EADDRINUSE || attempt > 0) {
            ::close(fd);
            SetLastError(err == EADDRINUSE ? ERROR_PIPE_BUSY : win32FromErrno(err));
            return false;
        }
        // Somebody's socket file is there: a live listener keeps it, a stale
        // one (its listener is gone) is replaced.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A connect that succeeds, or that finds the queue full (EAGAIN), shows a live listener;
        // any other failure marks the file stale, which is unlinked before one more bind, and a
        // second EADDRINUSE gives ERROR_PIPE_BUSY.
        bool live = probe >= 0 && (::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ||
                                   errno == EAGAIN);
        if (probe >= 0)
            ::close(probe);
        if (live) {
            ::close(fd);
            SetLastError(ERROR_PIPE_BUSY);
            return false;
        }
        ::unlink(path.c_str());
    }
    ::chmod(path.c_str(), 0600);
    struct stat st;
    // The socket file's device and inode are recorded so close() removes only the file this
    // listener made.
    if (::listen(fd, SOMAXCONN) != 0 || ::stat(path.c_str(), &st) != 0) {
        setLastErrorFromErrno(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    fd_ = fd;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

// Waits up to limit for a peer with the same effective user id, and with pid expectedPeerPid
// unless it is 0; other peers are closed and the wait goes on, and EINTR simply polls again.
HANDLE NamedPipeListener::accept(std::chrono::milliseconds limit, pid_t expectedPeerPid) {
    if (fd_ < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    clock::Deadline deadline(limit);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, deadline.pollTimeout());
        if (r < 0 && errno != EINTR) {
            setLastErrorFromErrno(errno);
            return nullptr;
        }
        if (r > 0) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ucred cred{};
                socklen_t len = sizeof cred;
                bool ok = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                          cred.uid == ::geteuid() && (expectedPeerPid == 0 || cred.pid == expectedPeerPid);
                if (ok)
                    return detail::addPipeHandle(c);
                ::close(c); // a foreign peer: refused, keep waiting
            }
        }
        // The deadline is checked after each round, so even a zero limit gets one poll.
        if (deadline.expired()) {
            SetLastError(WAIT_TIMEOUT);
            return nullptr;
        }
    }
}

void NamedPipeListener::close() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    struct stat st;
    // When another listener has replaced the file since, its device or inode differ and it is left
    // in place.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    path_.clear();
}

// Retries about every 10 ms until the deadline while nobody listens or the queue is full; other
// errors fail at once.
HANDLE connectNamedPipe(const std::string &name, std::chrono::milliseconds limit) {
    std::string path = pipeSocketPath(name);
    if (path.empty())
        return nullptr;
    sockaddr_un addr = socketAddress(path);
    clock::Deadline deadline(limit);
    for (;;) {
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            setLastErrorFromErrno(errno);
            return nullptr;
        }
        int r;
        do
            r = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        while (r != 0 && errno == EINTR);
        if (r == 0) {
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
            return detail::addPipeHandle(s);
        }
        int err = errno;
        ::close(s);
        DWORD code;
        if (err == ENOENT || err == ECONNREFUSED)
            code = ERROR_FILE_NOT_FOUND; // nobody listens (yet)
        else if (err == EAGAIN)
            code = ERROR_PIPE_BUSY; // the listener's queue is full
        else {
            setLastErrorFromErrno(err);
            return nullptr;
        }
        if (deadline.expired()) {
            SetLastError(code);
            return nullptr;
        }
        // The sleep never runs past the deadline.
        std::this_thread::sleep_for(std::min(deadline.remaining(), std::chrono::milliseconds(10)));
    }
}

} // namespace qk
