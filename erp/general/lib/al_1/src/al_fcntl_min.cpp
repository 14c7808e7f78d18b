// Byte-range locks: the least the logger needs, on open-file-description locks, which give
// POSIX record-lock semantics per descriptor (ranges split, merge and convert in the kernel).
#include "al_fcntl.h"

#include "al_log.h"

#include <cerrno>
#include <fcntl.h>

int al_fcntl(int fd, int command, al_flock *request) {
    if (!request || (command != AL_F_SETLK && command != AL_F_SETLKW)) {
        errno = EINVAL;
        return -1;
    }
    struct flock fl = {};
    switch (request->l_type) {
    case AL_F_UNLCK:
        fl.l_type = F_UNLCK;
        break;
    case AL_F_RDLCK:
        fl.l_type = F_RDLCK;
        break;
    case AL_F_WRLCK:
        fl.l_type = F_WRLCK;
        break;
    default:
        Log_mesg(__FILE__, __LINE__, "fcntl", 0, "Unsupported action %d", request->l_type);
        errno = EINVAL;
        return -1;
    }
    fl.l_whence = request->l_whence;
    off_t start = request->l_start;
    off_t len = request->l_len;
    if (len < 0) {
        start += len;
        len = -len;
    }
    fl.l_start = start;
    fl.l_len = len;
    fl.l_pid = 0;
    return fcntl(fd, command == AL_F_SETLK ? F_OFD_SETLK : F_OFD_SETLKW, &fl);
}
