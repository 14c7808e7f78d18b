// Pid and status files of services.
#include "service_files.h"

#include "qkwin/root.h"

#include "process_objects.h"

#include <cctype>
#include <cstdio>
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

} // namespace

bool readServiceStatus(const std::string &name, ServiceStatusFile &out) {
    out = ServiceStatusFile{};
    std::istringstream fields(readSmallFile(serviceFilePath(name, ".status")));
    SERVICE_STATUS s = out.status;
    long long pid = 0;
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
    if (seen == 0)
        return false;
    bool alive = isRecordedAlive(static_cast<pid_t>(pid));
    if (!alive) {
        // The process has ended: only its exit codes still count.
        out.status.dwWin32ExitCode = s.dwWin32ExitCode;
        out.status.dwServiceSpecificExitCode = s.dwServiceSpecificExitCode;
        return false;
    }
    out.status = s;
    out.pid = static_cast<pid_t>(pid);
    return true;
}

bool writeServiceStatus(const std::string &name, const SERVICE_STATUS &s) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "state=%u controls=%u exit=%u specific=%u checkpoint=%u wait=%u pid=%d\n", s.dwCurrentState,
                  s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode, s.dwCheckPoint,
                  s.dwWaitHint, static_cast<int>(::getpid()));
    return replaceFile(serviceFilePath(name, ".status"), line);
}

pid_t servicePid(const std::string &name) {
    long pid = std::strtol(readSmallFile(serviceFilePath(name, ".pid")).c_str(), nullptr, 10);
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

} // namespace qk::detail
