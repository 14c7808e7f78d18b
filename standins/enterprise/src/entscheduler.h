// The scheduler of the enterprise server stand-in: every instance moves from
// pending (9) to running (0) to succeeded (1) or failed (3), each step after
// the run time on the platform clock. A forced outcome replaces the end
// status. Instances left unfinished by an earlier run of the server are taken
// up again at start, so every run ends. With an executor, a running instance
// ends with the status the executor gives (it runs on a runner thread,
// outside every lock, so connections are served meanwhile); without one, with
// the store's check of the run.
//
// Several runner threads take the steps that are due, earliest first, so up
// to that many runs execute side by side, as on the real server; with one
// runner the steps are taken strictly one after the other.
#pragma once

#include "entstore.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace entserv {

class CScheduler {
  public:
    using Executor = std::function<int32_t(int32_t instance)>;

    // runners: how many runs may execute at once (at least 1).
    CScheduler(CEntStore &store, std::chrono::milliseconds runTime, std::optional<int32_t> outcome,
               Executor execute = {}, unsigned runners = 1);
    ~CScheduler();
    CScheduler(const CScheduler &) = delete;
    CScheduler &operator=(const CScheduler &) = delete;

    void start();
    void stop();
    void add(int32_t instance);

  private:
    struct Step {
        uint64_t due;
        int32_t instance;
    };
    void run();

    CEntStore &store_;
    std::chrono::milliseconds runTime_;
    std::optional<int32_t> outcome_;
    Executor execute_;
    unsigned runners_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Step> steps_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace entserv
