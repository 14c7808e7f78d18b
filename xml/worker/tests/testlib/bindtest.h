// Entries of the test libraries that the binding tests load.
#pragma once

#define BINDTEST_API extern "C" __attribute__((visibility("default")))

BINDTEST_API int BTTwice(int value);
BINDTEST_API int BTNegate(int value);
