/*
 * Sends and receives length-prefixed frames over a socket, and writes whole buffers to file
 * descriptors, with every wait bounded by a deadline on the platform clock. The local waitFor
 * polls one descriptor and re-checks the deadline between polls, and readInto loops on it until
 * exactly n bytes have been appended. readFrame runs two phases: the idle deadline covers only the
 * wait for the first byte, then one body deadline covers the four-byte length word and the payload
 * together. writeAll loops on send under one deadline, and writeFile writes and then closes.
 */
#include "entsocket.h"

#include "entwire.h"

#include "qkwin/clock.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace entwire {

namespace {

// Waits for fd to become ready for events; false on timeout or error.
bool waitFor(int fd, short events, const qk::clock::Deadline &deadline, bool &timedOut) {
    // Loops so that an interrupted poll (EINTR) or a poll that returns with nothing ready goes
    // back to the deadline check instead of ending the wait.
    for (;;) {
        if (deadline.expired()) {
            timedOut = true;
            return false;
        }
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, deadline.pollTimeout(1000));
        if (n > 0)
            return true;
        // Any other poll error ends the wait with timedOut still false, so callers report closed
        // rather than timeout.
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Reads exactly n bytes, appending to out.
ReadResult readInto(int fd, std::string &out, size_t n, const qk::clock::Deadline &deadline) {
    // Reads at most 64 KiB per recv, so the target string grows only as bytes really arrive and
    // never reserves the announced length up front.
    char buffer[64 * 1024];
    while (n > 0) {
        bool timedOut = false;
        if (!waitFor(fd, POLLIN, deadline, timedOut))
            return timedOut ? ReadResult::timeout : ReadResult::closed;
        ssize_t got = ::recv(fd, buffer, std::min(n, sizeof buffer), 0);
        // Readiness from poll does not promise data, so EAGAIN or EINTR go back through waitFor,
        // which checks the deadline again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A zero return is the peer's orderly shutdown and counts as closed, as an error does.
        if (got <= 0)
            return ReadResult::closed;
        out.append(buffer, static_cast<size_t>(got));
        n -= static_cast<size_t>(got);
    }
    return ReadResult::ok;
}

} // namespace

ReadResult readFrame(int fd, std::string &payload, std::chrono::milliseconds idle,
                     std::chrono::milliseconds body) {
    // On a failure the payload may hold a partial frame; only ok means it is whole.
    payload.clear();
    std::string head;
    {
        // Example: idle 30 s and body 5 s lets a quiet connection wait up to 30 s, but once a byte
        // arrives the length word and the payload must both come within the next 5 s.
        qk::clock::Deadline first(idle);
        bool timedOut = false;
        if (!waitFor(fd, POLLIN, first, timedOut))
            return timedOut ? ReadResult::timeout : ReadResult::closed;
    }
    qk::clock::Deadline deadline(body);
    if (ReadResult r = readInto(fd, head, 4, deadline); r != ReadResult::ok)
        return r;
    uint32_t length = 0;
    // frameLength decides which lengths are in range; when it rejects one, no payload byte is
    // read.
    if (!frameLength(reinterpret_cast<const uint8_t *>(head.data()), length))
        return ReadResult::invalid;
    return readInto(fd, payload, length, deadline);
}

bool writeAll(int fd, const std::string &bytes, std::chrono::milliseconds limit) {
    qk::clock::Deadline deadline(limit);
    size_t done = 0;
    while (done < bytes.size()) {
        bool timedOut = false;
        if (!waitFor(fd, POLLOUT, deadline, timedOut))
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A zero-byte send counts as failure, so the loop cannot spin without progress.
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

bool writeFile(int fd, const std::string &bytes) {
    bool ok = qk::writeAll(fd, bytes);
    // close is the left operand, so it runs even when the write failed and the descriptor is
    // always used up.
    return ::close(fd) == 0 && ok;
}

} // namespace entwire
