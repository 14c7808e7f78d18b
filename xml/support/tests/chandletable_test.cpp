#include "chandletable.h"

#include <gtest/gtest.h>

namespace {

TEST(HandleTable, IdsAreCheckedNeverAddresses) {
    CHandleTable<int> table;
    auto owned = std::make_unique<int>(1);
    int *a = owned.get();
    uint32_t ha = table.add(std::move(owned)), hb = table.add(std::make_unique<int>(2));
    EXPECT_NE(ha, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(table.find(ha), a);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(hb + 1000), nullptr);
    std::unique_ptr<int> back = table.remove(ha);
    EXPECT_EQ(back.get(), a);
    EXPECT_EQ(table.find(ha), nullptr);
    EXPECT_EQ(table.remove(ha), nullptr);
    EXPECT_NE(table.add(std::move(back)), ha); // a removed id is not handed out again at once
}

} // namespace
