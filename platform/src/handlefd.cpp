#include "qkwin/handlefd.h"

#include "file_object.h"
#include "qkwin/handle.h"

#include <fcntl.h>

namespace qk {

int takeHandleDescriptor(HANDLE h) {
    auto object = detail::handleAs<detail::FdObject>(h);
    if (!object)
        return -1;
    int fd = ::fcntl(object->fd(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        detail::invalidHandle();
        return -1;
    }
    object.reset();
    CloseHandle(h);
    return fd;
}

} // namespace qk
