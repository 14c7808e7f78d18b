/*
 * Reads the bridge's two folders from a fixed key under HKEY_LOCAL_MACHINE and keeps one
 * process-wide settings object, which read refreshes in place.
 */
#include "cbridgesettings.h"

#include "registry.h"

#include "qkwin/library.h"
#include "qkwin/registry.h"

#include <string>

namespace {

const char kSettingsKey[] = "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

// The folder of the library (or program) that holds this code, with a '/'.
SAnsiString ownFolder() {
    // Only this static's address matters: it lies in the module holding this code, so moduleFolder
    // finds that module's folder.
    static const char anchor = 0;
    return SAnsiString(qk::moduleFolder(&anchor).c_str());
}

} // namespace

void CBridgeSettings::read() {
    pathLoad = SAnsiString();
    pathTemp = SAnsiString();
    Registry key(kSettingsKey, "", HKEY_LOCAL_MACHINE);
    pathLoad = key.getFolder("Path Load");
    pathTemp = key.getFolder("Path Temp");
    if (*pathLoad.c_str() != '/')
        pathLoad = ownFolder();
}

CBridgeSettings &getBridgeSettings() {
    static CBridgeSettings settings;
    return settings;
}
