#include "ctablefile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CTableFile::~CTableFile() { close(); }

bool CTableFile::open(const char *path, Mode mode) {
    close();
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (mode == Mode::CreateNew)
        flags |= O_EXCL;
    do
        fd_ = ::open(path, flags, 0600);
    while (fd_ < 0 && errno == EINTR);
    size_ = -1;
    if (fd_ >= 0) {
        off_t end = ::lseek(fd_, 0, SEEK_END);
        size_ = end < 0 ? -1 : static_cast<int64_t>(end);
    }
    return fd_ >= 0;
}

bool CTableFile::close() {
    if (fd_ < 0)
        return true;
    int rc = ::close(fd_);
    fd_ = -1;
    size_ = -1;
    return rc == 0;
}

bool CTableFile::writeBytes(const void *data, size_t length) {
    if (fd_ < 0)
        return false;
    // A write that fails part way is taken back, so the file never ends in
    // half a line or half a memo entry.
    off_t start = size_ >= 0 ? static_cast<off_t>(size_) : ::lseek(fd_, 0, SEEK_END);
    size_t total = length;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (start >= 0 && p != data && ::ftruncate(fd_, start) != 0) {
                // The partial text stays; the caller reports the failure.
            }
            size_ = -1;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    if (size_ >= 0)
        size_ += static_cast<int64_t>(total);
    return true;
}

bool CTableFile::writeText(const char *text, size_t length) {
    if (std::memchr(text, '\n', length) == nullptr)
        return writeBytes(text, length);
    scratch_.clear();
    scratch_.reserve(length + length / 16 + 16);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n')
            scratch_.push_back('\r');
        scratch_.push_back(text[i]);
    }
    return writeBytes(scratch_.data(), scratch_.size());
}

int64_t CTableFile::endOffset() const {
    if (fd_ < 0)
        return -1;
    if (size_ >= 0)
        return size_;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? -1 : static_cast<int64_t>(end);
}
