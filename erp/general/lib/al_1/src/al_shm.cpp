// Module AL_SHM: attaching the shared segment, allocation from it, the table directory and server commands.
#include "al_shm.h"

#include "al_log.h"
#include "al_textinf.h"
#include "al_user.h"

#include "qkwin/root.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

// Stays null until link_shm maps the segment, then points SHM_USER_AREA bytes into it;
// al_shm_reset_for_test sets it back to null.
void *shm_user_area = nullptr;

namespace {

// Address where the segment is mapped in this process; non-null only after link_frstseg succeeded,
// and every other routine here treats null as not attached.
char *g_base = nullptr;
// Bytes mapped, taken from the segment header rather than from the file size, so it can be smaller
// than the file.
uint32_t g_size = 0;
// Counts every successful link_shm call, including repeats that find the segment already mapped;
// g_links counts only the calls that mapped it.
int g_attached = 0;
int g_links = 0;
// Semaphore 0 of the family named by shm_posix_name; it guards the break and free words that
// shm_brk updates.
sem_t *g_mutex = nullptr;
int g_type = 0;
// Head word of the machine list that shm_find_table walks; stays null until shm_set_directory is
// called.
uint32_t *g_directory = nullptr;

// The header is 36 words (144 bytes): the smallest file accepted and the size of the read-only
// view that link_frstseg maps first.
constexpr uint32_t kHeaderWords = 36;
constexpr int kWaitSeconds = 10; // bound of every wait on the server or another process
constexpr size_t kMaxSegment = 1u << 30;

// Indexes the segment as 32-bit words; g_base must be non-null.
uint32_t &word(int index) { return reinterpret_cast<uint32_t *>(g_base)[index]; }

// The address as a pointer when [address, address + length) lies inside the segment.
template <typename T> T *inside(uint32_t address, uint32_t length) {
    // Addresses inside the segment are stored as 32-bit values, so this only works when the
    // mapping lies below 4 GiB. The test uses subtraction so the sums cannot overflow: with base
    // 0x10000000 and g_size 0x1000, address 0x10000FF0 and length 16 give offset 0xFF0, and 0x1000
    // - 0xFF0 = 16 passes, while length 17 fails.
    uintptr_t base = reinterpret_cast<uintptr_t>(g_base);
    if (!g_base || address < base || address - base > g_size || g_size - (address - base) < length)
        return nullptr;
    return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}

// memcpy reads record fields at any alignment.
uint32_t load32(const char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t load16(const char *p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// The deadline is absolute and fixed before the loop, so retrying after EINTR never stretches the
// total wait past kWaitSeconds. On timeout or any other error it returns false with errno set.
bool timed_wait(sem_t *sem) {
    struct timespec until = {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kWaitSeconds;
    while (sem_timedwait(sem, &until) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Opens an existing semaphore only (oflag 0), so it returns SEM_FAILED when the server has not
// created it.
sem_t *open_sem(int n) {
    std::string name = shm_posix_name(shm_param_path().c_str(), n);
    return sem_open(name.c_str(), 0);
}

// Maps the segment at the address its header requires. false after logging.
bool link_frstseg() {
    // n = -1 selects the segment's own name, built from shm_key of the parameter path.
    std::string name = shm_posix_name(shm_param_path().c_str(), -1);
    int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        Log_mesg(__FILE__, __LINE__, "shm", 0, "shmat: No shared memory segment has been created so far");
        return false;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderWords * 4) ||
        static_cast<size_t>(st.st_size) > kMaxSegment) {
        close(fd);
        Log_mesg(__FILE__, __LINE__, "shm", 0x20, "link_frstseg: shmget failed");
        return false;
    }
    // Only the header is mapped first, read-only, to learn the size and the fixed address the
    // segment must occupy.
    void *view = mmap(nullptr, kHeaderWords * 4, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        close(fd);
        Log_mesg(__FILE__, __LINE__, "shm", 0, "MapViewOfFileEx failed: error %d", errno);
        return false;
    }
    const uint32_t *header = static_cast<const uint32_t *>(view);
    uint32_t magic = header[SHM_W_MAGIC];
    uint32_t size = header[SHM_W_SIZE];
    uint32_t addr = header[SHM_W_ADDR];
    munmap(view, kHeaderWords * 4);
    // MAP_FIXED_NOREPLACE needs a page-aligned, non-zero address, and size must fit within the
    // file. If any check fails, the segment is never mapped.
    if (magic != SHM_MAGIC || size > static_cast<uint64_t>(st.st_size) || size < kHeaderWords * 4 ||
        addr == 0 || addr % static_cast<uint32_t>(sysconf(_SC_PAGESIZE)) != 0) {
        close(fd);
        Log_mesg(__FILE__, __LINE__, "shm", 0x20, "link_frstseg: shmget failed");
        return false;
    }
    void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(addr));
    // Every process maps at the address stored in the header because the records hold absolute
    // 32-bit pointers. NOREPLACE makes the call fail rather than overwrite a mapping this process
    // already has there.
    void *got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    // The descriptor can be closed here; the mapping stays valid without it.
    close(fd);
    if (got == MAP_FAILED) {
        Log_mesg(__FILE__, __LINE__, "shm", 0, "MapViewOfFileEx failed: error %d", errno);
        return false;
    }
    if (got != want) {
        // Kernels without MAP_FIXED_NOREPLACE treat it as a hint.
        munmap(got, size);
        Log_mesg(__FILE__, __LINE__, "shm", 0,
                 "shmat: Shared memory mapped to wrong address (0x%lx requested, 0x%lx assigned)",
                 static_cast<unsigned long>(addr),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(got)));
        return false;
    }
    g_base = static_cast<char *>(got);
    g_size = size;
    return true;
}

void release_mutex() {
    if (sem_post(g_mutex) != 0)
        Log_mesg(__FILE__, __LINE__, "shared memory", 0x20, "ReleaseMutex( %d ) failed, error %d", 0, errno);
}

// The machine name of a path: the text before "!", at most 31 characters; "" without one.
void machine_of(const char *path, char out[32]) {
    // For "host!/data/t1" the result is "host"; for "/data/t1" it is empty.
    out[0] = '\0';
    const char *bang = strchr(path, '!');
    if (!bang)
        return;
    size_t n = static_cast<size_t>(bang - path);
    if (n > 31)
        n = 31;
    memcpy(out, path, n);
    out[n] = '\0';
}

} // namespace

// Returns -1 when flag is zero or text is null. s1 is a running sum of the lowercased bytes kept
// below 255, and s2 sums the successive s1 values. For "ab": after 'a' s1 = 97 and s2 = 97; after
// 'b' s1 = 195 and s2 = 292. The key is (292 % 255) * 256 + 195 = 9667.
int shm_key(const char *text, int flag) {
    if (!flag || !text)
        return -1;
    unsigned s1 = 0, s2 = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        s1 += static_cast<unsigned>(tolower(*p));
        if (s1 >= 255)
            s1 -= 255;
        s2 += s1;
    }
    return static_cast<int>((s2 % 255) * 256 + s1);
}

// Slashes and backslashes become underscores and letters become lowercase, so
// "/opt/K/lib/shm_param" with n = 2 gives "_opt_k_lib_shm_param.2". A null path gives ".2".
std::string shm_object_name(const char *param_path, int n) {
    std::string name = std::string(param_path ? param_path : "") + "." + std::to_string(n);
    for (char &c : name)
        c = (c == '\\' || c == '/') ? '_' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string shm_posix_name(const char *param_path, int n) {
    // FNV-1a of the state root keeps roots apart; names stay within the 251 bytes allowed.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : qk::stateRoot()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char prefix[40];
    snprintf(prefix, sizeof prefix, "/qk%016llx.", static_cast<unsigned long long>(h));
    // The prefix is 20 characters, and keeping only the last 200 of the tail keeps its
    // distinguishing suffix, either the key or ".n", within the limit.
    std::string tail =
        n < 0 ? "shm" + std::to_string(shm_key(param_path, 1)) : shm_object_name(param_path, n);
    if (tail.size() > 200)
        tail = tail.substr(tail.size() - 200);
    return prefix + tail;
}

std::string shm_param_path() { return std::string(kse_root()) + "/lib/shm_param"; }

// Cached on first call: 2 when SHMTYPE is exactly "static", otherwise 1. Only
// al_shm_reset_for_test clears the cache.
int shm_type() {
    if (!g_type) {
        const char *t = getenv("SHMTYPE");
        g_type = t && strcmp(t, "static") == 0 ? 2 : 1;
    }
    return g_type;
}

// Returns 0 when attached, -1 when the mutex semaphore cannot be opened, and 1 when the segment
// cannot be mapped. In the last case the mutex is closed again, so the next call retries both
// steps. Once mapped, later calls only increase g_attached.
int link_shm() {
    if (g_base) {
        g_attached++;
        return 0;
    }
    std::string param = shm_param_path();
    if (!g_mutex) {
        std::string mutex = shm_posix_name(param.c_str(), 0);
        sem_t *m = sem_open(mutex.c_str(), 0);
        if (m == SEM_FAILED) {
            Log_mesg(__FILE__, __LINE__, "shared memory", 0, "OpenMutex( '%s' ) failed (error %d)\n",
                     shm_object_name(param.c_str(), 0).c_str(), errno);
            return -1;
        }
        g_mutex = m;
    }
    if (!link_frstseg()) {
        Log_mesg(__FILE__, __LINE__, "shared memory", 0,
                 "link_shm: Cannot link to shared memory (errno %d)\n", errno);
        sem_close(g_mutex);
        g_mutex = nullptr;
        return 1;
    }
    shm_user_area = g_base + SHM_USER_AREA;
    g_links++;
    // The server is told this pid has attached; a failed notice does not undo the attachment.
    shm_command(SHM_CMD_ATTACHED, static_cast<int>(getpid()));
    g_attached++;
    return 0;
}

// Bump allocation from the segment under the mutex: the size is rounded up to a multiple of 8 (13
// gives 16, 0 gives 0), and the break word advances while the free word shrinks. A negative size
// yields null, and the first call attaches if needed. The checked pointer from inside() guarantees
// that the free region the header claims really lies within the mapping.
void *shm_brk(int size) {
    if (size < 0)
        return nullptr;
    uint32_t want = (static_cast<uint32_t>(size) + 7u) & ~7u;
    if (!g_base && link_shm() != 0)
        return nullptr;
    if (want > word(SHM_W_SIZE)) {
        errno = 33;
        Log_mesg(__FILE__, __LINE__, "shared memory", 0, "Requested size > buffersize: %d > %d\n",
                 static_cast<int>(want), static_cast<int>(word(SHM_W_SIZE)));
        return nullptr;
    }
    if (!timed_wait(g_mutex)) {
        Log_mesg(__FILE__, __LINE__, "shared memory", 0x20, "get semid %d failed, error %d", 0, errno);
        return nullptr;
    }
    uint32_t brk = word(SHM_W_BREAK);
    uint32_t free_bytes = word(SHM_W_FREE);
    char *block = inside<char>(brk, free_bytes);
    if (block && free_bytes >= want) {
        word(SHM_W_BREAK) = brk + want;
        word(SHM_W_FREE) = free_bytes - want;
        release_mutex();
        // Zeroing happens after the mutex is released, because the block already belongs to this
        // caller once the break has moved.
        memset(block, 0, want);
        return block;
    }
    release_mutex();
    fputs("shm_brk errno: most possible no more shared memory space\r\n", stderr);
    return nullptr;
}

// Both report success without doing anything.
int shm_hook_set() { return 0; }
int shm_alloc_set() { return 0; }
void shm_set_directory(uint32_t *head) { g_directory = head; }
int shm_attach_count() { return g_attached; }
void *shm_base() { return g_base; }

// Two-level lookup that returns 0 on any miss or any pointer that leaves the segment. Machine
// records (next at +4, device at +8, name at +12) are searched for the first record with this
// machine name and a device at least the target; a larger device means the table is absent. Its
// chunk list (next at +0, key at +8, count at +12, slots from +16) is scanned for the first chunk
// whose key is at least the inode. That chunk's slots, sorted by the 16-bit inode at +36, are
// binary-searched. A slot matches only when the mtime at +40 and the basename at +0 also agree,
// and then the word at +32 is returned.
uint32_t shm_find_table(const char *path, const struct stat *status) {
    if (!g_base || !g_directory || !path || !status)
        return 0;
    if (!inside<uint32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_directory)), 4))
        return 0;
    char machine[32];
    machine_of(path, machine);
    uint32_t dev = static_cast<uint32_t>(status->st_dev);
    // Only the low 16 bits of the inode are compared.
    uint16_t ino = static_cast<uint16_t>(status->st_ino);
    uint32_t mtime = static_cast<uint32_t>(status->st_mtime);
    // Walks are bounded by the number of records that fit in the segment.
    uint32_t limit = g_size / SHM_MACHINE_SIZE;
    const char *entry = nullptr;
    for (uint32_t at = *g_directory; at && limit--;) {
        const char *m = inside<const char>(at, SHM_MACHINE_SIZE);
        if (!m)
            return 0;
        if (strncmp(m + 12, machine, 32) == 0 && load32(m + 8) >= dev) {
            if (load32(m + 8) != dev)
                return 0;
            entry = m;
            break;
        }
        at = load32(m + 4);
    }
    if (!entry)
        return 0;
    limit = g_size / SHM_CHUNK_SIZE + 1;
    for (uint32_t at = load32(entry); at && limit--;) {
        const char *c = inside<const char>(at, SHM_CHUNK_SIZE);
        if (!c)
            return 0;
        if (load16(c + 8) >= ino) {
            uint32_t used = load32(c + 12);
            // A count above the slot capacity is treated as a miss.
            if (used > SHM_CHUNK_SLOTS)
                return 0;
            int lo = 0, hi = static_cast<int>(used) - 1;
            while (lo <= hi) {
                int mid = (lo + hi) / 2;
                const char *slot = c + 16 + mid * SHM_SLOT_SIZE;
                uint16_t slot_ino = load16(slot + 36);
                if (slot_ino < ino) {
                    lo = mid + 1;
                } else if (slot_ino > ino) {
                    hi = mid - 1;
                } else {
                    if (load32(slot + 40) != mtime || strncmp(slot, al_basename(path), 32) != 0)
                        return 0;
                    return load32(slot + 32);
                }
            }
            return 0;
        }
        at = load32(c);
    }
    return 0;
}

int shm_add_table(const char *, const struct stat *, uint32_t) {
    // Entries are added only through the shared allocator, which nothing installs.
    return 0;
}

// Semaphores 1 and 2 are opened for this call alone and closed on every path. The client takes
// semaphore 1, writes the command and argument into the header, and posts semaphore 2; it does not
// post semaphore 1 back after a send. Returns 0 on success and -1 otherwise.
int shm_command(int command, int argument) {
    sem_t *ready = open_sem(1);
    sem_t *signal = ready != SEM_FAILED ? open_sem(2) : SEM_FAILED;
    if (ready == SEM_FAILED || signal == SEM_FAILED) {
        int n = ready == SEM_FAILED ? 1 : 2;
        Log_mesg(__FILE__, __LINE__, "shared memory", 0x20, "OpenSemaphore( '%s' ) failed (error %d)\n",
                 shm_object_name(shm_param_path().c_str(), n).c_str(), errno);
        Log_mesg(__FILE__, __LINE__, "shared memory", 0x20, "Failed to send command %d, arg %d to SHMSERV",
                 command, argument);
        if (ready != SEM_FAILED)
            sem_close(ready);
        return -1;
    }
    int rc = 0;
    if (!timed_wait(ready)) {
        Log_mesg(__FILE__, __LINE__, "shared memory", 0x20, "get semid %d failed, error %d", 1, errno);
        rc = -1;
    } else if (g_base) {
        word(SHM_W_CMD) = static_cast<uint32_t>(command);
        word(SHM_W_ARG) = static_cast<uint32_t>(argument);
        if (sem_post(signal) != 0) {
            Log_mesg(__FILE__, __LINE__, "shared memory", 0x20, "ReleaseSemaphore( %d ) failed, error %d", 2,
                     errno);
            rc = -1;
        }
    } else {
        // Without a mapping there is nowhere to write, so the token just taken on semaphore 1 is
        // given back.
        sem_post(ready);
        rc = -1;
    }
    sem_close(ready);
    sem_close(signal);
    return rc;
}

// Unmaps, closes the mutex and clears every cached value, so the next link_shm starts from
// nothing; the server is not told.
void al_shm_reset_for_test() {
    if (g_base)
        munmap(g_base, g_size);
    if (g_mutex)
        sem_close(g_mutex);
    g_base = nullptr;
    g_size = 0;
    g_mutex = nullptr;
    g_attached = 0;
    g_links = 0;
    g_type = 0;
    g_directory = nullptr;
    shm_user_area = nullptr;
}
