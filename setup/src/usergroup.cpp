// The Windows user group of the enterprise product, through its
// authentication plug-in loaded by path.
#include "actions.h"
#include "msihelpers.h"
#include "prerequisites.h"

#include "qkwin/codepage.h"
#include "qkwin/library.h"
#include "qkwin/sysdirs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The plug-in's create and delete entry points share this shape: they take the installer handle,
// and their callers here treat a return of 0 as success.
typedef UINT(__stdcall *GroupEntry)(MSIHANDLE);
// The plug-in's group-name lookup fills a UTF-16 buffer of the given capacity; FindGroupName
// passes 260 characters and treats 0 as success.
typedef UINT(__stdcall *FindGroupEntry)(char16_t *, DWORD);

// The message built in 260 bytes, then logged as a plain text (a percent
// sign in a path stays as it is).
void logMessage(MSIHANDLE h, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Output longer than 259 characters is cut by vsnprintf, so a long path shortens the logged line
// rather than overrunning the buffer.
void logMessage(MSIHANDLE h, const char *format, ...) {
    char message[260];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    msiLog(h, "%s", message);
}

// Shared by CreateNTUserGroup and MapNTUserGroupToZPS; the code from GetLastError is appended as
// it stands at the time of the call.
void logEmptyPluginPath(MSIHANDLE h, const char *action) {
    logMessage(h, "Failure(%s): The full path name of guardWindowsNT.dll is empty [%d]", action,
               static_cast<int>(GetLastError()));
}

} // namespace

// Splits "plugin|script|rest" at the bars. For example, "C:\g.dll|C:\m.vbs|x" gives the plug-in
// "C:\g.dll" and the script "C:\m.vbs", and drops "x". Null data gives two empty strings, and text
// with no bar gives the whole text as the plug-in with an empty script.
void SplitGroupMappingData(const char *data, std::string &plugin, std::string &script) {
    std::string text = data ? data : "";
    size_t bar = text.find('|');
    plugin = text.substr(0, bar);
    script.clear();
    if (bar == std::string::npos)
        return;
    size_t next = text.find('|', bar + 1);
    script = text.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    if (plugin.size() > 259)
        plugin.resize(259);
    if (script.size() > 259)
        script.resize(259);
}

// Returns 1 when the library or its export cannot be found, the plug-in's own nonzero code when it
// fails, or GetLastError when the ANSI conversion fails. The name is empty unless the conversion
// succeeds.
UINT FindGroupName(MSIHANDLE, const char *plugin, char name[260]) {
    name[0] = '\0';
    HMODULE module = LoadLibraryA(plugin);
    if (!module)
        return 1;
    auto find = reinterpret_cast<FindGroupEntry>(GetProcAddress(module, "FindQuorvelNTUserGroup"));
    if (!find) {
        FreeLibrary(module);
        return 1;
    }
    char16_t wide[260] = {};
    UINT rc = find(wide, 260);
    if (rc == 0) {
        // Forces a terminator in case the plug-in filled all 260 characters, so that the
        // conversion with length -1 stops inside the buffer.
        wide[259] = u'\0';
        if (WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide), -1, name, 260, nullptr,
                                nullptr) == 0)
            rc = GetLastError();
    }
    FreeLibrary(module);
    return rc;
}

namespace setup {

// CustomActionData holds the plug-in path. Every path returns 0, so a failure is only logged and
// never stops the installation.
UINT CreateNTUserGroup(MSIHANDLE h) {
    const char *action = "CreateNTUserGroup";
    std::string plugin = property(h, "CustomActionData");
    if (plugin.empty()) {
        logEmptyPluginPath(h, action);
        return 0;
    }
    HMODULE module = LoadLibraryA(plugin.c_str());
    if (!module) {
        logMessage(h, "Failure(%s): Could't load guardWindowsNT.dll from path %s [%d]", action,
                   plugin.c_str(), static_cast<int>(GetLastError()));
        return 0;
    }
    auto create = reinterpret_cast<GroupEntry>(msiGetProcAddress(h, module, "CreateNTUserGroup"));
    if (create) {
        if (create(h) == 0)
            logMessage(h, "Success(%s): create the Quorvel NT User Group", action);
        else
            logMessage(h, "Failure(%s): Couldn't create the Quorvel NT User Group, error %d", action,
                       static_cast<int>(GetLastError()));
    }
    FreeLibrary(module);
    return 0;
}

UINT DeleteNTUserGroup(MSIHANDLE h) {
    // The installed plug-in's path comes from the formatted file reference, cut to 259 characters.
    std::string plugin = formatTemplate(h, "[#guardWindowsNT.dll.AE7E5C25_09AA_4C4B_B0E1_55F2A4F67FC4]");
    if (plugin.size() > 259)
        plugin.resize(259);
    // An empty path skips LoadLibraryA and takes the same logged failure as a load that fails.
    HMODULE module = plugin.empty() ? nullptr : LoadLibraryA(plugin.c_str());
    if (!module) {
        msiLog(h, "Error(DeleteNTUserGroup): Couldn't load guardWindowsNT.dll from path:\n%s",
               plugin.c_str());
        return 0;
    }
    auto remove = reinterpret_cast<GroupEntry>(msiGetProcAddress(h, module, "DeleteNTUserGroup"));
    if (remove) {
        UINT rc = remove(h);
        if (rc == 0)
            msiLog(h, "(DeleteNTUserGroup): DeleteNTUserGroup returned success");
        else
            msiLog(h, "(DeleteNTUserGroup): DeleteNTUserGroup returned error code %i", static_cast<int>(rc));
    }
    FreeLibrary(module);
    return 0;
}

// The deferred action's CustomActionData is used first, then the module's property. The
// 519-character cap holds two 259-character parts plus the bar between them.
UINT MapNTUserGroupToZPS(MSIHANDLE h) {
    const char *action = "MapNTUserGroupToZPS";
    std::string data = property(h, "CustomActionData");
    if (data.empty())
        data = property(h, "MapNTUser" QK_MODULE_SUFFIX);
    if (data.size() > 519)
        data.resize(519);
    std::string plugin, script;
    SplitGroupMappingData(data.c_str(), plugin, script);
    if (plugin.empty()) {
        logEmptyPluginPath(h, action);
        return 0;
    }
    char group[260];
    if (FindGroupName(h, plugin.c_str(), group) != 0) {
        logMessage(h, "Failure(%s): Couldn't get the Quorvel NT User Group Name [%d]", action,
                   static_cast<int>(GetLastError()));
        return 0;
    }
    // The script host by its path in the system folder, every argument quoted.
    char system[260] = "";
    // GetSystemDirectoryA returns the size it needs when the buffer is too small, so n >= 260
    // falls back to the bare host name.
    UINT n = GetSystemDirectoryA(system, sizeof system);
    std::string host = n > 0 && n < sizeof system ? std::string(system) + "/wscript.exe" : "wscript.exe";
    std::string command = commandLine({host, script, "//B", "//NoLogo", "/Groupname", group});
    RunRedistProgram(h, command.c_str(), 45);
    // Success is logged without looking at what RunRedistProgram returned.
    logMessage(h, "Success(%s): Quorvel NT User Group is mapped to ZPS", action);
    return 0;
}

} // namespace setup
