// The bridge handles: pointer-sized ids of a checked table of live objects,
// so a NULL, stale or made-up handle is refused instead of followed. Ids
// count from 1 and are not reused while the library is loaded (an id of 64
// bits does not wrap in practice). The table is shared by every thread;
// one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

template <class T> class KbHandleTable {
  public:
    // Takes the object; its id (never 0).
    uintptr_t add(std::unique_ptr<T> object) {
        std::lock_guard<std::mutex> guard(m_lock);
        uintptr_t id = ++m_lastId;
        m_objects.emplace(id, std::move(object));
        return id;
    }
    // The object of the id, or null.
    T *find(uintptr_t id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_objects.find(id);
        return it == m_objects.end() ? nullptr : it->second.get();
    }
    // Hands the object back to the caller and forgets the id; null when unknown.
    std::unique_ptr<T> take(uintptr_t id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_objects.find(id);
        if (it == m_objects.end())
            return nullptr;
        std::unique_ptr<T> object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }
    size_t size() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_objects.size();
    }

  private:
    std::mutex m_lock;
    uintptr_t m_lastId = 0;
    std::map<uintptr_t, std::unique_ptr<T>> m_objects;
};
