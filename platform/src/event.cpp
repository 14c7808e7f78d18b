// Event objects over a mutex and a condition variable; waits use the platform
// clock, so a scaled time scales them too.
#include "qkwin/event.h"

#include "qkwin/clock.h"
#include "qkwin/process.h"

#include "process_objects.h"

#include <condition_variable>
#include <mutex>

namespace {

// A Waitable whose whole state is set_, guarded by mutex_. Waiters sleep on changed_ until the
// flag is set.
class EventObject : public qk::detail::Waitable {
  public:
    EventObject(bool manualReset, bool initialState) : manualReset_(manualReset), set_(initialState) {}

    // An auto-reset event clears the flag while still holding the lock the wait returned with. Of
    // several waiters woken by notify_all, only the first to take the lock sees set_ true; the
    // others wait again.
    DWORD wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ms == INFINITE) {
            changed_.wait(lock, [this] { return set_; });
        } else {
            qk::clock::Deadline deadline{std::chrono::milliseconds(ms)};
            // The flag is checked again after every wake, so a spurious wake, or a signal taken by
            // another waiter, does not end the wait early.
            while (!set_) {
                if (deadline.expired())
                    return WAIT_TIMEOUT;
                changed_.wait_for(lock, deadline.remaining());
            }
        }
        if (!manualReset_)
            set_ = false;
        return WAIT_OBJECT_0;
    }

    void set(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = on;
        }
        // Only setting wakes waiters, since no wait ends on a reset; the notify happens after the
        // lock is released.
        if (on)
            changed_.notify_all();
    }

  private:
    const bool manualReset_;
    bool set_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

BOOL setState(HANDLE hEvent, bool on) {
    auto event = qk::detail::handleAs<EventObject>(hEvent);
    if (!event)
        return FALSE;
    event->set(on);
    return TRUE;
}

} // namespace

extern "C" {

// Named events are refused. The handle returned by addHandle holds the shared event object.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return qk::detail::addHandle(
        std::make_shared<EventObject>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent) { return setState(hEvent, true); }

BOOL ResetEvent(HANDLE hEvent) { return setState(hEvent, false); }
}
