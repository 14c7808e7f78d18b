// Processes: start, wait, exit codes, ending; anonymous pipes; standard handles.
#include "qkwin/process.h"
#include "qkwin/toolhelp.h"

#include "qkwin/clock.h"
#include "qkwin/error.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "file_object.h"
#include "process_objects.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace qk::detail {
namespace {

// The pidfd calls through syscall(2): this C library's header lacks C++ linkage.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned flags) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

// Waits for a pidfd to become readable (the process ended).
DWORD waitPidfd(int pidfd, DWORD ms) {
    clock::Deadline deadline(std::chrono::milliseconds(ms == INFINITE ? 0 : ms));
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        int r = ::poll(&p, 1, ms == INFINITE ? -1 : deadline.pollTimeout());
        if (r > 0)
            return WAIT_OBJECT_0;
        if (r < 0 && errno != EINTR) {
            setLastErrorFromErrno(errno);
            return WAIT_FAILED;
        }
        if (r == 0 && ms != INFINITE && deadline.expired())
            return WAIT_TIMEOUT;
    }
}

// The processes that descend from a process, each held by a pidfd once it was
// found to descend (found again after its pidfd was opened), so a signal never
// reaches a process that took a pid meanwhile.
class Descendants {
  public:
    explicit Descendants(pid_t ancestor) {
        std::vector<int> opened;
        std::vector<pid_t> pids = qk::descendantsOf(ancestor);
        for (pid_t pid : pids)
            opened.push_back(pidfd_open(pid, 0));
        const std::vector<pid_t> still = qk::descendantsOf(ancestor);
        for (size_t i = 0; i < pids.size(); ++i) {
            if (opened[i] < 0)
                continue;
            if (std::find(still.begin(), still.end(), pids[i]) != still.end())
                pidfds_.push_back(opened[i]);
            else
                ::close(opened[i]);
        }
    }
    Descendants(const Descendants &) = delete;
    Descendants &operator=(const Descendants &) = delete;
    ~Descendants() {
        for (int fd : pidfds_)
            ::close(fd);
    }
    void signal(int number) const {
        for (int fd : pidfds_)
            pidfd_send_signal(fd, number, nullptr, 0);
    }

  private:
    std::vector<int> pidfds_;
};

// Reaps the children whose handles were all closed while they still ran: one
// thread, started on first need, polls their pidfds.
class Reaper {
  public:
    static Reaper &instance() {
        static Reaper *reaper = new Reaper; // never destroyed: its thread runs until exit
        return *reaper;
    }

    void add(pid_t pid, int pidfd) {
        std::call_once(started_, [this] {
            wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            std::thread([this] { run(); }).detach();
        });
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back({pid, pidfd});
        uint64_t one = 1;
        if (wake_ >= 0)
            (void)!::write(wake_, &one, sizeof one);
    }

  private:
    struct Entry {
        pid_t pid;
        int pidfd;
    };

    void run() {
        for (;;) {
            std::vector<pollfd> fds;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (wake_ >= 0)
                    fds.push_back({wake_, POLLIN, 0});
                for (const auto &e : pending_)
                    if (e.pidfd >= 0)
                        fds.push_back({e.pidfd, POLLIN, 0});
            }
            // The timeout also covers children without a pidfd.
            ::poll(fds.data(), fds.size(), 1000);
            uint64_t count;
            if (wake_ >= 0)
                (void)!::read(wake_, &count, sizeof count);
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                pid_t r = ::waitpid(it->pid, nullptr, WNOHANG);
                if (r == it->pid || (r < 0 && errno == ECHILD)) {
                    if (it->pidfd >= 0)
                        ::close(it->pidfd);
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::once_flag started_;
    std::mutex mutex_;
    std::vector<Entry> pending_;
    int wake_ = -1;
};

// A child started by CreateProcessA, shared by its process and thread handles
// and by OpenProcess handles of its pid.
class ChildState {
  public:
    ChildState(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ~ChildState();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }

    // Reaps the child when it has ended; true once it is reaped.
    bool poll() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pollLocked();
    }

    DWORD exitCode() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pollLocked())
            return STILL_ACTIVE;
        if (WIFEXITED(status_))
            return static_cast<DWORD>(WEXITSTATUS(status_));
        if (WIFSIGNALED(status_)) {
            int sig = WTERMSIG(status_);
            if (terminated_ && sig == SIGKILL)
                return terminateCode_;
            return static_cast<DWORD>(128 + sig);
        }
        return 0;
    }

    // Sends a signal to the child's process group while the child is not
    // reaped (its number is the group's); a SIGKILL that reaches a child still
    // running is TerminateProcess's, whose code the exit code then is. False
    // when nothing of the group is left.
    bool signalGroup(int number, UINT code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reaped_) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        bool running = !exitedLocked();
        if (!qk::signalProcessGroup(pidfd_, pid_, number)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (number == SIGKILL && running) {
            terminated_ = true;
            terminateCode_ = code;
        }
        return true;
    }

    // Sends a signal; a SIGKILL is TerminateProcess's, whose code the exit code then is.
    bool signal(int number, UINT code) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pollLocked()) {
            SetLastError(ERROR_ACCESS_DENIED); // it has ended already
            return false;
        }
        int r = pidfd_ >= 0 ? pidfd_send_signal(pidfd_, number, nullptr, 0) : ::kill(pid_, number);
        if (r != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (number == SIGKILL) {
            terminated_ = true;
            terminateCode_ = code;
        }
        return true;
    }

    // Whether the child has ended, without reaping it.
    bool exited() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reaped_ || exitedLocked();
    }

  private:
    bool exitedLocked() {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    bool pollLocked() {
        if (reaped_)
            return true;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(pid_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            status_ = status;
        } else if (r < 0 && errno == ECHILD) {
            reaped_ = true; // reaped elsewhere (SIGCHLD ignored): no status to tell
            status_ = 0;
        }
        return reaped_;
    }

    pid_t pid_;
    int pidfd_;
    std::mutex mutex_;
    bool reaped_ = false;
    int status_ = 0;
    bool terminated_ = false;
    UINT terminateCode_ = 0;
};

// Our children by pid, so that OpenProcess of one shares its state.
struct Children {
    std::mutex mutex;
    std::map<pid_t, std::weak_ptr<ChildState>> byPid;
};

Children &children() {
    static Children *c = new Children; // never destroyed: handles may close at exit
    return *c;
}

ChildState::~ChildState() {
    {
        Children &c = children();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.byPid.find(pid_);
        if (it != c.byPid.end() && it->second.expired())
            c.byPid.erase(it);
    }
    if (pollLocked()) {
        if (pidfd_ >= 0)
            ::close(pidfd_);
    } else {
        Reaper::instance().add(pid_, pidfd_);
    }
}

// How long (system time) endProcess waits for a killed process to be gone.
constexpr DWORD kKilledWaitMs = 5000;

class ProcessObject : public Waitable {
  public:
    // A child of ours.
    explicit ProcessObject(std::shared_ptr<ChildState> child)
        : child_(std::move(child)), pid_(child_->pid()) {}
    // Another process, found by OpenProcess.
    ProcessObject(pid_t pid, int pidfd, uint64_t startTime)
        : pid_(pid), pidfd_(pidfd), startTime_(startTime) {}
    ~ProcessObject() override {
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }

    DWORD wait(DWORD ms) override {
        if (child_) {
            if (child_->pidfd() < 0)
                return pollWait(ms);
            DWORD r = waitPidfd(child_->pidfd(), ms);
            if (r == WAIT_OBJECT_0)
                child_->poll();
            return r;
        }
        return waitPidfd(pidfd_, ms);
    }

    pid_t pid() const { return pid_; }

    DWORD exitCode() {
        if (child_)
            return child_->exitCode();
        if (waitPidfd(pidfd_, 0) != WAIT_OBJECT_0)
            return STILL_ACTIVE;
        std::lock_guard<std::mutex> lock(mutex_);
        return terminated_ ? terminateCode_ : 0;
    }

    // Ends a child with its process group and everything that descends from
    // it (in a session or group of its own too): all asked, the leader given
    // graceMs, whatever is left killed; the leader is reaped only then, so that
    // the group's number stays its own meanwhile.
    bool endWithGroup(DWORD graceMs, UINT code) {
        Descendants others(child_->pid());
        others.signal(SIGTERM);
        if (!child_->exited() && child_->signalGroup(SIGTERM, code))
            waitPidfd(child_->pidfd(), graceMs);
        child_->signalGroup(SIGKILL, code); // also what the leader left in its group
        others.signal(SIGKILL);
        return wait(kKilledWaitMs) == WAIT_OBJECT_0;
    }
    bool groupLeader() const { return child_ && child_->pidfd() >= 0; }

    // Sends a signal to a process that may be ended; a SIGKILL as TerminateProcess with code.
    bool signal(int number, UINT code) {
        if (child_)
            return child_->signal(number, code);
        // Only a process recorded under the state root, and still the same
        // process (its start time matches), may be ended.
        uint64_t recorded = 0;
        if (!recordedStartTime(pid_, recorded) || recorded != startTime_ ||
            waitPidfd(pidfd_, 0) == WAIT_OBJECT_0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (pidfd_send_signal(pidfd_, number, nullptr, 0) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (number == SIGKILL) {
            terminated_ = true;
            terminateCode_ = code;
        }
        return true;
    }

  private:
    // Without a pidfd: poll the child's status.
    DWORD pollWait(DWORD ms) {
        clock::Deadline deadline(std::chrono::milliseconds(ms == INFINITE ? 0 : ms));
        for (;;) {
            if (child_->poll())
                return WAIT_OBJECT_0;
            if (ms != INFINITE && deadline.expired())
                return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<ChildState> child_;
    pid_t pid_;
    int pidfd_ = -1;
    uint64_t startTime_ = 0;
    std::mutex mutex_;
    bool terminated_ = false;
    UINT terminateCode_ = 0;
};

HANDLE currentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The environment of a child: an ANSI block "A=1\0B=2\0\0", or ours.
std::vector<std::string> environmentOf(const char *block) {
    std::vector<std::string> out;
    if (!block) {
        for (char **e = environ; e && *e; ++e)
            out.emplace_back(*e);
        return out;
    }
    for (const char *p = block; *p; p += std::char_traits<char>::length(p) + 1)
        if (*p != '=') // "=C:=C:\..." entries carry per-drive folders: none here
            out.emplace_back(p);
    return out;
}

// Descriptors made for one start, closed when it is done.
struct SpawnFds {
    std::vector<int> fds;
    ~SpawnFds() {
        for (int fd : fds)
            ::close(fd);
    }
};

// The program to start and its arguments, from the application name and the
// command line as CreateProcessA takes them. 0, or the error code.
DWORD resolveProgram(LPCSTR applicationName, LPCSTR commandLine, std::vector<std::string> &args,
                     std::string &program) {
    std::string line = commandLine ? commandLine : applicationName ? applicationName : "";
    args = qk::splitCommandLine(line);
    std::string name = applicationName ? std::string(applicationName) : args.empty() ? "" : args[0];
    if (args.empty())
        args.push_back(name);
    program = qk::findProgram(name);
    if (program.empty())
        return ERROR_FILE_NOT_FOUND;
    if (program[0] != '/') {
        // A relative path counts from our folder, not from the child's.
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            return qk::win32FromErrno(errno);
        program = std::string(cwd) + "/" + program;
    }
    return 0;
}

// The child's standard handles as dup2 actions: a missing handle, or one that
// is a terminal, becomes /dev/null. False with the last error set.
bool addStandardHandles(const STARTUPINFOA &info, posix_spawn_file_actions_t &actions, SpawnFds &temps,
                        std::vector<std::shared_ptr<FdObject>> &keep) {
    HANDLE handles[3] = {info.hStdInput, info.hStdOutput, info.hStdError};
    for (int slot = 0; slot < 3; ++slot) {
        int source;
        auto object = handles[slot] && handles[slot] != INVALID_HANDLE_VALUE
                          ? handleAs<FdObject>(handles[slot])
                          : nullptr;
        if (!object && handles[slot] && handles[slot] != INVALID_HANDLE_VALUE)
            return false;
        if (!object || ::isatty(object->fd())) { // a terminal of ours is no handle for a child
            source = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (source < 0)
                return fail(qk::win32FromErrno(errno));
            temps.fds.push_back(source);
        } else {
            keep.push_back(object);
            source = object->fd();
        }
        if (source < 3) {
            // Moved above 2 so that one dup2 cannot overwrite the source of another.
            source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
            if (source < 0)
                return fail(qk::win32FromErrno(errno));
            temps.fds.push_back(source);
        }
        posix_spawn_file_actions_adddup2(&actions, source, slot);
    }
    return true;
}

// The standard handles a child takes over from us, but a terminal among them:
// /dev/null in its place, so that a child in a session of its own cannot
// read or write our terminal. False with the last error set.
bool replaceTerminalHandles(posix_spawn_file_actions_t &actions, SpawnFds &temps) {
    for (int slot = 0; slot < 3; ++slot) {
        if (!::isatty(slot))
            continue;
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0)
            return fail(qk::win32FromErrno(errno));
        temps.fds.push_back(null);
        posix_spawn_file_actions_adddup2(&actions, null, slot);
    }
    return true;
}

// The child starts with no signal blocked and every signal at its default, in
// a session of its own: whatever it runs, it has no controlling terminal of
// ours to read from or push input into.
void setSpawnAttributes(posix_spawnattr_t &attr) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
}

// Pointers to the texts, ending with a null, as exec takes them.
std::vector<char *> execList(std::vector<std::string> &texts) {
    std::vector<char *> list;
    for (auto &t : texts)
        list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

// Records a started child and hands out its process and thread handles.
void recordChild(pid_t pid, PROCESS_INFORMATION &info) {
    int pidfd = pidfd_open(pid, 0); // a child that is not reaped yet: always the right process
    auto state = std::make_shared<ChildState>(pid, pidfd);
    {
        Children &c = children();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.byPid[pid] = state;
    }
    info.hProcess = addHandle(std::make_shared<ProcessObject>(state));
    info.hThread = addHandle(std::make_shared<ProcessObject>(state));
    info.dwProcessId = static_cast<DWORD>(pid);
    info.dwThreadId = static_cast<DWORD>(pid);
}

} // namespace
} // namespace qk::detail

using qk::detail::fail;
using qk::detail::FdObject;
using qk::detail::ProcessObject;

extern "C" {

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
    using namespace qk::detail;
    if (!lpProcessInformation || (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT))
        return fail(ERROR_INVALID_PARAMETER);
    *lpProcessInformation = {};
    std::vector<std::string> args;
    std::string program;
    if (DWORD code = resolveProgram(lpApplicationName, lpCommandLine, args, program))
        return fail(code);
    std::string folder;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        folder = qk::toPosixPath(lpCurrentDirectory);
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(ERROR_DIRECTORY);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t *)> actionsGuard(
        &actions, posix_spawn_file_actions_destroy);
    SpawnFds temps;
    std::vector<std::shared_ptr<FdObject>> keep; // the standard handles stay open until the start is done
    if (lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)
            ? !addStandardHandles(*lpStartupInfo, actions, temps, keep)
            : !replaceTerminalHandles(actions, temps))
        return FALSE;
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Nothing but the three standard handles reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t *)> attrGuard(&attr,
                                                                               posix_spawnattr_destroy);
    setSpawnAttributes(attr);

    std::vector<char *> argv = execList(args);
    std::vector<std::string> envStore = environmentOf(static_cast<const char *>(lpEnvironment));
    std::vector<char *> envp = execList(envStore);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc != 0) {
        qk::setLastErrorFromErrno(rc);
        return FALSE;
    }
    recordChild(pid, *lpProcessInformation);
    return TRUE;
}

BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES, DWORD) {
    if (!hReadPipe || !hWritePipe)
        return fail(ERROR_INVALID_PARAMETER);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    ::shutdown(sv[0], SHUT_WR);
    ::shutdown(sv[1], SHUT_RD);
    *hReadPipe = qk::detail::addPipeHandle(sv[0]);
    *hWritePipe = qk::detail::addPipeHandle(sv[1]);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto object = qk::detail::handleAs<qk::detail::Waitable>(hHandle);
    if (!object)
        return WAIT_FAILED;
    return object->wait(dwMilliseconds);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode)
        return fail(ERROR_INVALID_PARAMETER);
    if (hProcess == qk::detail::currentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto process = qk::detail::handleAs<ProcessObject>(hProcess);
    if (!process)
        return FALSE;
    *lpExitCode = process->exitCode();
    return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
    using namespace qk::detail;
    auto pid = static_cast<pid_t>(dwProcessId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    {
        Children &c = children();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = c.byPid.find(pid);
        if (it != c.byPid.end())
            if (auto child = it->second.lock())
                return addHandle(std::make_shared<ProcessObject>(child));
    }
    int pidfd = pidfd_open(pid, 0);
    uint64_t start = 0;
    if (pidfd < 0 || !processStartTime(pid, start)) {
        if (pidfd >= 0)
            ::close(pidfd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return addHandle(std::make_shared<ProcessObject>(pid, pidfd, start));
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess == qk::detail::currentProcess())
        std::_Exit(static_cast<int>(uExitCode));
    auto process = qk::detail::handleAs<ProcessObject>(hProcess);
    if (!process)
        return FALSE;
    return process->signal(SIGKILL, uExitCode) ? TRUE : FALSE;
}

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

DWORD GetProcessId(HANDLE Process) {
    if (Process == qk::detail::currentProcess())
        return GetCurrentProcessId();
    auto process = qk::detail::handleAs<ProcessObject>(Process);
    return process ? static_cast<DWORD>(process->pid()) : 0;
}

HANDLE GetCurrentProcess(void) { return qk::detail::currentProcess(); }

HANDLE GetStdHandle(DWORD nStdHandle) {
    int slot = nStdHandle == STD_INPUT_HANDLE    ? 0
               : nStdHandle == STD_OUTPUT_HANDLE ? 1
               : nStdHandle == STD_ERROR_HANDLE  ? 2
                                                 : -1;
    if (slot < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    static std::mutex mutex;
    static HANDLE cache[3] = {};
    std::lock_guard<std::mutex> lock(mutex);
    DWORD saved = GetLastError();
    if (cache[slot] && qk::detail::findHandle(cache[slot])) {
        SetLastError(saved);
        return cache[slot];
    }
    SetLastError(saved);
    struct stat st;
    if (::fstat(slot, &st) != 0)
        return nullptr; // no such standard handle
    auto kind = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? FdObject::Kind::Pipe : FdObject::Kind::File;
    cache[slot] = qk::detail::addHandle(std::make_shared<FdObject>(slot, kind, false));
    return cache[slot];
}

} // extern "C"

bool qk::signalProcessGroup(int pidfd, pid_t leader, int number) {
    if (pidfd >= 0) {
        if (qk::detail::pidfd_send_signal(pidfd, number, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0)
            return true;
        if (errno != EINVAL)
            return false;
    }
    return leader > 0 && ::kill(-leader, number) == 0;
}

bool qk::endProcess(HANDLE hProcess, DWORD graceMs, UINT exitCode) {
    auto process = qk::detail::handleAs<ProcessObject>(hProcess);
    if (!process)
        return false;
    // Every child of ours leads its own session and process group.
    if (process->groupLeader())
        return process->endWithGroup(graceMs, exitCode);
    if (process->wait(0) == WAIT_OBJECT_0)
        return true;
    // Asked first, so that it ends its work and removes what it made; killed when it has not in time.
    if (process->signal(SIGTERM, exitCode) && process->wait(graceMs) == WAIT_OBJECT_0)
        return true;
    if (!process->signal(SIGKILL, exitCode) && process->wait(0) != WAIT_OBJECT_0)
        return false;
    return process->wait(qk::detail::kKilledWaitMs) == WAIT_OBJECT_0;
}
