// qkstubservice: a service of the platform's service manager whose status
// reports follow a script. ImagePath: "qkstubservice" SCRIPT. The script has
// one statement a line ('#' starts a comment):
//   report STATE [checkpoint=N] [wait=N] [controls=stop|none] [exit=N]
//   sleep MS                      (system time, scaled by QK_TIME_SCALE)
//   stop                          the lines after it run on the stop control
// STATE is STOPPED, START_PENDING, STOP_PENDING, RUNNING, CONTINUE_PENDING,
// PAUSE_PENDING, PAUSED or a number. Controls default to stop in every state
// but STOPPED. The lines before "stop" run at the start; the service then
// waits for the stop control. It ends once it has reported STOPPED; a stop
// part that never reports it leaves the service running. Each start and stop
// control is recorded in $QK_ROOT/stubservice/<name>.log.
#include "qkwin/clock.h"
#include "qkwin/posixfile.h"
#include "qkwin/program.h"
#include "qkwin/root.h"
#include "qkwin/service.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_script;
SERVICE_STATUS_HANDLE g_status = nullptr;
std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stop = false;

void record(const std::string &name, const std::string &event) {
    qk::appendToPrivateFile(qk::stateDir("stubservice") + "/" + name + ".log", event + "\n");
}

DWORD stateOf(const std::string &word) {
    static const char *kNames[] = {"STOPPED",          "START_PENDING", "STOP_PENDING", "RUNNING",
                                   "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    for (DWORD i = 0; i < 7; ++i)
        if (::strcasecmp(word.c_str(), kNames[i]) == 0)
            return i + 1;
    return static_cast<DWORD>(std::strtoul(word.c_str(), nullptr, 10));
}

// Runs the lines of one part; true when the service reported STOPPED.
bool run(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "sleep") {
            long ms = 0;
            in >> ms;
            if (ms > 0)
                Sleep(static_cast<DWORD>(ms));
        } else if (verb == "report") {
            std::string state;
            in >> state;
            SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, stateOf(state), 0, 0, 0, 0, 0};
            s.dwControlsAccepted = s.dwCurrentState == SERVICE_STOPPED ? 0 : SERVICE_ACCEPT_STOP;
            std::string option;
            while (in >> option) {
                size_t eq = option.find('=');
                std::string key = option.substr(0, eq),
                            value = eq == std::string::npos ? "" : option.substr(eq + 1);
                DWORD n = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
                if (key == "checkpoint")
                    s.dwCheckPoint = n;
                else if (key == "wait")
                    s.dwWaitHint = n;
                else if (key == "exit")
                    s.dwWin32ExitCode = n;
                else if (key == "controls")
                    s.dwControlsAccepted = value == "none" ? 0 : SERVICE_ACCEPT_STOP;
            }
            SetServiceStatus(g_status, &s);
            if (s.dwCurrentState == SERVICE_STOPPED)
                return true;
        }
    }
    return false;
}

void handler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP)
        return;
    std::lock_guard lock(g_mutex);
    g_stop = true;
    g_wake.notify_all();
}

void serviceMain(DWORD, LPSTR *argv) {
    std::string name = argv[0];
    g_status = RegisterServiceCtrlHandlerA(name.c_str(), handler);
    if (!g_status)
        return;
    record(name, "start");
    std::vector<std::string> start, stop;
    std::ifstream in(g_script);
    std::string line;
    bool inStop = false;
    while (std::getline(in, line)) {
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb))
            continue;
        if (verb == "stop") {
            inStop = true;
            continue;
        }
        (inStop ? stop : start).push_back(line);
    }
    if (run(start))
        return;
    for (;;) {
        {
            std::unique_lock lock(g_mutex);
            g_wake.wait(lock, [] { return g_stop; });
            g_stop = false;
        }
        record(name, "stop control");
        if (run(stop))
            return;
    }
}

} // namespace

constexpr const char *kUsage = "usage: qkstubservice SCRIPT (started by the service manager)\n"
                               "  A service whose status reports follow the script SCRIPT.\n";

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkstubservice", kUsage))
        return 0;
    if (argc < 2 || qk::program::looksLikeOption(argv[1]))
        return qk::program::usageError(kUsage);
    g_script = argv[1];
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char *>("qkstubservice"), serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
