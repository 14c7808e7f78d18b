/*
 * Moves run instances from pending to running to a final status on worker threads. Each added
 * instance becomes a step due runTime after the current tick. A worker takes the earliest due
 * step; a pending run is marked running and queued again one runTime later, and a running one is
 * settled. Steps whose run is in any other status are dropped.
 */
#include "entscheduler.h"

#include "qkwin/clock.h"

#include <algorithm>

namespace entserv {

CScheduler::CScheduler(CEntStore &store, std::chrono::milliseconds runTime, std::optional<int32_t> outcome,
                       Executor execute, unsigned runners)
    : store_(store), runTime_(runTime), outcome_(outcome), execute_(std::move(execute)),
      runners_(std::max(runners, 1u)) {}

CScheduler::~CScheduler() { stop(); }

void CScheduler::start() {
    // Runs left unfinished are queued again before any worker thread starts.
    for (int32_t id : store_.unfinishedRuns())
        add(id);
    for (unsigned i = 0; i < runners_; ++i)
        threads_.emplace_back([this] { run(); });
}

void CScheduler::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
}

void CScheduler::add(int32_t instance) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        steps_.push_back({qk::clock::ticks() + static_cast<uint64_t>(runTime_.count()), instance});
    }
    wake_.notify_all();
}

void CScheduler::run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        auto next = std::min_element(steps_.begin(), steps_.end(),
                                     [](const Step &a, const Step &b) { return a.due < b.due; });
        if (next == steps_.end()) {
            // With nothing queued, the worker sleeps until add or stop notifies.
            wake_.wait(hold);
            continue;
        }
        uint64_t now = qk::clock::ticks();
        if (next->due > now) {
            auto wait = qk::clock::toReal(std::chrono::milliseconds(next->due - now));
            // The wait, passed through qk::clock::toReal, is capped at one second, so the earliest
            // step is rechecked at least that often.
            wake_.wait_for(hold, std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(1)));
            continue;
        }
        int32_t id = next->instance;
        steps_.erase(next);
        // The lock is released during store calls and execution, so other workers and add are
        // never blocked by a run.
        hold.unlock();
        int32_t status = store_.runStatus(id);
        if (status == kPending) {
            store_.setRunStatus(id, kRunning);
            hold.lock();
            steps_.push_back({qk::clock::ticks() + static_cast<uint64_t>(runTime_.count()), id});
            continue;
        }
        if (status == kRunning) {
            // A fixed outcome wins, then the executor, then the store's runSucceeds.
            int32_t end = outcome_                 ? *outcome_
                          : execute_               ? execute_(id)
                          : store_.runSucceeds(id) ? kSucceeded
                                                   : kFailed;
            store_.setRunStatus(id, end);
        }
        hold.lock();
    }
}

} // namespace entserv
