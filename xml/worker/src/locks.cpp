// Cross-process lock files. A lock is a file in the lock folder named after a
// report; it holds one line naming its holder (host, process id and the
// process's start time), so that a waiter on the same host can tell a lock
// whose holder is gone and remove it at once. Other locks (held elsewhere, or
// written without a line) count as abandoned once they are older than the
// expire interval.
#include "cjobworker.h"

#include "cancel.h"
#include "workerholder.h"
#include "workerprocess.h"
#include "workersettings.h"
#include "workerstatus.h"

#include "fileutil.h"

#include "qkwin/file.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr DWORD kDefaultPollInterval = 7000;
constexpr DWORD kDefaultExpireInterval = 300000;

struct LockNames {
    std::string file;    // folder and escaped name
    std::string pattern; // what another holder's lock would match
};

// 3000, or the code of the failure (the caller sets its text).
int buildLockNames(const char *name, int depth, LockNames &names) {
    std::string folder;
    if (const char *configured = wk::lockFolder()) {
        folder = configured;
    } else {
        char temp[MAX_PATH + 1];
        DWORD n = GetTempPathA(sizeof temp, temp);
        if (n == 0 || n >= sizeof temp)
            return WK_INTERNAL_ERROR;
        folder.assign(temp, n);
    }
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    if (name == nullptr || *name == '\0')
        return WK_INTERNAL_ERROR;
    std::string escaped(3 * std::strlen(name) + 1, '\0');
    if (!escapeFileName(name, escaped.data(), escaped.size()))
        return WK_NO_MEMORY;
    escaped.resize(std::strlen(escaped.c_str()));
    names.file = folder + escaped;
    if (depth < 0) {
        names.pattern = names.file;
        return WK_SUCCESS;
    }
    // Cut behind the (depth + 2)-th "_".
    size_t at = 0;
    for (int found = 0; found < depth + 2; ++found) {
        at = escaped.find('_', at);
        if (at == std::string::npos)
            return WK_INTERNAL_ERROR;
        ++at;
    }
    names.pattern = folder + escaped.substr(0, at) + "*";
    return WK_SUCCESS;
}

bool abandoned(const std::string &file, const WIN32_FIND_DATAA &entry, DWORD expireSeconds) {
    if (wk::holderOf(wk::firstLine(file)) == wk::Holder::Gone)
        return true;
    const FILETIME &t = entry.ftLastWriteTime; // written once, when the lock is taken
    unsigned long long ticks = static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    long long written = static_cast<long long>(ticks / 10000000ULL) - 11644473600LL;
    return static_cast<long long>(std::time(nullptr)) - written >= static_cast<long long>(expireSeconds);
}

bool isLockEntry(const WIN32_FIND_DATAA &entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0;
}

std::string folderOf(const std::string &path) { return path.substr(0, path.find_last_of("/\\") + 1); }

bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

int CJobWorker::acquireLock(const char *name, int depth, bool *acquired) {
    *acquired = false;
    LockNames names;
    if (int code = buildLockNames(name, depth, names); code != WK_SUCCESS)
        return setError(code);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(names.pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        bool held = false;
        do
            held = isLockEntry(entry);
        while (!held && FindNextFileA(search, &entry));
        FindClose(search);
        if (held)
            return WK_SUCCESS;
    }
    HANDLE file = CreateFileA(names.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS)
            return WK_SUCCESS;
        wk::logUnwritable(true, names.file.c_str(), errno);
        return setError(WK_FILE_WRITE_FAILED);
    }
    const std::string &line = wk::holderLine();
    DWORD written = 0;
    bool ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
              written == line.size();
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileA(names.file.c_str());
        return setError(WK_FILE_WRITE_FAILED);
    }
    *acquired = true;
    return WK_SUCCESS;
}

int CJobWorker::waitLock(const char *name, int depth) {
    LockNames names;
    if (int code = buildLockNames(name, depth, names); code != WK_SUCCESS)
        return setError(code);
    DWORD poll = readAdminDword("Lock Poll Interval", kDefaultPollInterval);
    DWORD expire = readAdminDword("Lock Expire Interval", kDefaultExpireInterval) / 1000;

    if (depth < 0) {
        for (;;) {
            if (cancelRequested())
                return cancelled();
            WIN32_FIND_DATAA entry;
            HANDLE search = FindFirstFileA(names.file.c_str(), &entry);
            if (search == INVALID_HANDLE_VALUE)
                return WK_SUCCESS;
            FindClose(search);
            if (abandoned(names.file, entry, expire)) {
                // A lock that cannot be removed would be waited for forever.
                if (!DeleteFileA(names.file.c_str()) && exists(names.file))
                    return setError(WK_FILE_WRITE_FAILED);
                continue;
            }
            logPrint(1, "        Waiting...\n");
            if (!cancellableSleep(poll))
                return cancelled();
        }
    }

    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(names.pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        const std::string folder = folderOf(names.pattern);
        do {
            std::string file = folder + entry.cFileName;
            if (isLockEntry(entry) && abandoned(file, entry, expire))
                DeleteFileA(file.c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    logPrint(1, "        Waiting...\n");
    if (!cancellableSleep(poll))
        return cancelled();
    return WK_SUCCESS;
}

int CJobWorker::releaseLock(const char *name, bool *acquired) {
    if (!*acquired)
        return WK_SUCCESS;
    LockNames names;
    if (int code = buildLockNames(name, -1, names); code != WK_SUCCESS)
        return setError(code);
    // A lock that another worker has taken over since stays its own.
    if (wk::holderOf(wk::firstLine(names.file)) == wk::Holder::Ours)
        DeleteFileA(names.file.c_str());
    *acquired = false;
    return WK_SUCCESS;
}
