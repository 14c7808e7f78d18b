#include "qksetupactions.h"
#include "qktest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(SetupActionsLibrary, ExportsExactlyItsActions) {
#define QK_NAME(name) #name,
    std::set<std::string> expected = {QK_SETUP_ACTIONS(QK_NAME)};
#undef QK_NAME
    // Frame, registry, services, prerequisites, user group, installer fix-ups (33);
    // detection, web servers, database server, feature lists, server upgrade (33);
    // closing programs, back-up and restore, moved files, shell, ODBC, data folders (50).
    EXPECT_EQ(expected.size(), 33u + 33u + 50u);
    EXPECT_EQ(qk::test::exportedNames(qk::test::binDir() + "/qksetupactions.so"), expected);
}
