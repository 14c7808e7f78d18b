// An ordered map. Keys are ordered by their operator< (SAnsiString keys by
// the code page's collation, under which only equal bytes are equal).
// Entries are destroyed with the map. Running out of memory throws SBadAlloc
// ("bad allocation").
#pragma once

#include "sbadalloc.h"

#include <map>
#include <stdexcept>

template <class K, class V> class PIMap {
  public:
    using Entries = std::map<K, V>;

    PIMap() = default;
    PIMap(const PIMap &) = default;
    PIMap &operator=(const PIMap &) = default;
    virtual ~PIMap() = default;

    int GetCount() const noexcept { return static_cast<int>(entries_.size()); }
    bool IsEmpty() const noexcept { return entries_.empty(); }

    // Adds an entry; false (and nothing changed) when the key is present.
    bool Add(const K &key, const V &value) {
        bool added = false;
        SBadAlloc::growing([&] { added = entries_.emplace(key, value).second; });
        return added;
    }
    // Adds an entry or replaces the value of the key.
    void SetAt(const K &key, const V &value) {
        SBadAlloc::growing([&] { entries_.insert_or_assign(key, value); });
    }
    // The value of a key; false when absent.
    bool Lookup(const K &key, V &value) const {
        auto it = entries_.find(key);
        if (it == entries_.end())
            return false;
        value = it->second;
        return true;
    }
    // The value of a key in place, or null.
    V *Find(const K &key) {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    // Removes the entry of a key; false when absent.
    bool RemoveKey(const K &key) { return entries_.erase(key) > 0; }
    void RemoveAll() noexcept { entries_.clear(); }

    // The entries in key order.
    typename Entries::const_iterator begin() const noexcept { return entries_.begin(); }
    typename Entries::const_iterator end() const noexcept { return entries_.end(); }

  private:
    Entries entries_;
};
