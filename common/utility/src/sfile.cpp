/*
 * Wraps a POSIX file descriptor behind open, read, write, seek, length, flush and close calls that
 * report failures by throwing SFileException. Each exception carries an operation code, the errno
 * value, a reason category and the path. open translates the library's flags and permissions into
 * system ones and retries on EINTR, and read, write, seek and getLength throw when no file is
 * open. close and the destructor both go through release, which also unlinks Temporary files.
 * m_opened, m_fd, m_flags and m_path are the state these calls share, and the operation codes pick
 * the message text in messageOf.
 */
#include "sfile.h"

#include "sassert_hook.h"
#include "sresstring.h"

#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const char kNotOpened[] = "File not opened yet.";

// The code names the failed operation: 0 open, 1 read, 2 write, 3 flush and close, 5 lock, while
// seek and getLength use 4 and get the default text. %1 is the file name and %2 the reason text.
const char *messageOf(int code) {
    switch (code) {
    case 0:
        return "Failed to open the file %1.  Reason: %2";
    case 1:
        return "Fail to read file %1.  Reason given: %2";
    case 2:
        return "Fail to write file %1.  Reason given: %2";
    case 3:
        return "Fail to flush file %1.  Reason given: %2.  File may not be completely written to disk.";
    case 5:
        return "Fail to lock bytes of file %1.  Reason given: %2";
    default:
        return "Unknown error (exception).  ";
    }
}

bool hasWriteAccess(int flags) { return (flags & (SFile::WriteOnly | SFile::ReadWrite)) != 0; }

// The system's open flags for the library's flags (the access mode in the low
// two bits, as the original runtime has it).
int systemFlags(int flags) {
    // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
    int out = O_CLOEXEC;
    // The access mode sits in the low two bits. Both bits set opens read-write, and any value
    // naming neither WriteOnly nor ReadWrite opens read-only.
    switch (flags & 3) {
    case SFile::WriteOnly:
        out |= O_WRONLY;
        break;
    case SFile::ReadWrite:
    case 3:
        out |= O_RDWR;
        break;
    default:
        out |= O_RDONLY;
        break;
    }
    if (flags & SFile::Append)
        out |= O_APPEND;
    if (flags & SFile::Create)
        out |= O_CREAT;
    if (flags & SFile::Truncate)
        out |= O_TRUNC;
    if (flags & SFile::Exclusive)
        out |= O_EXCL;
    return out;
}

// Only the owner's read and write bits are kept (see sfile.h).
mode_t systemMode(int permissions) {
    // For example, 0644 becomes 0600 and 0400 stays 0400; group and other bits are always dropped.
    if (permissions == SFile::PermDefault)
        return 0600;
    return static_cast<mode_t>(permissions) & 0600;
}

// A result beyond the 32-bit interface.
constexpr int kOverflow = EOVERFLOW;

} // namespace

SFileException::SFileException(int code, int systemError, const SAnsiString &fileName, int reason,
                               const SAnsiString &reasonText, const SAnsiString &detail)
    : m_code(code), m_fileName(fileName), m_reasonText(reasonText), m_detail(detail), m_reason(reason),
      m_errno(systemError) {}

SAnsiString SFileException::getMessage() const {
    SResString message{SAnsiString(messageOf(m_code))};
    message.addVariable(m_fileName).addVariable(m_reasonText);
    return message.format();
}

SAnsiString SFileException::getDescription() const {
    SAnsiString text = getMessage();
    text.append(":");
    text.append(m_detail);
    return text;
}

SFile::~SFile() {
    if (m_opened)
        release();
}

SAnsiString SFile::errorText(int err) {
    char buffer[256];
    return SAnsiString(::strerror_r(err, buffer, sizeof buffer));
}

int SFile::errnoReason(int err) noexcept {
    switch (err) {
    case EACCES:
        return SFileException::AccessDenied;
    case ENOENT:
        return SFileException::NotFound;
    case ENOMEM:
        return SFileException::OutOfMemory;
    default:
        return SFileException::Other;
    }
}

void SFile::throwErrno(int code, int err) const {
    throw SFileException(code, err, m_path, errnoReason(err), errorText(err));
}

void SFile::throwNotOpened(int code) const {
    throw SFileException(code, 0, m_path, SFileException::NotOpened, SAnsiString(kNotOpened));
}

int SFile::open(const SAnsiString &path, int flags, int permissions, int share) {
    m_path = path;
    return open(flags, permissions, share);
}

int SFile::open(int flags, int permissions, int share) {
    (void)share; // sharing is not enforced on this platform
    // Flags of -1 are refused before any state changes.
    if (flags == -1)
        throw SFileException(0, 0, m_path, SFileException::Other,
                             SAnsiString("No file access mode provided."));
    // Reopening closes first, so a close error on a written file throws before the new file is
    // tried.
    if (m_opened)
        close();
    // Binary is added only to the recorded flags, not to the flags passed to the system.
    int passed = flags | Binary;
    std::string path = qk::toPosixPath(m_path.c_str());
    int fd;
    do
        fd = ::open(path.c_str(), systemFlags(flags), systemMode(permissions));
    while (fd < 0 && errno == EINTR);
    // After a failed open, m_fd is negative and m_opened is 0, either from the close above or from
    // before.
    m_fd = fd;
    if (fd < 0)
        throwErrno(0, errno);
    // The access hint is advisory and its result is ignored; Sequential wins when both bits are
    // set.
    if (flags & (Sequential | Random))
        ::posix_fadvise(fd, 0, 0, (flags & Sequential) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
    m_flags = passed;
    m_opened = 1;
    return fd;
}

int SFile::read(void *buffer, unsigned int count) {
    if (!m_opened)
        throwNotOpened(1);
    // Counts above INT_MAX are refused because the result is returned as an int.
    if (count > static_cast<unsigned int>(INT_MAX))
        throwErrno(1, EINVAL);
    ssize_t n;
    do
        n = ::read(m_fd, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throwErrno(1, errno);
    // A short count, including 0 at end of file, is returned as it is; nothing loops to fill the
    // buffer.
    return static_cast<int>(n);
}

int SFile::write(const void *buffer, unsigned int count) {
    if (!m_opened)
        throwNotOpened(2);
    if (count > static_cast<unsigned int>(INT_MAX))
        throwErrno(2, EINVAL);
    ssize_t n;
    do
        n = ::write(m_fd, buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throwErrno(2, errno);
    // A partial write is returned as a count; the caller has to write the rest.
    return static_cast<int>(n);
}

int32_t SFile::seek(int origin, int32_t offset) {
    if (!m_opened)
        throwNotOpened(4);
    if (m_fd == -1)
        utilityAssert("sfile", "m_fd != -1");
    if (origin != SeekBegin && origin != SeekCurrent && origin != SeekEnd)
        throwErrno(4, EINVAL);
    int whence = origin == SeekCurrent ? SEEK_CUR : origin == SeekEnd ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_fd, offset, whence);
    if (pos < 0)
        throwErrno(4, errno);
    // A position beyond 2^31-1 cannot pass through the 32-bit interface and throws EOVERFLOW,
    // although the move itself has already taken place.
    if (pos > INT32_MAX)
        throwErrno(4, kOverflow);
    return static_cast<int32_t>(pos);
}

int32_t SFile::getLength() {
    if (!m_opened)
        throwNotOpened(4);
    // The current position is saved and restored around the seek to the end, so the file position
    // is left where it was; the first error among the three calls is the one thrown.
    off_t here = ::lseek(m_fd, 0, SEEK_CUR);
    if (here < 0)
        throwErrno(4, errno);
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    int err = end < 0 ? errno : 0;
    if (::lseek(m_fd, here, SEEK_SET) < 0 && !err)
        err = errno;
    if (err)
        throwErrno(4, err);
    if (end > INT32_MAX)
        throwErrno(4, kOverflow);
    return static_cast<int32_t>(end);
}

void SFile::flush() {
    // Not tied to the open state: a file never opened (flags -1) fails here
    // on its invalid descriptor.
    if (!hasWriteAccess(m_flags))
        return;
    if (::fsync(m_fd) != 0)
        throwErrno(3, errno);
}

void SFile::close() {
    if (!m_opened)
        return;
    // Only a file with write access turns a close error into an exception, since its data may be
    // lost; a close error on a read-only file is dropped.
    bool written = hasWriteAccess(m_flags);
    int err = release();
    if (err && written)
        throwErrno(3, err);
}

int SFile::release() noexcept {
    m_opened = 0;
    // m_opened is cleared before closing, so the destructor never retries a close that failed.
    int err = ::close(m_fd) == 0 ? 0 : errno;
    // EINTR: the descriptor is gone all the same on Linux.
    if (err == EINTR)
        err = 0;
    // A Temporary file is unlinked by path after its descriptor is closed; a failure to unlink is
    // ignored.
    if (m_flags != -1 && (m_flags & Temporary)) {
        try {
            ::unlink(qk::toPosixPath(m_path.c_str()).c_str());
        } catch (...) { // out of memory: the file stays
        }
    }
    return err;
}
