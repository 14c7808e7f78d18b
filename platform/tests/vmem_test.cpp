/*
 * Tests that qk::reserveCommit rounds the requested size up to whole kAllocationGranularity units,
 * reports the rounded size back, returns 4096-aligned zero-filled writable memory, and returns
 * null for a zero size, a size near SIZE_MAX or a null size pointer.
 */
#include "qkwin/vmem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(VMem, RoundsToWholeUnitsAndGivesZeroedWritableMemory) {
    std::size_t size = 1;
    auto *p = static_cast<unsigned char *>(qk::reserveCommit(&size));
    ASSERT_NE(p, nullptr);
    // One byte asked for comes back as exactly one unit.
    EXPECT_EQ(size, qk::kAllocationGranularity);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    // Writing the whole reported size shows that every byte of it is writable.
    std::memset(p, 0xab, size);

    size = qk::kAllocationGranularity + 1;
    ASSERT_NE(qk::reserveCommit(&size), nullptr);
    // One byte past a unit rounds up to two units.
    EXPECT_EQ(size, 2 * qk::kAllocationGranularity);
}

TEST(VMem, RefusesZeroAndImpossibleSizes) {
    std::size_t size = 0;
    EXPECT_EQ(qk::reserveCommit(&size), nullptr);
    size = SIZE_MAX - 10;
    EXPECT_EQ(qk::reserveCommit(&size), nullptr);
    EXPECT_EQ(qk::reserveCommit(nullptr), nullptr);
}
