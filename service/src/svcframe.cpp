// The service framework: command line, service entry points, status reports
// and the manager's commands.
#include "svcframe.h"

#include "vh_msg.h"
#include "vhserver.h"
#include "vhutil.h"

#include "qkwin/clock.h"
#include "qkwin/event.h"
#include "qkwin/eventlog.h"
#include "qkwin/handle.h"
#include "qkwin/library.h"
#include "qkwin/stateowner.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <vector>

namespace {

// The framework's state, one per process.
struct Framework {
    std::mutex mutex; // guards status, which the service thread and the control handler both report
    char serviceName[256] = "";
    const char *programPath = "";
    bool (*init)() = nullptr;
    void (*run)(HANDLE) = nullptr;
    SERVICE_STATUS status{
        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    HANDLE stopEvent = nullptr;
    DWORD stopCheckpoint = 0;
    // The start callback failed: the stopped status carries a service-specific exit code.
    bool startFailed = false;
};

Framework &framework() {
    static Framework *f = new Framework; // never destroyed: threads may outlive main
    return *f;
}

// How long the stop commands wait for the service to leave stop-pending, in seconds of system time.
constexpr int kStopWaitSeconds = 30;
// How long -start waits for a starting service to run, in system time.
constexpr DWORD kStartWaitMs = 30000;
// What a run without an option outside a service manager adds to its failure.
constexpr const char *kRunAsService =
    "Without an option vh runs as the service, started by the service manager (vh -start) or by systemd "
    "(the unit service/systemd/vh.service); to run it by hand, vh -install once, then vh -start.\n";
// The service-specific exit code of a start that failed.
constexpr DWORD kStartFailedCode = 1;

void usage(const char *program) {
    std::printf("Usage:\n");
    std::printf("%s -V       to print version information\n", program);
    std::printf("%s -install to install the service\n", program);
    std::printf("%s -start   to start   the service\n", program);
    std::printf("%s -stop    to stop    the service\n", program);
    std::printf("%s -remove  to remove  the service\n", program);
}

// The manager and the service, or the exit code 1 after the failure line.
struct Handles {
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    ~Handles() {
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
    }
};

bool openService(Handles &h) {
    h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.manager) {
        std::printf("OpenSCManager failed - %s\n",
                    GetErrorText(static_cast<int>(GetLastError()), nullptr, 0));
        return false;
    }
    h.service = OpenServiceA(h.manager, framework().serviceName, SERVICE_ALL_ACCESS);
    if (!h.service) {
        std::printf("OpenService failed - %s\n", GetErrorText(static_cast<int>(GetLastError()), nullptr, 0));
        return false;
    }
    return true;
}

// Sends the stop and waits while the service is stop-pending; true when it
// reached stopped. Prints nothing when the stop was not accepted.
bool stopSequence(SC_HANDLE service, bool *accepted) {
    const char *name = framework().serviceName;
    SERVICE_STATUS status{};
    *accepted = ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
    if (!*accepted)
        return false;
    std::printf("Stopping %s.", name);
    std::fflush(stdout);
    Sleep(1000);
    for (int waited = 0; QueryServiceStatus(service, &status); ++waited) {
        if (status.dwCurrentState != SERVICE_STOP_PENDING || waited >= kStopWaitSeconds)
            break;
        std::printf(".");
        std::fflush(stdout);
        Sleep(1000);
    }
    bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    if (stopped)
        std::printf("\n%s stopped.\n", name);
    else
        std::printf("\n%s failed to stop.\n", name);
    return stopped;
}

// Follows a service that is still starting until it runs (true) or stops; false with the last
// error set to its exit code, or to a timeout when it keeps starting.
bool awaitRunning(SC_HANDLE service) {
    qk::clock::Deadline deadline{std::chrono::milliseconds(kStartWaitMs)};
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status))
            return false;
        if (status.dwCurrentState == SERVICE_RUNNING)
            return true;
        if (status.dwCurrentState == SERVICE_STOPPED) {
            SetLastError(status.dwWin32ExitCode ? status.dwWin32ExitCode : ERROR_SERVICE_NOT_ACTIVE);
            return false;
        }
        if (deadline.expired()) {
            SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The error events that the service wrote since the start began: why it did not start. Only the
// records after that place are read.
void printStartErrors(const qk::EventLogPosition &before) {
    for (const qk::EventRecord &r : qk::readEventLog("Application", before))
        if (r.source == kVhEventSource && r.type == EVENTLOG_ERROR_TYPE && !r.strings.empty())
            std::printf("%s\n", r.strings[0].c_str());
}

} // namespace

int SvcMain(char *serviceName, bool, int argc, char **argv, bool (*init)(), void (*run)(HANDLE)) {
    Framework &f = framework();
    f.programPath = argc > 0 && argv[0] ? argv[0] : "vh";
    f.init = init;
    f.run = run;
    std::snprintf(f.serviceName, sizeof f.serviceName, "%s", serviceName ? serviceName : "");
    if (argc < 2) {
        SERVICE_TABLE_ENTRYA table[] = {{f.serviceName, service_main}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherA(table)) {
            std::fprintf(stderr, "StartServiceCtrlDispatcher failed - %s\n%s",
                         GetErrorText(static_cast<int>(GetLastError()), nullptr, 0), kRunAsService);
            return 1;
        }
        // A service manager that watches the process (systemd) sees a failed start in the exit code.
        return f.startFailed ? 1 : 0;
    }
    const char *option = argv[1];
    if (*option == '-' || *option == '/')
        ++option;
    if (!std::strcmp(option, "?") || !::strcasecmp(option, "help")) {
        usage(f.programPath);
        return 0;
    }
    if (!::strcasecmp(option, "V"))
        return 0;
    if (!::strcasecmp(option, "install"))
        return ServiceInstall();
    if (!::strcasecmp(option, "remove"))
        return ServiceRemove();
    if (!::strcasecmp(option, "start"))
        return DoStartService();
    if (!::strcasecmp(option, "stop"))
        return DoStopService();
    std::printf("Unknown option '%s'\n", option);
    usage(f.programPath);
    return 1;
}

void service_main(DWORD, LPSTR *argv) {
    Framework &f = framework();
    const char *name = argv && argv[0] ? argv[0] : f.serviceName;
    f.statusHandle = RegisterServiceCtrlHandlerA(name, service_ctrl);
    if (!f.statusHandle)
        return;
    ReportStatusToSCMgr(SERVICE_START_PENDING, 1, 3000);
    Win32ProcessAffinity(name);
    f.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ReportStatusToSCMgr(SERVICE_START_PENDING, 2, 3000);
    if (f.stopEvent && f.init && f.init()) {
        ReportStatusToSCMgr(SERVICE_RUNNING, 0, 0);
        f.run(f.stopEvent);
    } else {
        f.startFailed = true;
    }
    if (f.stopEvent)
        CloseHandle(f.stopEvent);
    ReportStatusToSCMgr(SERVICE_STOPPED, 0, 0);
}

void service_ctrl(DWORD code) {
    Framework &f = framework();
    if (code == SERVICE_CONTROL_STOP) {
        SvcReportPendingStop(3);
        SetEvent(f.stopEvent);
    } else if (code == SERVICE_CONTROL_INTERROGATE) {
        SERVICE_STATUS now;
        {
            std::lock_guard<std::mutex> lock(f.mutex);
            now = f.status;
        }
        ReportStatusToSCMgr(now.dwCurrentState, now.dwCheckPoint, now.dwWaitHint);
    }
}

BOOL ReportStatusToSCMgr(DWORD state, DWORD checkpoint, DWORD waitHint) {
    Framework &f = framework();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.status.dwCurrentState = state;
    f.status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    // A failed start ends in stopped with an exit code, so that the one who started it learns of it.
    bool failed = state == SERVICE_STOPPED && f.startFailed;
    f.status.dwWin32ExitCode = failed ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
    f.status.dwServiceSpecificExitCode = failed ? kStartFailedCode : 0;
    f.status.dwCheckPoint = checkpoint;
    f.status.dwWaitHint = waitHint;
    BOOL ok = SetServiceStatus(f.statusHandle, &f.status);
    if (!ok) {
        char text[64];
        std::snprintf(text, sizeof text, "SetServiceStatus failed: error %u", GetLastError());
        VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventError, text);
    }
    return ok;
}

void SvcReportPendingStop(int seconds) {
    Framework &f = framework();
    DWORD checkpoint;
    {
        std::lock_guard<std::mutex> lock(f.mutex);
        checkpoint = ++f.stopCheckpoint;
    }
    ReportStatusToSCMgr(SERVICE_STOP_PENDING, checkpoint, static_cast<DWORD>(seconds) * 1000);
}

int ServiceInstall() {
    Framework &f = framework();
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        std::printf("OpenSCManager failed - %s\n",
                    GetErrorText(static_cast<int>(GetLastError()), nullptr, 0));
        return 1;
    }
    char path[4096] = "";
    GetModuleFileNameA(nullptr, path, sizeof path);
    SC_HANDLE service =
        CreateServiceA(manager, f.serviceName, f.serviceName, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                       SERVICE_ERROR_NORMAL, path, nullptr, nullptr, "", nullptr, nullptr);
    int code = 0;
    if (service) {
        std::printf("Service installed with path '%s'.\n", path);
        CloseServiceHandle(service);
    } else {
        std::printf("CreateService failed - %s\n",
                    GetErrorText(static_cast<int>(GetLastError()), nullptr, 0));
        code = 1;
    }
    CloseServiceHandle(manager);
    return code;
}

int ServiceRemove() {
    Handles h;
    if (!openService(h))
        return 1;
    bool accepted = false;
    stopSequence(h.service, &accepted);
    const char *name = framework().serviceName;
    if (!DeleteService(h.service)) {
        std::printf("DeleteService for service '%s' failed - %s\n", name,
                    GetErrorText(static_cast<int>(GetLastError()), nullptr, 0));
        return 1;
    }
    std::printf("%s removed.\n", name);
    return 0;
}

int DoStopService() {
    Handles h;
    if (!openService(h))
        return 1;
    bool accepted = false;
    bool stopped = stopSequence(h.service, &accepted);
    if (accepted)
        return stopped ? 0 : 1;
    DWORD error = GetLastError();
    // Not running (also after its process ended unexpectedly): stopped already.
    if (error == ERROR_SERVICE_NOT_ACTIVE) {
        std::printf("%s is not running.\n", framework().serviceName);
        return 0;
    }
    std::printf("ControlService failed - %s\n", GetErrorText(static_cast<int>(error), nullptr, 0));
    return 1;
}

int DoStartService() {
    Handles h;
    if (!openService(h))
        return 1;
    // Root that works as the state folder's user says so in the log as on standard error.
    if (std::string notice = qk::stateOwnerNotice(); !notice.empty())
        VHError::VHEventLogReportEvent(kVhCategoryServerMain, EVENTLOG_INFORMATION_TYPE, kVhEventText,
                                       ("vh -start: " + notice).c_str());
    qk::EventLogPosition before = qk::eventLogEnd("Application");
    if (!StartServiceA(h.service, 0, nullptr) || !awaitRunning(h.service)) {
        std::printf("StartService failed - %s\n", GetErrorText(static_cast<int>(GetLastError()), nullptr, 0));
        printStartErrors(before);
        return 1;
    }
    std::printf("\n%s started.\n", framework().serviceName);
    return 0;
}
