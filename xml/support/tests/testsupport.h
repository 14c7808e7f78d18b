// Small helpers of the support library's tests.
#pragma once

#include "qkwin/locale.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace xmltest {

// Sets a REG_SZ value, creating the key.
inline void setString(HKEY root, const char *key, const char *name, const std::string &value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

inline void setDword(HKEY root, const char *key, const char *name, DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

// The ANSI code page is read once per root: call before the first conversion.
inline void setAcp(const char *value) {
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", value);
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::stoul(value)));
}

} // namespace xmltest
