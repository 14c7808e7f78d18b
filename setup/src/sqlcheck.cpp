/*
 * Detects an installed database server through the registry and publishes what it finds as
 * installer properties. CheckSQLInstalled runs first. When no server is found it prepares a
 * private answer file for the bundled engine setup, msdex86.exe, and names it in a property.
 * InstallMSDE reads that property back later, possibly through CustomActionData, and runs the
 * stored command line. ValidateSQLRequirement relies on the detection properties and uses SQL-DMO
 * to look for an existing database; IsFennickZPSConflict reads them as well.
 * UpdateFeatureForZPSConflict then acts on the conflict code that IsFennickZPSConflict set.
 */
#include "sqlcheck.h"

#include "actions.h"
#include "featurelists.h"
#include "prerequisites.h"
#include "qksetupnames.h"
#include "registryaccess.h"

#include "qkwin/codepage.h"
#include "qkwin/file.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/locale.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"
#include "qkwin/root.h"
#include "qkwin/sqldmo.h"
#include "qkwin/sysinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Name of the property that receives the detected version string. It is set to empty when no
// server is found.
const char kMssqlVersion[] = "MSSQL.FA9C56C5_472B_424D_AC12_101275AA8912";
// Name of the property holding the answer-file path. The suffix is joined by literal
// concatenation, so QK_MODULE_SUFFIX must be a string literal.
const char kInstallMsde[] = "InstallMSDE" QK_MODULE_SUFFIX;
const char kServerRoot[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Microsoft SQL Server";
// Product codes probed in this order; IsFennickZPSConflict stops at the first one whose ZPS
// feature is local.
const char *const kEarlierProducts[] = {
    "{3E4793C8-D030-43EF-8DF6-54044EA35BBE}", "{3A41456F-A0AD-449D-8688-DE3038487629}",
    "{690AC108-CF40-4931-8BA9-2EDD31727A4E}", "{0E742F2E-CF10-468D-936B-CE5864B8C576}"};

void set(MSIHANDLE h, const char *name, const char *value) { MsiSetPropertyA(h, name, value); }

// Only the exact text "1" counts; an empty value, "0" or anything else reads as false.
bool flag(MSIHANDLE h, const char *name) { return setup::property(h, name) == "1"; }

// Reads the leading integer: "8.00.194" gives 8. An empty or non-numeric string gives 0, which
// falls below 7.
long major(const char *version) { return std::strtol(version, nullptr, 10); }

// Truncates to 259 characters plus the terminating zero, to fit the fixed 260-byte output buffers.
void copyOut(char out[260], const std::string &text) { std::snprintf(out, 260, "%s", text.c_str()); }

struct Bstr {
    // A null text becomes an empty BSTR; the text is widened from the ANSI code page.
    explicit Bstr(const char *text) : b(SysAllocString(qk::toWide(CP_ACP, text ? text : "").c_str())) {}
    ~Bstr() { SysFreeString(b); }
    BSTR b;
};

void errorText(char out[260], const char *format, HRESULT hr) {
    std::snprintf(out, 260, format, static_cast<unsigned>(hr));
}

// Combines the same conditions that ValidateSQLRequirement uses to block the engine: another
// client or old server, a remote session, or short names disabled.
bool msdeConflict(MSIHANDLE h) {
    return flag(h, "SQL2000CLIENT_FOUND") || flag(h, "SQL65SERVER_FOUND") || flag(h, "SQL65CLIENT_FOUND") ||
           IsRemoteSession() || Is8Dot3Disabled(h);
}

// Writes the four outcome properties that ValidateSQLRequirement reports, in a fixed order.
void setOutcome(MSIHANDLE h, const char *settings, const char *nonexist, const char *validated,
                const char *cont) {
    set(h, "SQL_SETTINGS", settings);
    set(h, "SQL_QE8_NONEXIST", nonexist);
    set(h, "SQL_VALIDATED", validated);
    set(h, "SQL_CONTINUE", cont);
}

// Prepares the engine's setup: a private copy of the answer file with the
// target folder and the command line, named in the deferred action's property.
void prepareMsde(MSIHANDLE h) {
    std::string source;
    // The source folder, both redist files and the MSSQL target must all be found. Each failure
    // logs and returns without setting kInstallMsde.
    if (!ResolveSourceDir(h, "CheckSQLInstalled: ", source))
        return;
    msiLog(h, "SourceDir is %s", source.c_str());
    CHeapString program, answers;
    if (!FindRedistFile(h, "[SourceDir]redist", "msdex86.exe", program)) {
        msiLog(h, "Couldn't find %s", "msdex86.exe");
        return;
    }
    if (!FindRedistFile(h, "[SourceDir]redist", "msdex86.iss", answers)) {
        msiLog(h, "Couldn't find %s", "msdex86.iss");
        return;
    }
    std::string target = setup::property(h, "MSSQL");
    if (target.empty()) {
        msiLog(h, "Couldn't get mssql path:[MSSQL]");
        return;
    }
    msiLog(h, "CheckSQLInstalled:MSDE will be installed to %s", target.c_str());
    // GetTempFileNameA with unique 0 creates the file itself. The answer file's content is read
    // whole and written to that fresh name with mode 0600.
    std::string folder = setup::tempFolder();
    char copy[MAX_PATH] = "";
    std::ifstream in(answers.c_str(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (folder.empty() || !in || GetTempFileNameA(folder.c_str(), "MSD", 0, copy) == 0 ||
        !qk::rewriteFile(copy, content.str(), 0600)) {
        msiLog(h, "Couldn't copy %s to %s", answers.c_str(), copy);
        return;
    }
    // WritePrivateProfileStringA cannot update a read-only file, so the flag is cleared before the
    // edits.
    DWORD attributes = GetFileAttributesA(copy);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        msiLog(h, "Removing read only flag from %s", copy);
        SetFileAttributesA(copy, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    msiLog(h, "CheckSQLInstalled: Using tmp iss file %s", copy);
    // The data folder and the program folder both point to the same MSSQL target.
    WritePrivateProfileStringA("SetupTypeSQL-0", "szDataDir", target.c_str(), copy);
    WritePrivateProfileStringA("SetupTypeSQL-0", "szDir", target.c_str(), copy);
    // The command line that InstallMSDE reads back and runs; the profile
    // writer quotes it once more, so the file holds ""program" ... "copy"".
    char command[1100];
    // Example: program D:\redist\msdex86.exe and copy C:\Temp\MSD1A.tmp give
    // "D:\redist\msdex86.exe" -s -a -f1 "C:\Temp\MSD1A.tmp", each path in quotes.
    std::snprintf(command, sizeof command, "\"%s\" -s -a -f1 \"%s\"", program.c_str(), copy);
    msiLog(h, "Setting commandline to \"%s\"", command);
    WritePrivateProfileStringA("MSI-CommandLine", "CommandLine", command, copy);
    set(h, kInstallMsde, copy);
}

// The filler file of the free-space workaround; its name, or "".
std::string makeFiller(MSIHANDLE h) {
    // Returns an empty name when no filler is needed or a step fails before the file exists. Once
    // GetTempFileNameA has created the file, its name is returned even if the resize fails, so the
    // caller still deletes it.
    char temp[MAX_PATH] = "";
    if (GetTempPathA(sizeof temp, temp) == 0) {
        msiLog(h, "InstallMSDE (info): GetTempPath error [%d]", static_cast<int>(GetLastError()));
        return "";
    }
    ULARGE_INTEGER caller{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(temp, &caller, &total, &free)) {
        msiLog(h, "InstallMSDE (info): GetDiskFreeSpaceEx error [%d]", static_cast<int>(GetLastError()));
        return "";
    }
    if (!setup::needsFillerFile(caller.QuadPart)) {
        msiLog(h, "InstallMSDE (info): No PFTW 4xGB problem.");
        return "";
    }
    msiLog(h, "InstallMSDE (info): PFTW 4xGB potential problem is found. Try to create a dummy file");
    char name[MAX_PATH] = "";
    if (GetTempFileNameA(temp, "QE8", 0, name) == 0) {
        msiLog(h, "InstallMSDE (info): GetTempFileName error [%d]", static_cast<int>(GetLastError()));
        return "";
    }
    int error = 0;
    // OPEN_EXISTING opens the empty file that GetTempFileNameA has just created; the zero share
    // mode gives exclusive access.
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        msiLog(h, "InstallMSDE (info): _tcreat error [%d]", static_cast<int>(GetLastError()));
        return name;
    }
    // Moving the pointer to the fixed offset and calling SetEndOfFile sets the file length to that
    // many bytes.
    if (SetFilePointer(file, 83248545, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(file)) {
        error = static_cast<int>(GetLastError());
        msiLog(h, "InstallMSDE (info): _chsize error [%d]", error);
        error = -1;
    }
    CloseHandle(file);
    // Logs the caller's free space as its high and low 32-bit halves.
    msiLog(h, "InstallMSDE (info): Drive (%u-%u), TempDir [%s]", static_cast<unsigned>(caller.QuadPart >> 32),
           static_cast<unsigned>(caller.QuadPart & 0xFFFFFFFFu), temp);
    msiLog(h, "InstallMSDE (info): TempName [%s] fError [%d]", name, error);
    return name;
}

} // namespace

bool GetRegValueByPath(const char *keyPath, const char *name, char value[260]) {
    // The output is cleared first, so every failure leaves an empty string.
    value[0] = '\0';
    CRegKeyPath key;
    if (!key.open(keyPath))
        return false;
    // The buffer holds 261 bytes but only 260 are passed, so the copy stays zero-terminated.
    char buffer[261] = "";
    DWORD size = 260;
    if (!key.queryValue(name, reinterpret_cast<BYTE *>(buffer), size))
        return false;
    copyOut(value, buffer);
    return true;
}

bool GetRegDwordByPath(const char *keyPath, const char *name, DWORD &value) {
    CRegKeyPath key;
    return key.open(keyPath) && key.queryDword(name, value);
}

// Checks the default instance first, then named instances in registry order; the first one at
// version 7 or above wins. loginMode is left as it was when no LoginMode value exists.
bool FindSqlServerInstance(char instance[260], char service[260], char version[260], char loginMode[260]) {
    const char *defaultKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\MSSQLServer\\MSSQLServer";
    if (GetRegValueByPath("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\MSSQLServer\\MSSQLServer\\CurrentVersion",
                          "CurrentVersion", version) &&
        major(version) >= 7) {
        copyOut(instance, "(local)");
        copyOut(service, "MSSQLServer");
        DWORD mode = 0;
        if (GetRegDwordByPath(defaultKey, "LoginMode", mode))
            copyOut(loginMode, std::to_string(mode == 0 ? 2 : mode));
        return true;
    }
    CRegKeyPath root;
    if (!root.open(kServerRoot))
        return false;
    char name[260];
    // restart is true only on the first call, so enumeration begins at the first subkey and then
    // advances.
    for (bool restart = true; root.enumSubKey(name, sizeof name, restart); restart = false) {
        std::string base = std::string(kServerRoot) + "\\" + name + "\\MSSQLServer";
        if (!GetRegValueByPath((base + "\\CurrentVersion").c_str(), "CurrentVersion", version) ||
            major(version) < 7)
            continue;
        char computer[260] = "";
        DWORD size = sizeof computer;
        GetComputerNameA(computer, &size);
        // Example: computer HOST with instance REP gives the instance "HOST\REP" and the service
        // "MSSQL$REP".
        copyOut(instance, std::string(computer) + "\\" + name);
        copyOut(service, std::string("MSSQL$") + name);
        DWORD mode = 0;
        if (GetRegDwordByPath(base.c_str(), "LoginMode", mode))
            copyOut(loginMode, std::to_string(mode));
        return true;
    }
    // version may still hold the last instance that was rejected; it is cleared so callers see no
    // version.
    version[0] = '\0';
    return false;
}

// Reads the same key as the default-instance check. A readable but empty or non-numeric version
// reads as 0, so it counts as an old server.
bool IsSql65Server(char version[260]) {
    return GetRegValueByPath(
               "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\MSSQLServer\\MSSQLServer\\CurrentVersion",
               "CurrentVersion", version) &&
           major(version) < 7;
}

bool IsSql2000Client(char version[260]) {
    return GetRegValueByPath("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Microsoft SQL "
                             "Server\\80\\Tools\\ClientSetup\\CurrentVersion",
                             "CurrentVersion", version) &&
           major(version) >= 8;
}

bool IsSql65Client() {
    char folder[260];
    // An empty SQLPath compares below " " and gives false. Otherwise the result is true only when
    // SQLDMO.DLL is absent under BINN in that folder.
    if (!GetRegValueByPath("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\MSSQLServer\\ClientSetup", "SQLPath",
                           folder) ||
        std::strcmp(folder, " ") < 0)
        return false;
    std::string dmo = std::string(folder) + "/BINN/SQLDMO.DLL";
    return GetFileAttributesA(dmo.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void SetSqlDetectionProperties(MSIHANDLE h, const char *instance, const char *service, const char *sql7,
                               const char *client2000, const char *server65, const char *client65) {
    set(h, "CURRENT_SQL_INSTANCE", instance);
    set(h, "CURRENT_SQL_SERVICE", service);
    set(h, "SQL7SERVER_OR_HIGHER_FOUND", sql7);
    set(h, "SQL2000CLIENT_FOUND", client2000);
    set(h, "SQL65SERVER_FOUND", server65);
    set(h, "SQL65CLIENT_FOUND", client65);
}

// GetSystemMetrics returns nonzero for SM_REMOTESESSION inside a remote desktop session.
bool IsRemoteSession() { return GetSystemMetrics(SM_REMOTESESSION) != 0; }

bool Is8Dot3Disabled(MSIHANDLE h) { return setup::property(h, "NtfsDisable8dot3NameCreation") == "1"; }

bool CheckSqlDatabase(const char *server, const char *database, const char *login, const char *password,
                      char text[260], HRESULT &result) {
    text[0] = '\0';
    // result carries the last HRESULT out to the caller. S_FALSE means COM was already initialised
    // on this thread; it still needs its matching CoUninitialize.
    result = CoInitialize(nullptr);
    if (result != S_OK) {
        // Only a fresh initialisation of this thread lets the check go on.
        if (SUCCEEDED(result))
            CoUninitialize();
        return false;
    }
    bool ok = false;
    {
        // The inner scope releases the server object before CoUninitialize at the end.
        qk::com::ComPtr<ISQLDMOServer> dmo;
        result = CoCreateInstance(CLSID_SQLDMOServer, nullptr, CLSCTX_INPROC_SERVER, IID_ISQLDMOServer,
                                  reinterpret_cast<void **>(dmo.put()));
        if (FAILED(result)) {
            errorText(text, "CoCreateInstance on SQLDMOServer Failed [%x]", result);
        } else {
            // The server is asked to give up on a login after 10 seconds.
            dmo->SetLoginTimeout(10);
            result = dmo->SetLoginSecure(VARIANT_FALSE);
            if (FAILED(result))
                errorText(text, "Cannot set the SQL login Authentication [%x]", result);
            Bstr name(server), user(login), secret(password), none("");
            // SQL login is tried first. On failure the NT login is tried with empty names. text
            // keeps the last message written, even when a later step succeeds.
            result = dmo->Connect(name.b, user.b, secret.b);
            bool connected = SUCCEEDED(result);
            if (!connected) {
                errorText(text, "Couldn't connect to server using SQL login authentication [%x]", result);
                result = dmo->SetLoginSecure(VARIANT_TRUE);
                if (FAILED(result))
                    errorText(text, "Cannot set the NT Authentication [%x]", result);
                result = dmo->Connect(name.b, none.b, none.b);
                connected = SUCCEEDED(result);
                if (!connected)
                    errorText(text, "Couldn't connect to server using NT authentication [%x]", result);
            }
            if (connected) {
                Bstr db(database);
                // The lookup is tried a second time only when the first attempt fails.
                result = dmo->FindDatabase(db.b);
                if (FAILED(result))
                    result = dmo->FindDatabase(db.b);
                if (FAILED(result))
                    errorText(text, "Database not found [%x]", result);
                else
                    ok = true;
            }
        }
    }
    CoUninitialize();
    return ok;
}

namespace setup {

// Applies only when at least 4 GiB are free; the low 32 bits must fall in the window. Example:
// 2^32 + 16,777,216 bytes gives low 16,777,216. low × 1000 = 16,777,216,000 is at least
// 12,884,901,888, and low × 10000 = 167,772,160,000 is at most 751,619,276,800, so the result is
// true.
bool needsFillerFile(uint64_t freeBytes) {
    if (freeBytes < (1ull << 32))
        return false;
    // 0.003 and 0.0175 of 2^32, inclusive, in whole bytes.
    uint64_t low = freeBytes & 0xFFFFFFFFu;
    return low * 1000 >= 3ull << 32 && low * 10000 <= 175ull << 32;
}

// Tests the cases in a fixed order and stops at the first match: a server at version 7 or above,
// an old server, the 2000 client, then the old client. Only when none match are defaults set and
// the engine setup prepared.
UINT CheckSQLInstalled(MSIHANDLE h) {
    char instance[260] = "", service[260] = "", version[260] = "", mode[260] = "";
    if (FindSqlServerInstance(instance, service, version, mode)) {
        set(h, kMssqlVersion, version);
        msiLog(h,
               "CheckSQLInstalled: MS SQL Server 7.0 or higher, Instance(%s) Service(%s) Version(%s) "
               "Authentication(%s)",
               instance, service, version, mode);
        SetSqlDetectionProperties(h, instance, service, "1", "0", "0", "0");
        // The authentication and NT login properties are filled only on the first run. Later runs
        // leave whatever values are there.
        if (property(h, "SQL_CONFIGURE_ALREADY_GET") != "1") {
            set(h, "SQL_AUTHENTICATION_INSTALLED", mode);
            set(h, "SQL_AUTHENTICATION_SELECTED", mode);
            set(h, "NT_USER", "");
            set(h, "NT_PASSWORD", "");
            set(h, "SQL_CONFIGURE_ALREADY_GET", "1");
        }
        return 0;
    }
    if (IsSql65Server(version)) {
        set(h, kMssqlVersion, version);
        msiLog(h, "CheckSQLInstalled: MS SQL Server 6.5 or lower is detected, Version(%s)", version);
        // An old server sets both the server and client flags, with no instance or service.
        SetSqlDetectionProperties(h, "", "", "0", "0", "1", "1");
        return 0;
    }
    if (IsSql2000Client(version)) {
        msiLog(h, "CheckSQLInstalled: SQL 2000 Enterprise Manager is deteced, MSDE will not be installed.");
        SetSqlDetectionProperties(h, "", "", "0", "1", "0", "0");
        return 0;
    }
    if (IsSql65Client()) {
        msiLog(h, "CheckSQLInstalled: SQL 6.5 Client is deteced.");
        SetSqlDetectionProperties(h, "", "", "0", "0", "0", "1");
        return 0;
    }
    msiLog(h, "CheckSQLInstalled: MSDE may be installed Instance(%s) Service(%s)", "(local)", "MSSQLServer");
    SetSqlDetectionProperties(h, "(local)", "MSSQLServer", "0", "0", "0", "0");
    set(h, "SQL_AUTHENTICATION_INSTALLED", "2");
    set(h, "SQL_AUTHENTICATION_SELECTED", "2");
    set(h, "NT_USER", "");
    set(h, "NT_PASSWORD", "");
    msiLog(h, "CheckSQLInstalled: No SQL Server is installed, preparing MSDE install");
    set(h, kMssqlVersion, "");
    prepareMsde(h);
    return 0;
}

UINT InstallMSDE(MSIHANDLE h) {
    // A deferred action sees only CustomActionData, so that value is used when the immediate
    // property is empty.
    std::string answers = property(h, kInstallMsde);
    if (answers.empty())
        answers = property(h, "CustomActionData");
    msiLog(h, "Installing MSDE using Iss file %s", answers.c_str());
    // Only our own private copy is read: its command line is run.
    bool ours = qk::isOwnPrivateFile(answers);
    char command[520] = "";
    if (ours)
        GetPrivateProfileStringA("MSI-CommandLine", "CommandLine", "", command, sizeof command,
                                 answers.c_str());
    if (!command[0])
        msiLog(h, "Couldn't get command line from %s", answers.c_str());
    // The filler file exists only while the setup program runs; it is deleted after it finishes.
    std::string filler = makeFiller(h);
    std::string line = command;
    // The profile reader drops the template's outer pair of quotes; one left
    // over would make the program name empty.
    if (line.size() >= 4 && line.compare(0, 2, "\"\"") == 0 && line.back() == '"')
        line = line.substr(1, line.size() - 2);
    if (!line.empty())
        RunRedistProgram(h, line.c_str(), 300);
    // The private copy is deleted only when it passed isOwnPrivateFile, so any other path named in
    // the property is kept.
    if (ours)
        DeleteFileA(answers.c_str());
    if (!filler.empty() && !DeleteFileA(filler.c_str()))
        msiLog(h, "InstallMSDE (info): Cannot delete temp file [%s] error [%d]", filler.c_str(),
               static_cast<int>(GetLastError()));
    return 0;
}

// With a server present, an existing database stops the install: the result is a failure when
// silent, and 0 otherwise so the dialog can react. Without a server, the engine is checked only
// when QK_FEATURE_MSDE is about to be installed locally.
UINT ValidateSQLRequirement(MSIHANDLE h) {
    bool silent = IsSilentInstall(h);
    msiLog(h, "ValidateSQLRequirement: IsSilentInstall(%d).", silent ? 1 : 0);
    std::string sql7 = property(h, "SQL7SERVER_OR_HIGHER_FOUND"),
                client2000 = property(h, "SQL2000CLIENT_FOUND"), server65 = property(h, "SQL65SERVER_FOUND"),
                client65 = property(h, "SQL65CLIENT_FOUND");
    msiLog(h,
           "ValidateSQLRequirement: SQL7SERVER_OR_HIGHER_FOUND(%s), SQL2000CLIENT_FOUND(%s), "
           "SQL65SERVER_FOUND(%s), "
           "SQL65CLIENT_FOUND(%s)",
           sql7.c_str(), client2000.c_str(), server65.c_str(), client65.c_str());
    if (sql7 == "1") {
        char text[260] = "";
        HRESULT result = S_OK;
        std::string password = property(h, "DATABASEPWD");
        bool exists =
            CheckSqlDatabase(property(h, "CURRENT_SQL_INSTANCE").c_str(), property(h, "DATABASEDSN").c_str(),
                             property(h, "DATABASEUID").c_str(), password.c_str(), text, result);
        // Overwrites the local copy of the password once the check is done.
        std::fill(password.begin(), password.end(), '\0');
        if (exists) {
            msiLog(h, "%s", text);
            setOutcome(h, "1", "0", "0", "0");
            return silent ? ERROR_INSTALL_FAILURE : 0;
        }
        setOutcome(h, "1", "1", "1", "1");
        // The NT login properties are cleared unless SQL_AUTHENTICATION_SELECTED is "1".
        if (property(h, "SQL_AUTHENTICATION_SELECTED") != "1") {
            set(h, "NT_USER", "");
            set(h, "NT_PASSWORD", "");
        }
        return 0;
    }
    setOutcome(h, "1", "1", "1", "1");
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    if (MsiGetFeatureStateA(h, QK_FEATURE_MSDE, &installed, &action) != ERROR_SUCCESS ||
        action != INSTALLSTATE_LOCAL)
        return 0;
    bool blocked = true;
    // The first blocking cause found is logged; only the remote-session case also sets
    // TERMINAL_SERVER_NONEXIST to "0".
    if (client2000 == "1" || server65 == "1" || client65 == "1") {
        msiLog(h, "ValidateSQLRequirement: Either MS SQL Server/Client 6.5 or SQL 2000 Client is installed.");
    } else if (IsRemoteSession()) {
        set(h, "TERMINAL_SERVER_NONEXIST", "0");
        msiLog(h, "ValidateSQLRequirement: Terminal Server is Installed.");
    } else if (Is8Dot3Disabled(h)) {
        msiLog(h, "ValidateSQLRequirement: NTFSDisabled8dot3NameCreation is set.");
    } else {
        blocked = false;
    }
    if (!blocked)
        return 0;
    setOutcome(h, "0", "1", "0", "0");
    return silent ? ERROR_INSTALL_FAILURE : 0;
}

UINT IsFennickZPSConflict(MSIHANDLE h) {
    const char *found = nullptr;
    for (const char *product : kEarlierProducts)
        if (MsiQueryFeatureStateA(product, "ZPS") == INSTALLSTATE_LOCAL) {
            found = product;
            break;
        }
    if (!found) {
        set(h, "FENNICK_ZPS_CONFLICT", "0");
        set(h, "FENNICK_MSDE_CONFLICT", "0");
        return 0;
    }
    bool msdeLocal = MsiQueryFeatureStateA(found, "MSDE") == INSTALLSTATE_LOCAL;
    bool conflict = msdeConflict(h);
    // A server at version 7 or above gives 3. Otherwise a local engine feature in the earlier
    // product gives 5 with a conflict and 4 without. Without that feature the code is 1 with a
    // conflict and 2 without.
    const char *value = flag(h, "SQL7SERVER_OR_HIGHER_FOUND") ? "3"
                        : msdeLocal                           ? (conflict ? "5" : "4")
                                                              : (conflict ? "1" : "2");
    set(h, "FENNICK_ZPS_CONFLICT", value);
    set(h, "FENNICK_MSDE_CONFLICT", conflict ? "1" : "0");
    return 0;
}

UINT UpdateFeatureForZPSConflict(MSIHANDLE h) {
    std::string conflict = property(h, "FENNICK_ZPS_CONFLICT");
    // Only the no-conflict codes 2 and 4 qualify, together with either upgrade selection set to
    // "2"; the engine feature is then set to local.
    if ((conflict == "2" || conflict == "4") && (property(h, "UPGRADE_ZPS_MSDE_SELECTION1") == "2" ||
                                                 property(h, "UPGRADE_ZPS_MSDE_SELECTION2") == "2"))
        SetFeatureStateByCondition(h, QK_FEATURE_MSDE, INSTALLSTATE_LOCAL);
    return 0;
}

} // namespace setup
