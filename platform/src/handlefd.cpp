/*
 * Turns handles of descriptor-backed objects into plain descriptors and waits on those
 * descriptors. takeHandleDescriptor duplicates the object's descriptor, then closes the handle, so
 * the caller owns a separate descriptor. waitHandleReadable polls under a deadline while holding
 * the object.
 */
#include "qkwin/handlefd.h"

#include "file_object.h"
#include "qkwin/error.h"
#include "qkwin/handle.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>

namespace qk {

int takeHandleDescriptor(HANDLE h) {
    auto object = detail::handleAs<detail::FdObject>(h);
    if (!object)
        return -1;
    // The lowest free descriptor at or above 3 is chosen, so the result is never 0, 1 or 2, and it
    // is closed across exec.
    int fd = ::fcntl(object->fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        detail::invalidHandle();
        return -1;
    }
    // Drops this function's reference before the handle is closed.
    object.reset();
    CloseHandle(h);
    return fd;
}

bool waitHandleReadable(HANDLE h, const clock::Deadline &deadline) {
    auto object = detail::handleAs<detail::FdObject>(h); // keeps the descriptor open while we wait
    if (!object)
        return false;
    for (;;) {
        pollfd p{object->fd(), POLLIN, 0};
        // The timeout is asked of the deadline on each pass, so a retry after EINTR waits only for
        // what is left.
        int r = ::poll(&p, 1, deadline.pollTimeout());
        if (r > 0)
            return true; // data, the writer's end (POLLHUP) or an error: the read tells which
        if (r < 0 && errno != EINTR) {
            setLastErrorFromErrno(errno);
            return false;
        }
        // A zero result before the deadline has passed loops and polls again.
        if (r == 0 && deadline.expired()) {
            SetLastError(WAIT_TIMEOUT);
            return false;
        }
    }
}

} // namespace qk
