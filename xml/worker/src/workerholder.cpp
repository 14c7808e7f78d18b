/*
 * Builds and reads the line that names this worker process: its host name, process id and start
 * time, computed once and cached. holderTag turns the same line into a file-name form. holderOf
 * checks another worker's line against this host's live processes.
 */
#include "workerholder.h"

#include "qkwin/process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace wk {
namespace {

// The start time of a process in clock ticks since boot; 0 when unknown.
unsigned long long processStartTime(long pid) {
    uint64_t start = 0;
    return qk::processStartTime(static_cast<pid_t>(pid), start) ? start : 0;
}

std::string hostName() {
    char host[256] = {};
    // One byte is held back and the buffer starts zeroed, so the name stays NUL-terminated even
    // when gethostname fills the buffer.
    if (gethostname(host, sizeof host - 1) != 0)
        return "localhost";
    return host;
}

} // namespace

const std::string &holderLine() {
    static const std::string line =
        hostName() + " " + std::to_string(getpid()) + " " + std::to_string(processStartTime(getpid())) + "\n";
    return line;
}

std::string holderTag() {
    std::string tag = holderLine().substr(0, holderLine().size() - 1);
    for (char &c : tag)
        if (c == ' ' || c == '/')
            c = '_';
    return tag;
}

Holder holderOf(const std::string &line) {
    if (line + "\n" == holderLine())
        return Holder::Ours;
    std::istringstream fields(line);
    std::string host;
    long pid = 0;
    unsigned long long start = 0;
    if (!(fields >> host >> pid >> start) || pid <= 0 || host != hostName())
        return Holder::Unknown;
    // Only ESRCH proves that the process is gone; an error such as EPERM means the process exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return Holder::Gone;
    unsigned long long now = processStartTime(pid);
    // A different start time means another process has taken the id. An unreadable start time (0)
    // counts as Alive.
    return now != 0 && now != start ? Holder::Gone : Holder::Alive;
}

std::string firstLine(const std::string &file) {
    std::ifstream in(file);
    std::string line;
    return std::getline(in, line) ? line : std::string();
}

} // namespace wk
