// The parent monitor, run on the main thread: stops the worker when the
// parent process is gone, and ends when the worker has.
#pragma once

#include <cstdint>
#include <memory>

class CWorkerThread;

class CParentMonitor {
  public:
    CParentMonitor(uint32_t parentId, std::shared_ptr<CWorkerThread> worker)
        : m_parentId(parentId), m_worker(std::move(worker)) {}
    virtual ~CParentMonitor() = default;

    // Polls every 3000 ms (platform clock); returns 200.
    int run();

    // Whether the process exists and has not ended; a process that cannot be
    // opened for another reason than its absence counts as alive.
    static bool isProcessAlive(uint32_t processId);

  private:
    uint32_t m_parentId;
    std::shared_ptr<CWorkerThread> m_worker;
};
