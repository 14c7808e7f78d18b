// Process listings (Tool Help, psapi) over the processes recorded under the
// state root, and the token privilege calls as recorded no-ops.
#include "qkwin/toolhelp.h"

#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include "handles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A frozen listing. processes is copied when the snapshot is taken and never refreshed. modules
// marks a module snapshot, so Process32* calls refuse it and Module32* calls refuse a process
// snapshot. next is the index the following call returns; *First resets it to 0.
struct Snapshot : qk::detail::HandleObject {
    std::vector<qk::ListedProcess> processes;
    bool modules = false;
    size_t next = 0;
};

// Carries no state; it only lets AdjustTokenPrivileges check that its handle came from
// OpenProcessToken.
struct Token : qk::detail::HandleObject {};

// Reads the executable path through the /proc/<pid>/exe link. An unreadable link (the process is
// gone or not ours to read) gives an empty string, and listedProcesses skips such processes.
std::string imageOf(pid_t pid) {
    char target[4096];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    std::string image(target, static_cast<size_t>(n));
    // The link gets this suffix once the executable file has been removed or replaced; stripping
    // it keeps the plain path, so "/opt/app/run (deleted)" becomes "/opt/app/run". The size check
    // is strict, so a path that is exactly the suffix is kept.
    const std::string deleted = " (deleted)";
    if (image.size() > deleted.size() &&
        image.compare(image.size() - deleted.size(), deleted.size(), deleted) == 0)
        image.resize(image.size() - deleted.size());
    return image;
}

// Returns a pointer into path's own buffer, just past the last slash: "/usr/bin/app" gives "app",
// and a path without a slash is returned whole. The pointer lives only as long as path does.
const char *fileNameOf(const std::string &path) {
    auto slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// Cuts the text to size-1 bytes and always terminates: size 4 with "abcdef" gives "abc". size must
// be at least 1; GetModuleFileNameExA refuses nSize 0 before calling.
void copyText(char *to, size_t size, const std::string &from) {
    size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Takes a fresh listing on each call, so the answer follows the pids folder as it is now; on a
// match the entry is copied into out.
bool listed(DWORD pid, qk::ListedProcess &out) {
    for (const qk::ListedProcess &p : qk::listedProcesses())
        if (p.pid == pid) {
            out = p;
            return true;
        }
    return false;
}

// Sets the thread's last error and returns FALSE, so callers can write the failure and the return
// in one statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The failure a test set for a token call, or 0.
DWORD injectedFailure(const char *function) {
    // The number stored under the function's own name in the Token Failures key; without the key
    // the call fails nothing.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Token Failures", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    // code starts at 0 and the read's result is not checked, so only a value that regReadNumber
    // writes into code makes the caller fail.
    DWORD code = 0;
    qk::regReadNumber(key, function, code);
    RegCloseKey(key);
    return code;
}

// Each token call appends one line to privileges.log under the state root and otherwise changes
// nothing.
void record(const std::string &line) {
    qk::appendToPrivateFile(qk::stateRoot() + "/privileges.log", line + "\n");
}

struct Privilege {
    const char *name;
    DWORD luid;
};
// The names LookupPrivilegeValueA accepts, each with the LUID low part it returns.
// AdjustTokenPrivileges maps the numbers back to names for its log.
const Privilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},   {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},    {"SeIncreaseQuotaPrivilege", 5},
    {"SeTcbPrivilege", 7},           {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9}, {"SeLoadDriverPrivilege", 10},
    {"SeSystemtimePrivilege", 12},   {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},      {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},        {"SeChangeNotifyPrivilege", 23},
};

// The next entry of a process or module snapshot, filled by fill.
template <class Entry, class Fill>
BOOL nextEntry(HANDLE hSnapshot, Entry *entry, bool modules, bool first, Fill fill) {
    // Shared by the four snapshot walkers. modules is the snapshot kind the caller expects, and
    // first restarts the walk at entry 0.
    auto s = qk::detail::handleAs<Snapshot>(hSnapshot);
    // An unknown handle gives ERROR_INVALID_HANDLE. A snapshot of the other kind, a null entry or
    // a dwSize below the struct size gives ERROR_INVALID_PARAMETER.
    if (!s || s->modules != modules || !entry || entry->dwSize < sizeof(Entry))
        return fail(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    if (first)
        s->next = 0;
    // The cursor stays past the end, so every further *Next call keeps failing until *First is
    // called again.
    if (s->next >= s->processes.size())
        return fail(ERROR_NO_MORE_FILES);
    // The entry is zeroed so that fields fill leaves unset read as 0, but the caller's dwSize is
    // put back. The post-increment returns the old index and advances the cursor.
    DWORD size = entry->dwSize;
    std::memset(entry, 0, sizeof *entry);
    entry->dwSize = size;
    fill(s->processes[s->next++], *entry);
    return TRUE;
}

// Reports one thread per process, and only the file-name part of the image, cut to the array size.
void fillProcess(const qk::ListedProcess &p, PROCESSENTRY32 &pe) {
    pe.th32ProcessID = p.pid;
    pe.cntThreads = 1;
    copyText(pe.szExeFile, sizeof pe.szExeFile, fileNameOf(p.image));
}

// A module snapshot lists the process's executable as its only module: szModule gets the file
// name, szExePath the full path.
void fillModule(const qk::ListedProcess &p, MODULEENTRY32 &me) {
    me.th32ModuleID = 1;
    me.th32ProcessID = p.pid;
    me.GlblcntUsage = me.ProccntUsage = 1;
    copyText(me.szModule, sizeof me.szModule, fileNameOf(p.image));
    copyText(me.szExePath, sizeof me.szExePath, p.image);
}

} // namespace

namespace qk {

// Lists the calling process and each pids record whose recorded start time still matches the
// running process. The result is sorted by start time, with ties broken by pid, so the oldest
// process comes first.
std::vector<ListedProcess> listedProcesses() {
    // The start time is kept beside each process only for the sort.
    struct Entry {
        uint64_t start;
        ListedProcess process;
    };
    std::vector<Entry> entries;
    pid_t self = ::getpid();
    uint64_t start = 0;
    processStartTime(self, start);
    // The calling process is listed even without a pids record, and whether or not its start time
    // could be read.
    entries.push_back({start, {static_cast<DWORD>(self), imageOf(self)}});
    std::string folder = stateRoot() + "/pids";
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(dir)) {
            char *end = nullptr;
            // Only whole positive decimal names count: "123" is taken, while "123.tmp", "abc",
            // "0", "." and ".." are skipped. The calling process is skipped because it was added
            // already.
            long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end || pid == self)
                continue;
            uint64_t recorded = 0, now = 0;
            FILE *f = std::fopen((folder + "/" + e->d_name).c_str(), "r");
            // ok is false when the record file is missing, unreadable or does not begin with a
            // number.
            bool ok = f && std::fscanf(f, "%lu", &recorded) == 1;
            if (f)
                std::fclose(f);
            // A record counts only while its pid runs with the very start time that was recorded.
            // A later process reusing the pid has a different start time and fails the comparison.
            bool runs = ok && processStartTime(static_cast<pid_t>(pid), now);
            if (!runs || now != recorded) {
                // The process it names has ended (gone, or its pid taken by a later process): its
                // record goes. A zombie keeps its pid and its record until its parent reaps it.
                if (ok && (runs || processState(static_cast<pid_t>(pid)) == '\0'))
                    ::unlinkat(::dirfd(dir), e->d_name, 0);
                continue;
            }
            // A live process whose image can't be read is left out, but its record is kept.
            std::string image = imageOf(static_cast<pid_t>(pid));
            if (!image.empty())
                entries.push_back({now, {static_cast<DWORD>(pid), image}});
        }
        ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.start != b.start ? a.start < b.start : a.process.pid < b.process.pid;
    });
    std::vector<ListedProcess> out;
    for (Entry &e : entries)
        out.push_back(std::move(e.process));
    return out;
}

} // namespace qk

extern "C" {

// TH32CS_SNAPPROCESS wins when both flags are set, and th32ProcessID is then ignored. A module
// snapshot holds one entry: the given pid, or the caller for pid 0. A pid missing from the listing
// gives ERROR_ACCESS_DENIED.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    auto snapshot = std::make_shared<Snapshot>();
    if (dwFlags & TH32CS_SNAPPROCESS) {
        snapshot->processes = qk::listedProcesses();
    } else if (dwFlags & TH32CS_SNAPMODULE) {
        qk::ListedProcess p;
        if (!listed(th32ProcessID ? th32ProcessID : GetCurrentProcessId(), p)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        snapshot->modules = true;
        snapshot->processes.push_back(p);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return qk::detail::addHandle(snapshot);
}

// The *First calls restart at entry 0; the *Next calls continue from where the previous call
// stopped.
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
    return nextEntry(hSnapshot, lppe, false, true, fillProcess);
}
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) {
    return nextEntry(hSnapshot, lppe, false, false, fillProcess);
}
BOOL Module32First(HANDLE hSnapshot, LPMODULEENTRY32 lpme) {
    return nextEntry(hSnapshot, lpme, true, true, fillModule);
}
BOOL Module32Next(HANDLE hSnapshot, LPMODULEENTRY32 lpme) {
    return nextEntry(hSnapshot, lpme, true, false, fillModule);
}

// Fills the ids in listing order, as many whole DWORDs as cb bytes hold, and reports the bytes
// written. For example, cb 10 takes 2 ids and reports 8.
BOOL EnumProcesses(DWORD *lpidProcess, DWORD cb, DWORD *lpcbNeeded) {
    if (!lpidProcess || !lpcbNeeded)
        return fail(ERROR_INVALID_PARAMETER);
    DWORD n = 0;
    for (const qk::ListedProcess &p : qk::listedProcesses()) {
        if ((n + 1) * sizeof(DWORD) > cb)
            break;
        lpidProcess[n++] = p.pid;
    }
    *lpcbNeeded = n * static_cast<DWORD>(sizeof(DWORD));
    return TRUE;
}

// The module handle is ignored: the result is always the process's executable path, cut to nSize-1
// bytes, and the returned length is that of the copied text. A handle without a pid gives
// ERROR_INVALID_HANDLE; every other failure gives ERROR_ACCESS_DENIED.
DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE, LPSTR lpFilename, DWORD nSize) {
    DWORD pid = GetProcessId(hProcess);
    qk::ListedProcess p;
    if (!pid || !lpFilename || nSize == 0 || !listed(pid, p)) {
        SetLastError(pid ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return 0;
    }
    copyText(lpFilename, nSize, p.image);
    return static_cast<DWORD>(std::strlen(lpFilename));
}

// Checks run in this order: the output pointer, any injected failure, then the handle. Only the
// current process's pseudo-handle is accepted. The requested access is logged, and the token
// carries nothing.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle)
        return fail(ERROR_INVALID_PARAMETER);
    if (DWORD code = injectedFailure("OpenProcessToken"))
        return fail(code);
    if (ProcessHandle != GetCurrentProcess())
        return fail(ERROR_ACCESS_DENIED);
    record("OpenProcessToken " + std::to_string(DesiredAccess));
    *TokenHandle = qk::detail::addHandle(std::make_shared<Token>());
    return TRUE;
}

// Only the local system is served, that is a null or empty name. Names are matched without regard
// to case, so "sedebugprivilege" gives LowPart 20.
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid)
        return fail(ERROR_INVALID_PARAMETER);
    if (DWORD code = injectedFailure("LookupPrivilegeValueA"))
        return fail(code);
    if (lpSystemName && *lpSystemName)
        return fail(ERROR_ACCESS_DENIED);
    for (const Privilege &p : kPrivileges)
        if (::strcasecmp(p.name, lpName) == 0) {
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            return TRUE;
        }
    return fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Grants nothing. It logs each requested privilege with its attributes, or "* 0" when all are to
// be disabled, and always reports a ReturnLength of 0.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState, DWORD,
                           PTOKEN_PRIVILEGES, LPDWORD ReturnLength) {
    if (!qk::detail::handleAs<Token>(TokenHandle))
        return FALSE;
    if (DWORD code = injectedFailure("AdjustTokenPrivileges"))
        return fail(code);
    if (ReturnLength)
        *ReturnLength = 0;
    if (DisableAllPrivileges) {
        record("AdjustTokenPrivileges * 0");
    } else if (NewState) {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES &a = NewState->Privileges[i];
            // A LUID missing from the table is logged by number, so LowPart 99 with attributes 2
            // logs "AdjustTokenPrivileges 99 2".
            std::string name = std::to_string(a.Luid.LowPart);
            for (const Privilege &p : kPrivileges)
                if (p.luid == a.Luid.LowPart)
                    name = p.name;
            record("AdjustTokenPrivileges " + name + " " + std::to_string(a.Attributes));
        }
    }
    // Clears the last error, so a caller that reads GetLastError after success sees 0 and not an
    // older code.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
