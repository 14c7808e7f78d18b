// The service side: the dispatcher that runs a service's main function, turns
// SIGTERM (and SIGINT, SIGHUP, SIGQUIT: a key or a closed terminal of a
// foreground run) into the stop control and writes the status the service
// reports.
#include "qkwin/service.h"

#include "qkwin/clock.h"
#include "qkwin/process.h"

#include "handles.h"
#include "service_files.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qk::detail {
namespace {

// How long a program started by the manager waits for the manager to write its pid file.
constexpr std::chrono::milliseconds kPidFileWait{30000};

// The manager's own first status of a starting service promises a report
// within two seconds, so that callers polling it wait that long at least.
constexpr DWORD kStartWaitHint = 2000;

// Set by systemd for a unit of Type=notify: the datagram socket that hears the service's state.
constexpr const char *kNotifySocketVariable = "NOTIFY_SOCKET";

struct StatusObject : HandleObject {};

// The one service that this process's dispatcher runs.
struct Dispatcher {
    std::mutex mutex;
    bool active = false;
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr;
    HANDLE statusHandle = nullptr;
    SERVICE_STATUS last{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, kStartWaitHint};
    // Run by systemd: its notify socket's address, else "" (and the status goes to the status file).
    std::string notifySocket;
    // A stop that came while the service accepted none (starting): handed to it once it accepts one.
    bool stopPending = false;
    // Wakes the dispatcher to hand over a pending stop (an eventfd while the dispatcher runs).
    int wake = -1;
};

Dispatcher &dispatcher() {
    static Dispatcher *d = new Dispatcher; // never destroyed: a service thread may outlive main
    return *d;
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Waits until the manager has written this process's pid for the service.
bool startedByManager(const std::string &name) {
    clock::Deadline deadline(kPidFileWait);
    while (servicePid(name) != ::getpid()) {
        if (deadline.expired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Tells systemd the service's state: ready once it runs, stopping, and a status text. Lost when
// systemd does not listen.
void notifySystemd(const std::string &socketAddress, const SERVICE_STATUS &s) {
    std::string message;
    if (s.dwCurrentState == SERVICE_RUNNING)
        message = "READY=1\nSTATUS=running";
    else if (s.dwCurrentState == SERVICE_STOP_PENDING)
        message = "STOPPING=1\nSTATUS=stopping";
    else if (s.dwCurrentState == SERVICE_STOPPED)
        message =
            "STATUS=stopped" +
            (s.dwWin32ExitCode ? " with exit code " + std::to_string(s.dwWin32ExitCode) : std::string());
    else
        message = "STATUS=starting";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketAddress.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, socketAddress.data(), socketAddress.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract address
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Never waits for room: a status that systemd is too busy to take is lost, not the service's stop.
    ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<sockaddr *>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketAddress.size()));
    ::close(fd);
}

// Records the status: in the status file for the manager, or for systemd.
bool publishStatus(const Dispatcher &d) {
    if (d.notifySocket.empty())
        return writeServiceStatus(d.name, d.last);
    notifySystemd(d.notifySocket, d.last);
    return true;
}

// Who runs this program as a service: the manager (its start mark, once it wrote our pid) or systemd
// (its notify socket; the service keeps the table's name). False for neither.
bool serviceStarter(const SERVICE_TABLE_ENTRYA &entry, std::string &name, std::string &notifySocket) {
    const char *mark = std::getenv(kServiceStartVariable);
    const char *notify = std::getenv(kNotifySocketVariable);
    name = mark ? mark : "";
    notifySocket = !mark && notify ? notify : "";
    // Programs that the service starts in turn are no services of ours.
    ::unsetenv(kServiceStartVariable);
    ::unsetenv(kNotifySocketVariable);
    if (!notifySocket.empty()) {
        name = entry.lpServiceName;
        return isServiceName(name);
    }
    return !name.empty() && isServiceName(name) && startedByManager(name);
}

// The handler to call for a stop now, or null: a stop that the service cannot take yet is kept.
LPHANDLER_FUNCTION takeStop(Dispatcher &d, bool arrived) {
    std::lock_guard<std::mutex> lock(d.mutex);
    d.stopPending |= arrived;
    if (!d.stopPending || !(d.last.dwControlsAccepted & SERVICE_ACCEPT_STOP) || !d.handler)
        return nullptr;
    d.stopPending = false;
    return d.handler;
}

// The signals that stop the service.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Reads one stop signal from the signalfd; true when there was one. One that
// is no request of the service manager is said where a person reads it.
bool readSignal(int signals) {
    signalfd_siginfo info;
    if (::read(signals, &info, sizeof info) != sizeof info)
        return false;
    if (info.ssi_signo != SIGTERM && ::isatty(STDERR_FILENO)) {
        const char *name = info.ssi_signo == SIGINT   ? "SIGINT"
                           : info.ssi_signo == SIGHUP ? "SIGHUP"
                                                      : "SIGQUIT";
        std::fprintf(stderr, "%s: %s: stopping\n", program_invocation_short_name, name);
    }
    return true;
}

// Runs the dispatcher's loop until the service thread is done: each stop signal becomes the stop
// control, at once or, while the service is starting, as soon as it accepts a stop.
void dispatchControls(Dispatcher &d, int done, int signals, int wake) {
    for (;;) {
        pollfd fds[3] = {{done, POLLIN, 0}, {signals, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return; // the service still ends by itself; joined after
        }
        if (fds[0].revents)
            return;
        bool arrived = fds[1].revents && readSignal(signals);
        if (fds[2].revents) {
            uint64_t count;
            (void)!::read(wake, &count, sizeof count);
        }
        if (LPHANDLER_FUNCTION handler = takeStop(d, arrived))
            handler(SERVICE_CONTROL_STOP);
    }
}

} // namespace
} // namespace qk::detail

using namespace qk::detail;

extern "C" {

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *lpServiceStartTable) {
    if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceName ||
        !lpServiceStartTable[0].lpServiceProc)
        return fail(ERROR_INVALID_PARAMETER);
    std::string name, notifySocket;
    if (!serviceStarter(lpServiceStartTable[0], name, notifySocket))
        return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The stop signals are blocked from here on, in this thread and every thread it starts, and read
    // from a signalfd: one that comes while the service starts is kept for it.
    sigset_t term, saved;
    sigemptyset(&term);
    for (int number : kStopSignals)
        sigaddset(&term, number);
    pthread_sigmask(SIG_BLOCK, &term, &saved);
    Dispatcher &d = dispatcher();
    int wake = -1;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.active) {
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
            return fail(ERROR_INVALID_PARAMETER);
        }
        d.active = true;
        d.name = name;
        d.notifySocket = notifySocket;
        d.handler = nullptr;
        d.stopPending = false;
        d.wake = wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        d.last = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, kStartWaitHint};
        // The manager's start goes on once this first status is there.
        publishStatus(d);
    }
    int signals = ::signalfd(-1, &term, SFD_CLOEXEC);
    int done = ::eventfd(0, EFD_CLOEXEC);
    LPSERVICE_MAIN_FUNCTIONA serviceMain = lpServiceStartTable[0].lpServiceProc;
    std::thread service([serviceMain, name, done] {
        std::string arg0 = name;
        char *argv[] = {arg0.data(), nullptr};
        serviceMain(1, argv);
        uint64_t one = 1;
        (void)!::write(done, &one, sizeof one);
    });
    dispatchControls(d, done, signals, wake);
    service.join();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.last.dwCurrentState != SERVICE_STOPPED) {
            d.last.dwCurrentState = SERVICE_STOPPED;
            d.last.dwControlsAccepted = 0;
            d.last.dwCheckPoint = d.last.dwWaitHint = 0;
            publishStatus(d);
        }
        if (d.statusHandle)
            removeHandle(d.statusHandle);
        d.statusHandle = nullptr;
        d.handler = nullptr;
        d.active = false;
        d.wake = -1;
    }
    ::close(wake);
    ::close(done);
    ::close(signals);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    // The record that the start made of this process stays until the process has ended (its exit
    // may take a while): whoever reads the service's status then finds it ended and removes it.
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
    Dispatcher &d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.active || !lpServiceName || ::strcasecmp(lpServiceName, d.name.c_str()) != 0) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if (!lpHandlerProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    d.handler = lpHandlerProc;
    if (!d.statusHandle)
        d.statusHandle = addHandle(std::make_shared<StatusObject>());
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(d.statusHandle);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    HANDLE h = reinterpret_cast<HANDLE>(hServiceStatus);
    if (!handleAs<StatusObject>(h))
        return FALSE;
    if (!lpServiceStatus)
        return fail(ERROR_INVALID_PARAMETER);
    if (lpServiceStatus->dwCurrentState < SERVICE_STOPPED || lpServiceStatus->dwCurrentState > SERVICE_PAUSED)
        return fail(ERROR_INVALID_DATA);
    Dispatcher &d = dispatcher();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.active || h != d.statusHandle)
        return fail(ERROR_INVALID_HANDLE);
    d.last = *lpServiceStatus;
    // A stop kept from the start goes to the service once it accepts one.
    if (d.stopPending && (d.last.dwControlsAccepted & SERVICE_ACCEPT_STOP) && d.wake >= 0) {
        uint64_t one = 1;
        (void)!::write(d.wake, &one, sizeof one);
    }
    return publishStatus(d) ? TRUE : FALSE;
}
}
