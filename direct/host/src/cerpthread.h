// The one thread on which every call into the connector runs: the ERP
// runtime is single-threaded and holds one session. Calls run in the order
// they arrive; the calling thread waits for its call's result.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

class CErpThread {
  public:
    CErpThread() : m_thread([this] { loop(); }) {}
    // Runs what is queued, then ends the thread.
    ~CErpThread();
    CErpThread(const CErpThread &) = delete;
    CErpThread &operator=(const CErpThread &) = delete;

    // Runs f on the thread and returns its result; f's exception is rethrown here.
    template <class F> auto call(F &&f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        // Shared: the thread may still be leaving the task when the caller has its result.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    // Whether the caller is the thread itself.
    bool isCurrent() const;

  private:
    void post(std::function<void()> job);
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_ending = false;
    std::thread m_thread; // last: started once the rest is made
};
