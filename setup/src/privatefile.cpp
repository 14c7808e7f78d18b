/*
 * Turns the descriptor from an exclusive private create into a yes-or-no answer and closes the
 * descriptor at once.
 */
#include "privatefile.h"

#include <unistd.h>

namespace setup {

bool createPrivateFile(const std::string &path) {
    int fd = qk::createPrivateFile(path, qk::PrivateOpen::exclusive);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace setup
