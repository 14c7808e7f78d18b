// The service control manager's side: records in the registry, detached
// starts with a pid file, status files, stops by SIGTERM to the recorded
// process.
#include "qkwin/service.h"

#include "qkwin/clock.h"
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/lock.h"
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include "handles.h"
#include "process_objects.h"
#include "service_files.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// startEnvironment copies the process's own environment from here.
extern char **environ;

namespace qk::detail {

namespace {

// Each service's record is a subkey of this key named after the service.
constexpr const char *kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
// Waits of the manager on a service, in system time.
constexpr std::chrono::milliseconds kServiceWait{30000};
// The least time a starting service is given for its next status.
constexpr DWORD kMinWaitHint = 1000;

// Carries no state; its type is what lets handleAs accept a manager handle.
struct ManagerObject : HandleObject {};

// Holds only the name. Every call reads the registry record and status files again, so a handle
// outlives its record, and calls then fail with ERROR_SERVICE_MARKED_FOR_DELETE.
struct ServiceObject : HandleObject {
    std::string name;
};

SC_HANDLE asSc(HANDLE h) { return reinterpret_cast<SC_HANDLE>(h); }
HANDLE fromSc(SC_HANDLE h) { return reinterpret_cast<HANDLE>(h); }

// Sets the last error and returns FALSE, so callers can write `return fail(code)`.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

std::string recordPath(const std::string &name) { return std::string(kServicesKey) + "\\" + name; }

// The record's key opened for reading: ERROR_SUCCESS, ERROR_SERVICE_DOES_NOT_EXIST when the service has
// no record, or the registry's error when the record cannot be read.
LONG readRecord(const std::string &name, HKEY &key) {
    // A missing key and a key without ImagePath both become ERROR_SERVICE_DOES_NOT_EXIST. The key
    // is closed on every failing path, so callers close it only after success.
    LONG err = RegOpenKeyExA(HKEY_LOCAL_MACHINE, recordPath(name).c_str(), 0, KEY_READ, &key);
    if (err != ERROR_SUCCESS)
        return err == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : err;
    // A key without a program (the event log's, for one) is no service.
    err = RegQueryValueExA(key, "ImagePath", nullptr, nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS) {
        RegCloseKey(key);
        return err == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : err;
    }
    return ERROR_SUCCESS;
}

// Collapses every readRecord error into false.
bool openRecord(const std::string &name, HKEY &key) { return readRecord(name, key) == ERROR_SUCCESS; }

// The value starts at the fallback and is whatever regReadNumber leaves in it.
DWORD recordDword(HKEY key, const char *name, DWORD fallback) {
    DWORD value = fallback;
    qk::regReadNumber(key, name, value);
    return value;
}

// A REG_EXPAND_SZ text is expanded against the environment, a REG_SZ text is returned as stored,
// and a read failure gives an empty text.
std::string recordText(HKEY key, const char *name) {
    std::string text;
    DWORD type = 0;
    if (!qk::regReadString(key, name, text, &type))
        return {};
    return type == REG_EXPAND_SZ ? qk::expandEnvironment(text) : text;
}

std::shared_ptr<ServiceObject> serviceOf(SC_HANDLE h) { return handleAs<ServiceObject>(fromSc(h)); }

// The status comes from the status file, but dwServiceType is replaced by the record's Type, or
// SERVICE_WIN32_OWN_PROCESS when none is stored.
void fillStatus(const std::string &name, const ServiceStatusFile &file, LPSERVICE_STATUS out) {
    *out = file.status;
    HKEY key = nullptr;
    if (openRecord(name, key)) {
        out->dwServiceType = recordDword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
        RegCloseKey(key);
    }
}

// The environment block of a service's process: ours with the start mark.
std::string startEnvironment(const std::string &name) {
    // Any existing entry of the start variable is dropped so the child sees exactly one, naming
    // this service. An entry that only shares the prefix, with no '=' right after it, is kept. The
    // final extra NUL ends the block.
    std::string block;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, kServiceStartVariable, std::strlen(kServiceStartVariable)) != 0 ||
            (*e)[std::strlen(kServiceStartVariable)] != '=')
            block.append(*e).push_back('\0');
    block.append(kServiceStartVariable).append("=").append(name).push_back('\0');
    block.push_back('\0');
    return block;
}

// The dependency list: texts each ending in a NUL, then one more NUL.
std::string dependencyList(LPCSTR list) {
    std::string out;
    for (const char *p = list; p && *p; p += std::strlen(p) + 1)
        out.append(p).push_back('\0');
    out.push_back('\0');
    return out;
}

LONG setDword(HKEY key, const char *name, DWORD v) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
}

// The size counts the terminating NUL for single texts. A REG_MULTI_SZ text from dependencyList
// already carries all its NULs.
LONG setText(HKEY key, const char *name, DWORD type, const std::string &text) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>(text.size() + (type == REG_MULTI_SZ ? 0 : 1)));
}

// Only an own-process service, with or without the interactive flag, is accepted.
bool validType(DWORD type) { return (type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_OWN_PROCESS; }

// Why a start failed whose service stopped (or whose process ended) before it ran.
DWORD startFailure(const SERVICE_STATUS &last) {
    return last.dwWin32ExitCode != 0 ? last.dwWin32ExitCode : static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE);
}

// Waits (at most the manager's wait) until a service that reported stopped has ended; false when its
// process still runs.
bool awaitEnd(const std::string &name) {
    // Polls every 2 ms. Returns true as soon as the status can no longer be read or no longer
    // reports ending.
    clock::Deadline deadline(kServiceWait);
    for (ServiceStatusFile now; readServiceStatus(name, now) && now.ending;) {
        if (deadline.expired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Once the program reached its dispatcher: waits until its service leaves start-pending. Running is
// success; stopped, or a process that ended, is a failed start. A service that stays start-pending
// without a new status for its wait hint (or for the manager's whole wait) is left starting: success,
// and the caller follows its status.
BOOL awaitStart(const std::string &name, pid_t pid) {
    clock::Deadline deadline(kServiceWait);
    SERVICE_STATUS seen{};
    std::optional<clock::Deadline> quiet;
    for (;;) {
        ServiceStatusFile now;
        // A status that is missing or names another pid means this process's start is over and
        // failed.
        bool alive = readServiceStatus(name, now) && now.pid == pid;
        if (!alive)
            return fail(startFailure(now.status));
        if (now.ending) { // a failed start is over once its process has ended
            awaitEnd(name);
            return fail(startFailure(now.status));
        }
        const SERVICE_STATUS &s = now.status;
        if (s.dwCurrentState != SERVICE_START_PENDING)
            return TRUE;
        // The first pass has no quiet deadline yet, so one is always started from the first status
        // seen.
        if (!quiet || s.dwCheckPoint != seen.dwCheckPoint || s.dwWaitHint != seen.dwWaitHint) {
            seen = s;
            quiet.emplace(std::chrono::milliseconds(std::max<DWORD>(s.dwWaitHint, kMinWaitHint)));
        }
        if (quiet->expired() || deadline.expired())
            return TRUE;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs the program detached, its output appended to the service's log; the process, or FALSE.
BOOL launch(const std::string &name, const std::string &image, PROCESS_INFORMATION &pi) {
    // An unquoted path with blanks that names a file is the program as it stands.
    std::string commandLine = image;
    struct stat st;
    // When the whole image names a regular file it is quoted, so blanks inside it do not split the
    // command. Otherwise it is passed as written, arguments included.
    if (::stat(toPosixPath(image).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        commandLine = "\"" + image + "\"";
    // OPEN_ALWAYS creates the log the first time; moving to the end makes each start append.
    HANDLE log = CreateFileA(serviceFilePath(name, ".log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return FALSE;
    SetFilePointer(log, 0, nullptr, FILE_END);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = log;
    si.hStdError = log;
    std::string environment = startEnvironment(name);
    BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                  environment.data(), nullptr, &si, &pi);
    // The error is saved before CloseHandle can overwrite it.
    DWORD error = GetLastError();
    CloseHandle(log);
    return started ? TRUE : fail(error);
}

// Waits until the program reaches its dispatcher, which then writes its first status.
DWORD awaitDispatcher(const std::string &name, pid_t pid, HANDLE process) {
    // Records the process and writes the pid file, mode 0600, before waiting for the first status.
    if (!recordProcess(pid) || !rewriteFile(serviceFilePath(name, ".pid"), std::to_string(pid) + "\n", 0600))
        return GetLastError();
    clock::Deadline deadline(kServiceWait);
    for (;;) {
        // Its first status names it, even when it has ended since.
        if (statusPid(name) == pid)
            return ERROR_SUCCESS;
        // After the process ends or the deadline passes, the status is checked once more, because
        // it may have appeared since the last check.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0 || deadline.expired())
            return statusPid(name) == pid ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Under the start lock: checks that no process of the service runs, launches the program and waits
// for its first status, which names the new process. The pid of the process, or 0 with the last
// error set.
pid_t launchOnce(const std::string &name, const std::string &image) {
    // `starting` lives until return, so the running check, the launch and the wait for the
    // dispatcher all happen while the start lock is held.
    qk::LockFile starting(serviceFilePath(name, kStartLock), true);
    ServiceStatusFile current;
    // An existing status counts as running unless it reports ending and awaitEnd sees the process
    // end in time.
    if (readServiceStatus(name, current) && !(current.ending && awaitEnd(name))) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return 0;
    }
    // Only the new process's status tells how its start goes.
    ::unlink(serviceFilePath(name, ".status").c_str());
    PROCESS_INFORMATION pi{};
    if (!launch(name, image, pi))
        return 0;
    pid_t pid = static_cast<pid_t>(pi.dwProcessId);
    DWORD error = awaitDispatcher(name, pid, pi.hProcess);
    // A process that never reached its dispatcher is terminated and waited for, and its record is
    // dropped.
    if (error != ERROR_SUCCESS) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        forgetProcess(pid);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess); // a process that runs on is taken by the reaper when it ends
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return pid;
}

// ImagePath and Start are read before the key is closed. awaitStart runs after launchOnce has
// returned, outside the start lock.
BOOL startService(const std::string &name) {
    HKEY key = nullptr;
    LONG err = readRecord(name, key);
    if (err != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(err));
    std::string image = recordText(key, "ImagePath");
    DWORD startType = recordDword(key, "Start", SERVICE_DEMAND_START);
    RegCloseKey(key);
    if (startType == SERVICE_DISABLED)
        return fail(ERROR_SERVICE_DISABLED);
    pid_t pid = launchOnce(name, image);
    return pid ? awaitStart(name, pid) : FALSE;
}

// Sends SIGTERM, then polls until the status disappears or its state or checkpoint changes; that
// status is returned as success. If the wait runs out, the latest status is filled in and
// ERROR_SERVICE_REQUEST_TIMEOUT is returned.
BOOL stopService(const std::string &name, LPSERVICE_STATUS out) {
    ServiceStatusFile before;
    if (!readServiceStatus(name, before))
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    // Stopped already and about to end: once it has, it is not active.
    if (before.ending && awaitEnd(name))
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    if (!(before.status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
        fillStatus(name, before, out);
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    // readServiceStatus has checked that the pid is the recorded process.
    if (::kill(before.pid, SIGTERM) != 0)
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    clock::Deadline deadline(kServiceWait);
    for (;;) {
        ServiceStatusFile now;
        bool running = readServiceStatus(name, now);
        if (!running || now.status.dwCurrentState != before.status.dwCurrentState ||
            now.status.dwCheckPoint != before.status.dwCheckPoint) {
            fillStatus(name, now, out);
            return TRUE;
        }
        if (deadline.expired()) {
            fillStatus(name, now, out);
            return fail(ERROR_SERVICE_REQUEST_TIMEOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace
} // namespace qk::detail

using namespace qk::detail;

extern "C" {

// Only the local machine is accepted; the database name and access mask are not read.
SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR, DWORD) {
    if (lpMachineName && *lpMachineName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return asSc(addHandle(std::make_shared<ManagerObject>()));
}

// Checks come first: manager handle, name, then parameters. An existing record gives
// ERROR_SERVICE_EXISTS. Display name defaults to the service name and the account to
// "LocalSystem". The password is not read.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                         LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR) {
    if (!handleAs<ManagerObject>(fromSc(hSCManager)))
        return nullptr;
    if (!lpServiceName || !isServiceName(lpServiceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (!lpBinaryPathName || !*lpBinaryPathName || !validType(dwServiceType) ||
        dwStartType > SERVICE_DISABLED || lpdwTagId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HKEY key = nullptr;
    if (openRecord(lpServiceName, key)) {
        RegCloseKey(key);
        SetLastError(ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    LONG err = RegCreateKeyExA(HKEY_LOCAL_MACHINE, recordPath(lpServiceName).c_str(), 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    std::string display = lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName;
    std::string account = lpServiceStartName && *lpServiceStartName ? lpServiceStartName : "LocalSystem";
    err = setDword(key, "Type", dwServiceType);
    // Each write runs only while err is still zero, so the first failure skips the rest.
    err = err ? err : setDword(key, "Start", dwStartType);
    err = err ? err : setDword(key, "ErrorControl", dwErrorControl);
    err = err ? err : setText(key, "ImagePath", REG_EXPAND_SZ, lpBinaryPathName);
    err = err ? err : setText(key, "DisplayName", REG_SZ, display);
    err = err ? err : setText(key, "ObjectName", REG_SZ, account);
    err = err ? err : setText(key, "Group", REG_SZ, lpLoadOrderGroup ? lpLoadOrderGroup : "");
    err = err ? err : setText(key, "DependOnService", REG_MULTI_SZ, dependencyList(lpDependencies));
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) {
        // A failed write removes the whole key, so no partial record is left behind.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, recordPath(lpServiceName).c_str());
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    auto service = std::make_shared<ServiceObject>();
    service->name = lpServiceName;
    return asSc(addHandle(service));
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD) {
    if (!handleAs<ManagerObject>(fromSc(hSCManager)))
        return nullptr;
    HKEY key = nullptr;
    if (!lpServiceName || !isServiceName(lpServiceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Opening only checks that the record exists; the returned handle carries just the name.
    LONG err = readRecord(lpServiceName, key);
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return nullptr;
    }
    RegCloseKey(key);
    auto service = std::make_shared<ServiceObject>();
    service->name = lpServiceName;
    return asSc(addHandle(service));
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    HANDLE h = fromSc(hSCObject);
    // Only manager and service handles are closed here; other kinds of handle are refused.
    if (!handleAs<ManagerObject>(h) && !handleAs<ServiceObject>(h))
        return FALSE;
    return removeHandle(h) ? TRUE : FALSE;
}

// Deleting an already deleted record gives ERROR_SERVICE_MARKED_FOR_DELETE. The record is removed
// at once, then the pid, status and lock files; the service's process is not signalled.
BOOL DeleteService(SC_HANDLE hService) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    HKEY key = nullptr;
    if (!openRecord(service->name, key))
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    RegCloseKey(key);
    LONG err = RegDeleteTreeA(HKEY_LOCAL_MACHINE, recordPath(service->name).c_str());
    if (err != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(err));
    for (const char *extension : {".pid", ".status", kStatusLock, kStartLock})
        ::unlink(serviceFilePath(service->name, extension).c_str());
    return TRUE;
}

BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    // Start arguments are refused with ERROR_NOT_SUPPORTED.
    if (dwNumServiceArgs != 0)
        return fail(ERROR_NOT_SUPPORTED);
    return startService(service->name);
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);
    // Only stop and interrogate are handled. Interrogate fails with ERROR_SERVICE_NOT_ACTIVE when
    // there is no status or it reports stopped.
    if (dwControl == SERVICE_CONTROL_STOP)
        return stopService(service->name, lpServiceStatus);
    if (dwControl != SERVICE_CONTROL_INTERROGATE)
        return fail(ERROR_INVALID_SERVICE_CONTROL);
    ServiceStatusFile status;
    if (!readServiceStatus(service->name, status) || status.status.dwCurrentState == SERVICE_STOPPED)
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    fillStatus(service->name, status, lpServiceStatus);
    return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);
    ServiceStatusFile status;
    // The read's result is ignored; a failed read still fills from the default-constructed status.
    readServiceStatus(service->name, status);
    fillStatus(service->name, status, lpServiceStatus);
    return TRUE;
}

BOOL ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                          LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR, LPCSTR lpDisplayName) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    // SERVICE_NO_CHANGE values and null texts are left untouched. An empty ImagePath is refused;
    // ErrorControl is not checked.
    if ((dwServiceType != SERVICE_NO_CHANGE && !validType(dwServiceType)) ||
        (dwStartType != SERVICE_NO_CHANGE && dwStartType > SERVICE_DISABLED) || lpdwTagId ||
        (lpBinaryPathName && !*lpBinaryPathName))
        return fail(ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    // The read-only open turns a deleted record into ERROR_SERVICE_MARKED_FOR_DELETE; the key is
    // then reopened for writing.
    if (!openRecord(service->name, key))
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    RegCloseKey(key);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, recordPath(service->name).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    LONG err = ERROR_SUCCESS;
    // Both helpers stop after the first error, and values already written stay changed.
    auto dword = [&](const char *name, DWORD v) {
        if (!err && v != SERVICE_NO_CHANGE)
            err = setDword(key, name, v);
    };
    auto text = [&](const char *name, DWORD type, LPCSTR v) {
        if (!err && v)
            err = setText(key, name, type, type == REG_MULTI_SZ ? dependencyList(v) : std::string(v));
    };
    dword("Type", dwServiceType);
    dword("Start", dwStartType);
    dword("ErrorControl", dwErrorControl);
    text("ImagePath", REG_EXPAND_SZ, lpBinaryPathName);
    text("Group", REG_SZ, lpLoadOrderGroup);
    text("DependOnService", REG_MULTI_SZ, lpDependencies);
    // An empty account or display name leaves the stored one unchanged rather than clearing it.
    text("ObjectName", REG_SZ, lpServiceStartName && *lpServiceStartName ? lpServiceStartName : nullptr);
    text("DisplayName", REG_SZ, lpDisplayName && *lpDisplayName ? lpDisplayName : nullptr);
    RegCloseKey(key);
    return err == ERROR_SUCCESS ? TRUE : fail(static_cast<DWORD>(err));
}

BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION)
        return fail(ERROR_INVALID_LEVEL);
    if (!lpInfo)
        return fail(ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    if (!openRecord(service->name, key))
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    RegCloseKey(key);
    // A null description changes nothing. An empty one deletes the value, and a value that was
    // already absent also counts as success.
    const char *description = static_cast<LPSERVICE_DESCRIPTIONA>(lpInfo)->lpDescription;
    if (!description)
        return TRUE;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, recordPath(service->name).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    LONG err =
        *description ? setText(key, "Description", REG_SZ, description) : RegDeleteValueA(key, "Description");
    RegCloseKey(key);
    return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND ? TRUE : fail(static_cast<DWORD>(err));
}

// The five texts are packed right after the struct in the caller's buffer, and the struct's
// pointers point into that buffer. With all texts absent they take 1+1+2+1+1 = 6 bytes beyond the
// struct.
BOOL QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig, DWORD cbBufSize,
                         LPDWORD pcbBytesNeeded) {
    auto service = serviceOf(hService);
    if (!service)
        return FALSE;
    if (!pcbBytesNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    if (!openRecord(service->name, key))
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    QUERY_SERVICE_CONFIGA config{};
    config.dwServiceType = recordDword(key, "Type", SERVICE_WIN32_OWN_PROCESS);
    config.dwStartType = recordDword(key, "Start", SERVICE_DEMAND_START);
    config.dwErrorControl = recordDword(key, "ErrorControl", SERVICE_ERROR_NORMAL);
    // The texts as they are stored (ImagePath not expanded), each with its NUL.
    std::string texts[5];
    const char *names[5] = {"ImagePath", "Group", "DependOnService", "ObjectName", "DisplayName"};
    for (int i = 0; i < 5; ++i) {
        DWORD size = 0, type = 0;
        // The first call asks only for the size; the second reads the data, and resize trims to
        // the size it reports.
        if (RegQueryValueExA(key, names[i], nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
            texts[i].resize(size);
            RegQueryValueExA(key, names[i], nullptr, &type, reinterpret_cast<BYTE *>(texts[i].data()), &size);
            texts[i].resize(size);
        }
        // Pads until the last two bytes are NUL: "a" becomes "a\0\0" and "a\0" becomes "a\0\0".
        if (i == 2) { // a list ends in two NULs
            while (texts[i].size() < 2 || texts[i].compare(texts[i].size() - 2, 2, std::string(2, '\0')) != 0)
                texts[i].push_back('\0');
        } else if (texts[i].empty() || texts[i].back() != '\0') {
            texts[i].push_back('\0');
        }
    }
    RegCloseKey(key);
    size_t need = sizeof config;
    for (const std::string &t : texts)
        need += t.size();
    *pcbBytesNeeded = static_cast<DWORD>(need);
    // pcbBytesNeeded is set before the size check, so a caller without enough room learns the size
    // to retry with.
    if (!lpServiceConfig || cbBufSize < need)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    char *at = reinterpret_cast<char *>(lpServiceConfig) + sizeof config;
    LPSTR *fields[5] = {&config.lpBinaryPathName, &config.lpLoadOrderGroup, &config.lpDependencies,
                        &config.lpServiceStartName, &config.lpDisplayName};
    for (int i = 0; i < 5; ++i) {
        std::memcpy(at, texts[i].data(), texts[i].size());
        *fields[i] = at;
        at += texts[i].size();
    }
    *lpServiceConfig = config;
    return TRUE;
}
}
