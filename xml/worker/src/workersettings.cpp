/*
 * Reads the administrative options under HKLM and, when a value cannot be used, works out why by
 * opening the key again and asking the registry for the value's raw type and size. readAdminDword
 * and readOptionalAdminString fall back and pass the substitute to settingDefaulted, which stays
 * silent for a missing value but logs a wrong type, an over-long value or an unreadable registry
 * through logCause. settingMissing always writes a line, counts an empty text as a problem too,
 * and returns WK_SETTINGS_MISSING. problemOf uses its own handle, so its diagnosis reflects the
 * registry at the moment the line is logged.
 */
#include "workersettings.h"

#include "workerprocess.h"
#include "workerstatus.h"

#include "cregistrykey.h"
#include "cstrbuf.h"
#include "ssystem.h"

#include <string>

namespace {

// Uses the same limit as CRegistryKey, so a text too long for the reader is reported here as too
// long. The size the registry gives for REG_SZ includes the terminating null, which is why the
// message shows one byte less.
constexpr DWORD kMaxStringBytes = CRegistryKey::kMaxStringBytes;

// Gives each type the settings use a plain gloss for the log; any other type shows only its
// number, as "type 11".
std::string typeName(DWORD type) {
    switch (type) {
    case REG_SZ:
        return "REG_SZ (text)";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ (expandable text)";
    case REG_BINARY:
        return "REG_BINARY (bytes)";
    case REG_DWORD:
        return "REG_DWORD (32-bit number)";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ (list of texts)";
    default:
        return "type " + std::to_string(type);
    }
}

// A registry failure other than a missing key or value, with the registry's
// own reason (the file and the system's words where it has them).
std::string unreadable(LONG code) {
    // Trailing newlines, carriage returns and periods are cut because logCause closes the sentence
    // itself: a reason ending in ".\r\n" would otherwise print as "...: <reason>.\r\n." in the
    // line.
    std::string reason = SSystem::errorText(static_cast<DWORD>(code)).c_str();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    // With no system text the raw code is shown instead, as "cannot be read: error 5".
    return "cannot be read: " + (reason.empty() ? "error " + std::to_string(code) : reason);
}

// Why the value cannot be read as that type ("" when it can); an empty text
// counts only when asked.
std::string problemOf(const char *key, const char *name, DWORD wanted, bool emptyCounts) {
    // Opened read-only, so a failure here is told apart from a missing key: ERROR_FILE_NOT_FOUND
    // means the key is absent, and any other code is an unreadable registry.
    HKEY handle = nullptr;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
    if (opened == ERROR_FILE_NOT_FOUND)
        return "is missing (the key does not exist)";
    if (opened != ERROR_SUCCESS)
        return unreadable(opened);
    DWORD type = 0, size = 0;
    // A null data buffer asks only for the type and the size in bytes, so no buffer is needed
    // however long the value is.
    LONG rc = RegQueryValueExA(handle, name, nullptr, &type, nullptr, &size);
    // Closed before any of the returns below, so no path keeps the handle open.
    RegCloseKey(handle);
    if (rc == ERROR_FILE_NOT_FOUND)
        return "is missing";
    if (rc != ERROR_SUCCESS)
        return unreadable(rc);
    // The type is checked before the length, so a value that is both of the wrong type and too
    // long is reported as the wrong type.
    if (type != wanted)
        return "is stored as " + typeName(type) + " where " + typeName(wanted) + " is needed";
    if (type == REG_SZ && size > kMaxStringBytes)
        return "is longer than " + std::to_string(kMaxStringBytes - 1) + " bytes";
    // REG_BINARY up to kMaxScrambled bytes passes: 1024 bytes is accepted, 1025 is "longer than
    // 1024 bytes".
    if (type == REG_BINARY && size > kMaxScrambled)
        return "is longer than " + std::to_string(kMaxScrambled) + " bytes";
    // A REG_SZ of size 0 or 1 holds at most the terminator, so it is an empty text. This check
    // applies only for settingMissing; for a defaulted setting an empty text is no problem.
    if (emptyCounts && type == REG_SZ && size <= 1)
        return "is empty";
    // An empty result means type and size are acceptable; settingMissing then writes "cannot be
    // read".
    return "";
}

} // namespace

// Opens the key on every call. A missing value or one of another type yields fallback, and
// settingDefaulted logs only the second case. For example, "Poll Interval" stored as the text
// "100" gives the line "...; the default 3000 is used."
DWORD readAdminDword(const char *name, DWORD fallback) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    DWORD value = 0;
    bool found = key.readDword(name, &value) != 0;
    key.close();
    if (found)
        return value;
    settingDefaulted(kAdminOptionsKey, name, REG_DWORD,
                     ("the default " + std::to_string(fallback) + " is used").c_str());
    return fallback;
}

// Reports only whether CRegistryKey found a usable text and logs nothing, so the caller chooses
// between settingMissing and a default.
bool readAdminString(const char *name, CStrBuf &value) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    bool found = key.readString(name, value) != 0;
    key.close();
    return found;
}

// The value is cleared on failure, so a caller never sees a partial read. A wrong type is logged
// as taken for empty.
void readOptionalAdminString(const char *name, CStrBuf &value) {
    if (!readAdminString(name, value)) {
        settingDefaulted(kAdminOptionsKey, name, REG_SZ, "it is taken as empty");
        value.assign("");
    }
}

// emptyCounts is true here, so a required setting set to "" is named "is empty" rather than
// passing as read.
int settingMissing(const char *key, const char *name, DWORD type) {
    std::string problem = problemOf(key, name, type, true);
    logCause("Setting \"%s\" under HKLM\\%s %s.\n", name, key,
             problem.empty() ? "cannot be read" : problem.c_str());
    return WK_SETTINGS_MISSING;
}

void settingDefaulted(const char *key, const char *name, DWORD type, const char *instead) {
    std::string problem = problemOf(key, name, type, false);
    // rfind(..., 0) == 0 is a prefix test that matches both "is missing" and "is missing (the key
    // does not exist)". Either way the default is what was meant, so no line is written.
    if (!problem.empty() && problem.rfind("is missing", 0) != 0)
        logCause("Setting \"%s\" under HKLM\\%s %s; %s.\n", name, key, problem.c_str(), instead);
}
