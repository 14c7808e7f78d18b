#include "cbridgesettings.h"

#include "registry.h"

#include "qkwin/library.h"
#include "qkwin/registry.h"

#include <string>

namespace {

const char kSettingsKey[] = "Software\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Native";

// A folder keeps its trailing separator of either kind, or gets a '/'.
void endWithSeparator(SAnsiString &folder) {
    if (!folder.isEmpty() && folder.c_str()[folder.length() - 1] != '\\')
        folder.ensureTrailingChar(SAnsiChar('/'));
}

// The folder of the library (or program) that holds this code, with a '/'.
SAnsiString ownFolder() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ownFolder), &module))
        return SAnsiString();
    char path[4096];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return SAnsiString();
    std::string folder(path, length);
    folder.erase(folder.rfind('/') + 1);
    return SAnsiString(folder.c_str());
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
