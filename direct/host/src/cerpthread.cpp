/*
 * Runs queued jobs one at a time, in arrival order, on one owned thread. post queues a job under
 * the mutex and wakes loop; the destructor sets the end flag and joins the thread.
 */
#include "cerpthread.h"

CErpThread::~CErpThread() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CErpThread::isCurrent() const { return m_thread.get_id() == std::this_thread::get_id(); }

void CErpThread::post(std::function<void()> job) {
    // Queuing here would never finish: call waits on a future that only this thread can fulfil.
    if (isCurrent()) { // a call made from a call: run it at once
        job();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void CErpThread::loop() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_wake.wait(hold, [this] { return m_ending || !m_jobs.empty(); });
        // Reached only once ending is set and nothing is queued, so jobs posted before destruction
        // still run.
        if (m_jobs.empty())
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Unlocked while the job runs so other threads can post meanwhile.
        hold.unlock();
        job();
        hold.lock();
    }
}
