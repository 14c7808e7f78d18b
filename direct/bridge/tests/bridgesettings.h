// Writes one of the bridge's settings under the test's own $QK_ROOT.
#pragma once

#include "qktestreg.h"

#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <string>

inline const char kBridgeSettingsKey[] =
    "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

inline void setBridgeSetting(const char *name, const std::string &value) {
    qk::test::regSetString(HKEY_LOCAL_MACHINE, kBridgeSettingsKey, name, value);
}
