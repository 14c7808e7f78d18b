// CPtrArray: pointers in blocks of 1024.
#include "cptrarray.h"

#include <climits>
#include <new>

// Returns 1 once item is stored, or 0 when the count is already INT_MAX or a new block cannot be
// allocated or appended; on 0 the array is unchanged.
int CPtrArray::add(void *item) {
    if (count_ == INT_MAX)
        return 0;
    if (count_ == capacity()) {
        std::unique_ptr<void *[]> block(new (std::nothrow) void *[kBlockSize]);
        if (!block)
            return 0;
        try {
            blocks_.push_back(std::move(block));
        } catch (...) {
            return 0;
        }
    }
    // For blocks of 1024, entry 1500 lands in block 1, slot 476.
    blocks_[count_ / kBlockSize][count_ % kBlockSize] = item;
    ++count_;
    return 1;
}

int CPtrArray::removeLast() {
    if (count_ == 0)
        return 0;
    --count_;
    // The block stays allocated for later adds.
    blocks_[count_ / kBlockSize][count_ % kBlockSize] = nullptr;
    return 1;
}

void *CPtrArray::getAt(int index) const {
    if (index < 0 || index >= count_)
        return nullptr;
    return blocks_[index / kBlockSize][index % kBlockSize];
}

// Frees every block, so the next add allocates a fresh one.
void CPtrArray::clear() {
    blocks_.clear();
    count_ = 0;
}
