// Runs vh as the system runs it, through its own command line under the
// current $QK_ROOT: installed, started by the service manager on a free port
// (ListeningPort written as its negative, so no services look-up), stopped
// and removed. A start whose bind failed (the port was taken meanwhile) is
// retried on another port.
#pragma once

#include "vhreg.h"

#include "qktestsan.h"

#include "qkwin/eventlog.h"
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"
#include "qkwin/service.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vhtest {

inline std::string vhProgram() { return std::string(QK_BIN_DIR) + "/vh"; }

// Runs vh with arguments and extra environment entries ("NAME=value"); its
// exit code (-1 when it could not run) and what it printed.
inline int runVh(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                 std::string *output = nullptr) {
    std::string commandLine = "\"" + vhProgram() + "\"";
    for (const std::string &a : args)
        commandLine += " \"" + a + "\"";
    std::string block;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const std::string &x : env)
            replaced |= x.substr(0, x.find('=')) == entry.substr(0, entry.find('='));
        if (!replaced)
            block.append(entry).push_back('\0');
    }
    for (const std::string &x : env)
        block.append(x).push_back('\0');
    block.push_back('\0');
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
        return -1;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, block.data(),
                                  nullptr, &si, &pi);
    CloseHandle(writeEnd);
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (started && ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(readEnd);
    if (output)
        *output = text;
    if (!started)
        return -1;
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// A port that nothing listens on just now (on every local address, as vh binds).
inline int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Waits up to limit for a condition, polling.
template <class F> bool waitUntil(F condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit * qk::test::timeFactor();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A datagram socket bound at path, as systemd's notify socket is for a unit of Type=notify; -1 when it
// cannot be made.
inline int notifySocket(const std::string &path) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class VhService {
  public:
    // The stop commands wait in steps of a second of system time, 30 at most, until the process has
    // ended: scaled down, but leaving a loaded machine 3 s for it.
    static constexpr const char *kQuickCommands = "QK_TIME_SCALE=0.1";

    // env: entries that the service's process gets besides the starter's environment.
    explicit VhService(std::vector<std::string> env = {}) : env_(std::move(env)) {}
    VhService(const VhService &) = delete;
    VhService &operator=(const VhService &) = delete;
    ~VhService() {
        if (installed_) {
            stop();
            runVh({"-remove"}, {kQuickCommands});
        }
    }

    // Installs (once) and starts the service, waiting until it runs. False with
    // a diagnosis when it did not come up.
    bool start(std::string *diagnosis = nullptr) {
        std::string out;
        if (!installed_) {
            if (runVh({"-install"}, env_, &out) != 0)
                return fail(diagnosis, "install: " + out);
            installed_ = true;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = freePort();
            RegIntSet("ServerMain", "ListeningPort", -port_);
            if (startOnPort(diagnosis))
                return true;
            if (!bindFailed(port_))
                return false;
        }
        return fail(diagnosis, "every port tried was taken");
    }

    // Starts the installed service again on the port it had; false with a diagnosis when it did not
    // come up at once.
    bool restart(std::string *diagnosis = nullptr) {
        stop();
        return startOnPort(diagnosis);
    }

    // vh -stop, then waits until the process has gone; true when it had. The command waits for the stop
    // on the time scale of commandEnv: a stop that lets requests drain first needs a wider one.
    bool stop(std::string *output = nullptr, const char *commandEnv = kQuickCommands) {
        if (pid_ <= 0)
            return true;
        int code = runVh({"-stop"}, {commandEnv}, output);
        bool gone = waitUntil([this] { return !qk::processRuns(pid_); });
        if (!gone) {
            ::kill(pid_, SIGKILL); // recorded by the manager as ours
            waitUntil([this] { return !qk::processRuns(pid_); });
        }
        pid_ = -1;
        return code == 0 && gone;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Whether a start failed because the port was taken.
    static bool bindFailed(int port) {
        std::string text = "TCP bind() to port " + std::to_string(port) + " failed";
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (!r.strings.empty() && r.strings[0].find(text) != std::string::npos)
                return true;
        return false;
    }

    // The service's state as the manager reports it.
    static DWORD state() {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager ? OpenServiceA(manager, kVhProduct, SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS status{};
        status.dwCurrentState = SERVICE_STOPPED;
        if (service)
            QueryServiceStatus(service, &status);
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        return status.dwCurrentState;
    }

  private:
    // vh -start on port_, then waits until the service runs.
    bool startOnPort(std::string *diagnosis) {
        std::string out;
        int code = runVh({"-start"}, env_, &out);
        DWORD state = waitForState(SERVICE_RUNNING);
        if (state == SERVICE_RUNNING) {
            pid_ = readPid();
            return true;
        }
        return fail(diagnosis, "the service did not come up (exit code " + std::to_string(code) + ", state " +
                                   std::to_string(state) + "): " + out);
    }

    static bool fail(std::string *diagnosis, const std::string &text) {
        if (diagnosis)
            *diagnosis = text;
        return false;
    }

    // Waits until the service runs or has stopped; the state then.
    static DWORD waitForState(DWORD wanted) {
        DWORD now = SERVICE_START_PENDING;
        waitUntil([&] {
            now = state();
            return now == wanted || now == SERVICE_STOPPED;
        });
        return now;
    }

    static pid_t readPid() {
        std::ifstream in(std::string(std::getenv("QK_ROOT")) + "/services/vuvo kelm server.pid");
        pid_t pid = -1;
        in >> pid;
        return pid;
    }

    std::vector<std::string> env_;
    bool installed_ = false;
    int port_ = -1;
    pid_t pid_ = -1;
};

} // namespace vhtest
