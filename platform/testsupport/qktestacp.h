// Test support for every folder whose tests depend on the ANSI code page: the
// machine's code page set in the test's own registry (the program links the
// platform layer). The code page is read once per root, so a test sets it
// before any text call.
#pragma once

#include "qktestreg.h"

#include "qkwin/locale.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qk::test {

inline void setAcp(const char *value) {
    regSetString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", value);
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::stoul(value)));
}

} // namespace qk::test
