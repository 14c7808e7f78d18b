/*
 * Wraps one descriptor of a row-store file and keeps its size up to date as it writes, so
 * endOffset, markEnd and rollBack usually need no system call. Record text goes straight to the
 * file through writeBytes, and writeText converts line ends before that. Memo entries collect in
 * buffer_ and are written only when writeBuffered is called. Before a set of writes the caller
 * takes markEnd, and if any of them fails, rollBack truncates the file back to that mark.
 */
#include "ctablefile.h"

#include "qkwin/posixfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A buffer that grew past this for one large write is given back after it.
constexpr size_t kKeptCapacity = 1 << 20;

} // namespace

CTableFile::~CTableFile() { close(); }

bool CTableFile::open(const char *path, Mode mode) {
    // Closing first means reopening an object releases its earlier descriptor and drops its
    // buffer.
    close();
    fd_ = qk::createPrivateFile(path, mode == Mode::CreateNew ? qk::PrivateOpen::exclusive
                                                              : qk::PrivateOpen::append);
    // The size stays unknown (-1) when the open or the seek fails, and later calls then ask the
    // system for it.
    size_ = -1;
    if (fd_ >= 0) {
        // Append mode can open a file that already holds data, so the starting size is its current
        // end, not zero.
        off_t end = ::lseek(fd_, 0, SEEK_END);
        size_ = end < 0 ? -1 : static_cast<int64_t>(end);
    }
    return fd_ >= 0;
}

bool CTableFile::close() {
    buffer_.clear();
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
    // start is the end before this write. Truncating to it removes whatever writeAll got out
    // before it failed. The truncate may itself fail, so after any failure the size is treated as
    // unknown.
    if (!qk::writeAll(fd_, data, length)) {
        if (start >= 0 && ::ftruncate(fd_, start) != 0) {
            // The partial text stays; the caller reports the failure.
        }
        size_ = -1;
        return false;
    }
    // An unknown size stays unknown here, and endOffset falls back to lseek.
    if (size_ >= 0)
        size_ += static_cast<int64_t>(length);
    return true;
}

bool CTableFile::writeText(const char *text, size_t length) {
    const char *end = text + length;
    const char *lf = static_cast<const char *>(std::memchr(text, '\n', length));
    // Text without any "\n" is written as it is, with no copy into scratch_.
    if (lf == nullptr)
        return writeBytes(text, length);
    // Room for a line end in every eight bytes; more is made when needed.
    if (scratch_.size() < length + length / 8 + 16)
        scratch_.resize(length + length / 8 + 16);
    char *out = scratch_.data();
    size_t used = 0;
    for (const char *p = text; p < end;) {
        // run reaches to the next '\n', or to the end once no '\n' is left. Each '\n' becomes two
        // bytes, so run plus 2 must fit.
        size_t run = static_cast<size_t>((lf != nullptr ? lf : end) - p);
        if (used + run + 2 > scratch_.size()) {
            // The buffer grows to hold everything that is left, so many short lines cause one
            // resize, not one per line. out is fetched again because resize can move the data.
            scratch_.resize(used + run + 2 + static_cast<size_t>(end - p));
            out = scratch_.data();
        }
        std::memcpy(out + used, p, run);
        used += run;
        p += run;
        if (lf == nullptr)
            break;
        out[used++] = '\r';
        out[used++] = '\n';
        ++p;
        lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    }
    // Example: "a\nb" (3 bytes) gives a scratch size of 19; "a" is copied, then "\r\n", then "b",
    // and 4 bytes are written.
    return writeBytes(out, used);
}

int64_t CTableFile::endOffset() const {
    if (fd_ < 0)
        return -1;
    int64_t size = size_;
    if (size < 0) {
        off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0)
            return -1;
        size = static_cast<int64_t>(end);
    }
    // Buffered bytes count as already written. An offset taken now is therefore where the next
    // buffered bytes will land once writeBuffered appends the buffer after the file's contents.
    return size + static_cast<int64_t>(buffer_.size());
}

void CTableFile::buffer(const void *data, size_t length) {
    buffer_.append(static_cast<const char *>(data), length);
}

bool CTableFile::writeBuffered() {
    if (buffer_.empty())
        return true;
    bool ok = writeBytes(buffer_.data(), buffer_.size());
    buffer_.clear();
    // A buffer that grew past kKeptCapacity is swapped with an empty string, which gives its
    // memory back; smaller buffers keep their capacity for reuse.
    if (buffer_.capacity() > kKeptCapacity)
        std::string().swap(buffer_);
    return ok;
}

void CTableFile::dropBufferedFrom(size_t n) {
    // An n at or past the buffered size changes nothing.
    if (n < buffer_.size())
        buffer_.resize(n);
}

void CTableFile::markEnd() {
    int64_t end = endOffset();
    // The buffered bytes are subtracted, so the mark is the end on disk: rollBack clears the
    // buffer and only truncates the disk part. Example: 100 bytes on disk and 20 buffered give an
    // endOffset of 120 and a mark of 100.
    mark_ = end < 0 ? -1 : end - static_cast<int64_t>(buffer_.size());
}

bool CTableFile::rollBack() {
    buffer_.clear();
    // With no mark, or a closed file, nothing is truncated, but the buffer has already been
    // dropped.
    if (fd_ < 0 || mark_ < 0)
        return false;
    if (::ftruncate(fd_, static_cast<off_t>(mark_)) != 0) {
        size_ = -1;
        return false;
    }
    // After a successful truncate the size is known again and equals the mark.
    size_ = mark_;
    return true;
}
