#include "qksetupactions.h"
#include "qktest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(SetupActionsLibrary, ExportsExactlyItsActions) {
#define QK_NAME(name) #name,
    std::set<std::string> expected = {QK_SETUP_ACTIONS(QK_NAME)};
#undef QK_NAME
    // The installer and service actions, then the fix-ups.
    EXPECT_EQ(expected.size(), 33u + 50u);
    EXPECT_EQ(qk::test::exportedNames(qk::test::binDir() + "/qksetupactions.so"), expected);
}
