#include "qkwin/root.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

// A folder just made goes to the user of the folder above, as a file does.
bool giveMadeFolder(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool given = giveToFolderUser(fd, path);
    ::close(fd);
    return given;
}

} // namespace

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

bool rewriteFile(const std::string &path, const std::string &content, int newMode) {
    std::string folder = folderOf(path);
    mode_t mode = newMode >= 0 ? static_cast<mode_t>(newMode) : 0600;
    struct stat st;
    if (newMode < 0 && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;
    std::string temp = folder + "/.qkrewrite-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    int err = writeAll(fd, content) ? 0 : errno;
    if (!err && (::fchmod(fd, mode) != 0 || !giveToFolderUser(fd, path) || ::fsync(fd) != 0))
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.c_str());
        setLastErrorFromErrno(err);
        return false;
    }
    return true;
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
    if (::mkdir(path.c_str(), mode) == 0)
        return giveMadeFolder(path);
    if (errno == EEXIST)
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
