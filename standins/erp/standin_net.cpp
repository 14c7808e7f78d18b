#include "standin_net.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qk::standin {

bool readExact(int fd, void *buf, size_t n, const qk::clock::Deadline &deadline) {
    auto *p = static_cast<unsigned char *>(buf);
    // A short read only advances p and lowers n, so reads of 4 and then 6 bytes fill a 10-byte
    // request; a poll result of zero (timeout) and a read of zero (end of data) both end with
    // false.
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, deadline.pollTimeout());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool readText(int fd, std::string &out, size_t max, const qk::clock::Deadline &deadline) {
    out.clear();
    // One byte at a time: what follows the text belongs to whoever gets the connection next.
    for (;;) {
        char c;
        if (!readExact(fd, &c, 1, deadline))
            return false;
        if (c == '\0')
            return true;
        if (out.size() >= max)
            return false;
        out += c;
    }
}

std::string escapeForLog(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        // Escaping the backslash as well keeps the output unambiguous: a peer's literal "\x0a"
        // becomes "\x5cx0a", while a newline becomes "\x0a"; bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7f || c == '\\') {
            char code[5];
            snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void serveConcurrently(int listener, int maxClients, const char *name, const std::function<void(int)> &serve,
                       const volatile sig_atomic_t *stop) {
    // Held by shared_ptr and captured by each thread, so the counter outlives this function when
    // threads are still serving after it returns.
    auto active = std::make_shared<std::atomic<int>>(0);
    while (!(stop && *stop)) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Reaps every ended child without blocking, on each pass whether or not accept succeeded.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            fprintf(stderr, "%s: accept: %s\n", name, strerror(errno));
            return;
        }
        // Only this loop increments, so the count cannot rise between the check and the increment;
        // threads only lower it.
        if (active->load() >= maxClients) {
            fprintf(stderr, "%s: %d connections in service; connection refused\n", name, maxClients);
            close(fd);
            continue;
        }
        ++*active;
        // serve is copied into the lambda, so the caller's std::function may go away while the
        // thread runs.
        std::thread([fd, serve, active] {
            serve(fd);
            close(fd);
            --*active;
        }).detach();
    }
}

} // namespace qk::standin
