/*
 * Writes the configurator's log to a file only its owner can read. Each write() call adds one line
 * ending in CR LF. Writes do nothing until open() succeeds.
 */
#include "cfglog.h"

#include "qkwin/posixfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CfgLog::~CfgLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CfgLog::open(const std::string &path) {
    if (fd_ >= 0)
        ::close(fd_);
    // The log names users and groups: it is the owner's alone, also when it existed.
    fd_ = qk::createPrivateFile(path, qk::PrivateOpen::replace);
    return fd_ >= 0;
}

void CfgLog::write(const char *format, ...) {
    if (fd_ < 0)
        return;
    char line[2048 + 2];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, 2048, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf keeps at most 2047 characters plus the NUL, so strlen leaves room for CR LF in the
    // 2050-byte buffer.
    size_t len = std::strlen(line);
    std::memcpy(line + len, "\r\n", 2);
    len += 2;
    qk::writeAll(fd_, line, len);
}
