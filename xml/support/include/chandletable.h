// CHandleTable: the objects behind the handles of an exported family, as
// 32-bit ids in a checked table (never addresses), so that an unknown id is
// an error and not a crash. The table owns its objects; 0 is never an id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

template <class T> class CHandleTable {
  public:
    // A new id for the object, which the table then owns; 0 when no id is
    // left, the object then staying with the caller.
    uint32_t add(std::unique_ptr<T> &&object) {
        std::lock_guard<std::mutex> hold(lock_);
        if (objects_.size() >= 0xFFFFFFF0u)
            return 0;
        while (next_ == 0 || objects_.count(next_) != 0)
            ++next_;
        uint32_t id = next_++;
        objects_.emplace(id, std::move(object));
        return id;
    }
    // The object of an id; null for 0 and unknown ids.
    T *find(uint32_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second.get();
    }
    // Removes the id and hands its object back (null when unknown).
    std::unique_ptr<T> remove(uint32_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(id);
        if (it == objects_.end())
            return nullptr;
        std::unique_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    std::mutex lock_;
    std::map<uint32_t, std::unique_ptr<T>> objects_;
    uint32_t next_ = 1;
};
