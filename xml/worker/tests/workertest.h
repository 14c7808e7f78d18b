// Helpers of the worker's tests: registry values of the XML line.
#pragma once

#include "qktestreg.h"

#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace wktest {

inline const std::string kTlx = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";
inline const std::string kAdmin = kTlx + "\\Administrative Options";
inline const std::string kFolders = kTlx + "\\Folder Options";

inline void setValue(const std::string &key, const char *name, DWORD type, const void *data, DWORD size) {
    qk::test::regSet(HKEY_LOCAL_MACHINE, key, name, type, data, size);
}

inline void setString(const std::string &key, const char *name, const std::string &value) {
    setValue(key, name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

inline void setDword(const std::string &key, const char *name, DWORD value) {
    setValue(key, name, REG_DWORD, &value, sizeof value);
}

inline void setBinary(const std::string &key, const char *name, const void *data, DWORD size) {
    setValue(key, name, REG_BINARY, data, size);
}

// A value of HKLM as text: a DWORD in decimal, a string as it is.
inline std::string valueText(const std::string &key, const char *name) {
    return qk::test::regValueText(HKEY_LOCAL_MACHINE, key, name);
}

} // namespace wktest
