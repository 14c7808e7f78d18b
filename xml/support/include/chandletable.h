// CHandleTable: the objects behind the handles of an exported family, as
// 32-bit ids in a checked table (never addresses), so that an unknown or stale
// id is an error and not a crash; 0 is never an id. Thread-safe.
//
// An object added as a std::unique_ptr belongs to the table (deleted with it
// unless removed first); one added as a plain pointer stays its user's. remove
// hands the object back to the caller, who then owns it: the result converts
// to a std::unique_ptr or to a plain pointer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

template <class T> class CHandleTable {
  public:
    class Removed {
      public:
        explicit Removed(T *object) : object_(object) {}
        operator std::unique_ptr<T>() const { return std::unique_ptr<T>(object_); }
        operator T *() const { return object_; }

      private:
        T *object_;
    };

    CHandleTable() = default;
    CHandleTable(const CHandleTable &) = delete;
    CHandleTable &operator=(const CHandleTable &) = delete;
    ~CHandleTable() {
        for (auto &entry : objects_)
            if (entry.second.release != nullptr)
                entry.second.release(entry.second.object);
    }

    // A new id for the object, which the table then owns; 0 when no id is
    // left, the object then staying with the caller.
    uint32_t add(std::unique_ptr<T> &&object) {
        uint32_t id = insert(object.get(), [](T *owned) { delete owned; });
        if (id != 0)
            object.release();
        return id;
    }
    // A new id for an object that stays its user's; 0 when no id is left.
    uint32_t add(T *object) { return insert(object, nullptr); }
    // The object of an id; null for 0 and unknown ids.
    T *find(uint32_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second.object;
    }
    // Removes the id and hands its object back (null when unknown).
    Removed remove(uint32_t id) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = objects_.find(id);
        if (it == objects_.end())
            return Removed(nullptr);
        T *object = it->second.object;
        objects_.erase(it);
        return Removed(object);
    }

  private:
    // release deletes an object the table owns; null for one it does not.
    struct Entry {
        T *object;
        void (*release)(T *);
    };

    uint32_t insert(T *object, void (*release)(T *)) {
        std::lock_guard<std::mutex> hold(lock_);
        if (objects_.size() >= 0xFFFFFFF0u)
            return 0;
        while (next_ == 0 || objects_.count(next_) != 0)
            ++next_;
        uint32_t id = next_++;
        objects_.emplace(id, Entry{object, release});
        return id;
    }

    std::mutex lock_;
    std::map<uint32_t, Entry> objects_;
    uint32_t next_ = 1;
};
