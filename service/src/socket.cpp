// Socket: the protocol's encodings over a connected socket, with bounded waits.
#include "socket.h"

#include "vh_msg.h"

#include "qkwin/clock.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void raiseError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formats the message into a buffer of VHError::kMaxText characters plus the NUL, so longer text
// is cut, and hands it to VHError::raiseLogged under the name Socket.
void raiseError(const char *format, ...) {
    char text[VHError::kMaxText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VHError::raiseLogged(__FILE__, __LINE__, "Socket", 0, "%s", text);
}

// Reads a number's text as atoi does (leading blanks and a sign, digits up to
// the first other character, none gives 0), but a value outside the 32-bit
// range is refused instead of wrapping: false then.
bool checkedAtoi(const char *text, int &value) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // The negative side reaches one further than the positive: for "-2147483648" the limit is
    // 2147483648 and the value still fits, while "2147483648" returns false. Checking after each
    // digit keeps magnitude below about 21474836490, far inside long long.
    const long long limit = negative ? -static_cast<long long>(INT32_MIN) : INT32_MAX;
    long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// A received file that cannot be written: its path and the system's reason go
// to the event log; the text the peer reads keeps its own form.
[[noreturn]] void writeFailed(const char *path, int err) {
    std::string text = std::string("Writing the received file ") + path + " failed: " + std::strerror(err) +
                       " (" + std::to_string(err) + ")";
    VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventError, text.c_str());
    raiseError("Socket::ReadBlockToFile() write failed (%d)", err);
}

} // namespace

// A failed eventfd leaves wake_ at -1, which poll ignores as an entry and the destructor skips.
// Nothing in this file reads the counter back, so once close writes to it, it stays readable and
// each later waitFor wakes at once.
ConnectionWatch::ConnectionWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ConnectionWatch::~ConnectionWatch() {
    if (wake_ >= 0)
        ::close(wake_);
}

// Records why, marks the watch closing and writes 1 to the eventfd to wake any waitFor blocked in
// poll; the write's result is ignored, so without an eventfd a waiter sees closing only when its
// poll returns for another reason.
void ConnectionWatch::close(Reason why) {
    reason_ = why;
    closing_ = true;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

// Ends the connection once: the first call sends kTerminatingLine without blocking, shuts both
// directions so the peer and any reader see the end, and removes a half-received file. Later
// calls, and calls after closeSocket, only repeat close(Stopping).
void ConnectionWatch::cut(int socket) {
    close(Stopping);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (cut_)
        return;
    cut_ = true;
    ::send(socket, kTerminatingLine, sizeof kTerminatingLine, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(socket, SHUT_RDWR);
    if (!receivedFile_.empty())
        ::unlink(receivedFile_.c_str());
}

// Setting cut_ under the lock means a later cut neither sends on nor shuts down a handle number
// that is closed and may already belong to another file.
void ConnectionWatch::closeSocket(int socket) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    cut_ = true;
    ::close(socket);
}

// A null path clears the name, so cut then removes no file.
void ConnectionWatch::setReceivedFile(const char *path) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    receivedFile_ = path ? path : "";
}

// The copy takes only the unread bytes, moved to the front of its own buffer, and shares the
// handle, deadline and watch with the original, so both read the same socket.
Socket::Socket(const Socket &other)
    : handle_(other.handle_), count_(other.count_), deadline_(other.deadline_), watch_(other.watch_) {
    std::memcpy(buffer_, other.buffer_ + other.readPos_, static_cast<size_t>(other.count_));
}

// As the copy constructor: the unread bytes go to the front and readPos_ restarts at 0.
Socket &Socket::operator=(const Socket &other) {
    if (this != &other) {
        handle_ = other.handle_;
        readPos_ = 0;
        count_ = other.count_;
        std::memmove(buffer_, other.buffer_ + other.readPos_, static_cast<size_t>(other.count_));
        deadline_ = other.deadline_;
        watch_ = other.watch_;
    }
    return *this;
}

Socket::~Socket() = default;

// Without deadline_ each call gets its own kWaitMs, so the limit applies per wait; a shared
// deadline_ bounds the whole exchange. A closed watch wins even over ready data: Stopping raises
// ConnectionStopped, any other reason an error. EINTR and a zero from poll before the deadline
// loop again.
void Socket::waitFor(short events, const char *what) {
    qk::clock::Deadline each{std::chrono::milliseconds(kWaitMs)};
    const qk::clock::Deadline &deadline = deadline_ ? *deadline_ : each;
    for (;;) {
        pollfd p[2] = {{handle_, events, 0}, {watch_ ? watch_->wakeHandle() : -1, POLLIN, 0}};
        int r = ::poll(p, 2, deadline.pollTimeout());
        if (watch_ && watch_->closing()) {
            if (watch_->reason() == ConnectionWatch::Stopping)
                throw ConnectionStopped{};
            raiseError("Request too slow: its connection was given to another client");
        }
        if (r > 0)
            return;
        if (r < 0 && errno != EINTR)
            raiseError("%s failed (%d)", what, errno);
        if (r == 0 && deadline.expired())
            raiseError("%s failed (%d)", what, ETIMEDOUT);
    }
}

// Only bytes actually received add to watch_->received; an error (-1) or end of stream (0) adds
// nothing.
void Socket::counted(ssize_t bytes) {
    if (watch_ && bytes > 0)
        watch_->received += bytes;
}

// Always returns 0; failures are thrown, not returned.
int Socket::SendBytes(const char *data, int n) {
    if (watch_) {
        // A connection that was cut sends nothing more: its error line has gone out.
        if (!watch_->whileOpen([&] { sendAll(data, n); }))
            throw ConnectionStopped{};
        return 0;
    }
    sendAll(data, n);
    return 0;
}

// send never blocks here; when it takes nothing (full buffer, EINTR or 0 bytes) the loop waits for
// POLLOUT under waitFor's time limit and tries again with the rest.
void Socket::sendAll(const char *data, int n) {
    for (int done = 0; done < n;) {
        ssize_t sent =
            ::send(handle_, data + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<int>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            raiseError("Socket::SendBytes() send() failed (%d)", errno);
        waitFor(POLLOUT, "Socket::SendBytes() send()");
    }
}

// The terminating NUL goes out too: "ab" sends 3 bytes.
void Socket::SendString(const char *text) { SendBytes(text, static_cast<int>(std::strlen(text)) + 1); }

// Only the low 16 bits are sent, high byte first: 0x1234 sends 0x12 then 0x34, and 70000 (0x11170)
// sends 0x11 0x70.
void Socket::SendShort(int value) {
    char bytes[2] = {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
    SendBytes(bytes, 2);
}

// Big-endian through uint32_t, so negatives keep their bit pattern: -1 sends FF FF FF FF and
// RecvInt gives back -1.
void Socket::SendInt(int value) {
    auto v = static_cast<uint32_t>(value);
    char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
    SendBytes(bytes, 4);
}

// Decimal text plus its NUL, the form RecvIntAsString reads: 42 sends '4', '2', 0.
void Socket::SendIntAsString(int value) {
    char text[kNumberField];
    std::snprintf(text, sizeof text, "%d", value);
    SendString(text);
}

// Length as decimal text, then the raw bytes; an empty parameter is just "0" and its NUL.
void Socket::SendParam(const Param &param) {
    SendIntAsString(param.length());
    if (param.length() > 0)
        SendBytes(param.bytes(), param.length());
}

// A null path sends length 0, the same as an empty file. The size goes out before any content, so
// a file that shrinks meanwhile makes read return 0 and ends in an EIO error after part of it was
// sent.
void Socket::SendFileToBlock(const char *path) {
    if (!path) {
        SendIntAsString(0);
        return;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raiseError("Socket::SendFileToBlock(\"%s\") open failed (%d)", path, errno);
    struct stat st;
    // Sizes past 0x7FFFFFFF cannot travel as the int length and are refused before anything is
    // sent.
    if (::fstat(fd, &st) != 0 || st.st_size > 0x7FFFFFFF) {
        int err = errno ? errno : EFBIG;
        ::close(fd);
        raiseError("Socket::SendFileToBlock() fstat failed (%d)", err);
    }
    // Every throw from here on closes fd before passing on.
    try {
        int size = static_cast<int>(st.st_size);
        SendIntAsString(size);
        char chunk[kBufferSize];
        for (int done = 0; done < size;) {
            ssize_t n = ::read(fd, chunk, static_cast<size_t>(std::min(size - done, kBufferSize)));
            if (n <= 0)
                raiseError("Socket::SendFileToBlock(\"%s\") read failed (%d)", path, n < 0 ? errno : EIO);
            SendBytes(chunk, static_cast<int>(n));
            done += static_cast<int>(n);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// Receives with one recv at most n bytes into the free space behind the unread ones and returns
// how many; 0 when n or the free space is not positive. Unread bytes move to the front only once
// they reach the buffer's end, and an empty buffer restarts at 0.
int Socket::RecvBytes(int n) {
    if (count_ == 0)
        readPos_ = 0;
    else if (readPos_ + count_ == kBufferSize) {
        std::memmove(buffer_, buffer_ + readPos_, static_cast<size_t>(count_));
        readPos_ = 0;
    }
    // Example: readPos_ 10 and count_ 5 leave kBufferSize - 15 bytes of room, further cut to n.
    int room = std::min(n, kBufferSize - readPos_ - count_);
    if (room <= 0)
        return 0;
    for (;;) {
        waitFor(POLLIN, "Socket::RecvBytes() recv");
        ssize_t got = ::recv(handle_, buffer_ + readPos_ + count_, static_cast<size_t>(room), MSG_DONTWAIT);
        counted(got);
        if (got > 0) {
            count_ += static_cast<int>(got);
            return static_cast<int>(got);
        }
        if (got == 0)
            raiseError("Socket::RecvBytes() recv failed (%d)", 0); // the peer has closed the connection
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            raiseError("Socket::RecvBytes() recv failed (%d)", errno);
    }
}

// An empty buffer restarts at 0, so RecvBytes always has room here and either adds at least one
// byte or raises before the front byte is taken.
char Socket::nextByte() {
    if (count_ == 0)
        RecvBytes(kBufferSize);
    --count_;
    return buffer_[readPos_++];
}

// size counts the NUL: with size 4 up to 3 characters fit; a fourth non-NUL byte raises, leaving
// field terminated and those bytes consumed from the stream.
void Socket::RecvString(char *field, int size, const char *what) {
    for (int i = 0;; ++i) {
        char c = nextByte();
        // The last place of the field is for the NUL only.
        if (i == size - 1 && c != '\0') {
            field[i] = '\0';
            raiseError("%s longer than %d characters", what, size - 1);
        }
        field[i] = c;
        if (c == '\0')
            return;
    }
}

void Socket::RecvShort(int &value) {
    unsigned char bytes[2];
    ReadBlock(reinterpret_cast<char *>(bytes), 2);
    // High byte first, unsigned: the result lies in 0..65535.
    value = (bytes[0] << 8) | bytes[1];
}

int Socket::RecvInt() {
    unsigned char b[4];
    ReadBlock(reinterpret_cast<char *>(b), 4);
    return static_cast<int>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

int Socket::RecvIntAsString() {
    char text[kNumberField];
    // Text without digits gives 0, as with atoi; a value beyond the int range raises with the text
    // in the message.
    RecvString(text, sizeof text, "Number");
    int value = 0;
    if (!checkedAtoi(text, value))
        raiseError("Number %s outside %d..%d", text, INT32_MIN, INT32_MAX);
    return value;
}

// The length is checked before resize, so a negative or too large value never reaches the
// parameter; ReadBlock then fills the n bytes resize gives.
void Socket::RecvParam(Param &param, int maxLength) {
    int n = RecvIntAsString();
    if (n < 0 || n > maxLength)
        raiseError("Parameter length %d outside 0..%d", n, maxLength);
    ReadBlock(param.resize(n), n);
}

// Buffered bytes are used first and the rest is received straight into dst, so nothing past the n
// bytes is taken from the socket. Example: n 10 with 4 buffered copies 4, then receives the other
// 6 in as many recvs as needed.
void Socket::ReadBlock(char *dst, int n) {
    int done = std::min(n, count_);
    std::memcpy(dst, buffer_ + readPos_, static_cast<size_t>(done));
    readPos_ += done;
    count_ -= done;
    while (done < n) {
        waitFor(POLLIN, "Socket::ReadBlock() _read");
        ssize_t got = ::recv(handle_, dst + done, static_cast<size_t>(n - done), MSG_DONTWAIT);
        counted(got);
        if (got > 0)
            done += static_cast<int>(got);
        else if (got == 0)
            raiseError("Socket::ReadBlock() _read failed (%d)", 0);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            raiseError("Socket::ReadBlock() _read failed (%d)", errno);
    }
}

// The block passes through buffer_ in pieces; each RecvBytes asks for no more than the block still
// needs, so bytes after it stay on the socket.
void Socket::ReadBlockToFile(const char *path, int n) {
    int fd = qk::createPrivateFile(path, qk::PrivateOpen::replace);
    if (fd < 0)
        raiseError("Socket::ReadBlockToFile(\"%s\", %d) open failed (%d)", path, n, errno);
    try {
        for (int done = 0; done < n;) {
            if (count_ == 0)
                RecvBytes(std::min(n - done, kBufferSize));
            int piece = std::min(count_, n - done);
            if (!qk::writeAll(fd, buffer_ + readPos_, static_cast<size_t>(piece)))
                writeFailed(path, errno);
            readPos_ += piece;
            count_ -= piece;
            done += piece;
        }
    } catch (...) {
        ::close(fd);
        ::unlink(path); // a broken transfer leaves no partial file
        throw;
    }
    // A failing close is treated like a failed write: the file is removed and the failure logged
    // and raised.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path);
        writeFailed(path, err);
    }
}

// Skips n bytes the way ReadBlockToFile reads them, never taking more from the socket than are
// left to skip; n of 0 or less does nothing.
void Socket::DiscardBytes(int n) {
    while (n > 0) {
        if (count_ == 0)
            RecvBytes(std::min(n, kBufferSize));
        int piece = std::min(count_, n);
        readPos_ += piece;
        count_ -= piece;
        n -= piece;
    }
}
