#include "cdstagedtables.h"

#include "bdapi.h"
#include "cdfolderlock.h"
#include "memofile.h"

#include "qkwin/posixfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// ".qkstage-<pid>-<n>-" before the real name; n tells apart the
// extractions of one process.
constexpr char kPrefix[] = ".qkstage-";

std::string stagingPrefix() {
    static std::atomic<unsigned> counter{0};
    return kPrefix + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
}

// Copies from to a new private file to; false (to removed) when it fails.
// A missing from with mayBeMissing copies nothing and succeeds.
bool copyFile(const std::string &from, const std::string &to, bool mayBeMissing, bool *copied) {
    *copied = false;
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return mayBeMissing && errno == ENOENT;
    int out = qk::createPrivateFile(to, qk::PrivateOpen::exclusive);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = qk::writeAll(out, buffer, static_cast<size_t>(n));
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    if (!ok && out >= 0)
        ::unlink(to.c_str());
    *copied = ok;
    return ok;
}

// Puts the staged file at its real name. An existing file there is
// exchanged with it and then removed: renaming over an existing file makes
// some file systems write all of the new file's data out within the rename
// (tens of milliseconds for every 30 MB of table), which an exchange does
// not. Where exchanging is not supported, a plain rename.
bool putInPlace(const std::string &staged, const std::string &real) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) == 0) {
        // The staging name now holds the old file; a failed removal leaves
        // it to the sweep of staging names.
        ::unlink(staged.c_str());
        return true;
    }
    return ::rename(staged.c_str(), real.c_str()) == 0;
}

} // namespace

bool CDStagedTables::isStagingName(const std::string &name) { return name.rfind(kPrefix, 0) == 0; }

int CDStagedTables::stage(const std::string &folder, const std::vector<std::string> &tables) {
    discard();
    names_.clear();
    if (tables.empty())
        return BD_SUCCESS;
    const std::string prefix = stagingPrefix();
    const std::string &first = tables.front();
    const std::string memo = first.substr(0, first.find(kReportTableMarker)) + kMemoExtension;
    bool copied = false;
    if (!copyFile(folder + memo, folder + prefix + memo, true, &copied))
        return BD_DATABASE_ERROR;
    // A memo file made by the extraction is published as well.
    files_.emplace_back(folder + prefix + memo, folder + memo);
    for (const std::string &table : tables) {
        if (!copyFile(folder + table + ".csv", folder + prefix + table + ".csv", false, &copied)) {
            discard();
            return BD_DATABASE_ERROR;
        }
        files_.emplace_back(folder + prefix + table + ".csv", folder + table + ".csv");
        names_.push_back(prefix + table);
    }
    return BD_SUCCESS;
}

int CDStagedTables::publish() {
    if (!files_.empty())
        holdForTest("publish");
    for (size_t i = 0; i < files_.size(); ++i) {
        const auto &[staged, real] = files_[i];
        if (!putInPlace(staged, real) && (i != 0 || errno != ENOENT)) {
            files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(i));
            discard();
            return BD_DATABASE_ERROR;
        }
        if (i == 0)
            holdForTest("memo");
    }
    files_.clear();
    return BD_SUCCESS;
}

void CDStagedTables::discard() {
    for (const auto &file : files_)
        ::unlink(file.first.c_str());
    files_.clear();
}

void CDStagedTables::removeAbandoned(const std::string &folder) {
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const std::string own = std::to_string(::getpid());
    while (const dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (!isStagingName(name))
            continue;
        char *end = nullptr;
        long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-')
            continue;
        // Names of this process belong to extractions that may be running.
        if (std::to_string(pid) == own)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}
