/*
 * Loads the Notes configuration library and runs its exports, keeping the library handle, the
 * bound functions and the Path changes in one process-wide DominoConfig. LoadNotesCfg first puts
 * the Notes and Domino program and data folders at the front of the process Path, once per
 * process, and then binds five exports. RunConfigNotes and RunUnConfigNotes call through the bound
 * pointers. release frees the library and removes only the Path entries this code reported adding.
 * ConfigNotes ties these together for an install or uninstall step, and AddDominoMapping writes
 * one mapping value to the registry.
 */
#include "domino.h"

#include "detection.h"
#include "registryaccess.h"

#include "qkwin/environment.h"
#include "qkwin/error.h"
#include "qkwin/posixfile.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

const char kNotesKey[] = "SOFTWARE\\Lotus\\Notes";
const char kDominoKey[] = "SOFTWARE\\Lotus\\Domino";
const char kWebDsComponent[] = "webdsapi.dll.758DAC8F_B80E_43A5_828F_F3F9F30D05D4";

// The whole variable, however long.
std::string variable(const char *name) {
    // A zero-size call returns the length needed including the terminator, or 0 when the variable
    // is unset. The second call returns the length without the terminator, which resize uses to
    // drop it.
    DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
    if (n == 0)
        return "";
    std::string value(n, '\0');
    n = GetEnvironmentVariableA(name, value.data(), n);
    value.resize(n);
    return value;
}

} // namespace

DominoConfig &DominoConfig::instance() {
    // A function-local static, so there is one instance per process, built on first use.
    static DominoConfig config;
    return config;
}

void DominoConfig::addPathEntries() {
    // Runs once per process. release() resets the flags but not added_, so a call made after
    // release adds nothing.
    std::call_once(added_, [this] {
        notesAdded = SetLotusPathEntries(true, kNotesKey);
        dominoAdded = SetLotusPathEntries(true, kDominoKey);
    });
}

void DominoConfig::release() {
    // Clearing every bound pointer along with the handle makes RunConfigNotes and RunUnConfigNotes
    // return 6 instead of calling the freed library. Path entries are removed only for keys whose
    // add reported a change.
    if (library)
        FreeLibrary(library);
    library = nullptr;
    configNotes = createVirtualDir = removeVirtualDir = restartDominoWebServer = unConfigNotes = nullptr;
    if (notesAdded)
        SetLotusPathEntries(false, kNotesKey);
    if (dominoAdded)
        SetLotusPathEntries(false, kDominoKey);
    notesAdded = dominoAdded = false;
}

bool SetLotusPathEntries(bool add, const char *key) {
    HKEY k = nullptr;
    // Needs both Path and DataPath; a missing key or value changes nothing and returns false.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WRITE, &k) != ERROR_SUCCESS)
        return false;
    std::string program, data;
    bool ok = qk::regReadString(k, "Path", program) && qk::regReadString(k, "DataPath", data);
    RegCloseKey(k);
    if (!ok)
        return false;
    bool programAdded = SetPathEntry("Path", qk::withoutTrailingSeparators(program).c_str(), add);
    bool dataAdded = SetPathEntry("Path", qk::withoutTrailingSeparators(data).c_str(), add);
    // True when either folder was newly added. Removal always gives false, because SetPathEntry
    // returns false when removing.
    return programAdded || dataAdded;
}

bool SetPathEntry(const char *name, const char *folder, bool add) {
    std::string value = variable(name);
    std::vector<std::string> kept;
    // first means the folder is the first non-empty entry; later means it appears anywhere else.
    // Entries match case-insensitively after trailing separators are dropped.
    bool first = false, later = false;
    size_t index = 0;
    // at <= size lets a trailing empty segment be visited; empty segments are dropped, so ";;"
    // leaves no trace.
    for (size_t at = 0; at <= value.size();) {
        size_t end = value.find(';', at);
        if (end == std::string::npos)
            end = value.size();
        std::string entry = qk::withoutTrailingSeparators(value.substr(at, end - at));
        at = end + 1;
        if (entry.empty())
            continue;
        if (strcasecmp(entry.c_str(), folder) == 0)
            (index == 0 ? first : later) = true;
        else
            kept.push_back(entry);
        ++index;
    }
    std::string rest;
    for (const std::string &e : kept)
        rest += e + ";";
    // Example: adding C:\N to "C:\A;C:\N\;C:\B" finds a later match. Path becomes
    // "C:\N;C:\A;C:\B;" and false is returned, since the folder was already there. A folder that
    // is only first is left untouched.
    if (add) {
        if (first && !later)
            return false;
        SetEnvironmentVariableA(name, (std::string(folder) + ";" + rest).c_str());
        // True only when the folder was absent before, which is what notesAdded and dominoAdded
        // record.
        return !first && !later;
    }
    // Removal rewrites Path only when the folder was found; the rebuilt value keeps a trailing
    // ';'.
    if (first || later)
        SetEnvironmentVariableA(name, rest.c_str());
    return false;
}

UINT LoadNotesCfg(MSIHANDLE h, const char *path) {
    DominoConfig &config = DominoConfig::instance();
    config.addPathEntries();
    // A library that is already loaded returns success without rebinding its functions.
    if (config.library)
        return 0;
    HMODULE library = LoadLibraryA(path);
    if (!library) {
        DWORD error = GetLastError();
        setup::logTemplate(h, "Failed to load [1]. Returned: [2]", {path, setup::errorText(error)});
        // 1114 is the code ConfigNotes tests for a load failure; the library handle stays unset.
        return 1114;
    }
    config.library = library;
    auto bind = [library](const char *name) {
        return reinterpret_cast<NotesCfgEntry>(GetProcAddress(library, name));
    };
    config.unConfigNotes = bind("UnConfigNotes");
    config.removeVirtualDir = bind("RemoveVirtualDir");
    config.configNotes = bind("ConfigNotes");
    config.createVirtualDir = bind("CreateVirtualDir");
    config.restartDominoWebServer = bind("RestartDominoWebServer");
    // Any missing export gives 1. The library stays loaded and the pointers that did bind are
    // kept, so a later call returns 0 at the check above.
    if (!config.unConfigNotes || !config.removeVirtualDir || !config.configNotes ||
        !config.createVirtualDir || !config.restartDominoWebServer)
        return 1;
    return 0;
}

long RunConfigNotes() {
    DominoConfig &c = DominoConfig::instance();
    // Returns 6 when the library or the export is missing; otherwise returns the export's own
    // result.
    return c.library && c.configNotes ? c.configNotes() : 6;
}

long RunUnConfigNotes() {
    DominoConfig &c = DominoConfig::instance();
    return c.library && c.unConfigNotes ? c.unConfigNotes() : 6;
}

UINT AddDominoMapping(const char *name, const char *folder) {
    // The result of the registry write is ignored. The size counts the terminator, as REG_SZ data
    // needs.
    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Domino Web Server Mapping", name,
                     REG_SZ, reinterpret_cast<const BYTE *>(folder),
                     static_cast<DWORD>(std::strlen(folder) + 1));
    return 0;
}

UINT ConfigNotes(MSIHANDLE h, CActionDataFile &file, int mode) {
    // Without the Domino key, the step does nothing and succeeds.
    if (!IsDominoInstalled())
        return 0;
    msiLog(h, "ConfigNotes: Lotus Notes detected");
    CHeapString path;
    file.getFilePath("notescfg.dll.AFADA2A6_B48A_4625_A567_2A9203942EEE", path);
    msiLog(h, "ConfigNotes: Path to notescfg.dll = %s", path.c_str());
    UINT loaded = LoadNotesCfg(h, path.c_str());
    if (loaded == 1114) {
        msiLog(h, "ConfigNotes: Failed to Load = %s from Init", path.c_str());
        return 1114;
    }
    if (loaded == 1) {
        msiLog(h, "ConfigNotes: Failed to Load Pointers to notescfg.dll Exported functions.");
        return 1;
    }
    long result = 0;
    if (mode == 0) {
        INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
        file.getComponentState(kWebDsComponent, installed, action);
        // Uninstall runs only when the web component is installed locally and is being removed.
        if (action != INSTALLSTATE_ABSENT || installed != INSTALLSTATE_LOCAL)
            return 0;
        msiLog(h, "ConfigNotes: UnInstalling Lotus Notes");
        result = RunUnConfigNotes();
    } else {
        msiLog(h, "ConfigNotes: Installing Lotus Notes");
        result = RunConfigNotes();
    }
    if (result != 0)
        msiLog(h, "ConfigNotes: Couldn't configure LotusNotes, try running cfgdomino.exe");
    // The export's result, cast to UINT, becomes the step's result; 0 means success.
    return static_cast<UINT>(result);
}
