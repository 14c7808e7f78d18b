/*
 * Reads the driver's settings from a fixed key below HKEY_LOCAL_MACHINE. Folders come straight
 * from the registry helper. Numbers pass a strict base-10 parser and are kept only when valid and
 * in range; anything else keeps its default.
 */
#include "ckpsettings.h"

#include "registry.h"

#include "qkwin/posixfile.h"
#include "qkwin/registry.h"

#include <cerrno>
#include <cstdlib>

const char kDriverSettingsKey[] = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

SAnsiString withTrailingSeparator(const SAnsiString &folder) {
    return SAnsiString(qk::withTrailingSeparator(folder.c_str()).c_str());
}

namespace {

// A base-10 number that takes the whole (non-empty) text.
bool numberSetting(const Registry &key, const char *name, long long &value) {
    // A missing or empty value, text without digits, or trailing text all fail. "12" gives 12,
    // while "12 " and "0x10" leave the setting unchanged.
    SAnsiString text = key.getString(name);
    if (text.isEmpty())
        return false;
    // strtoll sets errno only on failure, so it is cleared first; an overflowing number is
    // rejected.
    errno = 0;
    char *end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    value = number;
    return true;
}

void flagSetting(const Registry &key, const char *name, bool &flag) {
    long long number;
    // Any positive number turns the flag on, and zero or a negative number turns it off.
    if (numberSetting(key, name, number))
        flag = number > 0;
}

void unsignedSetting(const Registry &key, const char *name, uint32_t &value) {
    long long number;
    if (numberSetting(key, name, number) && number >= INT32_MIN && number <= UINT32_MAX)
        value = static_cast<uint32_t>(number);
}

} // namespace

void CKPSettings::reset() { *this = CKPSettings(); }

void CKPSettings::read() {
    // Reset first, so values absent from the registry fall back to defaults instead of an earlier
    // read's values.
    reset();
    Registry key(kDriverSettingsKey, "", HKEY_LOCAL_MACHINE);
    pathLoad = key.getFolder("Path Load");
    pathLog = key.getFolder("Path Log");
    pathTemp = key.getFolder("Path Temp");
    pathDatabaseProfiles = key.getFolder("Path Database Profiles");
    flagSetting(key, "Enable Full Logging", enableFullLogging);
    flagSetting(key, "Reprompt Fetch Options", repromptFetchOptions);
    flagSetting(key, "Client-side Sorting", clientSideSorting);
    flagSetting(key, "Client-side Filtering", clientSideFiltering);
    unsignedSetting(key, "String Byte Default", stringByteDefault);
    unsignedSetting(key, "String Byte Maximum", stringByteMaximum);
    unsignedSetting(key, "String Byte Enumerate", stringByteEnumerate);
    long long mode;
    // Only modes 0 to 3 are taken; any other value keeps the default 0.
    if (numberSetting(key, "String Trim Mode", mode) && mode >= 0 && mode <= 3)
        stringTrimMode = static_cast<uint16_t>(mode);
}
