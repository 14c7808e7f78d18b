// The worker's settings under the XML line's key (HKLM): administrative
// options and folder options.
#pragma once

#include "qkwin/types.h"

class CStrBuf;

inline constexpr const char *kAdminOptionsKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Administrative Options";
inline constexpr const char *kFolderOptionsKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Folder Options";

// A 32-bit value of the administrative options, or the default when missing.
DWORD readAdminDword(const char *name, DWORD fallback);
// A string of the administrative options; false when missing.
bool readAdminString(const char *name, CStrBuf &value);
