// Records of the processes the project started, so that only they are ended.
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/root.h"

#include "process_objects.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {
namespace {

// The state letter that leads the fields of /proc/<pid>/stat, or '\0' for none.
char stateIn(const std::string &fields) {
    size_t at = fields.find_first_not_of(' ');
    return at == std::string::npos ? '\0' : fields[at];
}

// A zombie (or a process being reaped) has ended, though it is still listed.
bool runs(char state) { return state != '\0' && state != 'Z' && state != 'X'; }

} // namespace

namespace detail {

bool processStartTime(pid_t pid, uint64_t &startTime) {
    std::string text = processStatFields(pid);
    if (!runs(stateIn(text)))
        return false;
    std::istringstream fields(text);
    std::string field;
    // Field 22 of the line, the 20th after the name.
    for (int i = 0; i < 20; ++i)
        if (!(fields >> field))
            return false;
    char *end = nullptr;
    startTime = std::strtoull(field.c_str(), &end, 10);
    return end && *end == '\0';
}

bool recordedStartTime(pid_t pid, uint64_t &startTime) {
    std::ifstream in(stateRoot() + "/pids/" + std::to_string(pid));
    return static_cast<bool>(in >> startTime);
}

} // namespace detail

std::string processStatFields(pid_t pid) {
    if (pid <= 0)
        return "";
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text; // one line; getline turns a read error (the process ended) into failbit
    std::getline(in, text);
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    auto close = text.rfind(')');
    return close == std::string::npos ? "" : text.substr(close + 1);
}

char processState(pid_t pid) { return stateIn(processStatFields(pid)); }

bool processRuns(pid_t pid) { return runs(processState(pid)); }

bool processStartTime(pid_t pid, uint64_t &startTime) {
    return pid > 0 && detail::processStartTime(pid, startTime);
}

bool recordProcess(pid_t pid) {
    uint64_t start = 0;
    if (pid <= 0 || !detail::processStartTime(pid, start)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return rewriteFile(stateDir("pids") + "/" + std::to_string(pid), std::to_string(start) + "\n", 0600);
}

void forgetProcess(pid_t pid) { ::unlink((stateRoot() + "/pids/" + std::to_string(pid)).c_str()); }

std::vector<pid_t> descendantsOf(pid_t ancestor) {
    // Each process's parent, read once, then every chain followed up (a bounded depth: a chain that
    // changes while it is read ends there).
    std::map<pid_t, pid_t> parents;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *e = ::readdir(proc)) {
            pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0)
                continue;
            std::istringstream fields(processStatFields(pid));
            char state = 0;
            pid_t parent = 0;
            if (fields >> state >> parent)
                parents[pid] = parent;
        }
        ::closedir(proc);
    }
    std::vector<pid_t> out;
    for (const auto &[pid, first] : parents) {
        pid_t up = first;
        for (int depth = 0; depth < 64 && up > 1 && up != ancestor; ++depth) {
            auto at = parents.find(up);
            up = at == parents.end() ? 0 : at->second;
        }
        if (up == ancestor && pid != ancestor)
            out.push_back(pid);
    }
    return out;
}

std::string processRecordFolder() { return stateRoot() + "/pids/"; }

} // namespace qk
