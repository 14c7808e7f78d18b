// Processor affinity of this process over sched_getaffinity/sched_setaffinity.
#include "qkwin/process.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Only the first 64 CPUs can be seen, because a Windows mask is one DWORD_PTR. CPUs past bit 63
// are neither reported nor set.
constexpr int kMaskBits = 64;

bool isCurrentProcess(HANDLE h) { return h == GetCurrentProcess(); }

// Folds a cpu_set_t into a bit mask in which bit n stands for CPU n. For example, CPUs 0 and 2
// give 0b101.
DWORD_PTR maskOf(const cpu_set_t &set) {
    DWORD_PTR mask = 0;
    for (int cpu = 0; cpu < kMaskBits; ++cpu)
        if (CPU_ISSET(cpu, &set))
            mask |= DWORD_PTR(1) << cpu;
    return mask;
}

// Sets one bit per configured CPU, so 4 CPUs give 0xF. A count of 64 or more gives all bits set,
// which avoids shifting by the full width. A failing sysconf counts as one CPU.
DWORD_PTR systemMask() {
    long count = ::sysconf(_SC_NPROCESSORS_CONF);
    if (count <= 0)
        count = 1;
    return count >= kMaskBits ? ~DWORD_PTR(0) : (DWORD_PTR(1) << count) - 1;
}

} // namespace

extern "C" {

BOOL GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask,
                            PDWORD_PTR lpSystemAffinityMask) {
    if (!lpProcessAffinityMask || !lpSystemAffinityMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only this process's own handle is served. Any other process gets ERROR_ACCESS_DENIED.
    if (!isCurrentProcess(hProcess)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    *lpProcessAffinityMask = maskOf(set);
    *lpSystemAffinityMask = systemMask();
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask) {
    if (!isCurrentProcess(hProcess)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A zero mask, or a bit for a CPU the system lacks, is refused before any thread is changed.
    if (dwProcessAffinityMask == 0 || (dwProcessAffinityMask & ~systemMask())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < kMaskBits; ++cpu)
        if (dwProcessAffinityMask & (DWORD_PTR(1) << cpu))
            CPU_SET(cpu, &set);
    // The calling thread first: it fails for a mask the process may not use, before any
    // other thread was changed.
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : qk::win32FromErrno(errno));
        return FALSE;
    }
    // sched_setaffinity on pid 0 changes only the calling thread, so every thread listed under
    // /proc/self/task is set as well. The entries "." and ".." give 0 from atoi and are skipped.
    // Failures in this loop are ignored, and the call still answers TRUE.
    if (DIR *tasks = ::opendir("/proc/self/task")) {
        while (dirent *e = ::readdir(tasks)) {
            pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
            if (tid > 0)
                ::sched_setaffinity(tid, sizeof set, &set); // a thread that ended meanwhile: ESRCH
        }
        ::closedir(tasks);
    }
    return TRUE;
}
}
