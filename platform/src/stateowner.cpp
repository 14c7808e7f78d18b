// Root in a state folder: decided once on the folder the path resolves to, as
// root only where the folder and the way to it are root's, otherwise as the
// folder's user, handing on nothing of root's.
#include "qkwin/stateowner.h"

#include "qkwin/sigpipe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace qk {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string shown(const std::string &path) { return path.empty() ? "/" : path; }

[[noreturn]] void refuse(const std::string &root, const std::string &what) {
    std::fprintf(stderr, "%s: will not work in the state folder %s as root: %s\n",
                 program_invocation_short_name, root.c_str(), what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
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

std::deque<std::string> componentsOf(const std::string &path) {
    std::deque<std::string> out;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (std::string name = path.substr(at, end - at); !name.empty() && name != ".")
            out.push_back(name);
        at = end + 1;
    }
    return out;
}

// The path walked folder by folder, each link read and followed by hand, so
// that every folder an entry of the way was taken from is known.
struct Walk {
    struct Step {
        struct stat folder; // the folder the entry was taken from
        struct stat entry;  // the entry itself, a link not followed
        std::string path;   // the entry's path, resolved up to it
    };
    std::vector<Step> steps;
    std::string real;                // the deepest folder reached, resolved ("" for /)
    std::deque<std::string> missing; // the names below it that do not exist yet
    bool blocked = false;            // the first of them is there, but no folder
    int fd = -1;                     // that folder, held
    struct stat folder {};
    ~Walk() {
        if (fd >= 0)
            ::close(fd);
    }
};

void walkPath(const std::string &root, Walk &w) {
    std::string start = root;
    if (start.empty() || start[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            refuse(root, failed("getcwd"));
        start = std::string(cwd) + "/" + start;
    }
    std::deque<std::string> todo = componentsOf(start);
    w.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (!todo.empty()) {
        std::string name = todo.front();
        todo.pop_front();
        int next = -1;
        if (name == "..") {
            next = ::openat(w.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0)
                refuse(root, failed("open"));
            ::close(w.fd);
            w.fd = next;
            w.real = w.real.substr(0, w.real.rfind('/') == std::string::npos ? 0 : w.real.rfind('/'));
            continue;
        }
        struct stat here {
        }, st{};
        if (::fstat(w.fd, &here) != 0)
            refuse(root, failed("stat"));
        std::string path = w.real + "/" + name;
        if (::fstatat(w.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                refuse(root, path + ": " + std::strerror(errno));
            w.missing.push_back(name);
            w.missing.insert(w.missing.end(), todo.begin(), todo.end());
            if (std::find(w.missing.begin(), w.missing.end(), "..") != w.missing.end())
                refuse(root, path + " does not exist, and the path goes on with \"..\" below it");
            break;
        }
        w.steps.push_back({here, st, path});
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40)
                refuse(root, "too many symbolic links on the way");
            std::vector<char> target(PATH_MAX + 1);
            ssize_t n = ::readlinkat(w.fd, name.c_str(), target.data(), PATH_MAX);
            if (n <= 0)
                refuse(root, path + ": " + failed("readlink"));
            std::string text(target.data(), static_cast<size_t>(n));
            std::deque<std::string> parts = componentsOf(text);
            todo.insert(todo.begin(), parts.begin(), parts.end());
            if (text[0] == '/') {
                ::close(w.fd);
                w.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                w.real.clear();
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Nothing can be made there: the opens below it tell the system's reason.
            w.missing.push_back(name);
            w.missing.insert(w.missing.end(), todo.begin(), todo.end());
            w.blocked = true;
            break;
        }
        next = ::openat(w.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat now {};
        if (next < 0 || ::fstat(next, &now) != 0)
            refuse(root, path + ": " + failed("open"));
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
            refuse(root, path + " changed while it was checked");
        ::close(w.fd);
        w.fd = next;
        w.real = path;
    }
    if (::fstat(w.fd, &w.folder) != 0)
        refuse(root, failed("stat"));
}

// Every folder on the way can be changed by root and the owner alone: it is
// theirs, and where others may write it, only its sticky bit keeps them from
// the entry (which is then root's or the owner's). "" or the cause.
std::string wayProblem(const Walk &w, uid_t owner) {
    for (const Walk::Step &s : w.steps) {
        bool theirs = s.folder.st_uid == 0 || s.folder.st_uid == owner;
        bool entryTheirs = s.entry.st_uid == 0 || s.entry.st_uid == owner;
        bool open = (s.folder.st_mode & kOthersWrite) != 0;
        if (theirs && (!open || ((s.folder.st_mode & S_ISVTX) && entryTheirs)))
            continue;
        std::string folder = shown(s.path.substr(0, s.path.rfind('/')));
        std::string who = owner == 0 ? "root" : "root and uid " + std::to_string(owner);
        return "the way to it passes " + folder + ", where someone other than " + who + " may change " +
               s.path + "; name a state folder on a way of root's";
    }
    return "";
}

struct Account {
    gid_t gid;
    std::vector<gid_t> groups;
    std::string name, home; // empty without a passwd entry
};

// The user's supplementary groups and group: from its passwd entry, else its
// group alone: the folder's, or the uid's number where the folder is root's
// group (a user made for a service has a group of the same number).
Account accountOf(uid_t uid, gid_t folderGroup) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        gid_t gid = folderGroup == 0 ? static_cast<gid_t>(uid) : folderGroup;
        return {gid, {gid}, "", ""};
    }
    Account a{entry.pw_gid, {}, entry.pw_name, entry.pw_dir ? entry.pw_dir : ""};
    int count = 16;
    a.groups.resize(static_cast<size_t>(count));
    while (::getgrouplist(entry.pw_name, a.gid, a.groups.data(), &count) < 0)
        a.groups.resize(static_cast<size_t>(count));
    a.groups.resize(static_cast<size_t>(count));
    return a;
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

// The topmost folder above real (a resolved path) that the user cannot pass
// through, or "".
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
std::string openWayDown(const std::string &real, const std::string &closed, const struct stat &decided) {
    if (!singleThreaded())
        return "the program already runs threads, so it cannot open a way for that user alone";
    // The folder is held before it is covered; the mount it is held through
    // must be of the new namespace for the bind to take it.
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return failed("mount (slave)");
    int fd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return failed("open");
    std::string problem;
    if (st.st_dev != decided.st_dev || st.st_ino != decided.st_ino)
        problem = real + " changed while it was checked";
    if (problem.empty() && ::mount("tmpfs", closed.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                                   "mode=0755,size=64k") != 0)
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

// What a program of root that became the state folder's user said of it.
std::string &ownerNotice() {
    static std::string notice;
    return notice;
}

// The environment of a program that became the user: what the system reads,
// with the user's own HOME, USER and LOGNAME, and QK_ROOT naming the folder.
// Says so once on standard error, naming the variables not handed on.
void handOnOwnEnvironment(const Account &a, const std::string &folder) {
    std::vector<std::string> kept;
    std::string dropped;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        if (handedOnVariable(entry))
            kept.emplace_back(entry);
        else if (name != "HOME" && name != "USER" && name != "LOGNAME")
            dropped += (dropped.empty() ? "" : ", ") + std::string(name);
    }
    ownerNotice() = "working as uid " + std::to_string(::geteuid()) + ", the owner of the state folder " +
                    folder + "; " +
                    (dropped.empty() ? std::string("every variable of the environment is handed on")
                                     : "not handed on: " + dropped);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, ownerNotice().c_str());
    ::clearenv();
    for (const std::string &entry : kept) {
        size_t eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    ::setenv("HOME", a.home.empty() ? "/" : a.home.c_str(), 1);
    if (!a.name.empty()) {
        ::setenv("USER", a.name.c_str(), 1);
        ::setenv("LOGNAME", a.name.c_str(), 1);
    }
    ::setenv("QK_ROOT", folder.c_str(), 1);
}

void becomeOwner(const std::string &root, const Walk &w) {
    uid_t uid = w.folder.st_uid;
    const std::string real = shown(w.real);
    Account a = accountOf(uid, w.folder.st_gid);
    if (std::string closed = closedAbove(real, uid, a.groups); !closed.empty())
        if (std::string problem = openWayDown(real, closed, w.folder); !problem.empty())
            cannotAct(root, uid,
                      "that user cannot reach it (" + closed + " is closed to it) and " + problem +
                          "; run the command as that user where the folder is open to it");
    if (::setgroups(a.groups.size(), a.groups.data()) != 0)
        cannotAct(root, uid, failed("setgroups"));
    if (::setresgid(a.gid, a.gid, a.gid) != 0)
        cannotAct(root, uid, failed("setresgid"));
    if (::setresuid(uid, uid, uid) != 0)
        cannotAct(root, uid, failed("setresuid"));
    if (std::string problem = droppedProblem(uid, a.gid, a.groups); !problem.empty())
        cannotAct(root, uid, problem);
    if (std::string closed = unreachable(real); !closed.empty())
        cannotAct(root, uid,
                  "that user cannot reach it (" + closed +
                      "); run the command as that user where the folder is open to it");
    std::string folder = real;
    for (const std::string &name : w.missing)
        folder += "/" + name;
    handOnOwnEnvironment(a, folder);
}

// Makes the missing folders below a folder of root's, as root, 0700. False
// when one appeared meanwhile (the decision is then made again).
bool makeMissing(const std::string &root, Walk &w) {
    while (!w.missing.empty()) {
        const std::string name = w.missing.front();
        if (::mkdirat(w.fd, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                return false;
            refuse(root, w.real + "/" + name + ": " + failed("mkdir"));
        }
        int next = ::openat(w.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return false;
        ::close(w.fd);
        w.fd = next;
        w.real += "/" + name;
        w.missing.pop_front();
    }
    return ::fstat(w.fd, &w.folder) == 0;
}

// Decides, as root, on the folder that root names; its resolved path.
std::string decide(const std::string &root) {
    // What is said here (a refusal, the notice of the switch) may meet a closed output.
    keepRunningWhenOutputCloses();
    for (int attempt = 0;; ++attempt) {
        Walk w;
        walkPath(root, w);
        uid_t owner = w.folder.st_uid;
        const std::string folder = shown(w.real);
        // A missing state folder may be made in a folder of root's that only a sticky bit guards.
        bool guarded = !w.missing.empty() && owner == 0 && (w.folder.st_mode & S_ISVTX);
        // Another user's folder that others may write is no state to mend for root: taking the
        // write bits away would only make root work as that user.
        if ((w.folder.st_mode & kOthersWrite) != 0 && !guarded)
            refuse(root, owner == 0 ? folder + " may be written by others: chmod go-w " + folder
                                    : folder + ", a folder of uid " + std::to_string(owner) +
                                          ", may be written by others: remove it (rm -r " + folder +
                                          ") or name a state folder of root's in QK_ROOT");
        if (std::string problem = wayProblem(w, owner); !problem.empty())
            refuse(root, problem);
        if (owner != 0) {
            becomeOwner(root, w);
            std::string path = folder;
            for (const std::string &name : w.missing)
                path += "/" + name;
            return path;
        }
        if (w.blocked) {
            std::string path = w.real;
            for (const std::string &name : w.missing)
                path += "/" + name;
            return path;
        }
        if (makeMissing(root, w))
            return shown(w.real);
        if (attempt == 2)
            refuse(root, folder + ": the folders below it changed while they were made");
    }
}

} // namespace

bool handedOnVariable(std::string_view entry) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0)
        return false;
    std::string_view name = entry.substr(0, eq);
    static constexpr std::string_view exact[] = {
        // the system's host and locale
        "PATH", "LANG", "LANGUAGE", "TZ", "TZDIR", "TMPDIR", "NOTIFY_SOCKET",
        // the ERP runtime's
        "KSE", "CHKPNT", "CHKPNT_FILE", "CORE", "DEBUG_LEVEL", "ENABLE_ALL_LOGS", "LOAD_UNI_MAP",
        "PACKAGE_COMB", "SHMTYPE", "TLX_RECORD", "TSSABORT", "TT_SQL_TRACE", "USR_DBC_RES",
        // the request service's
        "VH_LIB_PATH"};
    static constexpr std::string_view prefixes[] = {"LC_", "QK_", "KSE_"};
    for (std::string_view e : exact)
        if (name == e)
            return true;
    for (std::string_view p : prefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    // A sanitizer build's runtime options, so that its reports still reach the tests.
    constexpr std::string_view sanitizer = "SAN_OPTIONS";
    return name.size() > sanitizer.size() && name.substr(name.size() - sanitizer.size()) == sanitizer;
}

std::string stateOwnerNotice() { return ownerNotice(); }

std::string settledStateFolder(const std::string &configured) {
    static std::mutex mutex;
    static std::string lastConfigured, lastSettled;
    std::lock_guard lock(mutex);
    if (!lastSettled.empty() && configured == lastConfigured)
        return lastSettled;
    if (::geteuid() != 0)
        return configured;
    lastSettled = decide(configured);
    lastConfigured = configured;
    return lastSettled;
}

} // namespace qk
