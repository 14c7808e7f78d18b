/*
 * Probes the registry, the search path and the file system for other software and earlier
 * products, and reports each finding as an installer property or directory through the MSI handle.
 * DetectWantedSoftware runs most probes in a fixed order. Flags set through setFlag only ever
 * receive "1", so a property already set elsewhere is never cleared. Lookups use
 * HKEY_LOCAL_MACHINE, except the Informix probe, which reads HKEY_CURRENT_USER. ieVersion shares
 * the ieVersionText buffer, which each call clears and refills. The other exported actions each
 * handle one lookup: machine name, upgradeable application, installer folder, related product path
 * and Notes folders.
 */
#include "detection.h"

#include "actions.h"
#include "netscape.h"
#include "prerequisites.h"
#include "registryaccess.h"

#include "qkwin/com.h"
#include "qkwin/filesys.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "qkwin/shell.h"
#include "qkwin/sysinfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

const char kW3svcEnum[] = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Enum";
// Appended by notesDirectory to NOTESDIR, NOTESDATADIR and NOTESINIDIR to form the directory keys
// that GetNotesPath sets and formats.
const char kNotesSuffix[] = ".B2BBE616_2F96_4523_ADE4_6DCA604D3516";

// The version text read by the IE flags.
char ieVersionText[64] = "";

// Looks under HKEY_LOCAL_MACHINE only; a key that exists only under HKEY_CURRENT_USER does not
// count here.
bool keyExists(const char *path) { return RegKeyExists(HKEY_LOCAL_MACHINE, path); }

// Reads into a 260-byte buffer. On any failure it returns false and leaves out untouched, so
// callers can test the result alone.
bool stringValue(HKEY root, const char *key, const char *name, std::string &out) {
    char value[260] = "";
    if (GetRegStringValue(root, key, name, value, sizeof value) != ERROR_SUCCESS)
        return false;
    out = value;
    return true;
}

// Uses the system's default search order; the path found is discarded, since only its existence
// matters.
bool onSearchPath(const char *file) {
    char found[MAX_PATH];
    return SearchPathA(nullptr, file, nullptr, sizeof found, found, nullptr) > 0;
}

// Mode 0 tests existence only, and works for files and folders alike.
bool accessible(const std::string &path) { return _access(path.c_str(), 0) == 0; }

// Client libraries that count when on the search path or, with the folder
// value readable, in its subfolder by their lower-case names.
bool clientLibraries(std::initializer_list<const char *> files, HKEY root, const char *key, const char *value,
                     const char *subfolder) {
    std::string folder;
    // The folder is read once, before the loop; a missing value fails only when some file is not
    // on the search path. Example: with LIBCT.DLL on the path and LIBCS.DLL not, the result
    // depends on <SYBASE>/dll/libcs.dll existing.
    bool haveFolder = stringValue(root, key, value, folder);
    for (const char *file : files) {
        if (onSearchPath(file))
            continue;
        if (!haveFolder)
            return false;
        std::string low = file;
        for (char &c : low)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!accessible(folder + "/" + subfolder + "/" + low))
            return false;
    }
    // An empty file list gives true.
    return true;
}

// A false result sets nothing, so the property keeps whatever value it had.
void setFlag(MSIHANDLE h, const char *property, bool on) {
    if (on)
        MsiSetPropertyA(h, property, "1");
}

// The folder branch runs only when the value reads; the file name keeps its capitals here, unlike
// in clientLibraries.
bool hasSqlServerClient() {
    if (onSearchPath("NTWDBLIB.DLL"))
        return true;
    std::string folder;
    return stringValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\MSSQLServer\\ClientSetup", "SQLPath",
                       folder) &&
           accessible(folder + "/NTWDBLIB.DLL");
}

bool supportsSxS() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(&info))
        return false;
    // True for any non-NT platform and for NT major version 5 or later; a failed version query
    // gives false.
    return info.dwPlatformId != VER_PLATFORM_WIN32_NT || info.dwMajorVersion >= 5;
}

void detectPluginPath(MSIHANDLE h) {
    std::string version, plugins;
    // Two steps: CurrentVersion names the subkey whose Main key holds Plugins Directory. An empty
    // version or an empty directory leaves NSPLUGINPATH unset.
    if (!stringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Netscape\\Netscape Navigator", "CurrentVersion",
                     version) ||
        version.empty())
        return;
    std::string key = "SOFTWARE\\Netscape\\Netscape Navigator\\" + version + "\\Main";
    if (stringValue(HKEY_LOCAL_MACHINE, key.c_str(), "Plugins Directory", plugins) && !plugins.empty())
        MsiSetPropertyA(h, "NSPLUGINPATH", plugins.c_str());
}

void detectFrontPage(MSIHANDLE h) {
    const char *directory = "FRONTPAGEPATH.446EBFB7_A5FF_4DC8_BF00_3728D4F3DB13";
    std::string path;
    if (stringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Office\\9.0\\Common\\InstallRoot", "Path",
                    path) &&
        !path.empty()) {
        // The whole path is lower-cased so the marker search ignores case; the prefix kept in the
        // result is therefore lower-case too.
        for (char &c : path)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The first marker match wins. Example: "c:\program files\microsoft office\office\"
        // matches only at the final "\office\", because the earlier "office" follows a space. That
        // gives "c:\program files\microsoft office/Templates/<language id>/webs".
        size_t at = path.find("\\office\\");
        if (at == std::string::npos)
            at = path.find("/office/");
        if (at != std::string::npos) {
            char folder[300];
            std::snprintf(folder, sizeof folder, "%s/Templates/%d/webs", path.substr(0, at).c_str(),
                          static_cast<int>(GetSystemDefaultLangID()));
            msiSetDirectory(h, directory, folder);
            return;
        }
    }
    // Reached when the first value is missing, is empty or has no office marker; trailing
    // separators are dropped before "/webs" is added.
    if (stringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\FrontPage\\3.0", "FrontPageRoot", path) &&
        !path.empty()) {
        msiSetDirectory(h, directory, (qk::withoutTrailingSeparators(path) + "/webs").c_str());
    }
}

void detectOlapVersion(MSIHANDLE h) {
    CHeapString path;
    // When the formatted path does not exist, MSOLAPVERSION keeps its previous value.
    if (!FileExistsFormatted(h, "[CommonFilesFolder]System/ole db/msolap.dll", path))
        return;
    // The buffer starts as "0". The result of MsiGetFileVersionA is not checked, and the property
    // is set from this buffer either way.
    char version[256] = "0";
    DWORD size = sizeof version;
    MsiGetFileVersionA(path.c_str(), version, &size, nullptr, nullptr);
    MsiSetPropertyA(h, "MSOLAPVERSION", version);
}

void detect8dot3(MSIHANDLE h) {
    DWORD value = 0, type = 0;
    // Only a value of exactly 1 sets the property; a missing value or any other number leaves it
    // unset.
    if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\FileSystem",
                         "NtfsDisable8dot3NameCreation", type, reinterpret_cast<BYTE *>(&value),
                         sizeof value) == ERROR_SUCCESS &&
        value == 1)
        MsiSetPropertyA(h, "NtfsDisable8dot3NameCreation", "1");
}

std::string notesDirectory(const char *name) { return std::string(name) + kNotesSuffix; }

} // namespace

bool IsDominoInstalled() { return keyExists("SOFTWARE\\Lotus\\Domino"); }

// Needs both the W3SVC Enum key and a MajorVersion of 4 or more. Registry paths match without
// regard to case, so the lower-case path names the same key.
bool IsIIS4Installed() {
    if (!keyExists(kW3svcEnum))
        return false;
    DWORD version = 0, type = 0;
    if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, "system\\currentcontrolset\\services\\w3svc\\parameters",
                         "MajorVersion", type, reinterpret_cast<BYTE *>(&version), 4) != ERROR_SUCCESS)
        return false;
    return version >= 4;
}

// True when the Enum key exists but IsIIS4Installed fails, including when MajorVersion is
// unreadable or below 4.
bool IsIIS3Installed() { return !IsIIS4Installed() && keyExists(kW3svcEnum); }

UINT GetComponentFileVersion(MSIHANDLE h, const char *component, CHeapString &out) {
    // Joins each component to the file that is its key path and selects that file's version; the
    // component id is bound as a parameter.
    const char *query = "SELECT File.Version FROM Component, File WHERE Component.KeyPath = File.File AND "
                        "ComponentId = ?";
    setup::Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return ERROR_INVALID_HANDLE;
    setup::Record view;
    UINT rc = MsiDatabaseOpenViewA(database.get(), query, view.out());
    if (rc != ERROR_SUCCESS) {
        msiLog(h, "OpenView failed: %s", query);
        return rc;
    }
    setup::Record params(MsiCreateRecord(1));
    MsiRecordSetStringA(params.get(), 1, component);
    rc = MsiViewExecute(view.get(), params.get());
    if (rc != ERROR_SUCCESS) {
        msiLog(h, "ViewExecute failed: %d", static_cast<int>(rc));
        return rc;
    }
    setup::Record row;
    // Only the first row is read. A component with no matching file ends here with the fetch's
    // error, ERROR_NO_MORE_ITEMS.
    rc = MsiViewFetch(view.get(), row.out());
    if (rc != ERROR_SUCCESS) {
        msiLog(h, "MsiViewFetch failed:");
        return rc;
    }
    msiGetRecordString(row.get(), 1, out);
    // 0 equals ERROR_SUCCESS; out then holds the version text, which is empty for an unversioned
    // file.
    return 0;
}

UINT SetDirFromProperty(MSIHANDLE h, const char *directory, const char *source) {
    CHeapString value;
    UINT rc = msiGetPropertyString(h, source, value);
    // An empty or unreadable property leaves the directory as it was. The read's code is returned,
    // so an empty value still returns ERROR_SUCCESS.
    if (rc == ERROR_SUCCESS && !value.empty())
        rc = msiSetDirectory(h, directory, value.c_str());
    return rc;
}

namespace setup {

std::string ieVersion() {
    const char *key = "SOFTWARE\\Microsoft\\Internet Explorer";
    // Cleared first, so a missing key or missing values yield "" rather than an earlier result.
    ieVersionText[0] = '\0';
    if (!keyExists(key))
        return "";
    // Version is tried before IVer; the first non-empty value wins.
    for (const char *name : {"Version", "IVer"}) {
        char value[64] = "";
        DWORD type = 0;
        // Reads one byte less than the buffer, so the zero-initialized last byte always terminates
        // the text.
        if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, key, name, type, reinterpret_cast<BYTE *>(value),
                             sizeof value - 1) == ERROR_SUCCESS &&
            value[0]) {
            std::snprintf(ieVersionText, sizeof ieVersionText, "%s", value);
            break;
        }
    }
    // Returns a copy, so later calls that rewrite ieVersionText do not change it.
    return ieVersionText;
}

bool hasSybaseClient() {
    return clientLibraries({"LIBCT.DLL", "LIBCS.DLL"}, HKEY_LOCAL_MACHINE, "Software\\SYBASE\\Setup",
                           "SYBASE", "dll");
}

bool hasDb2Client() {
    return clientLibraries({"DB2UTIL.DLL", "DB2APP.DLL", "DB2CLI.DLL"}, HKEY_LOCAL_MACHINE,
                           "Software\\IBM\\DB2\\GLOBAL_PROFILE", "DB2PATH", "bin");
}

// The library is looked for first on the search path, then as INFORMIXDIR/bin/library, with
// INFORMIXDIR read from HKEY_CURRENT_USER.
bool hasInformixClient(const char *library) {
    if (onSearchPath(library))
        return true;
    std::string folder;
    if (!stringValue(HKEY_CURRENT_USER, "Software\\Informix\\Environment", "INFORMIXDIR", folder))
        return false;
    return accessible(folder + "/bin/" + library);
}

UINT DetectWantedSoftware(MSIHANDLE h) {
    setFlag(h, "HASDOMINO", IsDominoInstalled());
    bool iis4 = IsIIS4Installed();
    setFlag(h, "HASIIS4", iis4);
    // Same test as IsIIS3Installed, but it reuses the iis4 result instead of reading the registry
    // again.
    setFlag(h, "HASIIS3", !iis4 && keyExists(kW3svcEnum));
    bool netscape = IsNetscapeInstalled();
    msiLog(h, netscape ? "Netscape Server found." : "Netscape Server cannot be found.");
    setFlag(h, "HASNS", netscape);
    // Evaluated after the four server flags above are set; unset flags count as false in the
    // condition.
    setFlag(h, "HASWEBSERVER",
            MsiEvaluateConditionA(h, "HASDOMINO OR HASIIS4 OR HASIIS3 OR HASNS") == MSICONDITION_TRUE);
    setFlag(h, "HASVB", keyExists("Software\\Microsoft\\Visual Basic"));
    setFlag(h, "HASVB5", keyExists("Software\\Microsoft\\Visual Basic\\5.0"));
    setFlag(h, "HASVB6", keyExists("Software\\Microsoft\\Visual Basic\\6.0"));
    std::string oracle;
    setFlag(h, "HASORACLECLIENT",
            stringValue(HKEY_LOCAL_MACHINE, "Software\\ORACLE\\HOME0", "ORACLE_HOME", oracle) &&
                accessible(oracle));
    setFlag(h, "HASSYBASECLIENT", hasSybaseClient());
    setFlag(h, "HASDB2CLIENT", hasDb2Client());
    setFlag(h, "HASINFORMIX7CCLIENT", hasInformixClient("ISQLT07C.DLL"));
    setFlag(h, "HASINFORMIX9ACLIENT", hasInformixClient("ISQLT09A.DLL"));
    setFlag(h, "HASEXCHANGECLIENT", keyExists("Software\\Microsoft\\Exchange\\Client"));
    setFlag(h, "HASMSSQLSERVERCLIENT", hasSqlServerClient());
    // IEVERSION is set only when a version was found; the three flags below read the same text.
    std::string ie = ieVersion();
    if (!ie.empty())
        MsiSetPropertyA(h, "IEVERSION", ie.c_str());
    setFlag(h, "HASIE3", ie == "103");
    setFlag(h, "HASIE5", !ie.empty() && ie[0] == '5');
    // Example: "4.72.3110.0" has '4' at index 0, '7' at 2 and '2' at 3, so HASIE4 is set, while
    // "4.70.1155" is not. HASIE3 needs the exact text "103", and HASIE5 needs any text starting
    // with '5'.
    setFlag(h, "HASIE4", ie.size() >= 4 && ie[0] == '4' && ie[2] == '7' && (ie[3] == '1' || ie[3] == '2'));
    setFlag(h, "OSSupportSxS", supportsSxS());
    detectPluginPath(h);
    detectFrontPage(h);
    detectOlapVersion(h);
    detect8dot3(h);
    // Both return values are ignored; each function sets its own properties.
    IsHalvorneWDXInstalled(h);
    IsFennickInstalled(h);
    // Always 0, so a failing probe never fails the action.
    return 0;
}

UINT GetMachineName(MSIHANDLE h) {
    char name[260] = "";
    DWORD size = sizeof name;
    // On failure MACHINENAME is left unset.
    if (GetComputerNameA(name, &size))
        MsiSetPropertyA(h, "MACHINENAME", name);
    return 0;
}

UINT FindUpgradableApp(MSIHANDLE h) {
    char folder[260] = "", name[260] = "";
    DWORD size = sizeof folder;
    // A missing property, or one too long for the buffer, ends the action without setting
    // FOUNDUPGRADE.
    if (MsiGetPropertyA(h, "UPGRADEAPPDIR", folder, &size) != ERROR_SUCCESS)
        return 0;
    size = sizeof name;
    if (MsiGetPropertyA(h, "UPGRADEAPPNAME", name, &size) != ERROR_SUCCESS)
        return 0;
    std::string names = name;
    // The name "qvw", in any case, is replaced by a fixed '|'-separated list of files and relative
    // paths; any other name is tried as a single file.
    if (strcasecmp(name, "qvw") == 0)
        names = std::string("qvw.exe|qvw32.exe") + "|qvwfiles.inf|qvw.net" +
                "|16bit/disk1/qvwfiles.inf|32bit/disk1/qvwfiles.inf" +
                "|win16/disk1/qvwfiles.inf|win32/x86/disk1/qvwfiles.inf" + "|win16/qvw.net|win32/x86/qvw.net";
    size_t at = 0;
    while (at < names.size()) {
        size_t end = names.find('|', at);
        if (end == std::string::npos)
            end = names.size();
        // Glued to the folder as it is: the package gives it its separator.
        std::string candidate = std::string(folder) + names.substr(at, end - at);
        // Empty segments, as in "a||b" or after a trailing '|', are skipped. The first candidate
        // that exists sets FOUNDUPGRADE to "1" and stops the search.
        if (end > at && DoesFileExist(candidate.c_str())) {
            MsiSetPropertyA(h, "FOUNDUPGRADE", "1");
            return 0;
        }
        // Steps past the '|'. After the last segment, at exceeds the size and the loop ends.
        at = end + 1;
    }
    // Reached only when no candidate exists.
    MsiSetPropertyA(h, "FOUNDUPGRADE", "0");
    return 0;
}

UINT FindQEInstaller(MSIHANDLE h) {
    char folder[260] = "";
    DWORD size = sizeof folder;
    if (MsiGetPropertyA(h, "QEInstallerDir", folder, &size) != ERROR_SUCCESS)
        return 0;
    // A separator is ensured before the relative path, unlike the plain concatenation in
    // FindUpgradableApp.
    std::string file = qk::withTrailingSeparator(folder) + "win32/qer.msi";
    MsiSetPropertyA(h, "FOUNDQESETUP", DoesFileExist(file.c_str()) ? "1" : "0");
    return 0;
}

UINT BrowseForQEInstaller(MSIHANDLE h) {
    std::string prompt = property(h, "BrowseQEPrompt");
    // COM is uninitialized only when this call succeeded, which includes S_FALSE on an
    // already-initialized thread.
    HRESULT init = CoInitialize(nullptr);
    BROWSEINFOA info{};
    char display[MAX_PATH] = "";
    info.hwndOwner = FindInstallerWindow();
    info.pszDisplayName = display;
    info.lpszTitle = prompt.c_str();
    LPITEMIDLIST list = SHBrowseForFolderA(&info);
    if (list) {
        char folder[MAX_PATH] = "";
        // Cancelling returns no list and leaves QEInstallerDir as it was. When a list is returned,
        // it is freed whether or not a path came from it.
        if (SHGetPathFromIDListA(list, folder))
            msiSetDirectory(h, "QEInstallerDir", folder);
        CoTaskMemFree(list);
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return 0;
}

UINT IsHalvorneWDXInstalled(MSIHANDLE h) {
    // Queries a feature of another product by its product code. The property receives the state's
    // number as text, such as "-1" for INSTALLSTATE_UNKNOWN or "3" for INSTALLSTATE_LOCAL.
    INSTALLSTATE state =
        MsiQueryFeatureStateA("{4C466612-A965-43E9-B62F-14D7E9B2234B}", "ReportsServerExtension");
    MsiSetPropertyA(h, "HALVORNEWDX", std::to_string(static_cast<int>(state)).c_str());
    return 0;
}

UINT IsFennickInstalled(MSIHANDLE h) {
    const char *component = "{0DB602A1-04AE-4BAD-9DDC-101AC18FB0D1}";
    std::string found;
    // Room for a braced 38-character GUID plus the terminator.
    char product[39];
    for (DWORD i = 0;; ++i) {
        // Enumerates products related to the upgrade code by index until ERROR_NO_MORE_ITEMS; any
        // other error skips that index.
        UINT rc = MsiEnumRelatedProductsA("{D42F7524-059A-4D53-8805-91CFF10D5D29}", 0, i, product);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue;
        INSTALLSTATE state = MsiQueryProductStateA(product);
        // Only advertised or fully installed products are considered.
        if (state != INSTALLSTATE_ADVERTISED && state != INSTALLSTATE_DEFAULT)
            continue;
        CHeapString productVersion, packageVersion;
        msiGetProductInfoString(product, "VersionString", productVersion);
        UINT vrc = GetComponentFileVersion(h, component, packageVersion);
        msiLog(h, "LoomSDK version: %s, QE product Version: %s", packageVersion.c_str(),
               productVersion.c_str());
        // A failed lookup of the package's own component version ends the whole search without
        // setting x86Folder.
        if (vrc != 0)
            return 0;
        // A positive CompareVersions(package, product, 2) skips this product.
        if (CompareVersions(packageVersion.c_str(), productVersion.c_str(), 2) > 0) {
            msiLog(h, "LoomSDK version: %s, QE product Version: %s", packageVersion.c_str(),
                   productVersion.c_str());
            continue;
        }
        CHeapString path;
        INSTALLSTATE where = msiGetComponentPathString(product, component, path);
        // Only a component path resolved locally or from source counts, and the first such product
        // wins.
        if (where == INSTALLSTATE_LOCAL || where == INSTALLSTATE_SOURCE) {
            found = path.c_str();
            break;
        }
    }
    if (found.empty())
        return 0;
    size_t slash = found.find_last_of("/\\");
    // Keeps the path up to and including the last separator. Example: "C:\X\bin\a.dll" gives
    // "C:\X\bin\"; a path with no separator is used whole.
    std::string folder = slash == std::string::npos ? found : found.substr(0, slash + 1);
    msiSetDirectory(h, "x86Folder", folder.c_str());
    msiLog(h, "Setting x86Folder to %s", folder.c_str());
    return 0;
}

UINT InstallPubWizAs(MSIHANDLE h) {
    // The CHECKED property makes the work run once per session, however often the action is
    // called.
    if (property(h, "INSTALLPUBWIZAS_CHECKED") == "1")
        return 0;
    MsiSetPropertyA(h, "INSTALLPUBWIZAS_CHECKED", "1");
    msiLog(h, "InstallPubWizAs: Checking installed Quorvel Publishing Wizard.");
    DWORD size = 0;
    // A null buffer with size 0 asks only about the product. ERROR_UNKNOWN_PRODUCT means it is not
    // installed, and nothing is set.
    UINT rc =
        MsiGetProductInfoA("{83E45461-C5F1-4064-8429-D51F1AC8C853}", "InstalledProductName", nullptr, &size);
    if (rc == ERROR_UNKNOWN_PRODUCT)
        return 0;
    if (rc != ERROR_SUCCESS) {
        msiLog(h, "InstallPubWizAs: (Failure) MsiGetProductInfo error %d, GetLastError %d.",
               static_cast<int>(rc), static_cast<int>(GetLastError()));
        return 0;
    }
    CRegKeyPath key;
    // A per-machine Products key sets ALLUSERS to "1" and a per-user one clears ALLUSERS; finding
    // neither sets PubWizInstalledAsOtherUser.
    if (key.open(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Installer\\Products\\16454E381F5C460448925DF1A18C8C35"))
        MsiSetPropertyA(h, "ALLUSERS", "1");
    else if (key.open("HKEY_CURRENT_"
                      "USER\\Software\\Microsoft\\Installer\\Products\\16454E381F5C460448925DF1A18C8C35"))
        MsiSetPropertyA(h, "ALLUSERS", "");
    else
        MsiSetPropertyA(h, "PubWizInstalledAsOtherUser", "1");
    key.close();
    return 0;
}

UINT GetNotesPath(MSIHANDLE h) {
    std::string notesDir = notesDirectory("NOTESDIR"), dataDir = notesDirectory("NOTESDATADIR"),
                iniDir = notesDirectory("NOTESINIDIR");
    // A non-empty NOTES_DIR skips filling the three directories and goes straight to the notes.ini
    // check.
    if (property(h, "NOTES_DIR").empty()) {
        // The version 5 properties take precedence over version 4; with neither, nothing is set.
        if (!property(h, "NOTES_5_DIR").empty()) {
            SetDirFromProperty(h, notesDir.c_str(), "NOTES_5_DIR");
            SetDirFromProperty(h, dataDir.c_str(), "NOTES_5_DATA_DIR");
            SetDirFromProperty(h, iniDir.c_str(), "NOTESDIR");
        } else if (!property(h, "NOTES_4_DIR").empty()) {
            SetDirFromProperty(h, notesDir.c_str(), "NOTES_4_DIR");
            SetDirFromProperty(h, dataDir.c_str(), "NOTES_4_DATA_DIR");
            SetDirFromProperty(h, iniDir.c_str(), "WindowsFolder");
        } else {
            return 0;
        }
    }
    CHeapString found;
    // If notes.ini is already in the ini directory, that directory is kept. Otherwise the Windows
    // folder is tried, then the Notes program folder, and ProgramFilesFolder is the last fallback.
    if (FileExistsFormatted(h, ("[" + iniDir + "]notes.ini").c_str(), found))
        return 0;
    if (FileExistsFormatted(h, "[WindowsFolder]notes.ini", found))
        SetDirFromProperty(h, iniDir.c_str(), "WindowsFolder");
    else if (FileExistsFormatted(h, ("[" + notesDir + "]notes.ini").c_str(), found))
        SetDirFromProperty(h, iniDir.c_str(), "NOTESDIR");
    else
        SetDirFromProperty(h, iniDir.c_str(), "ProgramFilesFolder");
    return 0;
}

} // namespace setup
