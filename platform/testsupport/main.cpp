// Test main: no test may reach a real machine's state folder.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    ::unsetenv("QK_ROOT");
    ::setenv("QK_REQUIRE_ROOT", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
