#include "chandletable.h"

#include <gtest/gtest.h>

namespace {

TEST(HandleTable, IdsAreCheckedNeverAddresses) {
    CHandleTable<int> table;
    int a = 1, b = 2;
    uint32_t ha = table.add(&a), hb = table.add(&b);
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(table.find(ha), &a);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(hb + 1000), nullptr);
    EXPECT_EQ(table.remove(ha), &a);
    EXPECT_EQ(table.find(ha), nullptr);
    EXPECT_EQ(table.remove(ha), nullptr);
    EXPECT_NE(table.add(&a), ha); // a removed id is not handed out again at once
}

} // namespace
