// A growable array of values. Elements are destroyed with the array; an
// index outside the array throws std::out_of_range. Running out of memory
// throws SBadAlloc ("bad allocation").
#pragma once

#include "sbadalloc.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

template <class T> class PIArray {
  public:
    PIArray() = default;
    PIArray(const PIArray &) = default;
    PIArray &operator=(const PIArray &) = default;
    virtual ~PIArray() = default;

    int GetSize() const noexcept { return static_cast<int>(items_.size()); }
    bool IsEmpty() const noexcept { return items_.empty(); }

    // Appends a copy; returns its index. Storage doubles when full.
    int Add(const T &value) {
        SBadAlloc::growing([&] { items_.push_back(value); });
        return GetSize() - 1;
    }

    T GetAt(int index) const { return items_.at(checked(index)); }
    void SetAt(int index, const T &value) { items_.at(checked(index)) = value; }
    T &operator[](int index) { return items_.at(checked(index)); }
    const T &operator[](int index) const { return items_.at(checked(index)); }

    // New size; new elements are value-initialised. When the storage must
    // grow it grows to at least its capacity plus growBy (-1: an eighth of
    // the count, from 4 to 1024).
    void SetSize(int newSize, int growBy = -1) {
        if (newSize <= 0) {
            RemoveAll();
            return;
        }
        size_t n = static_cast<size_t>(newSize);
        SBadAlloc::growing([&] {
            if (!items_.empty() && n > items_.capacity()) {
                size_t step =
                    growBy < 0 ? std::clamp<size_t>(items_.size() / 8, 4, 1024) : static_cast<size_t>(growBy);
                items_.reserve(std::max(n, items_.capacity() + step));
            }
            items_.resize(n);
        });
    }

    // Removes count elements from index on (as many as there are).
    void RemoveAt(int index, int count = 1) {
        if (index < 0 || count <= 0 || static_cast<size_t>(index) >= items_.size())
            return;
        size_t first = static_cast<size_t>(index);
        size_t last = std::min(items_.size(), first + static_cast<size_t>(count));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(first),
                     items_.begin() + static_cast<std::ptrdiff_t>(last));
    }

    void RemoveAll() noexcept { items_.clear(); }

    // The elements in order.
    const T *begin() const noexcept { return items_.data(); }
    const T *end() const noexcept { return items_.data() + items_.size(); }

  private:
    static size_t checked(int index) {
        if (index < 0)
            throw std::out_of_range("PIArray index");
        return static_cast<size_t>(index);
    }

    std::vector<T> items_;
};
