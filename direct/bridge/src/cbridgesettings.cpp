#include "cbridgesettings.h"

#include "registry.h"

#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"

#include <string>

namespace {

const char kSettingsKey[] = "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

// A folder keeps its trailing separator of either kind, or gets a '/'.
void endWithSeparator(SAnsiString &folder) {
    folder = SAnsiString(qk::withTrailingSeparator(folder.c_str()).c_str());
}

// The folder of the library (or program) that holds this code, with a '/'.
SAnsiString ownFolder() {
    static const char anchor = 0;
    return SAnsiString(qk::moduleFolder(&anchor).c_str());
}

} // namespace

void CBridgeSettings::read() {
    pathLoad = SAnsiString();
    pathTemp = SAnsiString();
    Registry key(kSettingsKey, "", HKEY_LOCAL_MACHINE);
    pathLoad = key.getString("Path Load");
    pathTemp = key.getString("Path Temp");
    if (*pathLoad.c_str() != '/')
        pathLoad = ownFolder();
    endWithSeparator(pathLoad);
    endWithSeparator(pathTemp);
}

CBridgeSettings &getBridgeSettings() {
    static CBridgeSettings settings;
    return settings;
}
