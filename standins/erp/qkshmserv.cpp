// qkshmserv: the shared-memory server of the ERP runtime. It creates the segment of an ERP root,
// its header words, the mutex and the two command semaphores, and serves the runtime's
// commands until SIGTERM or SIGINT. Formats: README.md.
#include "al_shm.h"

#include "qkwin/posixfile.h"
#include "qkwin/program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sizes are clamped to kMinSize..kMaxSize and then rounded up to whole pages, both by size_from
// and for a size given on the command line.
constexpr uint32_t kDefaultSize = 1u << 20;
constexpr uint32_t kMinSize = 64u << 10;
constexpr uint32_t kMaxSize = 256u << 20;
constexpr uint32_t kHeaderBytes = 4096; // header words and the character-set code's area
// Candidate mapping addresses run from kFirstAddress upward in kAddressStep steps, and a whole
// mapping must end at or below kAddressEnd so its base fits the 32-bit header word.
constexpr uintptr_t kFirstAddress = 0x40000000;
constexpr uintptr_t kAddressStep = 0x10000000;
constexpr uintptr_t kAddressEnd = 0xF0000000;

// Set only by on_signal; the command loop polls it between timed waits.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

constexpr const char *kUsage = "usage: qkshmserv <erp-root> [size]\n"
                               "  Creates the shared-memory segment of the ERP root and serves it until\n"
                               "  SIGTERM or SIGINT; size in bytes (default: the root's lib/shm_param).\n";

// The size from a "size <bytes>" line of the parameter file, bounded; the default otherwise.
uint32_t size_from(const std::string &param) {
    // If the parameter file is missing or has no "size" line, the default is used; when several
    // lines match, the last one wins.
    uint32_t size = kDefaultSize;
    if (FILE *f = fopen(param.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            unsigned long v = 0;
            if (sscanf(line, "size %lu", &v) == 1)
                size = v < kMinSize ? kMinSize : v > kMaxSize ? kMaxSize : static_cast<uint32_t>(v);
        }
        fclose(f);
    }
    long page = sysconf(_SC_PAGESIZE);
    // Rounds up to a whole page, e.g. 70000 with 4096-byte pages gives 18 pages, 73728 bytes.
    return (size + page - 1) / page * page;
}

sem_t *create_sem(const std::string &name, unsigned value) {
    sem_unlink(name.c_str()); // a stale one of a server that was killed
    return sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, value);
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkshmserv", kUsage))
        return 0;
    if (argc < 2 || argc > 3 || qk::program::looksLikeOption(argv[1]))
        return qk::program::usageError(kUsage);
    std::string root = argv[1];
    for (char &c : root)
        if (c == '\\')
            c = '/';
    // Backslashes become slashes first, so trailing separators of either kind are removed before
    // "/lib/shm_param" is appended.
    root = qk::withoutTrailingSeparators(root);
    std::string param = root + "/lib/shm_param";
    uint32_t size = size_from(param);
    if (argc > 2) {
        unsigned long v = strtoul(argv[2], nullptr, 10);
        size = v < kMinSize ? kMinSize : v > kMaxSize ? kMaxSize : static_cast<uint32_t>(v);
        long page = sysconf(_SC_PAGESIZE);
        size = (size + page - 1) / page * page;
    }

    // The segment name comes from the parameter path with index -1, and the three semaphore names
    // from indexes 0 to 2, so clients that derive the same names from the same root meet this
    // server.
    std::string seg_name = shm_posix_name(param.c_str(), -1);
    std::string names[3] = {shm_posix_name(param.c_str(), 0), shm_posix_name(param.c_str(), 1),
                            shm_posix_name(param.c_str(), 2)};
    // A leftover segment would make the O_EXCL open below fail.
    shm_unlink(seg_name.c_str());
    int fd = shm_open(seg_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || fchmod(fd, 0600) != 0 || ftruncate(fd, size) != 0) {
        fprintf(stderr, "qkshmserv: cannot create the segment %s: %s\n", seg_name.c_str(), strerror(errno));
        return 1;
    }
    char *base = nullptr;
    // MAP_FIXED_NOREPLACE fails on an occupied range; a kernel that ignores the flag may place the
    // mapping elsewhere, which the address check rejects.
    for (uintptr_t at = kFirstAddress; at + size <= kAddressEnd && !base; at += kAddressStep) {
        void *p = mmap(reinterpret_cast<void *>(at), size, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (p == MAP_FAILED)
            continue;
        if (p != reinterpret_cast<void *>(at)) {
            munmap(p, size);
            continue;
        }
        base = static_cast<char *>(p);
    }
    // The mapping keeps the segment reachable, so the descriptor is not needed after this.
    close(fd);
    if (!base) {
        fprintf(stderr, "qkshmserv: no free address below 4 GiB for %u bytes\n", size);
        shm_unlink(seg_name.c_str());
        return 1;
    }
    uint32_t addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    uint32_t *w = reinterpret_cast<uint32_t *>(base);
    // The break starts past the kHeaderBytes header, so with the default size the free count is
    // 1048576 - 4096 = 1044480.
    w[SHM_W_BREAK] = addr + kHeaderBytes;
    w[SHM_W_FREE] = size - kHeaderBytes;
    w[SHM_W_SIZE] = size;
    w[SHM_W_ADDR] = addr;
    w[SHM_W_MAGIC] = SHM_MAGIC;

    // Only clients wait on the mutex here; ready starts at 1 so the first client may write a
    // command, and command starts at 0 so the loop sleeps until one is posted.
    sem_t *mutex = create_sem(names[0], 1);
    sem_t *ready = create_sem(names[1], 1);
    sem_t *command = create_sem(names[2], 0);
    int rc = 0;
    if (mutex == SEM_FAILED || ready == SEM_FAILED || command == SEM_FAILED) {
        fprintf(stderr, "qkshmserv: cannot create the semaphores: %s\n", strerror(errno));
        rc = 1;
    } else {
        struct sigaction sa = {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        printf("port=0 ready address=0x%08x size=%u\n", addr, size);
        fflush(stdout);
        while (!g_stop) {
            struct timespec until = {};
            clock_gettime(CLOCK_REALTIME, &until);
            // The 200 ms timeout bounds how long a SIGTERM or SIGINT goes unnoticed; a timeout or
            // an interrupted wait just rechecks g_stop.
            until.tv_nsec += 200 * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec++;
                until.tv_nsec -= 1000000000L;
            }
            if (sem_timedwait(command, &until) != 0)
                continue;
            uint32_t cmd = w[SHM_W_CMD], arg = w[SHM_W_ARG];
            if (cmd == SHM_CMD_ATTACHED)
                printf("attached pid=%u\n", arg);
            else
                printf("unknown command %u arg %u\n", cmd, arg);
            fflush(stdout);
            // Clearing the words before posting ready means the next client writes its command
            // into a cleared pair, and the answer is signalled only after output is flushed.
            w[SHM_W_CMD] = 0;
            w[SHM_W_ARG] = 0;
            sem_post(ready);
        }
    }
    // Names are unlinked on both exit paths, including after a failed semaphore creation.
    for (const std::string &name : names)
        sem_unlink(name.c_str());
    shm_unlink(seg_name.c_str());
    munmap(base, size);
    return rc;
}
