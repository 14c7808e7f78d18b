/*
 * Reads the worker's three folders and its logging flag from HKEY_LOCAL_MACHINE into the one
 * settings object of the process.
 */
#include "cworkersettings.h"

#include "registry.h"

#include "qkwin/registry.h"

#include <cctype>

const char *const kWorkerSettingsKey = "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

namespace {

// Whether the text is a whole signed decimal number, and whether it is above 0.
bool signedNumberAboveZero(const SAnsiString &text, bool &above) {
    // "007" and "+3" count as above 0. "0", "-0" and "-5" are numbers but not above 0. "", "-" and
    // "1x" are not numbers, so false is returned.
    const char *p = text.c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!*p)
        return false;
    bool nonZero = false;
    for (; *p; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        nonZero |= *p != '0';
    }
    above = nonZero && !negative;
    return true;
}

} // namespace

void CWorkerSettings::reset() {
    pathLoad = SAnsiString();
    pathLog = SAnsiString();
    pathTemp = SAnsiString();
}

void CWorkerSettings::read() {
    reset();
    Registry key(kWorkerSettingsKey, "", HKEY_LOCAL_MACHINE);
    pathLoad = key.getFolder("Path Load");
    pathLog = key.getFolder("Path Log");
    pathTemp = key.getFolder("Path Temp");
    bool above = false;
    // An empty or non-numeric text keeps the previous flag, because reset does not touch it.
    if (signedNumberAboveZero(key.getString("Enable Full Logging"), above))
        enableFullLogging = above;
}

CWorkerSettings &getWorkerSettings() {
    static CWorkerSettings settings;
    return settings;
}
