#include "qksetupactions.h"
#include "qktest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(SetupActionsLibrary, ExportsExactlyItsActions) {
#define QK_NAME(name) #name,
    std::set<std::string> expected = {QK_SETUP_ACTIONS(QK_NAME)};
#undef QK_NAME
    EXPECT_EQ(expected.size(), 66u); // 33 of part 1, 33 of part 2
    EXPECT_EQ(qk::test::exportedNames(qk::test::binDir() + "/qksetupactions.so"), expected);
}
