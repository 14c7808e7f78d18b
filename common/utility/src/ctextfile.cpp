/*
 * Reads text files line by line into one growing buffer and writes text through a stdio stream
 * opened on a descriptor. open first closes any earlier stream and buffer, opens the descriptor
 * for the mode and wraps it in a FILE. readLine works only in Read mode and writeString only in
 * Write or Append mode. close flushes and closes the stream, frees the buffer and resets the mode;
 * the destructor calls it.
 */
#include "ctextfile.h"

#include "sbadalloc.h"

#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// A step of 1 or less, 0 included, becomes 128, so every grow adds at least 2 bytes.
CTextFile::CTextFile(int growthStep) : m_growthStep(growthStep > 1 ? static_cast<size_t>(growthStep) : 128) {}

CTextFile::~CTextFile() { close(); }

bool CTextFile::open(const char *path, int mode) {
    close();
    if (!path)
        return false;
    std::string posixPath = qk::toPosixPath(path);
    int fd;
    const char *streamMode;
    switch (mode) {
    case Read:
        // An open interrupted by a signal is retried rather than reported as failure.
        do
            fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        streamMode = "r";
        break;
    case Write:
        fd = qk::createPrivateFile(posixPath, qk::PrivateOpen::replace);
        streamMode = "w";
        break;
    case Append:
        fd = qk::createPrivateFile(posixPath, qk::PrivateOpen::append);
        streamMode = "a";
        break;
    default:
        return false;
    }
    if (fd < 0)
        return false;
    m_stream = ::fdopen(fd, streamMode);
    if (!m_stream) {
        ::close(fd);
        return false;
    }
    m_mode = mode;
    return true;
}

bool CTextFile::grow() {
    size_t size = m_bufferSize + m_growthStep;
    // The new block is zeroed and the old content copied over, so a line keeps what was already
    // read; a long line grows by one step per pass.
    char *buffer = static_cast<char *>(std::calloc(size, 1));
    if (!buffer)
        return false;
    if (m_buffer) {
        std::memcpy(buffer, m_buffer, m_bufferSize);
        std::free(m_buffer);
    }
    m_buffer = buffer;
    m_bufferSize = size;
    return true;
}

bool CTextFile::readLine(const char *&line) {
    if (m_mode != Read || !m_stream)
        return false;
    if (!m_buffer && !grow())
        SBadAlloc::raise();
    size_t used = 0; // bytes of the line read so far
    for (;;) {
        // fgets takes an int size, so the room is capped at INT_MAX.
        size_t room = std::min<size_t>(m_bufferSize - used, INT_MAX);
        if (!std::fgets(m_buffer + used, static_cast<int>(room), m_stream)) {
            if (used == 0)
                return false; // end of file or a read error
            break;
        }
        size_t n = std::strlen(m_buffer + used);
        used += n;
        if (used > 0 && m_buffer[used - 1] == '\n') {
            m_buffer[--used] = '\0';
            break;
        }
        // fgets stopped before filling the room without a line feed, so the file ended: with room
        // 128 and n 40, this is the last line. When n is room - 1, the buffer was full, and
        // reading resumes at used after a grow.
        if (n < room - 1) // the last line, without a line feed
            break;
        if (!grow())
            SBadAlloc::raise();
    }
    // Carriage returns before the line end belong to the line end.
    while (used > 0 && m_buffer[used - 1] == '\r')
        m_buffer[--used] = '\0';
    // The line points into the object's buffer and stays valid only until the next readLine or
    // close.
    line = m_buffer;
    return true;
}

bool CTextFile::writeString(const char *text) {
    if ((m_mode != Write && m_mode != Append) || !m_stream || !text)
        return false;
    return std::fputs(text, m_stream) >= 0;
}

bool CTextFile::close() {
    bool ok = true;
    if (m_stream) {
        bool written = m_mode == Write || m_mode == Append;
        bool failed = std::fflush(m_stream) != 0 || std::ferror(m_stream);
        if (std::fclose(m_stream) != 0)
            failed = true;
        // A failed flush or close counts only for a stream that was written; closing a read stream
        // always reports success.
        ok = !(written && failed);
        m_stream = nullptr;
    }
    m_mode = Closed;
    std::free(m_buffer);
    m_buffer = nullptr;
    m_bufferSize = 0;
    return ok;
}
