// The program callbacks of vh: start, run, the listener and the processor affinity.
#include "vhserver.h"

#include "connection.h"
#include "connectionslots.h"
#include "listener.h"
#include "requestworkers.h"
#include "sharelibraryinterface.h"
#include "sockutil.h"
#include "svcframe.h"
#include "vh_cfg.h"
#include "vh_msg.h"
#include "vhquorvel.h"
#include "vhreg.h"
#include "vhsettings.h"

#include "qkwin/clock.h"
#include "qkwin/process.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kServerMain = "ServerMain";
constexpr const char *kListeningPort = "ListeningPort";
constexpr int kHighestPort = 65535;
constexpr const char *kNotStarted = "the service does not start";
constexpr const char *kRequestLibraries = "RequestLibraries";
constexpr const char *kDefaultRequestLibrary = "VHQuorvel";
constexpr const char *kMaxFileMB = "MaxFileMB";
constexpr const char *kMaxReceivingMB = "MaxReceivingMB";

// The connections and the listener, made at the start and never destroyed: connection threads may
// outlive main.
struct Server {
    ConnectionSlots *slots = nullptr;
    Listener *listener = nullptr;
};

Server &server() {
    static Server *s = new Server;
    return *s;
}

void reportError(const char *text) {
    VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventError, text);
}

// The configured port, unless it is of the wrong type or no port even as its absolute value: then an
// error event names the value and its key, and nothing listens.
bool usablePort(int port) {
    VhDwordSetting setting = VhReadDword(kServerMain, kListeningPort);
    std::string problem;
    if (setting.state == VhSetting::WrongType)
        problem = VhSettingProblem(kServerMain, kListeningPort, setting.stored, "a DWORD", kNotStarted);
    else if (port < -kHighestPort || port > kHighestPort)
        problem =
            VhSettingProblem(kServerMain, kListeningPort, std::to_string(port),
                             "a port (1 to 65535; negative: used without the services look-up)", kNotStarted);
    if (problem.empty())
        return true;
    reportError(problem.c_str());
    return false;
}

// The request libraries of the setting, written back as the default when it is missing. A setting of
// the wrong type is reported and the default used; a name that is no plain library name is reported and
// left out.
std::vector<std::string> requestLibraries() {
    VhTextsSetting setting = VhReadMultiString(kServerMain, kRequestLibraries);
    if (setting.state == VhSetting::Missing)
        VhWriteMultiString(kServerMain, kRequestLibraries, {kDefaultRequestLibrary});
    else if (setting.state == VhSetting::WrongType)
        VhReportWrongType(kVhCategoryServerMain, kServerMain, kRequestLibraries, setting.stored,
                          "a multi-string", std::string(kDefaultRequestLibrary) + " is used");
    if (setting.state != VhSetting::Present)
        return {kDefaultRequestLibrary};
    std::vector<std::string> names;
    for (const std::string &name : setting.values) {
        if (ShareLibraryInterface::isLibraryName(name.c_str()))
            names.push_back(name);
        else
            VhReportWrongType(kVhCategoryServerMain, kServerMain, kRequestLibraries,
                              "\"" + name + "\" among its names",
                              "a library's base name (letters, digits, '_' and '-')", "left out");
    }
    return names;
}

// Whether every folder setting of the request library that names a variable (%NAME%) still names a
// folder: a reference that does not resolve stays as written (a folder may be named "rcv%20a%20b"), and
// the setting is refused only when, so expanded, it names no folder; one that expands to nothing
// because its variables are empty is refused too (it would be the folder vh was started in). Else an
// error event names the setting, the variable and why, and the service does not start (every request
// would fail on it).
bool settingsFindTheirVariables() {
    for (const char *name : {"TempDir", "DllPath"}) {
        VhTextsSetting setting = VhReadString(kVhQuorvelSubkey, name);
        if (setting.state != VhSetting::Present)
            continue;
        const std::string &value = setting.values.front();
        std::vector<std::string> unset = VhUnsetVariables(kVhQuorvelSubkey, name);
        std::vector<std::string> empty = VhEmptyVariables(kVhQuorvelSubkey, name);
        struct stat st {};
        std::string problem = "Setting " + VhSettingPath(kVhQuorvelSubkey, name) + " names the variable ";
        if (value.empty() && !empty.empty()) {
            problem += empty.front() +
                       ", which is empty in the environment of vh, so the setting names no "
                       "folder (give the variable a folder, or write the folder into the setting)";
        } else if (!unset.empty() && (::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            // vh started by root that works as the state folder's user (vh -start on a state handed over)
            // has only the environment that the system reads.
            problem +=
                unset.front() + ", which the environment of vh does not hold, and as written (" + value +
                ") it names no folder (set it where vh starts, or write its value into the setting; root "
                "working as the state folder's user hands on only the environment that the system "
                "reads)";
        } else {
            continue;
        }
        reportError((problem + ": " + kNotStarted).c_str());
        return false;
    }
    return true;
}

// Lets the requests being served finish within kStopDrainMs; the manager hears every second that the
// stop goes on. False when some are still served then.
bool drained(ConnectionSlots &slots) {
    qk::clock::Deadline drain{std::chrono::milliseconds(kStopDrainMs)};
    for (;;) {
        if (slots.waitEmpty(qk::clock::Deadline{std::chrono::milliseconds(1000)}))
            return true;
        if (drain.expired())
            return false;
        SvcReportPendingStop(3);
    }
}

// The stop's one event: the requests it ended (still arriving, or still served after the wait, with
// their workers) and the connections that waited for a slot. Their failures are not reported apart.
void reportStopEnded(int waiting, int arriving, int served) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "The stop ended %d request(s): %d still arriving, %d still served after %d s (with the "
                  "workers they started); and %d connection(s) waiting for a slot",
                  arriving + served, arriving, served, kStopDrainMs / 1000, waiting);
    VHError::VHEventLogReportEvent(kVhCategoryServerMain, EVENTLOG_INFORMATION_TYPE, kVhEventText, text);
}

// The descriptors that the process may open.
long long descriptorLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    return static_cast<long long>(files.rlim_cur);
}

} // namespace

bool ValeHarbordInit() {
    CVh_cfg config;
    if (!usablePort(config.getListeningPort()) || !settingsFindTheirVariables())
        return false;
    keepWorkersDescendants();
    ShareLibraryInterface::SetRequestLibraries(requestLibraries());
    ShareLibraryInterface::AddLibraryPath(".", 0);
    // A port whose last connections linger after a stop is bound again at once; two live listeners
    // on one port the system still refuses.
    int listening = SockTcpListen(kVhTcpService, config.getListeningPort(), kSockLinger | kSockReuse);
    if (listening < 0) {
        reportError("Failed to start TCP listener");
        return false;
    }
    WorkerData::setFileBounds(
        VhReadMiB(kVhCategoryServerMain, kServerMain, kMaxFileMB, WorkerData::kDefaultMaxFileBytes >> 20),
        VhReadMiB(kVhCategoryServerMain, kServerMain, kMaxReceivingMB,
                  WorkerData::kDefaultMaxHeldBytes >> 20));
    ConnectionLimits limits = connectionLimits(descriptorLimit());
    Server &s = server();
    s.slots = new ConnectionSlots(limits.slots);
    s.listener = new Listener(listening, *s.slots, limits.waiting);
    try {
        std::thread(SocketListener, listening).detach();
    } catch (const std::system_error &e) {
        char text[64];
        std::snprintf(text, sizeof text, "CreateThread for TCP listener: error %d", e.code().value());
        reportError(text);
        SockClose(listening);
        return false;
    }
    return true;
}

void ValeHarbordRun(HANDLE stopEvent) {
    WaitForSingleObject(stopEvent, INFINITE);
    Server &s = server();
    int waiting = s.listener->stop();
    int arriving = s.slots->endArriving();
    // A person who stopped a foreground run hears what the stop waits for.
    if (int serving = s.slots->served(); serving > 0 && ::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "vh: the stop waits up to %d s for the %d request(s) being served to finish\n",
                     kStopDrainMs / 1000, serving);
        std::fflush(stderr);
    }
    int served = 0;
    if (!drained(*s.slots))
        served = endRequestsLeft(*s.slots);
    // Nothing a worker started outlives the stop, also what it left running as a daemon.
    endDescendantsLeft();
    reportStopEnded(waiting, arriving, served);
}

void SocketListener(int listeningSocket) {
    SockInherit(listeningSocket, false);
    server().listener->run();
}

bool Win32ProcessAffinity(const char *serviceName) {
    constexpr const char *kSubkey = "ProcessAffinity";
    int own = 0, fallback = 0;
    if (!RegIntGet(kSubkey, serviceName, &own)) {
        own = 0;
        RegIntSet(kSubkey, serviceName, 0);
    }
    if (!RegIntGet(kSubkey, "default", &fallback)) {
        fallback = 0;
        RegIntSet(kSubkey, "default", 0);
    }
    DWORD_PTR mask = static_cast<DWORD>(own ? own : fallback);
    if (mask == 0)
        return true;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return false;
    mask &= system;
    return mask != 0 && SetProcessAffinityMask(GetCurrentProcess(), mask);
}
