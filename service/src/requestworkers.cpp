// RequestWorkers: the workers of the requests that a stop ends, asked to end and killed when they do not.
#include "requestworkers.h"

#include "qkwin/process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How often (system time) the workers are looked at while the stop ends them.
constexpr int kLookMs = 100;
// How far up the parents are followed to find this process.
constexpr int kMaxDepth = 64;

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool leaderEnded(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// The parent of a running process, or 0.
pid_t parentOf(pid_t pid) {
    std::istringstream fields(qk::processStatFields(pid));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// Whether a process descends from ancestor (its child, or a child's child ...).
bool descendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < kMaxDepth && pid > 1; ++depth) {
        pid = parentOf(pid);
        if (pid == ancestor)
            return true;
    }
    return false;
}

// The processes of the system, by pid.
std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *e = ::readdir(proc))
            if (pid_t pid = static_cast<pid_t>(std::atoi(e->d_name)); pid > 0)
                pids.push_back(pid);
        ::closedir(proc);
    }
    return pids;
}

} // namespace

RequestWorkers::~RequestWorkers() {
    for (const Worker &w : workers_) {
        // Its record goes with it; the pid stays its own until this process reaps it.
        if (leaderEnded(w.handle))
            qk::forgetProcess(w.pid);
        ::close(w.handle);
    }
}

bool RequestWorkers::left(const Worker &w) { return qk::signalProcessGroup(w.handle, w.pid, 0); }

bool RequestWorkers::known(pid_t pid) const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [pid](const Worker &w) { return w.pid == pid && !leaderEnded(w.handle); });
}

void RequestWorkers::askNew() {
    pid_t self = ::getpid();
    for (pid_t pid : allProcesses()) {
        if (pid == self || known(pid))
            continue;
        int handle = openPidfd(pid);
        if (handle < 0)
            continue;
        // Only a process that descends from this one, checked once the pidfd holds the process: a worker
        // that one of our requests started, or a process that such a worker started (in a session of its
        // own, or not). SIGTERM lets its group end its request and clean up after it.
        if (!descendsFrom(pid, self) || !qk::signalProcessGroup(handle, pid, SIGTERM)) {
            ::close(handle);
            continue;
        }
        workers_.push_back({pid, handle, qk::clock::ticks(), false});
    }
}

void RequestWorkers::killOverdue(bool all) {
    uint64_t now = qk::clock::ticks();
    for (Worker &w : workers_)
        if (!w.killed && (all || now - w.asked >= static_cast<uint64_t>(kWorkerEndMs)) && left(w))
            w.killed = qk::signalProcessGroup(w.handle, w.pid, SIGKILL);
}

bool RequestWorkers::allEnded() const {
    return std::none_of(workers_.begin(), workers_.end(), [](const Worker &w) { return left(w); });
}

void RequestWorkers::waitForOne(const qk::clock::Deadline &deadline) const {
    std::vector<pollfd> running;
    for (const Worker &w : workers_)
        if (!leaderEnded(w.handle))
            running.push_back({w.handle, POLLIN, 0});
    // Groups whose leaders have ended are looked at again when the deadline passes.
    ::poll(running.data(), running.size(), deadline.pollTimeout());
}

int endRequestsLeft(ConnectionSlots &slots) {
    int ended = slots.endAll();
    RequestWorkers workers;
    qk::clock::Deadline cut{std::chrono::milliseconds(kStopCutMs)};
    bool threadsEnded = false;
    for (;;) {
        // The requests' threads may start another worker until they end (a diagnosis after a failure).
        workers.askNew();
        workers.killOverdue();
        if (threadsEnded && workers.allEnded())
            return ended;
        if (cut.expired())
            break;
        qk::clock::Deadline look{std::chrono::milliseconds(kLookMs)};
        if (threadsEnded)
            workers.waitForOne(look);
        else
            threadsEnded = slots.waitEmpty(look);
    }
    workers.killOverdue(true);
    qk::clock::Deadline last{std::chrono::milliseconds(kLookMs)};
    while (!workers.allEnded() && !last.expired())
        workers.waitForOne(last);
    return ended;
}
