// CHandleTable: the handles of a family's objects as 32-bit ids in one table,
// never addresses, so an unknown or stale handle is an error and not a crash.
// The table owns nothing; its user deletes what it removes. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

template <class T> class CHandleTable {
  public:
    // A new id for the object; 0 when the table is full.
    uint32_t add(T *object) {
        std::lock_guard<std::mutex> hold(lock_);
        if (objects_.size() >= 0xFFFFFFF0u)
            return 0;
        while (next_ == 0 || objects_.count(next_) != 0)
            ++next_;
        uint32_t id = next_++;
        objects_.emplace(id, object);
        return id;
    }
    // The object of an id; null for 0 and unknown ids.
    T *find(uint32_t handle) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : found->second;
    }
    // Removes the id and hands its object back (null when unknown).
    T *remove(uint32_t handle) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = objects_.find(handle);
        if (found == objects_.end())
            return nullptr;
        T *object = found->second;
        objects_.erase(found);
        return object;
    }

  private:
    std::mutex lock_;
    std::unordered_map<uint32_t, T *> objects_;
    uint32_t next_ = 1;
};
