/*
 * Test support shared by the test folders. RootFixture gives each test a fresh temporary folder
 * named by QK_ROOT, with a tmp folder inside as TMPDIR, and restores the saved variables and
 * deletes the tree afterwards. Programs are started by spawn, which finds bare names in binDir()
 * and lays extra environment entries over the current ones. Child keeps a running program's stdout
 * on a pipe and reads it line by line, while runProgram feeds a program its input and collects all
 * of its output and its status. Every time limit is multiplied by timeFactor(). RefusingPort and
 * FileSizeLimit are scoped resources that their destructors give back.
 */
#include "qktest.h"
#include "qktestsan.h"
#include "qkwin/sigpipe.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The POSIX process environment, copied by buildEnv.
extern char **environ;

namespace qk::test {
namespace {

// Deletes name below the open folder parent, depth-first. O_NOFOLLOW keeps a symlink from being
// entered as a folder.
void removeTreeAt(int parent, const char *name) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR *dir = ::fdopendir(fd);
        if (dir) {
            while (dirent *e = ::readdir(dir)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                    continue;
                // unlinkat without flags removes files and symlinks but fails on a folder, which
                // is then emptied by recursion and removed at its end.
                if (::unlinkat(fd, e->d_name, 0) != 0)
                    removeTreeAt(fd, e->d_name);
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// The variables SetUp overrides and TearDown restores.
const char *kEnvNames[] = {"QK_ROOT", "TMPDIR", "TMP", "TEMP"};

// Keeps each current entry whose NAME no extra entry repeats, then appends the extra ones. For
// example, TMPDIR=/a in the environment and TMPDIR=/b in extra leave only TMPDIR=/b. The pointers
// point into storage and stay valid only while storage is unchanged. The array ends with nullptr,
// as exec requires.
std::vector<char *> buildEnv(const std::vector<std::string> &extra, std::vector<std::string> &storage) {
    storage.clear();
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto &x : extra)
            if (x.substr(0, x.find('=')) == name)
                overridden = true;
        if (!overridden)
            storage.push_back(entry);
    }
    for (const auto &x : extra)
        storage.push_back(x);
    std::vector<char *> out;
    for (auto &s : storage)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A name with a slash is used as a path; a bare name is looked up in binDir().
std::string resolveProgram(const std::string &program) {
    if (program.find('/') != std::string::npos)
        return program;
    return binDir() + "/" + program;
}

// Starts a program of ours with the given descriptors as its standard ones
// ({from, to} pairs); the posix_spawn result.
int spawn(const std::string &program, const std::vector<std::string> &args,
          const std::vector<std::string> &env, const std::vector<std::pair<int, int>> &dups, pid_t &pid) {
    std::string path = resolveProgram(program);
    // argv[0] is the resolved path.
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    auto envp = buildEnv(env, envStore);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 runs in the child. The pipe ends are O_CLOEXEC, so the originals close at exec, but
    // the dup2 copies, which lack that flag, stay open.
    for (auto [from, to] : dups)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    // posix_spawn returns an error number and does not set errno.
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

} // namespace

time_t realTimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The build's QK_BIN_DIR, or else a folder relative to the current directory.
std::string binDir() {
#ifdef QK_BIN_DIR
    return QK_BIN_DIR;
#else
    return "build/bin";
#endif
}

void RootFixture::SetUp() {
    for (const char *name : kEnvNames) {
        const char *v = std::getenv(name);
        // Stored as "=" plus the value, or empty when unset, so a variable set to "" stays apart
        // from an unset one.
        savedEnv_[name] = v ? std::string("=") + v : std::string();
    }
    char templ[] = "/tmp/qk-test-XXXXXX";
    char *dir = ::mkdtemp(templ);
    // On failure the test body is skipped, and root_ stays empty, so TearDown deletes nothing.
    ASSERT_NE(dir, nullptr) << "cannot make a temporary QK_ROOT: " << std::strerror(errno);
    root_ = dir;
    std::string tmp = root_ + "/tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    ::setenv("QK_ROOT", root_.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
}

void RootFixture::TearDown() {
    for (auto &[name, value] : savedEnv_) {
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str() + 1, 1);
    }
    // Setting QK_KEEP_ROOT leaves the tree in place for inspection.
    if (!root_.empty() && !std::getenv("QK_KEEP_ROOT"))
        removeTreeAt(AT_FDCWD, root_.c_str());
}

std::string RootFixture::writeFile(const std::string &rel, const std::string &content) const {
    std::string full = path(rel);
    // Each '/' after the root's own prefix ends a folder to make. For example, "a/b/c.txt" makes
    // root/a and then root/a/b. mkdir failures, such as an existing folder, are ignored.
    for (size_t pos = root_.size() + 1; (pos = full.find('/', pos)) != std::string::npos; ++pos)
        ::mkdir(full.substr(0, pos).c_str(), 0700);
    // An existing file is truncated, and write failures are not reported.
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

// A missing or unreadable file gives "".
std::string RootFixture::readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string goldenBytes(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::string bytes, line;
    bool sized = false;
    int number = 0;
    auto bad = [&](const std::string &why) {
        ADD_FAILURE() << path << ":" << number << ": " << why;
        return std::string();
    };
    while (std::getline(in, line)) {
        ++number;
        // A '#' anywhere cuts off the rest of the line, even inside a quoted text.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string first;
        // Blank and comment-only lines are skipped.
        if (!(words >> first))
            continue;
        if (first == "size") {
            size_t size = 0;
            // A second "size" line, or one without a number, fails.
            if (sized || !(words >> size))
                return bad("one \"size N\" line first");
            // Bytes not named later stay 0.
            bytes.assign(size, '\0');
            sized = true;
            continue;
        }
        // An offset must be decimal digits and must come after the size.
        if (!sized || first.find_first_not_of("0123456789") != std::string::npos)
            return bad("expected \"size N\" or an offset");
        size_t at = std::stoul(first);
        std::string rest;
        std::getline(words, rest);
        std::string value;
        // Spaces and tabs between items are skipped, so "0c00" and "0c 00" give the same two
        // bytes.
        for (size_t i = 0; i < rest.size();) {
            if (rest[i] == ' ' || rest[i] == '\t') {
                ++i;
            } else if (rest[i] == '"') {
                for (++i; i < rest.size() && rest[i] != '"'; ++i) {
                    // \xHH takes the two characters after x: i moves 3 here and 1 more in the
                    // loop, past all four characters. "\x0c" gives byte 0x0c.
                    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'x' && i + 3 < rest.size()) {
                        value += static_cast<char>(std::stoi(rest.substr(i + 2, 2), nullptr, 16));
                        i += 3;
                    } else {
                        if (rest[i] == '\\' && i + 1 < rest.size())
                            ++i;
                        value += rest[i];
                    }
                }
                // The loop ran to the line's end without a closing quote.
                if (i >= rest.size())
                    return bad("text without its closing quote");
                ++i;
            } else if (i + 1 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i])) &&
                       std::isxdigit(static_cast<unsigned char>(rest[i + 1]))) {
                value += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
                i += 2;
            } else {
                return bad("expected hex pairs or a quoted text");
            }
        }
        // With size 4, two bytes at offset 3 reach 5, past the size, and fail.
        if (at + value.size() > bytes.size())
            return bad("bytes beyond the size");
        // A later line at the same offset overwrites an earlier one.
        bytes.replace(at, value.size(), value);
    }
    if (!sized)
        return bad("no \"size N\" line");
    return bytes;
}

Child::~Child() { stop(); }

bool Child::start(const std::string &program, const std::vector<std::string> &args,
                  const std::vector<std::string> &env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The pipe's write end becomes the child's stdout.
    int rc = spawn(program, args, env, {{fds[1], 1}}, pid_);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        pid_ = -1;
        return false;
    }
    out_ = fds[0];
    return true;
}

int timeFactor() { return QK_TIME_FACTOR; }

std::string timeScale(double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::min(1.0, scale * timeFactor()));
    return text;
}

const char *sanitizer() {
#ifdef QK_SANITIZE
    return QK_SANITIZE;
#else
    return "";
#endif
}

// 1 under the thread sanitizer, 0 otherwise.
int sanitizerThreads() { return std::strcmp(sanitizer(), "thread") == 0 ? 1 : 0; }

// buffered_ holds the bytes read past the last returned line. Whole lines already buffered are
// returned before the pipe is checked, even after it has closed, and a trailing '\r' is dropped.
bool Child::readLine(std::string &line, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit * timeFactor();
    for (;;) {
        auto nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            line = buffered_.substr(0, nl);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            buffered_.erase(0, nl + 1);
            return true;
        }
        // The pipe is closed and no whole line is left. A last line without '\n' stays in
        // buffered_ and is never returned.
        if (out_ < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // Waits at most the remaining time. An interrupted poll retries with the remaining time
        // computed again.
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        // End-of-file or a read error closes the pipe; the loop goes on so that buffered lines are
        // still returned.
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

int Child::readPort(std::chrono::milliseconds limit) {
    // With a limit of 20 s and factor 4, the deadline is 80 s away. With 30 s left, readLine is
    // given 30000 / 4 + 1 = 7501 ms, which it scales back to about 30 s.
    auto deadline = std::chrono::steady_clock::now() + limit * timeFactor();
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // readLine scales its limit again: it gets the unscaled rest.
        if (left.count() <= 0 || !readLine(line, left / timeFactor() + std::chrono::milliseconds(1)))
            return -1;
        // Lines without the "port=" prefix are skipped. A non-numeric rest gives 0.
        if (line.rfind("port=", 0) == 0)
            return std::atoi(line.c_str() + 5);
    }
}

int Child::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + limit * timeFactor();
    for (;;) {
        int status = 0;
        // Polls every 5 ms with WNOHANG rather than blocking, so that the deadline holds.
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Cleared once reaped, so stop does not signal a pid that may have been reused.
            pid_ = -1;
            // A child ended by a signal gives 128 plus its number; SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // r == 0 means the child is still running; any error other than EINTR gives -1.
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        ::usleep(5000);
    }
}

void Child::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Still not reaped after the scaled 5 s: the child is killed and reaped with a blocking
        // wait. A second call does nothing.
        if (wait(std::chrono::seconds(5)) == -1 && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

namespace {

// Gives a child its input. A child may end without reading it (a refused
// option, say); the write then meets a closed pipe, which must not end the
// test with SIGPIPE.
void writeUnlessClosed(int fd, const std::string &input) {
    qk::SigpipeBlock noSignal;
    size_t done = 0;
    // Partial writes go on from where they stopped; the first failure ends the loop.
    while (done < input.size()) {
        ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE)
                noSignal.brokenPipe();
            break;
        }
        done += static_cast<size_t>(n);
    }
}

} // namespace

int runProgram(const std::string &program, const std::vector<std::string> &args, std::string *output,
               const std::vector<std::string> &env, const std::string &input) {
    int outPipe[2], inPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(inPipe, O_CLOEXEC) != 0)
        return -1;
    pid_t pid;
    // stdout and stderr share one pipe, so output keeps the order in which the child wrote it;
    // stdin comes from inPipe.
    int rc = spawn(program, args, env, {{outPipe[1], 1}, {outPipe[1], 2}, {inPipe[0], 0}}, pid);
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(inPipe[1]);
        return -1;
    }
    // All input is written before any output is read.
    writeUnlessClosed(inPipe[1], input);
    ::close(inPipe[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reads until end-of-file, that is, until every holder of the write end has closed it.
    while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    ::close(outPipe[0]);
    int status = 0;
    // The blocking wait is retried when interrupted.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output)
        *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::set<std::string> exportedNames(const std::string &library) {
    std::string out;
    std::set<std::string> names;
    EXPECT_EQ(runProgram("/usr/bin/nm", {"-D", "--defined-only", library}, &out), 0) << out;
    std::istringstream lines(out);
    std::string addr, type, name;
    // nm prints "address type name" per symbol, read here as triples.
    while (lines >> addr >> type >> name)
        names.insert(name);
    return names;
}

RefusingPort::RefusingPort() {
    // sin_port stays 0, so bind gets a free port from the kernel, and getsockname then reads which
    // one. Without listen, connections to it are refused.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0)
        ::close(fd_);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    // Saves the soft and hard limits; only the soft one is lowered. With SIGXFSZ ignored, a write
    // past the limit fails with EFBIG instead of ending the process.
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    saved_[0] = r.rlim_cur;
    saved_[1] = r.rlim_max;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit() {
    // Restores both limits, then the earlier SIGXFSZ handler.
    rlimit r{saved_[0], saved_[1]};
    setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, oldHandler_);
}

std::string procFile(const std::string &path) {
    std::string text;
    // A failed open gives "". Plain read() calls mean that a failing read just ends the loop,
    // keeping what was read so far.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

std::string withoutOwnerNotice(const std::string &output) {
    std::string out;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        std::string line = output.substr(at, end - at);
        size_t colon = line.find(": working as uid ");
        // A line is dropped only when the notice is present and no space comes before it, that is,
        // when a single word precedes it. "qkd: working as uid 7" is dropped; "note qkd: working
        // as uid 7" is kept.
        if (colon == std::string::npos || line.find(' ') < colon)
            out += line;
        // Lines keep their '\n'; a last line without one is handled too.
        at = end;
    }
    return out;
}

} // namespace qk::test
