// RequestWorkers: the workers of the requests that a stop ends, asked to end and killed when they do not.
#include "requestworkers.h"

#include "qkwin/process.h"
#include "qkwin/toolhelp.h"

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How often (system time) the workers are looked at while the stop ends them.
constexpr int kLookMs = 100;

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool sendSignal(int pidfd, int number) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0) == 0;
}

bool ended(int pidfd) {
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

} // namespace

RequestWorkers::~RequestWorkers() {
    for (const Worker &w : workers_) {
        // Its record goes with it; the pid stays its own until this process reaps it.
        if (ended(w.handle))
            qk::forgetProcess(w.pid);
        ::close(w.handle);
    }
}

bool RequestWorkers::known(pid_t pid) const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [pid](const Worker &w) { return w.pid == pid && !ended(w.handle); });
}

void RequestWorkers::askNew() {
    pid_t self = ::getpid();
    for (const qk::ListedProcess &p : qk::listedProcesses()) {
        auto pid = static_cast<pid_t>(p.pid);
        if (pid == self || known(pid))
            continue;
        int handle = openPidfd(pid);
        if (handle < 0)
            continue;
        // Only a child of ours, checked once the pidfd holds the process: a worker that one of our
        // requests started. SIGTERM lets it end its request and clean up after it.
        if (parentOf(pid) != self || !sendSignal(handle, SIGTERM)) {
            ::close(handle);
            continue;
        }
        workers_.push_back({pid, handle, qk::clock::ticks(), false});
    }
}

void RequestWorkers::killOverdue(bool all) {
    uint64_t now = qk::clock::ticks();
    for (Worker &w : workers_)
        if (!w.killed && (all || now - w.asked >= static_cast<uint64_t>(kWorkerEndMs)) && !ended(w.handle))
            w.killed = sendSignal(w.handle, SIGKILL);
}

bool RequestWorkers::allEnded() const {
    return std::all_of(workers_.begin(), workers_.end(), [](const Worker &w) { return ended(w.handle); });
}

void RequestWorkers::waitForOne(const qk::clock::Deadline &deadline) const {
    std::vector<pollfd> running;
    for (const Worker &w : workers_)
        if (!ended(w.handle))
            running.push_back({w.handle, POLLIN, 0});
    if (!running.empty())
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
