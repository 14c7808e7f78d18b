/*
 * Reads the connector's settings from a machine-wide registry key: three directory paths, each
 * made to end in '/', and two on/off flags.
 */
#include "cknsettings.h"

#include "registry.h"

#include "qkwin/registry.h"

#include <cctype>
#include <initializer_list>

const char *const kKnSettingsKey = "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

// Only an optional sign followed by digits changes the flag: it becomes true when a digit is
// non-zero and there is no minus, so "007" gives true, "-1" false, and "yes" or an empty text
// leave the flag as it was.
void CKnSettings::parseFlag(const SAnsiString &text, bool &flag) {
    const char *p = text.c_str();
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!*p)
        return;
    bool nonZero = false;
    for (; *p; p++) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return;
        nonZero = nonZero || *p != '0';
    }
    flag = nonZero && !negative;
}

void CKnSettings::read() {
    *this = CKnSettings();
    Registry key(kKnSettingsKey, "", HKEY_LOCAL_MACHINE);
    tempDir = key.getString("Path Temp");
    logDir = key.getString("Path Log");
    profileDir = key.getString("Path Database Profiles");
    for (SAnsiString *dir : {&tempDir, &logDir, &profileDir})
        dir->ensureTrailingChar(SAnsiChar('/'));
    parseFlag(key.getString("Enable Full Logging"), fullLogging);
    parseFlag(key.getString("Enable TSS Conversion"), tssConversion);
}
