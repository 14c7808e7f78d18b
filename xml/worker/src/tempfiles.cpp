#include "tempfiles.h"

#include "workerholder.h"
#include "workerprocess.h"

#include "cstrbuf.h"
#include "fileutil.h"

#include "qkwin/file.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wk {
namespace {

constexpr const char *kTempPrefix = "PWKW";
constexpr const char *kRecordPattern = "qkjobrunner_*.run";
// A worker makes a few names per run; a longer record is none of ours.
constexpr size_t kMaxRecord = 1 << 20;

// The folder the temporary names go in, ending in a separator; "" when the
// system's temporary folder cannot be read.
std::string tempDir() {
    std::string dir;
    if (const char *configured = tempFolder()) {
        dir = configured;
    } else {
        char buffer[MAX_PATH + 1];
        DWORD n = GetTempPathA(sizeof buffer, buffer);
        if (n == 0 || n >= sizeof buffer)
            return "";
        dir.assign(buffer, n);
    }
    return qk::withTrailingSeparator(dir);
}

struct Record {
    int fd = -1;
    std::string path;
    bool failed = false; // logged once
};

Record &record() {
    static auto *r = new Record;
    return *r;
}

// Adds a name to this worker's record, which the first name makes.
void remember(const char *path) {
    Record &r = record();
    if (r.fd < 0 && !r.failed) {
        std::string file = tempDir() + "qkjobrunner_" + holderTag() + ".run";
        r.fd = qk::createPrivateFile(file, qk::PrivateOpen::exclusive);
        if (r.fd >= 0 && !qk::writeAll(r.fd, holderLine())) {
            ::close(r.fd);
            ::unlink(file.c_str());
            r.fd = -1;
        }
        r.path = r.fd >= 0 ? file : "";
        if (r.fd < 0) {
            r.failed = true;
            logPrint(1, "Unable to record the temporary files in %s: a killed worker would leave them.\n",
                     file.c_str());
        }
    }
    if (r.fd < 0)
        return;
    const char *name = std::strrchr(path, '/');
    qk::writeAll(r.fd, std::string(name != nullptr ? name + 1 : path) + "\n");
}

// The lines of a record that is a private file of this user; false otherwise.
bool readRecord(const std::string &path, std::vector<std::string> &lines) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // Records are made 0600: one that others may even read is none of ours.
    struct stat st;
    bool own = qk::isOwnPrivateFile(fd) && ::fstat(fd, &st) == 0 && (st.st_mode & 077) == 0;
    std::optional<std::string> text;
    if (own)
        text = qk::readBoundedFile(fd, kMaxRecord);
    ::close(fd);
    own = own && text.has_value();
    std::istringstream in(own ? *text : std::string());
    for (std::string line; own && std::getline(in, line);)
        lines.push_back(line);
    return own && !lines.empty();
}

bool isTempName(const std::string &name) {
    return qk::isPlainName(name) && name.compare(0, std::strlen(kTempPrefix), kTempPrefix) == 0;
}

} // namespace

bool makeTempFile(const char *extension, CStrBuf &path) {
    if (!createTempFile(tempFolder(), kTempPrefix, extension, path)) {
        int err = errno;
        logUnwritable(false, (tempDir() + kTempPrefix + "*" + extension).c_str(), err);
        return false;
    }
    remember(path.getText());
    return true;
}

bool makeTempDir(CStrBuf &path) {
    if (!createTempDir(tempFolder(), kTempPrefix, path)) {
        int err = errno;
        logUnwritable(false, (tempDir() + kTempPrefix + "*").c_str(), err);
        return false;
    }
    remember(path.getText());
    return true;
}

void dropTempRecord() {
    Record &r = record();
    if (r.fd < 0)
        return;
    ::close(r.fd);
    ::unlink(r.path.c_str());
    r.fd = -1;
}

void removeLeftovers() {
    const std::string dir = tempDir();
    if (dir.empty())
        return;
    std::vector<std::string> records;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + kRecordPattern).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
        if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
            records.push_back(dir + entry.cFileName);
    while (FindNextFileA(search, &entry));
    FindClose(search);

    // Names are four digits long: one that a running worker made again after
    // a gone one had removed it is that running worker's.
    std::vector<std::pair<std::string, std::vector<std::string>>> gone;
    std::set<std::string> running;
    for (const std::string &file : records) {
        std::vector<std::string> lines;
        if (!readRecord(file, lines))
            continue;
        if (holderOf(lines.front()) == Holder::Gone)
            gone.emplace_back(file, std::vector<std::string>(lines.begin() + 1, lines.end()));
        else
            running.insert(lines.begin() + 1, lines.end());
    }
    for (const auto &[file, names] : gone) {
        logPrint(1, "Removing what a worker that no longer runs left behind (%s).\n", file.c_str());
        for (const std::string &name : names)
            if (isTempName(name) && running.count(name) == 0)
                qk::removeTree(dir + name);
        DeleteFileA(file.c_str());
    }
}

} // namespace wk
