// Writes one of the bridge's settings under the test's own $QK_ROOT.
#pragma once

#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <string>

inline const char kBridgeSettingsKey[] =
    "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

inline void setBridgeSetting(const char *name, const std::string &value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kBridgeSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}
