// The worker's settings under the XML line's key (HKLM): administrative
// options and folder options. A setting that cannot be used is named in the
// log with its key: a required one that is missing, empty or stored with
// another type before the 3200 it causes; one with a default that is stored
// with another type together with the default taken instead. A registry that
// cannot be read is told apart from a missing key, with the registry's reason.
#pragma once

#include "qkwin/registry.h"
#include "qkwin/types.h"

class CStrBuf;

inline constexpr const char *kAdminOptionsKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Administrative Options";
inline constexpr const char *kFolderOptionsKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Folder Options";

// The longest scrambled password (REG_BINARY) that is read.
inline constexpr DWORD kMaxScrambled = 1024;

// A 32-bit value of the administrative options, or the default when missing
// or stored with another type.
DWORD readAdminDword(const char *name, DWORD fallback);
// A string of the administrative options; false when missing or stored with
// another type.
bool readAdminString(const char *name, CStrBuf &value);
// A string of the administrative options that may be left out: empty when
// missing or stored with another type.
void readOptionalAdminString(const char *name, CStrBuf &value);

// Logs why a required value (type REG_SZ, REG_DWORD or REG_BINARY) cannot be
// used, naming the value and its key, and returns 3200.
int settingMissing(const char *key, const char *name, DWORD type);
// Logs a value that is there but stored with another type than the one
// wanted (or too long to read), with what is done instead ("the default 3000
// is used"); nothing for a value that is missing, whose default is meant.
void settingDefaulted(const char *key, const char *name, DWORD type, const char *instead);
