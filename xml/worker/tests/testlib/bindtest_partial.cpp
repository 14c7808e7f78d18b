// A test library that lacks BTNegate.
#include "bindtest.h"

BINDTEST_API int BTTwice(int value) { return value * 2; }
