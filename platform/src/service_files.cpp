// Pid and status files of services.
#include "service_files.h"

#include "qkwin/eventlog.h"
#include "qkwin/lock.h"
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include "process_objects.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qk::detail {

bool isServiceName(const std::string &name) {
    if (name.empty() || name.size() > 256)
        return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string serviceFilePath(const std::string &name, const char *extension) {
    std::string stem = name;
    for (char &c : stem)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (stem == "." || stem == "..")
        stem = "_" + stem;
    return stateDir("services") + "/" + stem + extension;
}

namespace {

std::string readSmallFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isRecordedAlive(pid_t pid) {
    uint64_t recorded = 0, actual = 0;
    return pid > 0 && recordedStartTime(pid, recorded) && processStartTime(pid, actual) && recorded == actual;
}

constexpr const char *kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog";

// The wait hint of a service that reported stopped while its process ends: a process ends within
// seconds of its last status.
constexpr DWORD kEndingWaitHint = 5000;

// The fields of a status file; false when it holds none.
bool parseStatus(const std::string &text, SERVICE_STATUS &s, long long &pid) {
    std::istringstream fields(text);
    int seen = 0;
    for (std::string field; fields >> field;) {
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = field.substr(0, eq);
        unsigned long long value = std::strtoull(field.c_str() + eq + 1, nullptr, 10);
        DWORD v = static_cast<DWORD>(value);
        if (key == "state")
            s.dwCurrentState = v;
        else if (key == "controls")
            s.dwControlsAccepted = v;
        else if (key == "exit")
            s.dwWin32ExitCode = v;
        else if (key == "specific")
            s.dwServiceSpecificExitCode = v;
        else if (key == "checkpoint")
            s.dwCheckPoint = v;
        else if (key == "wait")
            s.dwWaitHint = v;
        else if (key == "pid")
            pid = static_cast<long long>(value);
        else
            continue;
        ++seen;
    }
    return seen > 0;
}

bool writeStatusFile(const std::string &name, const SERVICE_STATUS &s, pid_t pid) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "state=%u controls=%u exit=%u specific=%u checkpoint=%u wait=%u pid=%d\n", s.dwCurrentState,
                  s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                  s.dwWaitHint, static_cast<int>(pid));
    return rewriteFile(serviceFilePath(name, ".status"), line, 0600);
}

// A service whose process ended without reporting stopped: its status file is made to say stopped,
// with the exit code of a process that terminated unexpectedly, and the System log is told, once.
// False when the file changed meanwhile (the process reported stopped after all, or another started).
bool recordUnexpectedEnd(const std::string &name, long long deadPid) {
    // Under the status lock, a reader that finds the process of a status gone never writes over the
    // status of a process started meanwhile.
    qk::LockFile lock(serviceFilePath(name, kStatusLock), true);
    SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    long long pid = 0;
    if (!parseStatus(readSmallFile(serviceFilePath(name, ".status")), s, pid) || pid != deadPid ||
        s.dwCurrentState == SERVICE_STOPPED)
        return false;
    SERVICE_STATUS stopped{s.dwServiceType, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0};
    writeStatusFile(name, stopped, static_cast<pid_t>(deadPid));
    // The manager's source belongs to the System log.
    HKEY source = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        (std::string(kEventLogKey) + "\\System\\" + kServiceManagerSource).c_str(), 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &source, nullptr) == ERROR_SUCCESS)
        RegCloseKey(source);
    if (HANDLE log = RegisterEventSourceA(nullptr, kServiceManagerSource)) {
        std::string text = "The " + name + " service terminated unexpectedly.";
        LPCSTR strings[] = {text.c_str()};
        ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, kServiceEndedEvent, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(log);
    }
    return true;
}

} // namespace

bool readServiceStatus(const std::string &name, ServiceStatusFile &out) {
    out = ServiceStatusFile{};
    for (int attempt = 0; attempt < 3; ++attempt) {
        SERVICE_STATUS s = out.status;
        long long pid = 0;
        if (!parseStatus(readSmallFile(serviceFilePath(name, ".status")), s, pid))
            return false;
        if (isRecordedAlive(static_cast<pid_t>(pid))) {
            out.status = s;
            out.pid = static_cast<pid_t>(pid);
            // Stopped is said only once the process is gone; until then a caller that follows the
            // wait hint keeps waiting.
            if (s.dwCurrentState == SERVICE_STOPPED) {
                out.ending = true;
                out.status.dwCurrentState = SERVICE_STOP_PENDING;
                out.status.dwControlsAccepted = 0;
                out.status.dwWaitHint = kEndingWaitHint;
            }
            return true;
        }
        // The process has ended: its record goes now, once its end is seen.
        if (pid > 0)
            qk::forgetProcess(static_cast<pid_t>(pid));
        // Ended without reporting stopped; when the file changed meanwhile, it is read again.
        bool abandoned = s.dwCurrentState != SERVICE_STOPPED && pid > 0;
        if (abandoned && !recordUnexpectedEnd(name, pid))
            continue;
        // The process has ended: only its exit codes still count.
        out.status.dwWin32ExitCode = abandoned ? ERROR_PROCESS_ABORTED : s.dwWin32ExitCode;
        out.status.dwServiceSpecificExitCode = abandoned ? 0 : s.dwServiceSpecificExitCode;
        return false;
    }
    return false;
}

pid_t statusPid(const std::string &name) {
    SERVICE_STATUS s{};
    long long pid = 0;
    return parseStatus(readSmallFile(serviceFilePath(name, ".status")), s, pid) ? static_cast<pid_t>(pid) : 0;
}

bool writeServiceStatus(const std::string &name, const SERVICE_STATUS &s) {
    qk::LockFile lock(serviceFilePath(name, kStatusLock), true);
    return writeStatusFile(name, s, ::getpid());
}

pid_t servicePid(const std::string &name) {
    long pid = std::strtol(readSmallFile(serviceFilePath(name, ".pid")).c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

} // namespace qk::detail
