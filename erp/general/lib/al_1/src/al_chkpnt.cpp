// Timing stamps, the checkpoint log, the statistics log and host addresses.
#include "al_chkpnt.h"

#include "al_init.h"
#include "al_isutl.h"
#include "al_log.h"
#include "al_user.h"

#include "qkwin/clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Checkpoint log: -1 not yet decided, 0 off, 1 on.
int g_chk_enabled = -1;
// Descriptor of the checkpoint log, kept open once chk_decide succeeds.
int g_chk_fd = -1;
// Nesting depth: tm_stamp raises it, each stamp records it, and tm_log sets it back to the stamp's
// value.
int g_chk_level = 0;

// Statistics log: 0 not opened, 2 open, 3 failed.
int g_stat_state = 0;
// Descriptor of blatlog, opened relative to the current directory.
int g_stat_fd = -1;
// Cached local IPv4 address in network byte order; 0 means not looked up yet.
uint32_t g_local_addr = 0;
// Reusable gather buffer for al_writev; it only grows.
char *g_scratch = nullptr;
size_t g_scratch_size = 0;

// Per-category switches for categories 0 to 4; dbg_times_on and dbg_times_level read any other
// category as 0.
int32_t g_times_on[5] = {};
int32_t g_times_level[5] = {};

// Statistics records at or above this length are refused, so the length fits the 16-bit header
// field.
constexpr int kMaxStatLength = 65534;

// Process CPU time in milliseconds; on failure the outputs are left as they were.
bool cpu_ms(int32_t *usr, int32_t *sys) {
    struct rusage ru = {};
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return false;
    *usr = static_cast<int32_t>(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000);
    *sys = static_cast<int32_t>(ru.ru_stime.tv_sec * 1000 + ru.ru_stime.tv_usec / 1000);
    return true;
}

// Wall time keeps only millisecond precision: 123456 microseconds become 123 ms, stored as
// 123000000 ns.
void take_stamp(struct tm_stamp *s) {
    int32_t usr = 0, sys = 0;
    cpu_ms(&usr, &sys);
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    s->sec = static_cast<int32_t>(tv.tv_sec);
    s->nsec = static_cast<int32_t>(tv.tv_usec / 1000) * 1000000;
    s->usr = usr;
    s->sys = sys;
    s->level = g_chk_level;
}

// Runs once, because the decision is set to off first. Logging starts only when CHKPNT begins with
// 1; the file is CHKPNT_FILE or a per-process file under the log directory. The column header and
// a Start entry are written first.
void chk_decide() {
    g_chk_enabled = 0;
    const char *on = getenv("CHKPNT");
    if (!on || on[0] != '1')
        return;
    char path[512];
    const char *file = getenv("CHKPNT_FILE");
    if (file && *file)
        snprintf(path, sizeof path, "%s", file);
    else
        snprintf(path, sizeof path, "%s/log/chkpnt%d.log", kse_root(), static_cast<int>(getpid()));
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        Log_mesg(__FILE__, __LINE__, "Chkpnt", LOG_WARNING, "Failed to open file '%s'", path);
        return;
    }
    g_chk_fd = fd;
    g_chk_enabled = 1;
    static const char header[] =
        "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";
    if (write(fd, header, sizeof header - 1) < 0) {
        // The log goes on; a later line may still succeed.
    }
    struct tm_stamp start;
    take_stamp(&start);
    g_chk_level++;
    tm_log(&start, "Start", "progname=%s, pid=%d", al_progname(), static_cast<int>(getpid()));
}

} // namespace

// Fills user and system CPU milliseconds and zeroes the last two slots; returns GetTickCount, or
// -1 with times untouched when the CPU query fails.
long al_cputime(int32_t times[4]) {
    int32_t usr = 0, sys = 0;
    if (!cpu_ms(&usr, &sys))
        return -1;
    times[0] = usr;
    times[1] = sys;
    times[2] = 0;
    times[3] = 0;
    return static_cast<long>(GetTickCount());
}

// The first call decides whether the log is on. The stamp is filled only while it is on, but the
// level rises on every call, so each stamp should be closed by tm_log.
void tm_stamp(struct tm_stamp *stamp) {
    if (g_chk_enabled < 0)
        chk_decide();
    if (g_chk_enabled == 1 && stamp)
        take_stamp(stamp);
    g_chk_level++;
}

// Entry layout: YYMMDD:HHMMSS.mmm, level (stamp level + 1), elapsed seconds, user and system
// deltas, user and system totals, tag, then the message.
void tm_log(const struct tm_stamp *stamp, const char *tag, const char *format, ...) {
    if (g_chk_enabled != 1 || !stamp)
        return;
    struct tm_stamp now;
    take_stamp(&now);
    time_t secs = now.sec;
    struct tm local = {};
    localtime_r(&secs, &local);
    char line[2048];
    int n = snprintf(line, sizeof line,
                     "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:%s:",
                     local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, now.nsec / 1000000, stamp->level + 1,
                     (now.sec - stamp->sec) + (now.nsec - stamp->nsec) / 1e9, (now.usr - stamp->usr) / 1000.0,
                     (now.sys - stamp->sys) / 1000.0, now.usr / 1000.0, now.sys / 1000.0, tag ? tag : "");
    if (n < 0)
        return;
    // Caps a truncated prefix at 2046 so a newline still fits before the terminator.
    if (n >= static_cast<int>(sizeof line) - 1)
        n = sizeof line - 2;
    if (format) {
        va_list args;
        va_start(args, format);
        int m = vsnprintf(line + n, sizeof line - 1 - n, format, args);
        va_end(args);
        // vsnprintf reports the untruncated length. With a prefix of 100 and a 5000-byte message,
        // n becomes 2046, leaving one byte for the newline.
        if (m > 0)
            n += m < static_cast<int>(sizeof line) - 1 - n ? m : static_cast<int>(sizeof line) - 2 - n;
    }
    // Trailing newlines in the message are dropped, so each entry is exactly one line.
    while (n > 0 && line[n - 1] == '\n')
        n--;
    line[n++] = '\n';
    // Flushed to disk only after a complete write.
    if (write(g_chk_fd, line, n) == n)
        fsync(g_chk_fd);
    g_chk_level = stamp->level;
}

// Microseconds: a 2-second gap with nsec going from 100000000 to 500000000 gives 400000 + 2000000
// = 2400000.
long tm_diff(const struct tm_stamp *earlier, const struct tm_stamp *later) {
    return static_cast<long>(later->nsec - earlier->nsec) / 1000 +
           static_cast<long>(later->sec - earlier->sec) * 1000000L;
}

int dbg_times_on(int category) { return category >= 0 && category < 5 ? g_times_on[category] : 0; }
int dbg_times_level(int category) { return category >= 0 && category < 5 ? g_times_level[category] : 0; }

// Cached in a static buffer; while empty, each call asks again. The size minus one keeps the
// zeroed last byte as terminator.
const char *al_hostname() {
    static char name[256];
    if (!name[0] && gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return name;
}

// IPv4 only; returns the first address in network byte order, or 0 when lookup fails. Null or
// empty host means the local address.
uint32_t ipc_host_addr(const char *host) {
    if (!host || !*host)
        return ipc_local_addr();
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return 0;
    uint32_t addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return addr;
}

uint32_t ipc_local_addr() {
    if (g_local_addr)
        return g_local_addr;
    uint32_t addr = 0;
    const char *name = al_hostname();
    if (*name)
        addr = ipc_host_addr(name);
    if (!addr)
        addr = inet_addr("127.0.0.1");
    g_local_addr = addr;
    return addr;
}

// Copies all pieces into one buffer so the record leaves in a single write call; the result is
// that call's return value.
int al_writev(int fd, const struct iovec *pieces, int count) {
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += pieces[i].iov_len;
    if (total > g_scratch_size) {
        char *p = static_cast<char *>(realloc(g_scratch, total));
        if (!p) {
            errno = ENOMEM;
            return -1;
        }
        g_scratch = p;
        g_scratch_size = total;
    }
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        if (pieces[i].iov_len)
            memcpy(g_scratch + at, pieces[i].iov_base, pieces[i].iov_len);
        at += pieces[i].iov_len;
    }
    return static_cast<int>(write(fd, g_scratch, total));
}

// The log is opened once; a failed open is remembered and not retried. Lengths at or above the
// maximum, or a failed log, give -1; a null or empty record gives 0 without writing.
int tm_send(int record_class, void *record, int length) {
    if (g_stat_state == 0) {
        g_stat_fd = open("blatlog", O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        g_stat_state = g_stat_fd >= 0 ? 2 : 3;
    }
    if (length >= kMaxStatLength || g_stat_state != 2)
        return -1;
    if (!record || length <= 0)
        return 0;
    // Header of 12 bytes: local IPv4 address (already network order), pid, record class and
    // length, the last three converted with htonl or htons.
    unsigned char header[12];
    uint32_t addr = ipc_local_addr();
    uint32_t pid = htonl(static_cast<uint32_t>(getpid()));
    uint16_t cls = htons(static_cast<uint16_t>(record_class));
    uint16_t len = htons(static_cast<uint16_t>(length));
    memcpy(header, &addr, 4);
    memcpy(header + 4, &pid, 4);
    memcpy(header + 8, &cls, 2);
    memcpy(header + 10, &len, 2);
    // The record is handed to stat_to_net with its class before it is written.
    stat_to_net(record_class, record);
    struct iovec pieces[2] = {{header, sizeof header}, {record, static_cast<size_t>(length)}};
    return al_writev(g_stat_fd, pieces, 2);
}

// Test hook: forgets the decisions so that a test can switch the logs on and off.
void al_chkpnt_reset_for_test() {
    if (g_chk_fd >= 0)
        close(g_chk_fd);
    g_chk_fd = -1;
    g_chk_enabled = -1;
    g_chk_level = 0;
    if (g_stat_fd >= 0)
        close(g_stat_fd);
    g_stat_fd = -1;
    g_stat_state = 0;
}
