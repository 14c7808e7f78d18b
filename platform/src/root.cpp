#include "qkwin/root.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The owner whose rights root takes in a state folder: a user other than root
// whom the folder belongs to and no one else may write it for.
std::optional<struct stat> handedOver(const std::string &root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    return st;
}

[[noreturn]] void cannotAct(const std::string &root, uid_t uid, const std::string &what) {
    std::fprintf(
        stderr,
        "%s: cannot work in the state folder %s as its owner, uid %u, as a program of root must: %s\n",
        program_invocation_short_name, root.c_str(), static_cast<unsigned>(uid), what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

std::string failed(const char *call) { return std::string(call) + " failed: " + std::strerror(errno); }

// The user's supplementary groups and group: from its passwd entry, else its
// group alone: the folder's, or the uid's number where the folder is root's
// group (a user made for a service has a group of the same number).
std::vector<gid_t> groupsOf(uid_t uid, gid_t &gid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        if (gid == 0)
            gid = static_cast<gid_t>(uid);
        return {gid};
    }
    gid = entry.pw_gid;
    int count = 16;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0)
        groups.resize(static_cast<size_t>(count));
    groups.resize(static_cast<size_t>(count));
    return groups;
}

// Each id took, for real, effective and saved alike, and root's cannot come back.
std::string droppedProblem(uid_t uid, gid_t gid, std::vector<gid_t> groups) {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (::getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid)
        return "the user ids did not change";
    if (::getresgid(&rg, &eg, &sg) != 0 || rg != gid || eg != gid || sg != gid)
        return "the group ids did not change";
    std::vector<gid_t> now(groups.size() + 1);
    int n = ::getgroups(static_cast<int>(now.size()), now.data());
    now.resize(n < 0 ? 0 : static_cast<size_t>(n));
    std::sort(now.begin(), now.end());
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    now.erase(std::unique(now.begin(), now.end()), now.end());
    if (now != groups)
        return "the supplementary groups did not change";
    if (::setuid(0) == 0)
        return "uid 0 could be taken back";
    return "";
}

// The user must reach its folder by the path every program names: the first
// folder on the way that is closed to it, or "".
std::string unreachable(const std::string &real) {
    for (size_t at = real.find('/', 1); at != std::string::npos; at = real.find('/', at + 1))
        if (::access(real.substr(0, at).c_str(), X_OK) != 0)
            return real.substr(0, at) + ": " + std::strerror(errno);
    return ::access(real.c_str(), X_OK) == 0 ? "" : real + ": " + std::strerror(errno);
}

// Whether the user (uid with these groups) may pass through a folder.
bool searchableBy(const struct stat &st, uid_t uid, const std::vector<gid_t> &groups) {
    if (st.st_uid == uid)
        return (st.st_mode & S_IXUSR) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return (st.st_mode & S_IXGRP) != 0;
    return (st.st_mode & S_IXOTH) != 0;
}

// The topmost folder above real (a path without links) that the user cannot
// pass through, or "".
std::string closedAbove(const std::string &real, uid_t uid, const std::vector<gid_t> &groups) {
    for (size_t at = real.find('/', 1); at != std::string::npos; at = real.find('/', at + 1)) {
        struct stat st {};
        std::string folder = real.substr(0, at);
        if (::stat(folder.c_str(), &st) == 0 && !searchableBy(st, uid, groups))
            return folder;
    }
    return "";
}

bool singleThreaded() {
    int tasks = 0;
    if (DIR *dir = ::opendir("/proc/self/task")) {
        while (dirent *e = ::readdir(dir))
            tasks += e->d_name[0] != '.';
        ::closedir(dir);
    }
    return tasks == 1;
}

// systemd keeps a dynamic user's state below /var/lib/private (0700 root) and
// opens it only inside the unit's own mount namespace. Root's program does the
// same for itself before it becomes the user: in a mount namespace of this
// process (and of the processes it starts), the closed folder is covered by an
// empty tmpfs that holds only the way down to the state folder, bound there.
// Nothing changes outside the process. "" or what failed.
std::string openWayDown(const std::string &real, const std::string &closed) {
    if (!singleThreaded())
        return "the program already runs threads, so it cannot open a way for that user alone";
    // The folder is held before it is covered; the mount it is held through
    // must be of the new namespace for the bind to take it.
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return failed("mount (slave)");
    int fd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed("open");
    std::string problem;
    if (::mount("tmpfs", closed.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=64k") !=
        0)
        problem = failed("mount (tmpfs)");
    // Each folder of the way open to all, whatever the umask.
    for (size_t at = closed.size(); problem.empty(); at = real.find('/', at + 1)) {
        std::string folder = real.substr(0, at);
        if ((::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) || ::chmod(folder.c_str(), 0755) != 0)
            problem = failed("mkdir");
        if (at == std::string::npos)
            break;
    }
    std::string source = "/proc/self/fd/" + std::to_string(fd);
    if (problem.empty() && ::mount(source.c_str(), real.c_str(), nullptr, MS_BIND, nullptr) != 0)
        problem = failed("mount (bind)");
    ::close(fd);
    return problem;
}

void becomeOwner(const std::string &root, const struct stat &folder) {
    char real[PATH_MAX];
    if (::realpath(root.c_str(), real) == nullptr)
        cannotAct(root, folder.st_uid, failed("realpath"));
    gid_t gid = folder.st_gid;
    std::vector<gid_t> groups = groupsOf(folder.st_uid, gid);
    if (std::string closed = closedAbove(real, folder.st_uid, groups); !closed.empty())
        if (std::string problem = openWayDown(real, closed); !problem.empty())
            cannotAct(root, folder.st_uid,
                      "that user cannot reach it (" + closed + " is closed to it) and " + problem +
                          "; run the command as that user where the folder is open to it");
    if (::setgroups(groups.size(), groups.data()) != 0)
        cannotAct(root, folder.st_uid, failed("setgroups"));
    if (::setresgid(gid, gid, gid) != 0)
        cannotAct(root, folder.st_uid, failed("setresgid"));
    if (::setresuid(folder.st_uid, folder.st_uid, folder.st_uid) != 0)
        cannotAct(root, folder.st_uid, failed("setresuid"));
    if (std::string problem = droppedProblem(folder.st_uid, gid, groups); !problem.empty())
        cannotAct(root, folder.st_uid, problem);
    if (std::string closed = unreachable(real); !closed.empty())
        cannotAct(root, folder.st_uid,
                  "that user cannot reach it (" + closed +
                      "); run the command as that user where the folder is open to it");
}

} // namespace

void actAsStateOwner(const std::string &root) {
    if (::geteuid() != 0)
        return;
    static std::mutex once;
    std::lock_guard lock(once);
    if (::geteuid() != 0)
        return; // another thread has changed the user meanwhile
    if (std::optional<struct stat> folder = handedOver(root))
        becomeOwner(root, *folder);
}

std::string stateRoot() {
    std::string path = configuredRoot();
    actAsStateOwner(path);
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
    if (!err && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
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
