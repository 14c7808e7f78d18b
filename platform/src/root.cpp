#include "qkwin/root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace qk {

std::string stateRoot() {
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
    makeDirs(path, 0700);
    return path;
}

std::string stateDir(const std::string &sub) {
    std::string path = stateRoot() + "/" + sub;
    makeDirs(path, 0700);
    return path;
}

bool makeDirs(const std::string &path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        makeDirs(path.substr(0, slash), mode);
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

bool isPlainName(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Control characters (line ends above all) would let a name write new
    // lines into the files that list it, or make file names with them.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

std::string toPosixPath(const std::string &path) {
    std::string out = path;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

} // namespace qk
