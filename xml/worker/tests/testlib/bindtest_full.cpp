// A test library with every entry of the test binding.
#include "bindtest.h"

BINDTEST_API int BTTwice(int value) { return value * 2; }
BINDTEST_API int BTNegate(int value) { return -value; }
