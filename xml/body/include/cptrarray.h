// CPtrArray: a growable array of pointers kept in blocks of 1024, so that it
// grows without moving what it holds. It does not own its items.
#pragma once

#include <memory>
#include <vector>

class CPtrArray {
  public:
    static constexpr int kBlockSize = 1024;

    CPtrArray() = default;
    CPtrArray(const CPtrArray &) = delete;
    CPtrArray &operator=(const CPtrArray &) = delete;
    ~CPtrArray() = default;

    int count() const { return count_; }
    int capacity() const { return static_cast<int>(blocks_.size()) * kBlockSize; }

    // Appends, adding a block when full; 0 when memory runs out.
    int add(void *item);
    // Clears the last slot and drops it; 0 when the array is empty.
    int removeLast();
    // The item at index; NULL outside the array.
    void *getAt(int index) const;
    // Frees every block; the items are not touched.
    void clear();

  private:
    int count_ = 0;
    std::vector<std::unique_ptr<void *[]>> blocks_;
};
