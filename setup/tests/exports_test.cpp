#include "qksetupactions.h"
#include "qktest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(SetupActionsLibrary, ExportsExactlyItsActions) {
#define QK_NAME(name) #name,
    std::set<std::string> expected = {QK_SETUP_ACTIONS(QK_NAME)};
#undef QK_NAME
    size_t count = 33; // frame, registry, services, prerequisites, user group, fix-ups
    // Detection, web servers, database server, feature lists, server upgrade.
    count += 33;
    EXPECT_EQ(expected.size(), count);
    EXPECT_EQ(qk::test::exportedNames(qk::test::binDir() + "/qksetupactions.so"), expected);
}
