#include "quorvelfiles.h"

#include "vh_msg.h"
#include "vhquorvel.h"
#include "vhreg.h"
#include "vhsettings.h"

#include "qkwin/filesys.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

// The names count modulo this: nine digits, the first two always 0.
constexpr long long kNameNumbers = 10000000;
// The longest DllPath and TempDir taken.
constexpr size_t kMaxDllPath = 511;
constexpr size_t kMaxTempDir = 1023;

// The folder of this library, without a trailing '/'.
std::string ownFolder() {
    static const char anchor = 0;
    return qk::withoutTrailingSeparators(qk::moduleFolder(&anchor));
}

// A number's decimal text (not std::to_string, whose template code the library would export).
std::string decimal(long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// "<path>: <the system's reason>" for errno.
std::string failure(const std::string &path, int error) { return path + ": " + std::strerror(error); }

// The default folder of received files: made 0700 when missing; one that exists must be a folder of ours
// (not a link), which is then closed to others. "" when it cannot be used, with why in problem.
std::string defaultTempFolder(std::string &problem) {
    char temp[1024] = "";
    DWORD n = GetTempPathA(sizeof temp, temp);
    if (n == 0 || n >= sizeof temp) {
        problem = "the temporary folder is unknown or its path too long (TMPDIR)";
        return "";
    }
    std::string folder = std::string(temp) + kVhDefaultTempFolder;
    struct stat st;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        problem = failure(folder, errno);
    else if (::lstat(folder.c_str(), &st) != 0)
        problem = failure(folder, errno);
    else if (!S_ISDIR(st.st_mode))
        problem = folder + ": not a folder";
    else if (st.st_uid != ::geteuid())
        problem = folder + ": owned by user " + decimal(st.st_uid) + ", not by the service's user " +
                  decimal(::geteuid());
    else if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        problem = failure(folder, errno);
    return problem.empty() ? folder : "";
}

// A string setting of this library; none when it is missing, too long, or of the wrong type (then after
// a warning event that names what is used instead).
std::optional<std::string> textSetting(const char *name, size_t maxLength, const std::string &instead) {
    VhTextsSetting setting = VhReadString(kVhQuorvelSubkey, name);
    if (setting.state == VhSetting::WrongType)
        VhReportWrongType(kVhCategoryApplicationDll, kVhQuorvelSubkey, name, setting.stored, "a string",
                          instead);
    if (setting.state != VhSetting::Present || setting.values[0].size() > maxLength)
        return std::nullopt;
    return setting.values[0];
}

constexpr const char *kMaxKeptMB = "MaxKeptMB";
constexpr long long kDefaultMaxKeptMiB = 1024;
// A kept file is read-only: the received files of requests still being served are writable.
constexpr mode_t kKeptMode = 0400;
// The longest event text naming removed files; further names go to further events.
constexpr size_t kMaxRemovedEvent = 2000;

struct KeptFile {
    std::string path;
    long long size;
    timespec modified;
    ino_t inode;
};

// Oldest first; of equal times the first name.
struct Older {
    bool operator()(const KeptFile &a, const KeptFile &b) const {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.path < b.path;
    }
};

// The same file at the same path: an inode number alone may have been reused by a file made since.
bool sameFile(const KeptFile &a, const KeptFile &b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.path == b.path;
}

// The kept files of one folder, oldest first, and their bytes: read from the folder once, then kept up
// to date as files are kept and removed, so that keeping a file costs the same however many are kept.
struct KeptIndex {
    std::set<KeptFile, Older> files;
    long long total = 0;

    void add(const KeptFile &f) {
        if (files.insert(f).second)
            total += f.size;
    }
    void erase(std::set<KeptFile, Older>::iterator it) {
        total -= it->size;
        files.erase(it);
    }
};

// One failed request's file is kept at a time, so that two never count or remove each other's; the
// indexes by folder.
std::mutex g_keeping;
std::map<std::string, KeptIndex> g_kept;

// "k2q", nine digits and ".xml": the name of a received file.
bool isReceivedName(const char *name) {
    size_t prefix = std::strlen(kVhReceivedPrefix);
    if (std::strlen(name) != prefix + 9 + 4 || std::strncmp(name, kVhReceivedPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + 9, ".xml") != 0)
        return false;
    return std::all_of(name + prefix, name + prefix + 9, [](char c) { return std::isdigit(c & 0xFF); });
}

// A kept file: a received file of ours that is read-only.
std::optional<KeptFile> keptFile(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != kKeptMode)
        return std::nullopt;
    return KeptFile{path, static_cast<long long>(st.st_size), st.st_mtim, st.st_ino};
}

// The index of a folder's kept files, read from the folder on first use.
KeptIndex &keptIndex(const std::string &folder) {
    auto [it, added] = g_kept.try_emplace(folder);
    if (!added)
        return it->second;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(dir))
            if (isReceivedName(e->d_name))
                if (std::optional<KeptFile> f = keptFile(folder + "/" + e->d_name))
                    it->second.add(*f);
        ::closedir(dir);
    }
    return it->second;
}

void reportKept(const std::string &text) {
    VhReportEvent(kVhCategoryApplicationDll, EVENTLOG_WARNING_TYPE, kVhEventText, text.c_str());
}

// Warning events naming the removed files (as many events as their names need).
void reportRemoved(const std::vector<std::string> &removed, long long bound) {
    const std::string head =
        "Kept files of failed requests removed, the oldest first, so that the kept files "
        "stay within the " +
        decimal(bound) + " bytes of setting " + VhSettingPath(kVhQuorvelSubkey, kMaxKeptMB) + ": ";
    std::string names;
    for (size_t i = 0; i < removed.size(); ++i) {
        names += (names.empty() ? "" : ", ") + removed[i];
        if (i + 1 == removed.size() || names.size() + removed[i + 1].size() > kMaxRemovedEvent) {
            reportKept(head + names);
            names.clear();
        }
    }
}

// Removes the oldest kept files beside the one just kept (never that one) until they fit the bound.
// An indexed file that is gone or no longer kept (removed or changed by hand) only leaves the index.
void removeOldest(KeptIndex &index, const KeptFile &kept, long long bound) {
    std::vector<std::string> removed;
    for (auto it = index.files.begin(); it != index.files.end() && index.total > bound;) {
        if (sameFile(*it, kept)) {
            ++it;
            continue;
        }
        std::optional<KeptFile> now = keptFile(it->path);
        bool same = now && sameFile(*now, *it);
        if (same && ::unlink(it->path.c_str()) != 0) {
            ++it;
            continue;
        }
        if (same)
            removed.push_back(it->path + " (" + decimal(it->size) + " bytes)");
        index.erase(it++);
    }
    reportRemoved(removed, bound);
}

} // namespace

std::string dllPath() {
    return textSetting("DllPath", kMaxDllPath, "the library's own folder is used").value_or(ownFolder());
}

std::string receivedFileName(const std::string &folder, long long number) {
    char name[32];
    std::snprintf(name, sizeof name, "%.3s%09lld.xml", kVhReceivedPrefix, number % kNameNumbers);
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

long long firstReceivedNumber(int processId) {
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(processId) * 65536u + 19744u);
    return n > 0 ? n : 0;
}

namespace {

// Where the search for a free name goes on in each folder: past the name this
// process made last, so that the files it kept since it started (which sit on
// the names it tries first) are not stepped over again by every request.
// (A value type of this file's own keeps the map's code out of the library's exports.)
struct NextNumber {
    long long value;
};
std::mutex numbersMutex;
std::map<std::string, NextNumber> nextNumbers;

long long nextReceivedNumber(const std::string &folder) {
    std::lock_guard<std::mutex> lock(numbersMutex);
    auto at = nextNumbers.find(folder);
    return at != nextNumbers.end() ? at->second.value : firstReceivedNumber(static_cast<int>(::getpid()));
}

void usedReceivedNumber(const std::string &folder, long long number) {
    std::lock_guard<std::mutex> lock(numbersMutex);
    nextNumbers[folder] = NextNumber{(number + 1) % kNameNumbers};
}

} // namespace

std::string createReceivedFile(std::string &problem) {
    std::optional<std::string> configured =
        textSetting("TempDir", kMaxTempDir,
                    std::string("the folder ") + kVhDefaultTempFolder + " of the temporary folder is used");
    // An empty TempDir stands for no folder; an empty default for none that can be used.
    std::string folder = configured ? *configured : defaultTempFolder(problem);
    if (!configured && folder.empty())
        return "";
    long long number = nextReceivedNumber(folder);
    for (long long tried = 0; tried < kNameNumbers; ++tried, ++number) {
        std::string name = receivedFileName(folder, number);
        if (qk::createEmptyPrivateFile(name)) {
            usedReceivedNumber(folder, number);
            return name;
        }
        if (errno != EEXIST) {
            problem = failure(name, errno);
            return "";
        }
    }
    problem = (folder.empty() ? std::string("the current folder") : folder) +
              ": every received file's name is taken";
    return "";
}

int removeTempFile() {
    VhDwordSetting setting = VhReadDword(kVhQuorvelSubkey, "RemoveTempFile");
    if (setting.state == VhSetting::Present)
        return static_cast<int>(setting.value);
    if (setting.state == VhSetting::Missing) {
        RegIntSet(kVhQuorvelSubkey, "RemoveTempFile", 1);
        return 1;
    }
    // A value that cannot be read never stands for deleting the ERP's file.
    VhReportWrongType(kVhCategoryApplicationDll, kVhQuorvelSubkey, "RemoveTempFile", setting.stored,
                      "a DWORD", "the received file is kept");
    return 0;
}

long long maxKeptBytes() {
    return VhReadMiB(kVhCategoryApplicationDll, kVhQuorvelSubkey, kMaxKeptMB, kDefaultMaxKeptMiB);
}

std::string keepFailedFile(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_keeping);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ""; // gone: a stop that ended the request removed it
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    long long bound = maxKeptBytes();
    if (regular && st.st_size <= bound)
        ::fchmod(fd, kKeptMode);
    ::close(fd);
    if (!regular)
        return "";
    if (st.st_size <= bound) {
        KeptIndex &index = keptIndex(qk::folderOf(path));
        KeptFile kept{path, static_cast<long long>(st.st_size), st.st_mtim, st.st_ino};
        index.add(kept);
        removeOldest(index, kept, bound);
        return "";
    }
    ::unlink(path.c_str());
    std::string size = decimal(st.st_size) + " bytes are more than the " + decimal(bound) +
                       " bytes that kept files may have together";
    reportKept("The received file " + path + " of a failed request was not kept: its " + size + " (setting " +
               VhSettingPath(kVhQuorvelSubkey, kMaxKeptMB) + ")");
    return "The received file was not kept: its " + size + " (setting MaxKeptMB).";
}

} // namespace quorvel
