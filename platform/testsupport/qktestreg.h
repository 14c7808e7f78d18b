// Test support for the settings of a test's own registry: values written as a
// fixture and read back as text (the program links the platform layer).
#pragma once

#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace qk::test {

// Sets a value of any type, creating the key.
inline void regSet(HKEY root, const std::string &key, const char *name, DWORD type, const void *data,
                   DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS) << name;
    RegCloseKey(k);
}

// A string value with its NUL (REG_SZ unless another type is given).
inline void regSetString(HKEY root, const std::string &key, const char *name, const std::string &value,
                         DWORD type = REG_SZ) {
    regSet(root, key, name, type, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

inline void regSetNumber(HKEY root, const std::string &key, const char *name, DWORD value) {
    regSet(root, key, name, REG_DWORD, &value, sizeof value);
}

// A value as text: a string as it is, a DWORD in decimal; "<no key>" when the
// key cannot be opened, "<none>" when the value is missing or of another type.
inline std::string regValueText(HKEY root, const std::string &key, const char *name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<no key>";
    std::string text;
    DWORD number = 0;
    if (qk::regReadNumber(k, name, number))
        text = std::to_string(number);
    else if (!qk::regReadString(k, name, text))
        text = "<none>";
    RegCloseKey(k);
    return text;
}

// A DWORD value; fallback when the key or the value is missing or of another type.
inline DWORD regNumber(HKEY root, const std::string &key, const char *name, DWORD fallback = 0) {
    HKEY k = nullptr;
    DWORD number = fallback;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return fallback;
    if (!qk::regReadNumber(k, name, number))
        number = fallback;
    RegCloseKey(k);
    return number;
}

} // namespace qk::test
