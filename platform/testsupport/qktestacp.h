// Test support for every folder whose tests depend on the ANSI code page: the
// machine's code page set in the test's own registry (the program links the
// platform layer). The code page is read once per root, so a test sets it
// before any text call.
#pragma once

#include "qkwin/locale.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qk::test {

inline void setAcp(const char *value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "ACP", 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                             static_cast<DWORD>(std::strlen(value) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::stoul(value)));
}

} // namespace qk::test
