// The socket utility module.
#include "sockutil.h"

#include "vh_msg.h"

#include "qkwin/clock.h"
#include "qkwin/netdb.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The last error number of any thread: each logError and nw_seterror overwrites it, and
// nw_geterror reads whichever came last.
std::atomic<int> g_lastError{0};

// Writes the failure to the event log and keeps its error number.
void logError(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The number is stored before the text is built and logged; the text is cut at VHError::kMaxText
// characters.
void logError(int error, const char *format, ...) {
    nw_seterror(error);
    char text[VHError::kMaxText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventError, text);
}

// An event naming a failed system call with the system's reason: "<what>: <text> (<number>)".
void logSystemError(int error, const char *format, ...) __attribute__((format(printf, 2, 3)));

void logSystemError(int error, const char *format, ...) {
    char what[VHError::kMaxText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    // A text that ends in a line end keeps it after the reason.
    size_t length = std::strlen(what);
    // For "WriteFile() failed\n" the event reads "WriteFile() failed: <reason> (<number>)"
    // followed by the line end.
    bool lineEnd = length > 0 && what[length - 1] == '\n';
    if (lineEnd)
        what[length - 1] = '\0';
    logError(error, "%s: %s (%d)%s", what, std::strerror(error), error, lineEnd ? "\n" : "");
}

// The port of service and port as SockTcpListen takes it; 0 when there is none.
int portFor(const char *service, int port) {
    // Examples: port -80 gives 80 without a look-up; a service whose TCP look-up gives a positive
    // port uses that port; an unknown or empty service gives port itself, so port 0 leaves none.
    if (port < 0)
        return -port;
    int fromServices = service && *service ? qk::getServiceByName(service, "tcp") : -1;
    return fromServices > 0 ? fromServices : port;
}

// A dotted IPv4 address is used as it stands, with name that same text; otherwise the first IPv4
// result of getaddrinfo, with its canonical name or else the host text. False when neither works.
bool resolve(const char *host, in_addr &address, std::string *name) {
    if (::inet_pton(AF_INET, host, &address) == 1) {
        if (name)
            *name = host;
        return true;
    }
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    address = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
    if (name)
        *name = found->ai_canonname ? found->ai_canonname : host;
    ::freeaddrinfo(found);
    return true;
}

} // namespace

void nw_seterror(int error) { g_lastError = error; }

int nw_geterror() { return g_lastError; }

// Each requested option is applied in turn and the first failure returns -1, leaving the earlier
// ones in effect. With both mode bits set, kSockNonBlocking wins.
int SockSetopt(int socket, int options) {
    if (options & (kSockBlocking | kSockNonBlocking)) {
        int flags = ::fcntl(socket, F_GETFL);
        flags = (options & kSockNonBlocking) ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
        if (flags < 0 || ::fcntl(socket, F_SETFL, flags) != 0) {
            logSystemError(errno, "ioctlsocket");
            return -1;
        }
    }
    if (options & kSockLinger) {
        // Linger on with 5 seconds: a close then waits up to 5 seconds for unsent data.
        linger l{1, 5};
        if (::setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            logSystemError(errno, "setsockopt SO_LINGER");
            return -1;
        }
    }
    if (options & kSockNoDelay) {
        int on = 1;
        if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            logSystemError(errno, "setsockopt TCP_NODELAY");
            return -1;
        }
    }
    return 0;
}

int SockSetReuse(int socket) {
    int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        logSystemError(errno, "setsockopt SO_REUSEADDR");
        return -1;
    }
    return 0;
}

// Clearing FD_CLOEXEC lets programs started by exec inherit the handle; setting it keeps it from
// them. Returns 0 or -1 and logs nothing.
int SockInherit(int socket, bool inherit) {
    int flags = ::fcntl(socket, F_GETFD);
    if (flags < 0)
        return -1;
    flags = inherit ? flags & ~FD_CLOEXEC : flags | FD_CLOEXEC;
    return ::fcntl(socket, F_SETFD, flags) == 0 ? 0 : -1;
}

void SockClose(int socket) { ::close(socket); }

// shutdown ends both directions for the peer even while another handle to the socket stays open.
void SockCloseNoFlush(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

int SockTcpListen(const char *service, int port, int options) {
    int listenPort = portFor(service, port);
    if (listenPort == 0) {
        logError(EINVAL, "Unknown service \"%s\" and port not specified", service ? service : "<NULL>");
        return -1;
    }
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        logSystemError(errno, "Create Tcp socket( ) failed");
        return -1;
    }
    // SO_REUSEADDR only has effect before bind, so it is applied here and masked out of the later
    // SockSetopt.
    if ((options & kSockReuse) && SockSetReuse(s) != 0) {
        ::close(s);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        logSystemError(errno, "TCP bind() to port %d failed", listenPort);
        ::close(s);
        return -1;
    }
    if (::listen(s, kListenBacklog) != 0) {
        logSystemError(errno, "TCP listen() failed");
        ::close(s);
        return -1;
    }
    // The remaining options come after listen; a failure there also closes the socket.
    if (SockSetopt(s, options & ~kSockReuse) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int SockAccept(int socket, int options) {
    // The peer's address is not kept; the new socket is close-on-exec.
    int s = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) {
        logSystemError(errno, "accept() failed");
        return -1;
    }
    if (SockSetopt(s, options) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// With a timeout the socket is made non-blocking for the attempt and blocking again afterwards,
// whatever mode it had before; without one, connect waits as long as the system lets it.
int SockDoConnect(int socket, const sockaddr *address, socklen_t length, int options, int timeout,
                  bool *timedOut) {
    if (timedOut)
        *timedOut = false;
    if (timeout != -1 && SockSetopt(socket, kSockNonBlocking) != 0)
        return -1;
    int result = -1;
    for (int attempt = 0;; ++attempt) {
        if (::connect(socket, address, length) == 0 || errno == EISCONN) {
            result = 0;
            break;
        }
        // A refusal is retried 1 ms later while attempt is 0..10, so at most 12 connect calls in
        // all.
        if (errno == ECONNREFUSED && (options & kSockRetryRefused) && attempt < 11) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (errno == EINPROGRESS && timeout != -1) {
            qk::clock::Deadline deadline{std::chrono::seconds(timeout)};
            pollfd p{socket, POLLOUT, 0};
            int r;
            // Polls until the socket turns writable or the deadline passes; an early zero from
            // poll loops again. Writable alone does not mean connected: SO_ERROR holds the
            // outcome.
            while ((r = ::poll(&p, 1, deadline.pollTimeout())) == 0 && !deadline.expired()) {
            }
            int error = 0;
            socklen_t size = sizeof error;
            if (r > 0 && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
                result = 0;
            } else if (r == 0) {
                if (timedOut)
                    *timedOut = true;
                logError(ETIMEDOUT, "connect() timed out after %d seconds", timeout);
            } else {
                // The error from SO_ERROR when there is one, else errno from poll or getsockopt.
                logSystemError(error ? error : errno, "connect() failed");
            }
            break;
        }
        logSystemError(errno, "connect() failed");
        break;
    }
    if (timeout != -1 && SockSetopt(socket, kSockBlocking) != 0)
        result = -1;
    // Only linger and no-delay follow a success; the mode bits in options are ignored here.
    if (result == 0 && SockSetopt(socket, options & (kSockLinger | kSockNoDelay)) != 0)
        result = -1;
    return result;
}

namespace {

// A new socket connected to the address; socketError is the event text when none can be made.
int connectTo(in_addr ip, int port, int options, int timeout, const char *socketError) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        logSystemError(errno, "%s", socketError);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = ip;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is closed on any failure, so the caller holds a socket only on success.
    if (SockDoConnect(s, reinterpret_cast<sockaddr *>(&address), sizeof address, options, timeout, nullptr) !=
        0) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

int SockTcpConnect(char **host, const char *service, int port, int options, int timeout) {
    // thread_local keeps the text *host points at alive until this thread's next short-host
    // connect replaces it. Example: "alpha.beta.gamma" becomes "alpha".
    thread_local std::string resolvedName;
    in_addr ip{};
    std::string name;
    if (!host || !*host || !resolve(*host, ip, &name)) {
        logError(EHOSTUNREACH, "gethostbyname( %s ) failed: error %d\n", host && *host ? *host : "<NULL>",
                 EHOSTUNREACH);
        return -1;
    }
    if (options & kSockShortHost) {
        resolvedName = name.substr(0, name.find('.'));
        *host = resolvedName.data();
    }
    // The host is resolved before the port, so a bad host is reported even when the port is
    // unknown too.
    int connectPort = portFor(service, port);
    if (connectPort == 0) {
        logError(EINVAL, "Unknown service \"%s\" and port not specified", service ? service : "<NULL>");
        return -1;
    }
    return connectTo(ip, connectPort, options, timeout, "Create Tcp socket( ) failed");
}

// Binding to port 0 on any address lets the system choose the port, which getsockname then reads
// back.
int SockListenUnique(char *hostOut, int size, unsigned short *portOut) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        logSystemError(errno, "socket() failed");
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        logSystemError(errno, "bind() failed");
    } else if (::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        logSystemError(errno, "getsockname() failed");
    } else if (::listen(s, 1) != 0) {
        logSystemError(errno, "listen() failed");
    } else {
        if (portOut)
            *portOut = ntohs(address.sin_port);
        // A failed host name look-up leaves hostOut empty but still returns the listening socket.
        if (hostOut && size > 0 && GetHostName(hostOut, size) != 0)
            hostOut[0] = '\0';
        return s;
    }
    ::close(s);
    return -1;
}

int SockConnectUnique(const char *host, int port, int options, int timeout) {
    in_addr ip{};
    if (!host || !resolve(host, ip, nullptr)) {
        logError(EHOSTUNREACH, "gethostbyname for address '%s': error %d", host ? host : "<NULL>",
                 EHOSTUNREACH);
        return -1;
    }
    // The port is used as given, without portFor's service look-up.
    return connectTo(ip, port, options, timeout, "socket() for ConnectUniqueSocket failed");
}

int SockSend(int handle, const char *buffer, int n, int seconds, bool *timedOut) {
    if (timedOut)
        *timedOut = false;
    // One deadline covers the whole send. With seconds below 0 poll waits without limit, so it
    // never returns 0 and the timeout branch is not reached.
    qk::clock::Deadline deadline{std::chrono::seconds(seconds < 0 ? 0 : seconds)};
    for (int done = 0; done < n;) {
        pollfd p{handle, POLLOUT, 0};
        int r = ::poll(&p, 1, seconds < 0 ? -1 : deadline.pollTimeout());
        if (r == 0 && deadline.expired()) {
            if (timedOut)
                *timedOut = true;
            logError(ETIMEDOUT, "SockSend: timeout after %d seconds.", seconds);
            ::close(handle);
            return -1;
        }
        if (r < 0 && errno != EINTR) {
            logSystemError(errno, "WriteFile() failed\n");
            return -1;
        }
        if (r <= 0)
            continue;
        ssize_t sent =
            ::send(handle, buffer + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<int>(sent);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // A broken pipe only sets the error number and leaves no event.
            if (errno == EPIPE)
                nw_seterror(errno); // a broken pipe is not logged
            else
                logSystemError(errno, "WriteFile() failed\n");
            return -1;
        }
    }
    return n;
}

int SockRecv(int socket, char *buffer, int n, int seconds, bool *timedOut) {
    if (timedOut)
        *timedOut = false;
    int done = 0;
    while (done < n) {
        // The deadline is made anew on each pass, so seconds limits each wait, not the whole
        // receive.
        qk::clock::Deadline deadline{std::chrono::seconds(seconds < 0 ? 0 : seconds)};
        pollfd p{socket, POLLIN, 0};
        int r;
        while ((r = ::poll(&p, 1, seconds < 0 ? -1 : deadline.pollTimeout())) == 0 && !deadline.expired()) {
        }
        // A timeout returns -1 without an event, even when some bytes already arrived.
        if (r == 0) {
            if (timedOut)
                *timedOut = true;
            return -1;
        }
        if (r < 0) {
            if (errno == EINTR)
                continue;
            logSystemError(errno, "SockRecv: select failed");
            return -1;
        }
        ssize_t got = ::recv(socket, buffer + done, static_cast<size_t>(n - done), MSG_DONTWAIT);
        // End of stream returns the bytes so far, which may be fewer than n or 0.
        if (got == 0)
            return done;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            logSystemError(errno, "SockRecv: recv failed");
            return -1;
        }
        done += static_cast<int>(got);
    }
    return done;
}

int GetHostName(char *buffer, int size) {
    if (!buffer || size <= 0 || ::gethostname(buffer, static_cast<size_t>(size)) != 0) {
        logSystemError(errno, "gethostname() and GetComputerName() failed");
        return -1;
    }
    // gethostname need not terminate a name it cut, so the last byte is made the NUL.
    buffer[size - 1] = '\0';
    return 0;
}

int GetDomainName(char *buffer) {
    // The domain is worked out once per process; a failed first attempt leaves it empty, so every
    // call then returns -1. Example: host "web.corp.lan" gives "corp.lan".
    static std::once_flag once;
    static std::string *domain = new std::string; // kept for the life of the process
    std::call_once(once, [] {
        char host[256];
        std::string name;
        in_addr ip{};
        if (GetHostName(host, sizeof host) == 0 && resolve(host, ip, &name) &&
            name.find('.') != std::string::npos)
            *domain = name.substr(name.find('.') + 1);
    });
    if (domain->empty() || !buffer)
        return -1;
    // buffer must hold 256 bytes; a longer domain is cut there.
    std::snprintf(buffer, 256, "%s", domain->c_str());
    return 0;
}
