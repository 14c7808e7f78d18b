#include "qkwin/root.h"

#include "qkwin/posixfile.h"
#include "qkwin/stateowner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

// The folder that QK_ROOT names, or the default; without trailing separators.
std::string configuredRoot() {
    const char *root = std::getenv("QK_ROOT");
    std::string path;
    if (root && *root) {
        path = root;
    } else if (std::getenv("QK_REQUIRE_ROOT")) {
        std::fprintf(stderr, "QK_ROOT is not set: a test must run under its own temporary root\n");
        std::abort();
    } else {
        const char *home = std::getenv("HOME");
        path = std::string(home && *home ? home : "/tmp") + "/.local/state/qk";
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string stateRoot() {
    std::string path = settledStateFolder(configuredRoot());
    makeDirs(path, 0700);
    return path;
}

std::string stateDir(const std::string &sub) {
    const std::string root = stateRoot();
    std::string path = root;
    for (size_t at = 0; at < sub.size();) {
        size_t end = std::min(sub.find('/', at), sub.size());
        path += "/" + sub.substr(at, end - at);
        at = end + 1;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return path; // what opens a file there tells why
        // The state's own folders are never reached through a link: one planted there would lead the
        // program's files into a folder of someone else's.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr,
                         "%s: %s is %s, where the state keeps a folder of its own; the system never follows "
                         "it: remove it (it is made again when it is needed)\n",
                         program_invocation_short_name, path.c_str(),
                         S_ISLNK(st.st_mode) ? "a symbolic link" : "not a folder");
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    return path;
}

} // namespace qk
