/*
 * Maps anonymous read-write memory, rounding the request up to kAllocationGranularity and
 * reporting the rounded size back through *size.
 */
#include "qkwin/vmem.h"

#include <sys/mman.h>

namespace qk {

void *reserveCommit(std::size_t *size, void *hint) {
    if (size == nullptr || *size == 0)
        return nullptr;
    std::size_t n = (*size + kAllocationGranularity - 1) / kAllocationGranularity * kAllocationGranularity;
    // The rounding wrapped past the largest size; *size stays unchanged on every failure path.
    if (n < *size)
        return nullptr;
    void *p = mmap(hint, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    *size = n;
    return p;
}

} // namespace qk
