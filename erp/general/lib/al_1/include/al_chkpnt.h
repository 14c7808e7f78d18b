// Timing stamps, the checkpoint log (CHKPNT, CHKPNT_FILE), the statistics log "blatlog",
// host addresses and the per-category timing switches.
#pragma once

#include <cstdint>
#include <sys/uio.h>

// A stamp: wall clock, user and system CPU time, level.
struct tm_stamp {
    int32_t sec;   // wall-clock seconds
    int32_t nsec;  // nanoseconds within the second (milliseconds x 1,000,000)
    int32_t usr;   // user CPU time, ms
    int32_t sys;   // system CPU time, ms
    int32_t level; // checkpoint level when taken
};

// Tick count in ms; times[0], times[1] the user and system CPU ms, times[2], times[3] zero.
// -1 when the process times cannot be read.
long al_cputime(int32_t times[4]);

// Fills a stamp (while the checkpoint log is on) and raises the current level.
void tm_stamp(struct tm_stamp *stamp);
// Writes a checkpoint line for the time since the stamp; the level goes back to the stamp's.
void tm_log(const struct tm_stamp *stamp, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Microseconds from earlier to later.
long tm_diff(const struct tm_stamp *earlier, const struct tm_stamp *later);

int dbg_times_on(int category);
int dbg_times_level(int category);

// Appends a record to the statistics log, converting it in place to network byte order by its
// class and type. The write's result, 0 for no data, -1 for lengths of 65534 or more or no log.
int tm_send(int record_class, void *record, int length);

// IPv4 addresses in network order: of a name (0 when it does not resolve; "" or null: the
// local one), and of this host (cached; 127.0.0.1 when the name does not resolve).
uint32_t ipc_host_addr(const char *host);
uint32_t ipc_local_addr();
// This host's name.
const char *al_hostname();

// Writes the pieces with one write through a growing scratch buffer.
int al_writev(int fd, const struct iovec *pieces, int count);
