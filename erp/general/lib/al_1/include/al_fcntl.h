// Byte-range locks with POSIX record-lock semantics: a process holds read and write locks on
// ranges of a file, a new request on a range replaces what the descriptor held there, ranges
// split and merge, and unlocking part of a lock keeps the rest.
#pragma once

#include <cstdint>

#define AL_F_SETLK 6  // set without waiting
#define AL_F_SETLKW 7 // set and wait

#define AL_F_UNLCK 0
#define AL_F_RDLCK 1
#define AL_F_WRLCK 2

// A lock request: type, whence (0 start, 1 current, 2 end), start, length (0 = to the end and
// beyond; negative = the range that ends at start).
struct al_flock {
    int16_t l_type;
    int16_t l_whence;
    int32_t l_start;
    int32_t l_len;
};

// 0, or -1 with errno: EINVAL for a bad command or type, EACCES when another process holds the
// range (the descriptor's locks are then exactly as before the call).
int al_fcntl(int fd, int command, al_flock *request);

// Releases every range the descriptor holds, then closes it.
int al_close(int fd);
