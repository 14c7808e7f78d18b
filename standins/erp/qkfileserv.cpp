// Stand-in of the ERP file server: serves the remote-file commands of the runtime's streams on
// one connection per client, every path confined to its root folder.
//
//   qkfileserv <root> <port> [--max-children N]   listen on 127.0.0.1:<port> (0: any), print "port=N"
//   qkfileserv <root> - [--handshake]              serve one connection on standard input and output
//
// Each connection of the listening form is served by a child process; beyond N children at a time
// (default kDefaultMaxChildren) a connection is closed at once and the refusal logged on stderr.
//
// Written on plain byte buffers from the wire format (README.md), not on the runtime's streams.
#include "fs_logical.h"

#include "qkwin/program.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The read and write bounds are for one command; a larger read is answered with at most kMaxRead
// bytes, while a larger write ends the connection.
constexpr int kMaxPath = 1024;         // longest path text accepted from a peer
constexpr int32_t kMaxRead = 65536;    // most bytes sent back for one read
constexpr int32_t kMaxWrite = 1 << 20; // most bytes accepted for one write
constexpr int kMaxFiles = 64;          // open files per connection
constexpr int kIdleMs = 600 * 1000;    // a silent peer is dropped after this
constexpr int kDefaultMaxChildren = 64;

// Thrown for a timeout, a short or failed read or send, an overlong text, an unknown command or an
// unusable write count; serveConnection catches it and the connection ends without a reply.
struct ProtocolError {};

// One connection: buffered reads with a time bound, replies collected and sent per command.
class Conn {
  public:
    Conn(int in, int out) : in_(in), out_(out) {}

    // False at a clean end of data before the first byte.
    bool readExact(void *dst, size_t n, bool atBoundary = false) {
        // Bytes come from buf_ first; the socket is polled and read only when pos_ has reached
        // len_, so data read ahead for one call serves the next.
        auto *p = static_cast<unsigned char *>(dst);
        while (n > 0) {
            if (pos_ == len_) {
                pollfd pfd{in_, POLLIN, 0};
                int r = poll(&pfd, 1, kIdleMs);
                if (r < 0 && errno == EINTR)
                    continue;
                // Both a poll error and a silent peer after kIdleMs end the connection.
                if (r <= 0)
                    throw ProtocolError{};
                ssize_t got = read(in_, buf_, sizeof buf_);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    // A clean end of data is accepted only before the first byte of the item; an
                    // end in the middle of an item is a protocol error.
                    if (atBoundary)
                        return false;
                    throw ProtocolError{};
                }
                pos_ = 0;
                len_ = static_cast<size_t>(got);
            }
            size_t take = std::min(n, len_ - pos_);
            memcpy(p, buf_ + pos_, take);
            pos_ += take;
            p += take;
            n -= take;
            // Once one byte has been copied the call is no longer at a boundary.
            atBoundary = false;
        }
        return true;
    }
    uint16_t getShort() {
        unsigned char b[2];
        readExact(b, 2);
        // Numbers are big-endian on the wire, e.g. bytes 0x00 0x64 give command 100.
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    uint32_t getLong() {
        unsigned char b[4];
        readExact(b, 4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    // A NUL-terminated text of at most kMaxPath bytes.
    std::string getText() {
        std::string s;
        for (;;) {
            char c;
            readExact(&c, 1);
            if (c == '\0')
                return s;
            // The size is checked before the byte is appended, so kMaxPath bytes pass and the next
            // byte before the NUL throws.
            if (s.size() >= kMaxPath)
                throw ProtocolError{};
            s += c;
        }
    }

    void putShort(int v) {
        reply_.push_back(static_cast<unsigned char>(v >> 8));
        reply_.push_back(static_cast<unsigned char>(v));
    }
    void putLong(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            reply_.push_back(static_cast<unsigned char>(v >> shift));
    }
    // The terminating NUL is sent with the text.
    void putText(const std::string &s) { reply_.insert(reply_.end(), s.c_str(), s.c_str() + s.size() + 1); }
    void putBytes(const void *p, size_t n) {
        auto *b = static_cast<const unsigned char *>(p);
        reply_.insert(reply_.end(), b, b + n);
    }
    // Replies are collected in reply_ and sent in one pass after each command.
    void flush() {
        size_t done = 0;
        while (done < reply_.size()) {
            // MSG_NOSIGNAL makes a vanished peer show up as a send error rather than a SIGPIPE;
            // when out is not a socket (standard output), write is used instead.
            ssize_t n = send(out_, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK)
                n = write(out_, reply_.data() + done, reply_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw ProtocolError{};
            done += static_cast<size_t>(n);
        }
        reply_.clear();
    }

  private:
    int in_, out_;
    unsigned char buf_[8192];
    size_t pos_ = 0, len_ = 0;
    std::vector<unsigned char> reply_;
};

// The root folder and the files one connection has open.
class Server {
  public:
    // A slot holding -1 is free; a slot's index is the descriptor number the client uses for that
    // file.
    Server(int rootFd, std::string root) : rootFd_(rootFd), root_(std::move(root)) { files_.fill(-1); }
    ~Server() {
        for (int fd : files_)
            if (fd >= 0)
                close(fd);
    }

    // Serves commands until the end command or the end of the connection.
    void serve(Conn &c) {
        for (;;) {
            unsigned char cmd[2];
            if (!c.readExact(cmd, 2, true))
                return;
            // The command is a big-endian short; command 127 returns before the flush, so it gets
            // no reply.
            switch (cmd[0] << 8 | cmd[1]) {
            case 100:
                open(c);
                break;
            case 101:
                closeFile(c);
                break;
            case 102:
                readFile(c);
                break;
            case 103:
                writeFile(c);
                break;
            case 104:
                seek(c);
                break;
            case 105:
                accessPath(c);
                break;
            case 108:
                fileStatus(c);
                break;
            case 127:
                return;
            default:
                throw ProtocolError{}; // no reply is defined: the connection ends
            }
            c.flush();
        }
    }

  private:
    // The path below the root, or an errno value: "${KSE}" names the root, absolute paths must
    // lie under it, and no component may be "..".
    int mapPath(std::string path, std::string &rel) const {
        // A logical name is expanded first, so the checks below apply to the file it resolves to.
        path = fs_logical_name(root_, path);
        for (char &ch : path)
            if (ch == '\\')
                ch = '/';
        // Only a leading "${KSE}" is stripped; what is left is treated as a path below the root.
        if (path.rfind("${KSE}", 0) == 0)
            path = path.substr(6);
        else if (path[0] == '/') {
            // The absolute path must be the root itself or continue with '/', e.g. with root
            // "/srv/r" the path "/srv/rx/a" is refused while "/srv/r/a" becomes "/a".
            if (path.compare(0, root_.size(), root_) != 0 ||
                (path.size() > root_.size() && path[root_.size()] != '/'))
                return EACCES;
            path = path.substr(root_.size());
        }
        // Any other variable reference left in the path names nothing here.
        if (path.find("${") != std::string::npos)
            return ENOENT;
        rel.clear();
        size_t start = 0;
        // Empty and "." components are dropped and ".." is refused, e.g. "${KSE}/a//./b" becomes
        // "a/b"; a path with no components left becomes ".", the root itself.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            std::string part = path.substr(start, end - start);
            if (part == "..")
                return EACCES;
            if (!part.empty() && part != ".")
                rel += (rel.empty() ? "" : "/") + part;
            start = end + 1;
        }
        if (rel.empty())
            rel = ".";
        return 0;
    }

    // Opens a path beneath the root; symbolic links may not lead out of it.
    int openBeneath(const std::string &rel, int flags, int perm, int &err) const {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        // A mode is passed only when creating, limited to the permission bits.
        how.mode = (flags & O_CREAT) ? static_cast<uint64_t>(perm & 0777) : 0;
        // RESOLVE_BENEATH keeps every step of the resolution, symbolic links included, below
        // rootFd; an attempt to leave it fails with EXDEV, which the client sees as EACCES.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, rootFd_, rel.c_str(), &how, sizeof how);
        if (fd < 0) {
            err = errno == EXDEV ? EACCES : errno;
            return -1;
        }
        return static_cast<int>(fd);
    }

    static int posixFlags(int erp) {
        // The read-write bit wins over the write-only bit; with neither set the file opens
        // read-only.
        int flags = (erp & 0x0002) ? O_RDWR : (erp & 0x0001) ? O_WRONLY : O_RDONLY;
        if (erp & 0x0008)
            flags |= O_APPEND;
        if (erp & 0x0010)
            flags |= O_EXCL;
        if (erp & 0x0100)
            flags |= O_CREAT;
        if (erp & 0x0200)
            flags |= O_TRUNC;
        return flags;
    }

    // The caller's short is cast to a signed 16-bit value, so numbers from 0x8000 up become
    // negative and, like those of kMaxFiles and above, give -1.
    int fileOf(int16_t rfd) const { return rfd >= 0 && rfd < kMaxFiles ? files_[rfd] : -1; }

    void open(Conn &c) {
        std::string path = c.getText();
        int erp = c.getShort();
        // The permission short is on the wire only when the create bit 0x0100 is set.
        int perm = (erp & 0x0100) ? c.getShort() : 0;
        std::string rel;
        int err = mapPath(path, rel);
        // The expanded path names the root "${KSE}", so that it tells nothing of the server's folders.
        c.putText(err == 0 ? (rel == "." ? std::string("${KSE}") : "${KSE}/" + rel) : path);
        int slot = -1;
        if (err == 0) {
            for (int i = 0; i < kMaxFiles && slot < 0; ++i)
                if (files_[i] < 0)
                    slot = i;
            // All kMaxFiles slots taken gives EMFILE without opening anything.
            if (slot < 0)
                err = EMFILE;
        }
        if (err == 0) {
            int fd = openBeneath(rel, posixFlags(erp), perm, err);
            if (fd >= 0)
                files_[slot] = fd;
        }
        c.putShort(err);
        if (err == 0)
            c.putShort(slot);
    }

    void closeFile(Conn &c) {
        auto rfd = static_cast<int16_t>(c.getShort());
        int fd = fileOf(rfd);
        if (fd < 0) {
            c.putShort(EBADF);
            return;
        }
        // The slot is freed before the close, so it becomes free even when close reports an error.
        files_[rfd] = -1;
        c.putShort(::close(fd) == 0 ? 0 : errno);
    }

    void readFile(Conn &c) {
        auto rfd = static_cast<int16_t>(c.getShort());
        auto count = static_cast<int32_t>(c.getLong());
        int fd = fileOf(rfd);
        // A count with its top bit set is negative after the cast and gets EINVAL.
        if (fd < 0 || count < 0) {
            c.putShort(fd < 0 ? EBADF : EINVAL);
            return;
        }
        // At most kMaxRead bytes are read, and the reply carries the count actually read, which
        // may be 0 at end of file.
        std::vector<unsigned char> data(static_cast<size_t>(std::min(count, kMaxRead)));
        ssize_t n = read(fd, data.data(), data.size());
        if (n < 0) {
            c.putShort(errno);
            return;
        }
        c.putShort(0);
        c.putLong(static_cast<uint32_t>(n));
        c.putBytes(data.data(), static_cast<size_t>(n));
    }

    void writeFile(Conn &c) {
        auto rfd = static_cast<int16_t>(c.getShort());
        auto count = static_cast<int32_t>(c.getLong());
        // The count is checked before anything is read: without a usable count the data that
        // follows cannot be consumed and the stream would lose step.
        if (count < 0 || count > kMaxWrite)
            throw ProtocolError{}; // the data cannot be skipped safely
        std::vector<unsigned char> data(static_cast<size_t>(count));
        // The data is read before the descriptor is checked, so a write to a bad descriptor still
        // consumes its bytes and the next command is read from the right place.
        c.readExact(data.data(), data.size());
        int fd = fileOf(rfd);
        if (fd < 0) {
            c.putShort(EBADF);
            return;
        }
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            c.putShort(errno);
            return;
        }
        c.putShort(0);
        c.putLong(static_cast<uint32_t>(n));
    }

    void seek(Conn &c) {
        auto rfd = static_cast<int16_t>(c.getShort());
        // The offset is signed, so a seek from the current position or the end can move backwards.
        auto offset = static_cast<int32_t>(c.getLong());
        int whence = c.getShort();
        int fd = fileOf(rfd);
        if (fd < 0) {
            c.putShort(EBADF);
            return;
        }
        // Whence is 0 to 2 as sent; the short is read unsigned, so every other value is caught
        // here.
        if (whence > 2) {
            c.putShort(EINVAL);
            return;
        }
        off_t pos = lseek(fd, offset, whence);
        // Positions beyond INT32_MAX cannot be carried in the 32-bit reply and are answered with
        // EOVERFLOW.
        if (pos < 0 || pos > INT32_MAX) {
            c.putShort(pos < 0 ? errno : EOVERFLOW);
            return;
        }
        c.putShort(0);
        c.putLong(static_cast<uint32_t>(pos));
    }

    void accessPath(Conn &c) {
        std::string path = c.getText();
        int mode = c.getShort();
        std::string rel;
        int err = mapPath(path, rel);
        if (err == 0) {
            // O_PATH opens without needing any permission; access through /proc/self/fd then
            // checks the requested mode on the very file that was resolved beneath the root.
            int fd = openBeneath(rel, O_PATH, 0, err);
            if (fd >= 0) {
                std::string self = "/proc/self/fd/" + std::to_string(fd);
                // Only the read, write and execute bits of the mode are used; with none of them
                // set only existence is checked.
                if (access(self.c_str(), mode & (R_OK | W_OK | X_OK)) != 0)
                    err = errno;
                ::close(fd);
            }
        }
        // The reply is the error short alone.
        c.putShort(err);
    }

    void fileStatus(Conn &c) {
        auto rfd = static_cast<int16_t>(c.getShort());
        int fd = fileOf(rfd);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            c.putShort(fd < 0 ? EBADF : errno);
            return;
        }
        c.putShort(0);
        // Wider fields are cut to 16 or 32 bits; the order of the fields here is the order of the
        // reply.
        c.putShort(static_cast<int>(st.st_mode));
        c.putLong(static_cast<uint32_t>(st.st_ino));
        c.putLong(static_cast<uint32_t>(st.st_dev));
        c.putLong(static_cast<uint32_t>(st.st_rdev));
        c.putShort(static_cast<int>(st.st_nlink));
        c.putShort(static_cast<int>(st.st_uid));
        c.putShort(static_cast<int>(st.st_gid));
        c.putLong(static_cast<uint32_t>(st.st_size));
        c.putLong(static_cast<uint32_t>(st.st_atime));
        c.putLong(static_cast<uint32_t>(st.st_mtime));
        c.putLong(static_cast<uint32_t>(st.st_ctime));
    }

    int rootFd_;
    std::string root_;
    std::array<int, kMaxFiles> files_;
};

// With handshake, first the started server's side of the start handshake: it reports itself and
// takes the hop path. One reader serves both, so no byte read ahead is lost.
bool serveConnection(int rootFd, const std::string &root, int in, int out, bool handshake = false) {
    Conn c(in, out);
    Server server(rootFd, root);
    // The result tells whether the handshake completed; a protocol error after it, or a connection
    // served without one, still counts as started.
    bool started = !handshake;
    try {
        if (handshake) {
            c.putText("server oke");
            c.flush();
            // The hop path is read and discarded.
            c.getText();
            started = true;
        }
        server.serve(c);
    } catch (const ProtocolError &) {
    }
    return started;
}

constexpr const char *kUsage =
    "usage: qkfileserv <root> <port> [--max-children N]\n"
    "       qkfileserv <root> - [--handshake]\n"
    "  The ERP file server stand-in, every path confined to <root>: listens on\n"
    "  127.0.0.1:<port> (0: any, printed as \"port=N\"), or serves one connection\n"
    "  on standard input and output.\n";

int usage() { return qk::program::usageError(kUsage); }

// A whole decimal number in [low, high], else -1.
long number(const char *text, long low, long high) {
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    // The whole text must be the number, e.g. "80x" or "" give -1, as does a value out of range.
    return *text && !*end && errno == 0 && value >= low && value <= high ? value : -1;
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkfileserv", kUsage))
        return 0;
    if (argc < 3 || qk::program::looksLikeOption(argv[1]))
        return usage();
    char resolved[PATH_MAX];
    // The root is made canonical and absolute so that the comparison of absolute paths in mapPath
    // matches how the client names files under it.
    if (!realpath(argv[1], resolved)) {
        fprintf(stderr, "qkfileserv: cannot resolve root %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    std::string root = resolved;
    // The root is opened once and shared by every connection; openat2 resolves all paths relative
    // to this descriptor.
    int rootFd = open(resolved, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        fprintf(stderr, "qkfileserv: cannot open root %s: %s\n", resolved, strerror(errno));
        return 1;
    }
    if (strcmp(argv[2], "-") == 0) {
        bool handshake = argc > 3 && strcmp(argv[3], "--handshake") == 0;
        // In this form the exit status is 1 only when the handshake was asked for and did not
        // complete.
        return serveConnection(rootFd, root, 0, 1, handshake) ? 0 : 1;
    }
    long port = number(argv[2], 0, 65535);
    long maxChildren = kDefaultMaxChildren;
    // Any extra argument other than exactly "--max-children N" is a usage error.
    if (argc == 5 && strcmp(argv[3], "--max-children") == 0)
        maxChildren = number(argv[4], 1, 100000);
    else if (argc != 3)
        return usage();
    if (port < 0 || maxChildren < 0)
        return usage();
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system chooses the port, and getsockname reads back the one bound.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        fprintf(stderr, "qkfileserv: cannot listen: %s\n", strerror(errno));
        return 1;
    }
    // The port line is flushed at once, since stdout may be a pipe read by whoever started the
    // server.
    printf("port=%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    long children = 0;
    for (;;) {
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Finished children are reaped without waiting after each accept, so the count only drops
        // when a new connection arrives or accept is interrupted.
        while (children > 0 && waitpid(-1, nullptr, WNOHANG) > 0)
            children--;
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            fprintf(stderr, "qkfileserv: accept: %s\n", strerror(errno));
            return 1;
        }
        if (children >= maxChildren) {
            fprintf(stderr, "qkfileserv: %ld connections in service; connection refused\n", maxChildren);
            close(conn);
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            // The child is sent SIGTERM when the listener process dies, and drops its copy of the
            // listening socket.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(listener);
            serveConnection(rootFd, root, conn, conn);
            // _exit ends the child without running the parent's exit handlers or flushing its
            // stdio buffers again.
            _exit(0);
        }
        if (pid > 0)
            children++;
        else
            fprintf(stderr, "qkfileserv: fork: %s\n", strerror(errno));
        // The parent's copy of the connection is closed whether or not the fork succeeded.
        close(conn);
    }
}
