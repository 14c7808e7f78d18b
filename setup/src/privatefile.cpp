#include "privatefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {

bool createPrivateFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool isOwnPrivateFile(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace setup
