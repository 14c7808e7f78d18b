// One-shot registry and shell fix-ups around the report designer and the
// enterprise product: other programs' registry values, the designer's help,
// an old Start menu folder, the sample reports' internet shortcuts and a
// broadcast of changed environment settings.
#include "shellfixups.h"
#include "actions.h"
#include "msihelpers.h"
#include "pathsplit.h"
#include "registryaccess.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"
#include "qkwin/root.h"
#include "qkwin/window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Registry path whose OPEN series FindFreeOpenValueName and RemoveAddinOpenValues walk.
// SetExcelAddinInstallRegName writes to both this key and kExcel9, and the uninstall action clears
// both.
constexpr const char *kExcel8 = "Software\\Microsoft\\office\\8.0\\Excel\\Microsoft Excel";
constexpr const char *kExcel9 = "Software\\Microsoft\\office\\9.0\\Excel\\Options";
// File name of the add-in. It is appended to the folder property at install time. At uninstall it
// is searched for in the lower-cased values, so it must be given in lower case to match.
constexpr const char *kAddin = "qvptxls.xla";
// Parent key of the numbered filter subkeys. filterKey builds names under it, and both filter
// actions do nothing when it is absent.
constexpr const char *kFilters =
    "SOFTWARE\\Microsoft\\VisulaStudio\\Projects\\{BDD4A1A1-711F-11D0-AC13-00A0C91E29D5}\\6.0\\Filters";
// Exact text written by AddQVRFilterToVS6. DeleteQVRFilterInVS6 removes a filter only on a
// byte-for-byte match with this string.
constexpr const char *kQvrFilter = "Quorvel Reports (*.qvr);*.qvr";
constexpr const char *kScriptMap = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Script Map";

// Maps a position in the series to its value name: 0 gives "OPEN", 1 gives "OPEN1", 3 gives
// "OPEN3".
std::string openName(int n) { return n == 0 ? "OPEN" : "OPEN" + std::to_string(n); }

// The value of a series name, read as the original reads it (256 bytes);
// false when there is none. A longer value exists all the same.
bool openValue(const char *key, const std::string &name, std::string &value) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    // The buffer is one byte longer than the 256 passed to the query, so the text always ends in a
    // zero even when the data fills the 256 bytes.
    char text[257] = "";
    DWORD size = 256, type = 0;
    LONG rc = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(k);
    value = text;
    return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA;
}

// Builds the key of the nth filter. For n = 2 the result is kFilters followed by "\/2", so each
// filter is a subkey named by a slash and its number.
std::string filterKey(int n) {
    char key[300];
    std::snprintf(key, sizeof key, "%s\\/%i", kFilters, n);
    return key;
}

} // namespace

// Returns the first name with no value, counting up from 0. The series is read as contiguous, so
// with OPEN and OPEN1 present the result is "OPEN2" even if OPEN5 exists. A missing key gives
// "OPEN".
std::string FindFreeOpenValueName(const char *key) {
    if (!RegKeyExists(HKEY_CURRENT_USER, key))
        return "OPEN";
    std::string value;
    int n = 0;
    while (openValue(key, openName(n), value))
        ++n;
    return openName(n);
}

void RemoveAddinOpenValues(const char *key, const char *addin) {
    if (!RegKeyExists(HKEY_CURRENT_USER, key))
        return;
    std::vector<std::string> series, kept;
    std::string value;
    // Collects the values in order until the first missing name, so values after a gap are never
    // seen or touched.
    while (openValue(key, openName(static_cast<int>(series.size())), value))
        series.push_back(value);
    for (const std::string &v : series) {
        std::string lower = v;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Values whose lower-cased text contains the add-in name are dropped; all other values
        // keep their relative order.
        if (lower.find(addin) == std::string::npos)
            kept.push_back(v);
    }
    // Nothing matched, so no registry write happens.
    if (kept.size() == series.size())
        return;
    // The later values move down, so the series keeps no gap.
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] != series[i])
            SetRegKeyValueEx(HKEY_CURRENT_USER, key, openName(static_cast<int>(i)).c_str(), REG_SZ,
                             reinterpret_cast<const BYTE *>(kept[i].c_str()),
                             static_cast<DWORD>(kept[i].size() + 1));
    // Deletes the surplus names from the top down. Example: series [a, x, b] with x matching
    // leaves kept [a, b], so OPEN1 is rewritten to b above and OPEN2 is deleted here.
    for (size_t i = series.size(); i-- > kept.size();)
        DeleteRegKeyValueEx(HKEY_CURRENT_USER, key, openName(static_cast<int>(i)).c_str());
}

namespace setup {

// Reads the default value of the App Paths entry for msdev.exe. It derives a Template folder
// beside Bin from that path and exposes the result as MSDEVTEMPLATEDIR with HASMSDEV = 1. Every
// failure simply leaves both unset and returns 0.
UINT SetMsdevTemplatePath(MSIHANDLE h) {
    const char *key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msdev.exe";
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, key))
        return 0;
    char value[260] = "";
    DWORD type = 0;
    if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, "", type, reinterpret_cast<BYTE *>(value),
                         sizeof value - 1) != ERROR_SUCCESS ||
        !value[0])
        return 0;
    std::string path = value;
    // The search is case-sensitive and tries forward slashes before backslashes. Example:
    // "C:\VS\MSDev98\Bin\msdev.exe" becomes "C:\VS\MSDev98\Template".
    auto at = path.find("Bin/msdev.exe");
    if (at == std::string::npos)
        at = path.find("Bin\\msdev.exe");
    if (at == std::string::npos)
        return 0;
    path = path.substr(0, at) + "Template";
    msiSetDirectory(h, "MSDEVTEMPLATEDIR", path.c_str());
    MsiSetPropertyA(h, "HASMSDEV", "1");
    return 0;
}

// Turns the relative URLs of the sample report shortcuts into absolute file URLs under INSTALLDIR.
// The shortcut names are taken from the Reports section of SampleReportsURL.ini in the folder
// named by the En property.
UINT UpdateSampleReportsURLs(MSIHANDLE h) {
    CHeapString en, install;
    if (msiGetPropertyString(h, "En", en) != ERROR_SUCCESS ||
        msiGetPropertyString(h, "INSTALLDIR", install) != ERROR_SUCCESS)
        return 0;
    std::string folder = en.c_str(), prefix = install.c_str();
    std::replace(prefix.begin(), prefix.end(), '\\', '/');
    // A Linux path brings its own leading '/'.
    prefix = "file:///" + (prefix.empty() || prefix[0] != '/' ? prefix : prefix.substr(1));
    std::string list = folder + "SampleReportsURL.ini";
    if (!DoesFileExist(list.c_str()))
        return 0;
    // The ini keys are read as 0, 1, 2, and so on. The first missing or empty key ends the list,
    // so any entries after a gap are ignored.
    for (int n = 0;; ++n) {
        char name[260] = "";
        GetPrivateProfileStringA("Reports", std::to_string(n).c_str(), "", name, sizeof name, list.c_str());
        if (!name[0])
            break;
        // Names that isPlainName rejects are skipped, so only entries that pass it are joined to
        // the folder.
        if (!qk::isPlainName(name))
            continue;
        std::string shortcut = folder + name;
        if (!DoesFileExist(shortcut.c_str()))
            continue;
        char url[1024] = "";
        GetPrivateProfileStringA("InternetShortcut", "URL", "", url, sizeof url, shortcut.c_str());
        // A repair finds the prefix already there.
        if (!url[0] || std::strncmp(url, "file:", 5) == 0)
            continue;
        // A refused value leaves the shortcut as it was, said in the log; the
        // installer goes on.
        writeProfileValue(h, "UpdateSampleReportsURLs", "InternetShortcut", "URL", (prefix + url).c_str(),
                          shortcut);
    }
    return 0;
}

// Broadcasts WM_SETTINGCHANGE with "Environment" so that running programs can reload environment
// variables. Hung windows are skipped and the wait is capped at 5000 ms; the outcome is ignored.
UINT CommitWindowsSettings(MSIHANDLE) {
    DWORD_PTR result = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                        SMTO_ABORTIFHUNG, 5000, &result);
    return 0;
}

// Writes the HTML property under a value named by LangCode, plus fixed Format and BaseName values.
// If either property is missing, nothing is written.
UINT SetupVQKHTMLHelp(MSIHANDLE h) {
    CHeapString html, language;
    if (msiGetPropertyString(h, "HTML", html) != ERROR_SUCCESS ||
        msiGetPropertyString(h, "LangCode", language) != ERROR_SUCCESS)
        return 0;
    const char *key = "SOFTWARE\\Pellmar Software\\Quorvel Reports\\Help";
    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, language.c_str(), REG_SZ,
                     reinterpret_cast<const BYTE *>(html.c_str()),
                     static_cast<DWORD>(std::strlen(html.c_str()) + 1));
    DWORD format = 3;
    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, "Format", REG_DWORD, reinterpret_cast<const BYTE *>(&format),
                     4);
    // The length 4 covers "qvw" and its terminating zero.
    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, "BaseName", REG_SZ, reinterpret_cast<const BYTE *>("qvw"), 4);
    return 0;
}

// ProgramMenuFolder ends in a separator, so plain concatenation forms the path. RemoveDirectoryA
// removes only an empty folder; a non-empty one is left in place while the registry key below is
// still deleted.
UINT DeleteVQK7FromStartMenu(MSIHANDLE h) {
    CHeapString menu;
    if (msiGetPropertyString(h, "ProgramMenuFolder", menu) != ERROR_SUCCESS)
        return 0;
    RemoveDirectoryA((std::string(menu.c_str()) + "Pellmar Quorvel Reports").c_str());
    DeleteRegKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\Quorvel Reports");
    return 0;
}

// Writes the quoted path of the add-in into the next free OPEN name under each of the two keys.
// The folder property ends in a separator, so concatenation gives the full path.
UINT SetExcelAddinInstallRegName(MSIHANDLE h) {
    CHeapString folder;
    if (msiGetPropertyString(h, "PELLMARRDCDIR", folder) != ERROR_SUCCESS)
        return 0;
    std::string quoted = std::string("\"") + folder.c_str() + kAddin + "\"";
    for (const char *key : {kExcel8, kExcel9}) {
        std::string name = FindFreeOpenValueName(key);
        SetRegKeyValueEx(HKEY_CURRENT_USER, key, name.c_str(), REG_SZ,
                         reinterpret_cast<const BYTE *>(quoted.c_str()),
                         static_cast<DWORD>(quoted.size() + 1));
    }
    return 0;
}

UINT SetExcelAddinUninstallRegName(MSIHANDLE) {
    RemoveAddinOpenValues(kExcel8, kAddin);
    RemoveAddinOpenValues(kExcel9, kAddin);
    return 0;
}

// Removes the two extension mappings from the web server's script map key; missing values are
// ignored.
UINT DeleteExtraIIS4Settings(MSIHANDLE) {
    DeleteRegKeyValueEx(HKEY_LOCAL_MACHINE, kScriptMap, ".qvi");
    DeleteRegKeyValueEx(HKEY_LOCAL_MACHINE, kScriptMap, ".qvr");
    return 0;
}

// For each row that joins PellmarInetShortcuts to Component, writes the formatted URL into the
// shortcut file of the component's key path. This happens only when that component's action state
// is local.
UINT CreateInetShortcuts(MSIHANDLE h) {
    Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return 0;
    Record view;
    if (MsiDatabaseOpenViewA(database.get(),
                             "SELECT InetShortcut, Component_, SubVirutalDirectory, Component.KeyPath FROM "
                             "PellmarInetShortcuts, Component WHERE PellmarInetShortcuts.Component_ = "
                             "Component.Component",
                             view.out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS)
        return 0;
    for (;;) {
        Record row;
        // A failed fetch, including the normal end of rows, ends the loop.
        if (MsiViewFetch(view.get(), row.out()) != ERROR_SUCCESS)
            break;
        INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
        if (MsiGetComponentStateA(h, row.text(2).c_str(), &installed, &action) != ERROR_SUCCESS ||
            action != INSTALLSTATE_LOCAL)
            continue;
        // "[#key]" is the installer's formatted syntax for the full path of a file key. Paths that
        // come out empty or at 260 characters or more are skipped.
        std::string file = formatTemplate(h, "[#" + row.text(4) + "]");
        if (file.empty() || file.size() >= 260)
            continue;
        std::string url = formatTemplate(h, row.text(3));
        if (url.size() < 260 && !url.empty())
            writeProfileValue(h, "CreateInetShortcuts", "InternetShortcut", "URL", url.c_str(), file);
    }
    MsiViewClose(view.get());
    return 0;
}

// Adds the report filter under the first free numbered subkey. Example: /1 and /2 exist, so the
// text goes to /3.
UINT AddQVRFilterToVS6(MSIHANDLE) {
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, kFilters))
        return 0;
    int n = 1;
    while (RegKeyExists(HKEY_LOCAL_MACHINE, filterKey(n).c_str()))
        ++n;
    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, filterKey(n).c_str(), "@", REG_SZ,
                     reinterpret_cast<const BYTE *>(kQvrFilter),
                     static_cast<DWORD>(std::strlen(kQvrFilter) + 1));
    return 0;
}

UINT DeleteQVRFilterInVS6(MSIHANDLE) {
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, kFilters))
        return 0;
    // Scans /1, /2, and so on, until a subkey is missing or unreadable. It deletes only the first
    // subkey whose value equals kQvrFilter, then stops.
    for (int n = 1;; ++n) {
        std::string key = filterKey(n);
        if (!RegKeyExists(HKEY_LOCAL_MACHINE, key.c_str()))
            break;
        char value[261] = "";
        DWORD type = 0;
        if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, key.c_str(), "@", type, reinterpret_cast<BYTE *>(value),
                             260) != ERROR_SUCCESS)
            break;
        if (std::strcmp(value, kQvrFilter) == 0) {
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
            break;
        }
    }
    return 0;
}

// Keeps the shared-DLL reference count of vqkprov.dll; the value name is the DLL's full path. An
// existing DWORD count of 2 becomes 3. A missing key, a missing value or any other type restarts
// the count at 1.
UINT IncrementUsageCount(MSIHANDLE h) {
    CHeapString folder;
    msiGetPropertyString(h, "ProgramFilesFolder", folder);
    char library[300];
    std::snprintf(library, sizeof library, "%sPellmar Software/Shared/vqkprov.dll", folder.c_str());
    const char *key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
    DWORD count = 0, type = 0;
    if (RegKeyExists(HKEY_LOCAL_MACHINE, key) &&
        GetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, library, type, reinterpret_cast<BYTE *>(&count), 4) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        ++count;
    else
        count = 1;
    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, library, REG_DWORD, reinterpret_cast<const BYTE *>(&count), 4);
    return 0;
}

} // namespace setup
