/*
 * Stops, starts and deletes Windows services and edits the system services file for installer
 * actions. ChangeService opens the service with the access its operation needs and, for a start or
 * stop, hands it to WaitForServiceState, which polls until the wanted state is reached or gives
 * up. StopService records each service it actually stopped in a numbered StopService section of a
 * profile, which stoppedServices reads back so RestartStoppedServices starts them in the same
 * order. QueryService writes the binary path and description of each service being installed
 * locally into a private temporary profile, and FixService later reads it and reconfigures those
 * services. AddIPService and RemoveIPService read a database table and change the services file
 * through ConfServiceFile.
 */
#include "servicecontrol.h"

#include "actions.h"
#include "msihelpers.h"
#include "prerequisites.h"
#include "registryaccess.h"
#include "textfile.h"

#include "qkwin/clock.h"
#include "qkwin/filesys.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"
#include "qkwin/sysdirs.h"
#include "qkwin/uihost.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The SERVICE_* state constants run from 1 to 7 in this order, so state - 1 indexes the table; any
// other value is shown as a number.
std::string stateName(DWORD state) {
    static const char *const kNames[] = {
        "SERVICE_STOPPED",          "SERVICE_START_PENDING", "SERVICE_STOP_PENDING", "SERVICE_RUNNING",
        "SERVICE_CONTINUE_PENDING", "SERVICE_PAUSE_PENDING", "SERVICE_PAUSED"};
    if (state >= 1 && state <= 7)
        return kNames[state - 1];
    return std::to_string(static_cast<long>(state));
}

bool pending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

void serviceFailure(MSIHANDLE h, const char *templ, const char *name, DWORD error) {
    setup::logTemplate(h, templ, {name, static_cast<long>(error)});
}

} // namespace

// Any operation other than delete or start is a stop. Returns 0 on success or the Windows error,
// which is ERROR_SERVICE_REQUEST_TIMEOUT when the wait gives up.
DWORD ChangeService(MSIHANDLE h, const char *name, int operation) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        DWORD error = GetLastError();
        serviceFailure(h, "ChangeService: Service: [1]: OpenSCManager failed [2]", name, error);
        return error;
    }
    // Each operation opens the service with only the rights it uses; start and stop also need
    // status queries for the wait.
    DWORD access = operation == QK_SERVICE_DELETE  ? DELETE
                   : operation == QK_SERVICE_START ? SERVICE_QUERY_STATUS | SERVICE_START
                                                   : SERVICE_QUERY_STATUS | SERVICE_STOP;
    SC_HANDLE service = OpenServiceA(manager, name, access);
    if (!service) {
        DWORD error = GetLastError();
        CloseServiceHandle(manager);
        serviceFailure(h, "ChangeService: Service: [1]: OpenService failed [2]", name, error);
        return error;
    }
    DWORD result = 0;
    if (operation == QK_SERVICE_DELETE) {
        if (!DeleteService(service)) {
            result = GetLastError();
            serviceFailure(h, "ChangeService: Service: [1]: DeleteService failed [2]", name, result);
        }
    } else if (operation == QK_SERVICE_START) {
        if (!StartServiceA(service, 0, nullptr)) {
            result = GetLastError();
            serviceFailure(h, "ChangeService: Service: [1]: StartService failed [2]", name, result);
        } else {
            result = WaitForServiceState(h, service, SERVICE_RUNNING, name);
        }
    } else {
        SERVICE_STATUS status{};
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            result = GetLastError();
            // Stopping a service that isn't running returns ERROR_SERVICE_NOT_ACTIVE without
            // logging it, and StopService then does not record that service.
            if (result != 0 && result != ERROR_SERVICE_NOT_ACTIVE)
                serviceFailure(h,
                               "ChangeService: Service: [1]: ControlService(SERVICE_CONTROL_STOP) failed [2]",
                               name, result);
        } else {
            result = WaitForServiceState(h, service, SERVICE_STOPPED, name);
        }
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

// The first poll is never judged, because the previous state and check point are still zero. On
// later polls, a pending state counts as progress while its check point moves, and a check point
// unchanged for twice the wait hint ends the wait. A settled state that is unchanged since the
// last poll and isn't the wanted one ends the wait at once.
DWORD WaitForServiceState(MSIHANDLE h, SC_HANDLE service, DWORD wanted, const char *name) {
    SERVICE_STATUS status{};
    DWORD waited = 0;
    bool first = true;
    for (;;) {
        DWORD previousState = status.dwCurrentState, previousCheckPoint = status.dwCheckPoint;
        if (!QueryServiceStatus(service, &status)) {
            DWORD error = GetLastError();
            serviceFailure(h, "ChangeService: Service: [1]: QueryServiceStatus failed [2]", name, error);
            return error;
        }
        setup::logTemplate(h, "QueryServiceStatus: Service: [1]: CheckPoint: [2], Status: [3], Hint: [4]",
                           {name, static_cast<long>(status.dwCheckPoint), stateName(status.dwCurrentState),
                            static_cast<long>(status.dwWaitHint)});
        if (first) {
            first = false;
        } else if (pending(status.dwCurrentState)) {
            if (status.dwCheckPoint != previousCheckPoint) {
                waited = 0;
            } else if (waited >= 2 * status.dwWaitHint) {
                setup::logTemplate(
                    h, "ChangeService: Service: [1]: check point was not updated. Old: [2], New: [3]",
                    {name, static_cast<long>(previousCheckPoint), static_cast<long>(status.dwCheckPoint)});
                // Given up: the caller must not take the service as settled.
                return ERROR_SERVICE_REQUEST_TIMEOUT;
            }
        } else if (status.dwCurrentState == previousState && status.dwCurrentState != wanted) {
            setup::logTemplate(h, "ChangeService: Service: [1]: invalid state. Expecting: [2], Got: [3]",
                               {name, stateName(wanted), stateName(status.dwCurrentState)});
            return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        if (status.dwCurrentState == wanted)
            return 0;
        // The pause is a tenth of the wait hint, kept between 1 and 10 seconds. A hint of 30000 ms
        // sleeps 3000 ms, so a stalled check point gives up after 60000 ms, about twenty sleeps.
        DWORD pause = status.dwWaitHint / 10;
        pause = pause < 1000 ? 1000 : (pause > 10000 ? 10000 : pause);
        Sleep(pause);
        waited += pause;
    }
}

// Only a stop that returned 0, with a file given, is recorded. Last is read (0 when missing) and
// raised by one, the name is stored under that number, then Last is updated. An empty file gets
// 1=name and Last=1, and the next stop gets 2=name.
DWORD StopService(MSIHANDLE h, const char *name, const char *file) {
    setup::actionData(h, {name});
    DWORD rc = ChangeService(h, name, QK_SERVICE_STOP);
    if (rc == 0 && file) {
        UINT last = GetPrivateProfileIntA("StopService", "Last", 0, file) + 1;
        char key[16];
        std::snprintf(key, sizeof key, "%lu", static_cast<unsigned long>(last));
        WritePrivateProfileStringA("StopService", key, name, file);
        WritePrivateProfileStringA("StopService", "Last", key, file);
    }
    setup::logTemplate(h, "StopService: Service: [1] Return value [2].", {name, static_cast<long>(rc)});
    return rc;
}

UINT RestartStoppedServices(MSIHANDLE h, const char *file) {
    setup::logTemplate(h, "StartWebServices( File=[1] ).", {file});
    // Services start in the order they were stopped; results are only logged and the action
    // returns 0.
    for (const std::string &name : setup::stoppedServices(file)) {
        DWORD rc = ChangeService(h, name.c_str(), QK_SERVICE_START);
        setup::logTemplate(h, "StartService. Service: [1] Return Value: [2].", {name, static_cast<long>(rc)});
    }
    return 0;
}

// Expands environment variables in folder, adds "/" unless it already ends in a separator, then
// adds "services". Returns the length without the terminator, or 0 when the expansion fails or
// either buffer is too small; a result that doesn't fit leaves out untouched.
DWORD getServiceFilePath(const char *folder, char *out, DWORD size) {
    char expanded[260] = "";
    DWORD n = ExpandEnvironmentStringsA(folder, expanded, sizeof expanded);
    if (n == 0 || n > sizeof expanded)
        return 0;
    std::string path = expanded;
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += "/";
    path += "services";
    if (path.size() + 1 > size)
        return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

namespace {} // namespace

namespace setup {

// Reads keys 1, 2, 3 and so on of the StopService section until one is missing or empty, so a gap
// ends the list.
std::vector<std::string> stoppedServices(const char *file) {
    std::vector<std::string> out;
    for (unsigned long n = 1;; ++n) {
        char key[16], name[260] = "";
        std::snprintf(key, sizeof key, "%lu", n);
        GetPrivateProfileStringA("StopService", key, "", name, sizeof name, file);
        if (!name[0])
            break;
        out.push_back(name);
    }
    return out;
}

// Strips a '#' comment, then needs at least two blank-separated fields with a '/' in the second.
// "http\t80/tcp www # web" gives name http and protocol tcp. A line with one field or no slash
// returns false and leaves name and protocol unchanged.
bool serviceFileEntry(const std::string &line, std::string &name, std::string &protocol) {
    std::string text = line.substr(0, line.find('#'));
    const char *blanks = " \t\r\n";
    size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos)
        return false;
    size_t b = text.find_first_of(blanks, a);
    if (b == std::string::npos)
        return false;
    size_t c = text.find_first_not_of(blanks, b);
    if (c == std::string::npos)
        return false;
    size_t d = text.find_first_of(blanks, c);
    std::string port = text.substr(c, d == std::string::npos ? std::string::npos : d - c);
    size_t slash = port.find('/');
    if (slash == std::string::npos)
        return false;
    name = text.substr(a, b - a);
    protocol = port.substr(slash + 1);
    return true;
}

} // namespace setup

namespace {

bool fileExists(const std::string &path, bool log, MSIHANDLE h) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    if (log)
        msiLog(h, "Failure(ConfServiceFile): GetFileAttributes failed [%s, %d]", path.c_str(),
               static_cast<int>(GetLastError()));
    return false;
}

// The services file in a folder when it exists; each failure logged.
bool serviceFileIn(MSIHANDLE h, const char *folder, std::string &out) {
    char path[260] = "";
    if (!getServiceFilePath(folder, path, sizeof path)) {
        msiLog(h, "Failure(ConfServiceFile): getServiceFilePath failed [%s, %s, %d]", folder, path,
               static_cast<int>(GetLastError()));
        return false;
    }
    out = path;
    return fileExists(path, true, h);
}

// The folder named by the TCP/IP settings, else the Windows folder, else the system folder.
std::string servicesFile(MSIHANDLE h) {
    char folder[260] = "";
    std::string file;
    // A non-empty DataBasePath is the only folder tried; nothing else is tried after it.
    if (GetRegStringValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                          "DataBasePath", folder, sizeof folder) == ERROR_SUCCESS &&
        folder[0])
        return serviceFileIn(h, folder, file) ? file : "";
    for (UINT (*folderOf)(LPSTR, UINT) : {GetWindowsDirectoryA, GetSystemDirectoryA}) {
        UINT n = folderOf(folder, sizeof folder);
        // These functions return the size they need when the buffer is too small, so a value above
        // 260 is refused.
        if (n == 0 || n > 260)
            return "";
        if (serviceFileIn(h, folder, file))
            return file;
        // If the path couldn't be built for the Windows folder, the search ends before the system
        // folder is tried.
        if (file.empty())
            return "";
    }
    return "";
}

} // namespace

// Returns 0 only when no services file is found, otherwise 1. A failed read ends the call
// unchanged, and a failed write is only logged.
int ConfServiceFile(int add, MSIHANDLE h, const char *name, const char *port, const char *protocol,
                    const char *alias, const char *comment) {
    std::string file = servicesFile(h);
    if (file.empty())
        return 0;
    char entry[1024];
    // The entry reads name, tab, port/protocol, tab, alias, then the comment after '#'; a null
    // alias or comment becomes empty.
    std::snprintf(entry, sizeof entry, "%s\t%s/%s\t%s # %s", name, port, protocol, alias ? alias : "",
                  comment ? comment : "");
    // A line is the service's when its name field is the name, and the entry's
    // when its protocol is the protocol too; both without case. The line
    // numbers are those of the file layer.
    std::vector<std::string> lines;
    if (!setup::readTextLines(file, lines))
        return 1;
    int named = 0, matched = 0;
    // named is the first line with the same name, and matched the first with the same name and
    // protocol. Both count from 1 and are 0 when absent; the scan stops at matched.
    for (size_t i = 0; i < lines.size() && !matched; ++i) {
        std::string lineName, lineProtocol;
        if (!setup::serviceFileEntry(lines[i], lineName, lineProtocol) ||
            strcasecmp(lineName.c_str(), name) != 0)
            continue;
        if (!named)
            named = static_cast<int>(i + 1);
        if (strcasecmp(lineProtocol.c_str(), protocol) == 0)
            matched = static_cast<int>(i + 1);
    }
    int written = 1;
    // Cleared so that a write failure which sets no error is logged with the read-only text rather
    // than a stale code.
    SetLastError(0);
    if (add) {
        if (matched)
            written = InsertLineInFile(file.c_str(), entry, matched, QK_LINE_MODE_REPLACE);
        else if (lines.empty())
            written = InsertLineInFile(file.c_str(), entry, 0, QK_LINE_MODE_AFTER);
        else
            written = InsertLineInFile(file.c_str(), entry, named ? named : static_cast<int>(lines.size()),
                                       QK_LINE_MODE_AFTER);
    } else if (matched) {
        written = DeleteLinesInFile(file.c_str(), matched, matched);
    }
    if (!written)
        msiLog(h,
               "Failure(ConfServiceFile): the services file %s could not be rewritten (%s): %s; check that "
               "this user may write it",
               file.c_str(), add ? "adding the entry" : "removing the entry",
               GetLastError() ? setup::errorText(GetLastError()).c_str() : "it is read-only");
    return 1;
}

namespace setup {

namespace {

const char kSettingsFile[] = "PWI8TEMP.INI";

// Shows the shown name as action data, changes the service and ignores the result, and calls
// UseProgressTime only with a non-zero number of seconds.
void serviceAction(MSIHANDLE h, const char *name, const char *shown, int operation, int progressSeconds) {
    actionData(h, {shown});
    ChangeService(h, name, operation);
    if (progressSeconds)
        UseProgressTime(h, progressSeconds);
}

} // namespace

UINT StartZPSService(MSIHANDLE h) {
    serviceAction(h, "QuorvelZPS", "Quorvel ZPS", QK_SERVICE_START, 30);
    return 0;
}

UINT StopZPSService(MSIHANDLE h) {
    serviceAction(h, "QuorvelZPS", "Quorvel ZPS", QK_SERVICE_STOP, 0);
    return 0;
}

UINT StartSQLService(MSIHANDLE h) {
    serviceAction(h, "MSSQLServer", "MSSQLServer", QK_SERVICE_START, 30);
    return 0;
}

// GetTempFileNameA creates a unique empty file, which carries the record from StopService to
// RestartStoppedServices and is deleted afterwards. A service that was not running is not
// recorded, so it is not started either.
UINT RestartZPS(MSIHANDLE h) {
    std::string folder = tempFolder();
    char file[260] = "";
    if (folder.empty() || GetTempFileNameA(folder.c_str(), "rst", 0, file) == 0) {
        msiLog(h, "RestartZPS: Can't reserve a temporary file");
        return 0;
    }
    StopService(h, "QuorvelZps", file);
    RestartStoppedServices(h, file);
    DeleteFileA(file);
    return 0;
}

UINT Tolvick_StopRVS(MSIHANDLE h) {
    serviceAction(h, "QuorvelReportApplicationServer", "QuorvelReportApplicationServer", QK_SERVICE_STOP, 0);
    return 0;
}

// Each service is stopped, then deleted. Both results are ignored, so the delete is still tried
// when the stop fails.
UINT DeleteOldVQKServices(MSIHANDLE h) {
    for (const char *name : {"Quorvel Web Page Server", "Quorvel Web Image Server"}) {
        ChangeService(h, name, QK_SERVICE_STOP);
        ChangeService(h, name, QK_SERVICE_DELETE);
    }
    return 0;
}

// A PID_PAGECOUNT of 100 shows a message and fails the install; other failures before the loop
// return 0. For each service row whose component is being installed locally, the binary path and
// description are written. The loop ends at the first empty binary path or failed write, and Total
// counts only the rows written.
UINT QueryService(MSIHANDLE h) {
    Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return 0;
    Record summary;
    if (MsiGetSummaryInformationA(database.get(), nullptr, 0, summary.out()) != ERROR_SUCCESS)
        return 0;
    UINT type = 0;
    INT schema = 0;
    FILETIME time{};
    DWORD size = 0;
    if (MsiSummaryInfoGetPropertyA(summary.get(), PID_PAGECOUNT, &type, &schema, &time, nullptr, &size) !=
        ERROR_SUCCESS)
        return 0;
    if (schema == 100) {
        qk::uiHost().messageBox("Requires a MSI 1.1 database", "QueryService", qk::BoxButtons::Ok);
        return ERROR_INSTALL_FAILURE;
    }
    Record view;
    if (MsiDatabaseOpenViewA(
            database.get(),
            "SELECT Name, Arguments, `KeyPath`, ServiceInstall, `Component`, Description FROM "
            "ServiceInstall, Component WHERE ServiceInstall.Component_ = Component.Component",
            view.out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS)
        return 0;
    std::string folder = tempFolder();
    if (folder.empty())
        return 0;
    std::string file = folder + kSettingsFile;
    DeleteFileA(file.c_str());
    if (!qk::createEmptyPrivateFile(file)) {
        msiLog(h, "QueryService: Can't create %s", file.c_str());
        return 0;
    }
    // FixService runs in another context, whose temporary folder may differ.
    MsiSetPropertyA(h, "FixService" QK_MODULE_SUFFIX, file.c_str());
    int count = 0;
    for (;;) {
        Record row;
        if (MsiViewFetch(view.get(), row.out()) != ERROR_SUCCESS)
            break;
        std::string name = row.text(1), arguments = row.text(2), keyPath = row.text(3);
        std::string component = row.text(5), description = row.text(6);
        INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
        if (MsiGetComponentStateA(h, component.c_str(), &installed, &action) != ERROR_SUCCESS ||
            action != INSTALLSTATE_LOCAL)
            continue;
        // [#key] formats to the installed path of the key-path file, which is quoted and followed
        // by the service arguments.
        std::string binary = formatTemplate(h, "\"[#" + keyPath + "]\" " + arguments);
        if (binary.empty())
            break;
        ++count;
        char key[32];
        // The file holds ServiceName1 to ServiceNameN in the FixService section and, in a section
        // named after each service, its BinaryPathName and Description; Total is written last.
        std::snprintf(key, sizeof key, "ServiceName%d", count);
        if (!WritePrivateProfileStringA("FixService", key, name.c_str(), file.c_str()) ||
            !WritePrivateProfileStringA(name.c_str(), "BinaryPathName", binary.c_str(), file.c_str()) ||
            !WritePrivateProfileStringA(name.c_str(), "Description", description.c_str(), file.c_str()))
            break;
    }
    WritePrivateProfileStringA("FixService", "Total", std::to_string(count).c_str(), file.c_str());
    return 0;
}

// The profile path comes from CustomActionData, else from the temporary folder, and the file must
// be private to this user. Entries are applied from Total down to 1; an entry lacking a name or
// binary path, or whose service can't be opened, is skipped. A Total of 0, or a service manager
// that won't open, leaves the file in place.
UINT FixService(MSIHANDLE h) {
    std::string file = property(h, "CustomActionData");
    if (file.empty()) {
        std::string folder = tempFolder();
        if (folder.empty())
            return 0;
        file = folder + kSettingsFile;
    }
    if (!qk::isOwnPrivateFile(file)) {
        msiLog(h, "FixService: %s is not a private file of this user.", file.c_str());
        return 0;
    }
    int total = static_cast<int>(GetPrivateProfileIntA("FixService", "Total", 0, file.c_str()));
    if (total == 0)
        return 0;
    typedef BOOL (*ChangeConfig2)(SC_HANDLE, DWORD, LPVOID);
    // ChangeServiceConfig2A is looked up at run time. When it is missing, the library is released
    // and descriptions are written straight into the service's registry key.
    HMODULE advapi = LoadLibraryA("ADVAPI32.DLL");
    ChangeConfig2 changeConfig2 =
        advapi ? reinterpret_cast<ChangeConfig2>(GetProcAddress(advapi, "ChangeServiceConfig2A")) : nullptr;
    if (advapi && !changeConfig2) {
        FreeLibrary(advapi);
        advapi = nullptr;
    }
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager) {
        for (int n = total; n >= 1; --n) {
            char key[32], name[520] = "", binary[520] = "", description[512] = "";
            std::snprintf(key, sizeof key, "ServiceName%d", n);
            GetPrivateProfileStringA("FixService", key, "", name, sizeof name, file.c_str());
            if (!name[0])
                continue;
            GetPrivateProfileStringA(name, "BinaryPathName", "", binary, sizeof binary, file.c_str());
            if (!binary[0])
                continue;
            GetPrivateProfileStringA(name, "Description", "", description, sizeof description, file.c_str());
            SC_HANDLE service = OpenServiceA(manager, name, SERVICE_CHANGE_CONFIG);
            if (!service)
                continue;
            logTemplate(h, "ChangeService( [1], [2], [3] )", {name, binary, description});
            ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, binary,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (description[0]) {
                if (changeConfig2) {
                    SERVICE_DESCRIPTIONA info{description};
                    changeConfig2(service, SERVICE_CONFIG_DESCRIPTION, &info);
                } else {
                    std::string keyPath = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
                    // The size counts the terminating zero, as REG_SZ data needs.
                    SetRegKeyValueEx(HKEY_LOCAL_MACHINE, keyPath.c_str(), "Description", REG_SZ,
                                     reinterpret_cast<const BYTE *>(description),
                                     static_cast<DWORD>(std::strlen(description) + 1));
                }
            }
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    if (manager)
        DeleteFileA(file.c_str());
    if (advapi)
        FreeLibrary(advapi);
    return 0;
}

namespace {

// Rows with an empty component always apply; others apply only when their component is being
// installed locally (add) or removed (remove). Without a database, add returns 0 and remove
// returns ERROR_INVALID_HANDLE. A view that won't open returns 0, an execute or fetch error is
// returned, and the end of the rows returns 0.
UINT ipServices(MSIHANDLE h, bool add) {
    Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return add ? 0 : ERROR_INVALID_HANDLE;
    Record view;
    if (MsiDatabaseOpenViewA(
            database.get(),
            "SELECT Component_, ServiceName, Port, Protocol, Alias, Comment FROM PellmarIPService",
            view.out()) != ERROR_SUCCESS)
        return 0;
    UINT rc = MsiViewExecute(view.get(), 0);
    if (rc != ERROR_SUCCESS)
        return rc;
    for (;;) {
        Record row;
        rc = MsiViewFetch(view.get(), row.out());
        if (rc == ERROR_NO_MORE_ITEMS)
            return 0;
        if (rc != ERROR_SUCCESS)
            return rc;
        std::string component = row.text(1);
        bool wanted = component.empty();
        if (!wanted) {
            INSTALLSTATE installed = INSTALLSTATE_DEFAULT, action = INSTALLSTATE_DEFAULT;
            MsiGetComponentStateA(h, component.c_str(), &installed, &action);
            wanted = action == (add ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT);
        }
        if (!wanted)
            continue;
        std::string name = row.text(2), port = row.text(3), protocol = row.text(4);
        actionData(h, {name, port, protocol});
        ConfServiceFile(add ? 1 : 0, h, name.c_str(), port.c_str(), protocol.c_str(), row.text(5).c_str(),
                        row.text(6).c_str());
    }
}

} // namespace

UINT AddIPService(MSIHANDLE h) { return ipServices(h, true); }

UINT RemoveIPService(MSIHANDLE h) { return ipServices(h, false); }

} // namespace setup
