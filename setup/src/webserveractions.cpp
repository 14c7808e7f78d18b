// The web-server actions: the web data file from the package's tables, and
// its replay against IIS, Netscape and Domino with the servers stopped.
#include "actions.h"
#include "detection.h"
#include "domino.h"
#include "netscape.h"
#include "prerequisites.h"
#include "registryaccess.h"
#include "servicecontrol.h"
#include "webserver.h"
#include "webserveriis.h"

#include "qkwin/file.h"
#include "qkwin/fileinfo.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// This suffix is appended to component and action names to form the package's keys for the web
// pieces.
#define QK_WEB_SUFFIX ".758DAC8F_B80E_43A5_828F_F3F9F30D05D4"

namespace {

// Each row of these two tables is a section of the data file that column() reads.
const char kVirtualDirTable[] = "PellmarWebVirtualDir";
const char kMimeTypeTable[] = "PellmarWebMimeType";
const char kNotesCfgKey[] = "notescfg.dll.AFADA2A6_B48A_4625_A567_2A9203942EEE";
const char kWebDsComponent[] = "webdsapi.dll" QK_WEB_SUFFIX;
const char kWebIsapiComponent[] = "webisapi.dll" QK_WEB_SUFFIX;
const char kStartWebServices[] = "StartWebServices" QK_WEB_SUFFIX;
// The same key is read by SetADSingleSignOnValue and cleared by
// ReSetADSingleSignOnValueOnUninstall.
const char kComponentServer[] = "HKEY_LOCAL_MACHINE\\Software\\Quorvel Zadivurav\\8.5\\Web Component Server";

// Reads one key from the row's section of its INI data file. The result is empty when the row has
// no file path or the key is missing, and GetPrivateProfileStringA cuts values at 259 characters.
std::string column(CActionDataRow &row, const char *key) {
    char value[260] = "";
    if (row.path[0])
        GetPrivateProfileStringA(row.section, key, "", value, sizeof value, row.path);
    return value;
}

// atoi yields 0 for a missing or non-numeric value, so an absent Attribute counts as 0.
int number(CActionDataRow &row, const char *key) { return std::atoi(column(row, key).c_str()); }

// The context shared by both table callbacks. mode is 0 for removal and 1 for adding; changed is
// set during the first, read-only pass.
struct Pass {
    int mode = 0;
    bool changed = false;
};

// This first pass only finds out whether any row of either table will be added or removed, so the
// servers are stopped only when something is going to change.
UINT MarkWebChange(MSIHANDLE, CActionDataRow &row, void *context) {
    auto *pass = static_cast<Pass *>(context);
    if (setup::IsRowToRemove(row) || setup::IsRowToAdd(row))
        pass->changed = true;
    return 0;
}

// The name gets a leading slash: VirtualDir "docs" becomes "/docs". Both IIS variants are tried,
// and a failure of one is only logged. Removal leaves the Domino mapping alone; adding also maps
// the folder in Domino.
UINT ConfigWebVirtualDir(MSIHANDLE h, CActionDataRow &row, void *context) {
    int mode = static_cast<Pass *>(context)->mode;
    std::string name = "/" + column(row, "VirtualDir"), folder = column(row, "Path");
    int attribute = number(row, "Attribute");
    msiLog(h, "processing %s", name.c_str());
    if (mode == 0) {
        if (!setup::IsRowToRemove(row))
            return 0;
        msiLog(h, "Removing web virtual dir %s", name.c_str());
        if (!IIS2RemoveVirtualDir(h, name.c_str()))
            msiLog(h, "IIS2RemoveVirtualDir: Couldn't remove virtual directory %s", name.c_str());
        if (!IIS4RemoveVirtualDir(h, name.c_str()))
            msiLog(h, "IIS4RemoveVirtualDir couldn't remove virtual directory %s", name.c_str());
        NetscapeSetVirtualDir(0, name.c_str(), folder.c_str(), attribute);
        return 0;
    }
    if (!setup::IsRowToAdd(row)) {
        msiLog(h, "Not creating web virtual directory %s to %s. Component Action is not LOCAL", name.c_str(),
               folder.c_str());
        return 0;
    }
    msiLog(h, "Setting web virtual directory %s to %s. Attribute %i", name.c_str(), folder.c_str(),
           attribute);
    if (!IIS2AddVirtualDir(h, name.c_str(), folder.c_str(), static_cast<DWORD>(attribute)))
        msiLog(h, "IIS2AddVirtualDir: Couldnt' create virtual Directory %s", name.c_str());
    if (!IIS4AddVirtualDir(h, name.c_str(), folder.c_str(), static_cast<DWORD>(attribute)))
        msiLog(h, "IIS4AddVirtualDir: Couldn't create virtual directory %s", name.c_str());
    NetscapeSetVirtualDir(1, name.c_str(), folder.c_str(), attribute);
    AddDominoMapping(name.c_str(), folder.c_str());
    return 0;
}

// Attributes bit 2 selects Netscape and bit 1 selects the IIS script map; Attributes 3 does both,
// and 2 does Netscape only. Only mode 1 adds, and any other mode removes. The mode is handed to
// Netscape unchanged.
UINT ConfigWebMimeType(MSIHANDLE h, CActionDataRow &row, void *context) {
    int mode = static_cast<Pass *>(context)->mode;
    bool add = mode == 1;
    if (add ? !setup::IsRowToAdd(row) : !setup::IsRowToRemove(row))
        return 0;
    std::string type = column(row, "MimeType"), extension = column(row, "Extension"),
                library = column(row, "Path"), methods = column(row, "Method"),
                function = column(row, "Func"), component = column(row, "Component_");
    int attributes = number(row, "Attributes");
    msiLog(h, add ? "Adding web mime type %s Extension %s" : "Removing web mime type %s Extension %s",
           type.c_str(), extension.c_str());
    if (attributes & 2)
        NetscapeSetMimeType(mode, extension.c_str(), type.c_str(), methods.c_str(), function.c_str(),
                            library.c_str());
    if (!(attributes & 1))
        return 0;
    if (add) {
        if (!IIS2AddScriptMap(h, extension.c_str(), library.c_str()))
            msiLog(h, "IIS2AddScriptMap: Couldn't add script map %s->%s", extension.c_str(), library.c_str());
        if (!IIS4AddScriptMap(h, extension.c_str(), library.c_str()))
            msiLog(h, "IIS4AddScriptMap: Couldn't add script map %s->%s", extension.c_str(), library.c_str());
    } else {
        if (!IIS2RemoveScriptMap(h, extension.c_str()))
            msiLog(h, "IIS2RemoveScriptMap: Couldn't remove extension %s", extension.c_str());
        if (!IIS4RemoveScriptMap(h, extension.c_str()))
            msiLog(h, "IIS4RemoveScriptMap: Couldn't remove extension %s", extension.c_str());
    }
    // The comparison ignores case. Only the ISAPI component's library is also switched as a web
    // service extension, on when adding and off when removing.
    if (strcasecmp(component.c_str(), kWebIsapiComponent) == 0)
        ConfigureWebSvcExtension(h, library.c_str(), add);
    return 0;
}

// Virtual directories are processed before MIME types, and the same Pass is shared by both tables.
void eachTable(CActionDataFile &file, ActionDataRowCallback virtualDir, ActionDataRowCallback mimeType,
               Pass &pass) {
    file.forEachRow(kVirtualDirTable, virtualDir, &pass);
    file.forEachRow(kMimeTypeTable, mimeType, &pass);
}

// A data file named by a property or CustomActionData, when it is ours.
std::string privateDataFile(MSIHANDLE h, const char *propertyName) {
    // The named property is tried first, then CustomActionData. The result is empty unless
    // qk::isOwnPrivateFile accepts the path.
    std::string path = propertyName ? setup::property(h, propertyName) : "";
    if (path.empty())
        path = setup::property(h, "CustomActionData");
    return qk::isOwnPrivateFile(path) ? path : "";
}

void deleteDataFile(MSIHANDLE h, const char *actionName, const std::string &path) {
    // The path is logged before the ownership check, so the log names it even when nothing is
    // deleted.
    msiLog(h, "[%s]: Delete file %s", actionName, path.c_str());
    // Only a data file of ours: the path comes from the package.
    if (qk::isOwnPrivateFile(path))
        DeleteFileA(path.c_str());
}

void setValueDeleted(MSIHANDLE h, const std::string &key) {
    CRegKeyPath k;
    if (!k.open(key.c_str())) {
        msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Cannot open registry key %s", key.c_str());
        return;
    }
    if (k.deleteValue("ADSingleSignon"))
        msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Delete %s\\%s", key.c_str(), "ADSingleSignon");
    else
        msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Cannot delete %s\\%s", key.c_str(),
               "ADSingleSignon");
}

// Moves each plain file's last write time forward. The file is opened with no sharing, so a file
// that is open elsewhere fails to open and is skipped.
void fixLanguageFolder(MSIHANDLE h, const std::string &subfolder) {
    std::string pattern = subfolder + "/*";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        msiLog(h, "Error: couldn't call function FindFirstFile with subdir %s", subfolder.c_str());
        return;
    }
    msiLog(h, "Opened searchstr %s", pattern.c_str());
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::string file = subfolder + "/" + data.cFileName;
        msiLog(h, "Updating File %s", file.c_str());
        HANDLE handle =
            CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            msiLog(h, "Couldn't get handle to %s", file.c_str());
            continue;
        }
        // Ten seconds later, as one 64-bit file time.
        uint64_t t = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
        // FILETIME counts 100-ns units, so 100,000,000 units are 10 seconds. The base time is the
        // one the search returned, not a fresh read.
        t += 100000000ull;
        FILETIME later{static_cast<DWORD>(t & 0xFFFFFFFFu), static_cast<DWORD>(t >> 32)};
        SetFileTime(handle, nullptr, nullptr, &later);
        CloseHandle(handle);
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

} // namespace

// An empty file name is passed on as a null list. The Netscape admin service names are tried only
// when an instance name was found. When both IIS checks hold, W3SVC is stopped twice.
void StopWebServers(MSIHANDLE h, const char *file) {
    const char *list = file && *file ? file : nullptr;
    char instance[260] = "";
    if (NetscapeServerName(instance, sizeof instance) && instance[0]) {
        for (const char *name : {static_cast<const char *>(instance), "Admin Server", "admin30-serv",
                                 "https-admserv", "https-admserv60"})
            StopService(h, name, list);
    }
    if (IsIIS3Installed())
        StopService(h, "W3SVC", list);
    if (IsIIS4Installed())
        for (const char *name : {"W3SVC", "MSFTPSVC", "SMTPSVC"})
            StopService(h, name, list);
}

void DeleteWebDataFile(MSIHANDLE h, const char *actionName) {
    deleteDataFile(h, actionName, setup::property(h, "CustomActionData"));
}

namespace setup {

// A row is added only when its component is going local and ComponentAction contains '+'; for
// example, "+" with the action LOCAL.
bool IsRowToAdd(CActionDataRow &row) {
    INSTALLSTATE installed, action;
    row.file->getComponentState(column(row, "Component_").c_str(), installed, action);
    return action == INSTALLSTATE_LOCAL && column(row, "ComponentAction").find('+') != std::string::npos;
}

// Two cases count as removal. A component going from installed LOCAL to ABSENT with '-' or '!' in
// its marks is removed, and so is any component whose action is LOCAL with '!' in its marks. So
// "+!" with action LOCAL is both removed and added again.
bool IsRowToRemove(CActionDataRow &row) {
    INSTALLSTATE installed, action;
    row.file->getComponentState(column(row, "Component_").c_str(), installed, action);
    std::string marks = column(row, "ComponentAction");
    bool removing = marks.find('-') != std::string::npos || marks.find('!') != std::string::npos;
    return (action == INSTALLSTATE_ABSENT && installed == INSTALLSTATE_LOCAL && removing) ||
           (action == INSTALLSTATE_LOCAL && marks.find('!') != std::string::npos);
}

// Writes one data file, opened under ConfigureWebServices and shared with the uninstall, restart
// and clear actions. It holds both tables, the notescfg file path and the webdsapi component
// state. finish() gives the action's result.
UINT GetWebInfo(MSIHANDLE h) {
    CActionDataFile file(h);
    file.open(h, "ConfigureWebServices" QK_MODULE_SUFFIX);
    file.shareWith("UnConfigureWebServices" QK_MODULE_SUFFIX);
    file.shareWith("RestartWebServices" QK_MODULE_SUFFIX);
    file.shareWith("ClearWebIniFile" QK_MODULE_SUFFIX);
    file.SaveTableToIniFile(kVirtualDirTable, true);
    file.SaveTableToIniFile(kMimeTypeTable, true);
    file.saveFilePath(kNotesCfgKey);
    file.saveComponentState(kWebDsComponent);
    return file.finish();
}

// The stopped services are recorded in the data file but not restarted here. ConfigNotes runs
// before the removal pass, and a progress time of 30 is used whether or not anything changed.
UINT UnConfigureWebServices(MSIHANDLE h) {
    CActionDataFile file(h);
    file.open(h, "UnConfigureWebServices" QK_MODULE_SUFFIX);
    Pass pass;
    eachTable(file, MarkWebChange, MarkWebChange, pass);
    if (!pass.changed) {
        msiLog(h, "No web components to uninstall");
    } else {
        msiLog(h, "Removing web components");
        StopWebServers(h, file.path());
        ConfigNotes(h, file, 0);
        pass.mode = 0;
        eachTable(file, ConfigWebVirtualDir, ConfigWebMimeType, pass);
    }
    UseProgressTime(h, 30);
    return 0;
}

UINT ConfigureWebServices(MSIHANDLE h) {
    CActionDataFile file(h);
    file.open(h, "ConfigureWebServices" QK_MODULE_SUFFIX);
    Pass pass;
    eachTable(file, MarkWebChange, MarkWebChange, pass);
    // When nothing is marked, the servers are left running and no restart is attempted.
    if (pass.changed) {
        // The servers stopped here go on the stop list too, so they start again.
        StopWebServers(h, file.path());
        pass.mode = 1;
        eachTable(file, ConfigWebVirtualDir, ConfigWebMimeType, pass);
        // The restart runs only when a data file path exists, since the stop list lives in that
        // file.
        if (file.path()[0])
            RestartStoppedServices(h, file.path());
    }
    UseProgressTime(h, 60);
    return 0;
}

UINT RestartWebServices(MSIHANDLE h) {
    msiLog(h, "RestartWebServices: calling");
    std::string data = property(h, "CustomActionData");
    msiLog(h, "RestartWebServices: Start services %s", data.c_str());
    // The restart is done only for a file of ours, but the deletion is attempted in every case,
    // and deleteDataFile repeats the ownership check.
    if (qk::isOwnPrivateFile(data))
        RestartStoppedServices(h, data.c_str());
    DeleteWebDataFile(h, "RestartWebServices" QK_MODULE_SUFFIX);
    return 0;
}

UINT ClearWebIniFile(MSIHANDLE h) {
    msiLog(h, "ClearWebIniFile: calling");
    DeleteWebDataFile(h, "ClearWebIniFile" QK_MODULE_SUFFIX);
    return 0;
}

UINT StopWebServices(MSIHANDLE h) {
    CActionDataFile file(h);
    // The stop list goes into the data file kept for StartWebServices, which restarts the services
    // and deletes the file.
    file.open(h, kStartWebServices);
    StopWebServers(h, file.path());
    return 0;
}

UINT StartWebServices(MSIHANDLE h) {
    std::string path = privateDataFile(h, kStartWebServices);
    if (!path.empty()) {
        RestartStoppedServices(h, path.c_str());
        DeleteFileA(path.c_str());
    }
    return 0;
}

UINT FixRedirectWebContent(MSIHANDLE h) {
    std::string language = property(h, "ProductLanguage");
    msiLog(h, "FixRedirectWebContent: Got ProductLanguage property:%s", language.c_str());
    std::string folder = property(h, "PellmarWebinfoFolder");
    msiLog(h, "FixRedirectWebContent: Got PellmarWebinfoFolder: %s", folder.c_str());
    // A substring picks the language folder: "1031" gives "de", and no match gives "en". For
    // example, with "1031" each visible subfolder X of the web-info folder has X/de processed.
    const char *code = language.find("1041") != std::string::npos   ? "ja"
                       : language.find("1031") != std::string::npos ? "de"
                       : language.find("1036") != std::string::npos ? "fr"
                                                                    : "en";
    folder = qk::withoutTrailingSeparators(folder);
    msiLog(h, "Fixing directories: %s\\*\\%s", folder.c_str(), code);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "/*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        msiLog(h, "Error: Couldn't call function 'FindFirstFile' with directory %s", folder.c_str());
        return 0;
    }
    std::vector<std::string> subfolders;
    do {
        // Hidden folders and names starting with a dot (including "." and "..") are skipped. The
        // subfolders are collected first, so the search handle is closed before any file is
        // opened.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && data.cFileName[0] != '.')
            subfolders.push_back(folder + "/" + data.cFileName + "/" + code);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    for (const std::string &sub : subfolders) {
        msiLog(h, "Fixing subdir %s", sub.c_str());
        fixLanguageFolder(h, sub);
    }
    return 0;
}

UINT SetADSingleSignOnValue(MSIHANDLE h) {
    msiLog(h, "[SetADSingleSignOnValue] starts");
    CRegKeyPath key;
    bool crm = key.open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                        "{59EBEBE9-17A9-4769-8698-5972639BBFAE}");
    // QE85 is checked only when CRM is absent, so at most one of the two is true.
    bool qe85 =
        !crm && key.open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                         "{84F30688-8F6E-4295-9858-E3E3FF5A66A8}");
    key.close();
    msiLog(h, "[SetADSingleSignOnValue] MSCRM is installed = %s", crm ? "true" : "false");
    msiLog(h, "[SetADSingleSignOnValue] QE85 is installed = %s", qe85 ? "true" : "false");
    const char *value = "false";
    if (!crm && !qe85) {
        msiLog(h, "[SetADSingleSignOnValue] Neither MSCRM nor QE85 is found");
    } else {
        bool exists = QuorvelVDExist(h);
        msiLog(h, "[SetADSingleSignOnValue] Existing of virtual directory QUORVEL = %s",
               exists ? "true" : "false");
        int flags;
        if (exists) {
            flags = GetQuorvelVDAuthFlags(h);
            msiLog(h, "[SetADSingleSignOnValue] Quorvel AuthFlag = %d", flags);
        } else {
            flags = GetROOTAuthFlags(h);
            msiLog(h, "[SetADSingleSignOnValue] ROOT AuthFlag = %d", flags);
        }
        // Bit 1 is anonymous and bit 4 is Windows authentication. Flags 4 gives Windows only;
        // flags 5 also allows anonymous access.
        bool anonymous = (flags & 1) != 0, windows = (flags & 4) != 0;
        msiLog(h, "[SetADSingleSignOnValue] bAnonymousAuthentication = %s", anonymous ? "true" : "false");
        msiLog(h, "[SetADSingleSignOnValue] bWindowsAuthentication = %s", windows ? "true" : "false");
        // With CRM, the value is "true" when the Quorvel directory is missing, even though ROOT's
        // flags were read. With QE85, it is "true" only when the directory exists, allows only
        // Windows authentication, and SingleSignon reads "false".
        if (crm) {
            if (!exists || (!anonymous && windows))
                value = "true";
        } else if (exists && !anonymous && windows) {
            CRegKeyPath server;
            char text[260] = "";
            // One byte is kept back so that a value stored without a terminator still ends in the
            // zero from the initializer.
            DWORD size = sizeof text - 1;
            if (server.open(kComponentServer) &&
                server.queryValue("SingleSignon", reinterpret_cast<BYTE *>(text), size)) {
                msiLog(h, "[SetADSingleSignOnValue] %s = %s", "SingleSignon", text);
                if (strcasecmp(text, "false") == 0)
                    value = "true";
            }
        }
    }
    msiLog(h, "[SetADSingleSignOnValue] %s = %s", "ADSINGLESINGONVALUE", value);
    MsiSetPropertyA(h, "ADSINGLESINGONVALUE", value);
    msiLog(h, "[SetADSingleSignOnValue] ends");
    return 0;
}

UINT ReSetADSingleSignOnValueOnUninstall(MSIHANDLE h) {
    msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] starts...");
    msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Try to delete registry %s\\%s", kComponentServer,
           "ADSingleSignon");
    setValueDeleted(h, kComponentServer);
    std::string instances = std::string(kComponentServer) + "\\Instances";
    msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Try to delete all the Instances registry %s",
           instances.c_str());
    CRegKeyPath key;
    if (!key.open(instances.c_str())) {
        msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Cannot open registry key %s", instances.c_str());
    } else {
        char name[260];
        // The first call restarts the enumeration and later calls continue it. Only values are
        // deleted, so the subkeys being enumerated stay in place.
        for (bool restart = true; key.enumSubKey(name, sizeof name, restart); restart = false) {
            std::string instance = instances + "\\" + name;
            msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] Instances %s", instance.c_str());
            setValueDeleted(h, instance);
        }
    }
    const char *plugin = "SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\Auth Plugins\\guardWinAD";
    if (RegKeyExists(HKEY_LOCAL_MACHINE, plugin)) {
        int deleted = DeleteAllSubKeys(HKEY_LOCAL_MACHINE, plugin);
        msiLog(h, "[ReSetADSingleSignOnValueOnUninstall] REMOVE REGISTRY KEY [%d], %s", deleted, plugin);
    }
    return 0;
}

UINT SetQuorvelVD(MSIHANDLE h) {
    msiLog(h, "[SetQuorvelVD] starts...");
    // The outcome is only logged; the action returns 0 either way.
    bool ok = SetQuorvelVDAuthFlags(h);
    msiLog(h, "[SetQuorvelVD] %s configure the Quorvel virtual directory security setting",
           ok ? "CAN" : "CANNOT");
    return 0;
}

} // namespace setup
