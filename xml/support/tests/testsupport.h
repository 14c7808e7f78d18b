// Small helpers of the support library's tests.
#pragma once

#include "qktestreg.h"

#include "qkwin/locale.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace xmltest {

// Sets a REG_SZ value, creating the key.
inline void setString(HKEY root, const char *key, const char *name, const std::string &value) {
    qk::test::regSetString(root, key, name, value);
}

inline void setDword(HKEY root, const char *key, const char *name, DWORD value) {
    qk::test::regSetNumber(root, key, name, value);
}

// The ANSI code page is read once per root: call before the first conversion.
inline void setAcp(const char *value) {
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP", value);
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::stoul(value)));
}

} // namespace xmltest
