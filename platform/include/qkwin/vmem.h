// Virtual memory in whole allocation units, reserved and committed in one step.
#pragma once

#include <cstddef>

namespace qk {

// The unit in which memory is obtained from the system (the Windows allocation granularity).
constexpr std::size_t kAllocationGranularity = 65536;

// Reserves and commits size bytes (rounded up to whole allocation units) of zeroed, read-write
// memory, preferably at hint; *size receives the rounded size. Null on failure.
void *reserveCommit(std::size_t *size, void *hint = nullptr);

} // namespace qk
