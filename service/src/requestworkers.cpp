// RequestWorkers: the workers of the requests that a stop ends, asked to end and killed when they do not.
#include "requestworkers.h"

#include "qkwin/clock.h"
#include "qkwin/process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// How often (system time) the workers are looked at while the stop ends them.
constexpr int kLookMs = 100;

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool leaderEnded(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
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

bool RequestWorkers::signal(const Worker &w, int number) {
    bool own = ::syscall(SYS_pidfd_send_signal, w.handle, number, nullptr, 0) == 0;
    bool group = w.leader && qk::signalProcessGroup(w.handle, w.pid, number);
    return own || group;
}

bool RequestWorkers::left(const Worker &w) {
    return !leaderEnded(w.handle) || (w.leader && qk::signalProcessGroup(w.handle, w.pid, 0));
}

bool RequestWorkers::known(pid_t pid) const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [pid](const Worker &w) { return w.pid == pid && !leaderEnded(w.handle); });
}

void RequestWorkers::askNew() {
    pid_t self = ::getpid();
    std::vector<Worker> found;
    for (pid_t pid : qk::descendantsOf(self)) {
        if (known(pid))
            continue;
        if (int handle = openPidfd(pid); handle >= 0)
            found.push_back({pid, handle, ::getpgid(pid) == pid, qk::clock::ticks(), false});
    }
    // Only a process that descends from this one, checked again once the pidfds hold the processes: a
    // worker that one of our requests started, or a process that such a worker started (in a session of
    // its own, or not, or as a daemon that this process adopted). SIGTERM lets it end its request and
    // clean up after it.
    const std::vector<pid_t> still = qk::descendantsOf(self);
    for (Worker &w : found) {
        if (std::find(still.begin(), still.end(), w.pid) == still.end() || leaderEnded(w.handle) ||
            !signal(w, SIGTERM)) {
            ::close(w.handle);
            continue;
        }
        workers_.push_back(w);
    }
}

void RequestWorkers::killOverdue(bool all) {
    uint64_t now = qk::clock::ticks();
    for (Worker &w : workers_)
        if (!w.killed && (all || now - w.asked >= static_cast<uint64_t>(kWorkerEndMs)) && left(w))
            w.killed = signal(w, SIGKILL);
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

namespace {

// Asks, waits for and kills the workers until they have ended or the cut passes; threadsEnd tells
// (waiting at most its deadline) whether the requests' threads have ended, as they may start more.
void endWorkers(const std::function<bool(const qk::clock::Deadline &)> &threadsEnd) {
    RequestWorkers workers;
    qk::clock::Deadline cut{std::chrono::milliseconds(kStopCutMs)};
    bool threadsEnded = false;
    for (;;) {
        workers.askNew();
        workers.killOverdue();
        if (threadsEnded && workers.allEnded())
            return;
        if (cut.expired())
            break;
        qk::clock::Deadline look{std::chrono::milliseconds(kLookMs)};
        if (threadsEnded)
            workers.waitForOne(look);
        else
            threadsEnded = threadsEnd(look);
    }
    workers.askNew();
    workers.killOverdue(true);
    qk::clock::Deadline last{std::chrono::milliseconds(kLookMs)};
    while (!workers.allEnded() && !last.expired())
        workers.waitForOne(last);
}

// The children of this process that have ended and are not reaped yet.
std::vector<pid_t> endedChildren() {
    pid_t self = ::getpid();
    std::vector<pid_t> ended;
    for (pid_t pid : allProcesses()) {
        std::istringstream fields(qk::processStatFields(pid));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == self && state == 'Z')
            ended.push_back(pid);
    }
    return ended;
}

// Reaps the adopted children that have ended: a child that a part of this process started keeps its
// record until its starter is done with it, and one that ended before it was recorded is given a
// second look.
// The records' folder is read once, at the start: the thread runs on while the process exits, when
// the state root's own text is gone.
[[noreturn]] void reapAdopted(const std::string &records) {
    std::vector<pid_t> seen;
    for (;;) {
        Sleep(1000);
        std::vector<pid_t> now = endedChildren();
        for (pid_t pid : now) {
            struct stat record {};
            bool recorded = ::lstat((records + std::to_string(pid)).c_str(), &record) == 0;
            if (!recorded && std::find(seen.begin(), seen.end(), pid) != seen.end())
                ::waitpid(pid, nullptr, WNOHANG);
        }
        seen = std::move(now);
    }
}

} // namespace

void keepWorkersDescendants() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::thread(reapAdopted, qk::processRecordFolder()).detach();
    });
}

int endRequestsLeft(ConnectionSlots &slots) {
    int ended = slots.endAll();
    endWorkers([&slots](const qk::clock::Deadline &look) { return slots.waitEmpty(look); });
    return ended;
}

void endDescendantsLeft() {
    endWorkers([](const qk::clock::Deadline &) { return true; });
}
