// Byte-range locks on open-file-description locks. The kernel applies each request as one atomic
// step with record-lock semantics (convert, split, merge), and a refused request changes nothing,
// so no list of held ranges or undo series is needed here. The locks belong to the open file
// description, as the runtime's per-descriptor locks do.
#include "al_fcntl.h"

#include "al_log.h"
#include "qkwin/clock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A waiting request retries without blocking in the kernel, so every wait has a bound.
constexpr int kWaitStepMs = 20;
constexpr int kWaitLimitMs = 60000;

int setLock(int fd, const struct flock &fl) {
    struct flock copy = fl;
    if (fcntl(fd, F_OFD_SETLK, &copy) == 0)
        return 0;
    if (errno == EAGAIN)
        errno = EACCES;
    return -1;
}

} // namespace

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
    if (request->l_whence < 0 || request->l_whence > 2) {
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

    if (setLock(fd, fl) == 0)
        return 0;
    if (command != AL_F_SETLKW || errno != EACCES)
        return -1;
    for (int waited = 0; waited < kWaitLimitMs; waited += kWaitStepMs) {
        Sleep(kWaitStepMs);
        if (setLock(fd, fl) == 0)
            return 0;
        if (errno != EACCES)
            return -1;
    }
    return -1;
}

int al_close(int fd) {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    // Not every descriptor is a lockable file; an unlock that does not apply is fine.
    int saved = errno;
    fcntl(fd, F_OFD_SETLK, &fl);
    errno = saved;
    return close(fd);
}
