// The worker thread: initialises the object adapter, creates the servant,
// writes the object-reference file and serves until it is stopped (by the
// terminate operation or by the parent monitor), then tears the servant and
// the adapter down. Shared by the main thread and the monitor.
#pragma once

#include "orbcompat.h"
#include "sstring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CWorkerThread {
  public:
    explicit CWorkerThread(const SAnsiString &iorFileName) : m_iorFileName(iorFileName) {}
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread &) = delete;
    CWorkerThread &operator=(const CWorkerThread &) = delete;

    // Starts run on a new thread; false when no thread can be made.
    bool start();
    // The thread body.
    void run();
    // Asks the worker to deactivate its adapter; serving ends and the
    // thread cleans up and ends. Safe from any thread, also inside an upcall.
    void stop();
    // Whether the thread has not finished yet.
    bool isAlive() const noexcept { return m_started && !m_done; }
    // Waits for the thread to end.
    void join();

    const SAnsiString &getIorFileName() const noexcept { return m_iorFileName; }

  private:
    // Writes the reference text under a temporary name and renames it.
    void writeReference(const char *text);
    // Serves until stopped, then deactivates the adapter.
    void serve();

    CORBA::BOA_ptr m_boa = nullptr;
    SAnsiString m_iorFileName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
