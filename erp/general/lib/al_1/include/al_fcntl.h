// Byte-range locks with POSIX record-lock semantics.
#pragma once

#include <cstdint>

#define AL_F_SETLK 6  // set without waiting
#define AL_F_SETLKW 7 // set and wait

#define AL_F_UNLCK 0
#define AL_F_RDLCK 1
#define AL_F_WRLCK 2

// A lock request: type, whence (0 start, 1 current, 2 end), start, length (0 = to the end).
struct al_flock {
    int16_t l_type;
    int16_t l_whence;
    int32_t l_start;
    int32_t l_len;
};

// 0, or -1 with errno (EACCES / EAGAIN when the range is held elsewhere).
int al_fcntl(int fd, int command, al_flock *request);
