// Test support for reading back settings that a test's code wrote to the
// registry (the program links the platform layer).
#pragma once

#include "qkwin/registry.h"

#include <string>

namespace qk::test {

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
