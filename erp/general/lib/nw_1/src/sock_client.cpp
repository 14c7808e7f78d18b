// TCP client, listening and accepting sockets, and the services cache.
#include "ipc.h"
#include "ipc_testhooks.h"

#include "al_alloc.h"
#include "al_log.h"

#include "qkwin/clock.h"
#include "qkwin/netdb.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One cached lookup result; misses are cached too, with port -1.
struct ServiceEntry {
    std::string service;
    std::string protocol;
    int port; // network order, -1 for none
};
// Fixed cache of at most 64 entries. They are freed only by ipc_services_reset_for_test.
ServiceEntry *g_services[64];
int g_service_count = 0;

// True for any 127.x.x.x address, judged by the top byte of the host-order address.
bool is_loopback(const sockaddr_in &a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

} // namespace

// Returns the port in network order, or -1. Repeated lookups are answered from the cache. Once it
// holds 64 entries, new results are still returned but no longer cached.
int ipc_getservbyname(const char *service, const char *protocol) {
    for (int i = 0; i < g_service_count; i++)
        if (g_services[i]->service == service && g_services[i]->protocol == protocol)
            return g_services[i]->port;
    int host_port = qk::getServiceByName(service, protocol);
    int port = host_port < 0 ? -1 : htons(static_cast<uint16_t>(host_port));
    if (g_service_count < 64)
        g_services[g_service_count++] = new ServiceEntry{service, protocol, port};
    return port;
}

void ipc_services_reset_for_test() {
    for (int i = 0; i < g_service_count; i++)
        delete g_services[i];
    g_service_count = 0;
}

// bits: 0x20 makes the socket non-blocking, 0x10 without 0x20 makes it blocking, 4 sets a 5-second
// linger on close, 8 disables the Nagle delay. Returns -1 at the first failing option; options
// applied before it stay applied.
int sock_set_options(int sock, int bits) {
    if (bits & 0x30) {
        int flags = fcntl(sock, F_GETFL);
        int wanted = (bits & 0x20) ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        if (flags < 0 || fcntl(sock, F_SETFL, wanted) != 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "ioctlsocket: error %d", errno);
            return -1;
        }
    }
    if (bits & 4) {
        linger l = {1, 5};
        if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "setsockopt SO_LINGER: error %d", errno);
            return -1;
        }
    }
    if (bits & 8) {
        int on = 1;
        if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
            return -1;
    }
    return 0;
}

// Clears FD_CLOEXEC when inheritable, so the socket survives exec; sets it otherwise. Failures are
// ignored.
void sock_set_inherit(int sock, int inheritable) {
    int flags = fcntl(sock, F_GETFD);
    if (flags >= 0)
        fcntl(sock, F_SETFD, inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC));
}

void sock_close(int sock) {
    if (sock >= 0)
        close(sock);
}

// Retries connect on EINTR, and, when flags has bit 2, on ECONNREFUSED up to 11 more times one
// second apart. A non-blocking connect still in progress is then awaited with poll for time_limit
// seconds; a negative limit skips the wait. Returns 0 once connected, else -1 with errno set;
// timed_out is set only when poll ran out.
int sock_connect_retry(int sock, const sockaddr *addr, int size, int flags, int time_limit, int *timed_out) {
    if (timed_out)
        *timed_out = 0;
    int r = -1;
    for (int attempt = 0;; attempt++) {
        r = connect(sock, addr, static_cast<socklen_t>(size));
        // EISCONN means an earlier attempt has already completed the connection.
        if (r == 0 || errno == EISCONN)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED && (flags & 2) && attempt < 11) {
            qk::clock::sleepFor(std::chrono::milliseconds(1000));
            continue;
        }
        break;
    }
    if (time_limit >= 0 && (errno == EINPROGRESS || errno == EWOULDBLOCK)) {
        pollfd p{sock, POLLOUT, 0};
        int n = poll(&p, 1, time_limit * 1000);
        if (n > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            // Writability alone does not mean success: SO_ERROR holds the outcome of the connect.
            // Any error, or a POLLERR or POLLHUP event, is reported as ECONNREFUSED.
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0 && !(p.revents & (POLLERR | POLLHUP)))
                return 0;
            errno = ECONNREFUSED;
            return -1;
        }
        if (n == 0 && timed_out)
            *timed_out = 1;
        errno = ETIMEDOUT;
    }
    return -1;
}

// host may be a dotted address or a name to resolve. The port comes from a negative port, used as
// -port; else from the tcp service entry, already in network order; else from a nonzero port. With
// flags bit 1, a resolved name replaces *host with the canonical name cut at its first dot,
// allocated by mem_strdup.
int sock_connect(char **host, const char *service, int port, int flags, int time_limit) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, *host, &addr.sin_addr) != 1) {
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_CANONNAME;
        addrinfo *res = nullptr;
        int rc = getaddrinfo(*host, nullptr, &hints, &res);
        if (rc != 0 || !res) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "gethostbyname( %s ) failed: error %d\n", *host, rc);
            return -1;
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
        if ((flags & 1) && res->ai_canonname) {
            std::string official = res->ai_canonname;
            official = official.substr(0, official.find('.'));
            *host = mem_strdup(official.c_str(), MEM_GENERAL | MEM_FREEABLE, nullptr);
        }
        freeaddrinfo(res);
    }
    if (port < 0) {
        addr.sin_port = htons(static_cast<uint16_t>(-port));
    } else {
        int sp = service ? ipc_getservbyname(service, "tcp") : -1;
        if (sp >= 0)
            addr.sin_port = static_cast<uint16_t>(sp);
        else if (port != 0)
            addr.sin_port = htons(static_cast<uint16_t>(port));
        else {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "Unknown service \"%s\" and port not specified",
                     service ? service : "<NULL>");
            return -1;
        }
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "Create Tcp socket( ) failed: error %d", errno);
        return -1;
    }
    // With a time limit the connect runs non-blocking so that it can be bounded. The socket is
    // made blocking again (0x10) once connected.
    if (time_limit >= 0 && sock_set_options(sock, 0x20) != 0) {
        close(sock);
        return -1;
    }
    int timed_out = 0;
    // Bits 1 and 2 only steer the connect; the remaining bits go to sock_set_options. errno is
    // saved across close, so the caller sees the failing step's error.
    if (sock_connect_retry(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr, flags, time_limit,
                           &timed_out) != 0 ||
        sock_set_options(sock, flags & ~3) != 0 || (time_limit >= 0 && sock_set_options(sock, 0x10) != 0)) {
        int saved = errno;
        close(sock);
        errno = saved;
        return -1;
    }
    return sock;
}

// Binds port 0 so the system picks a free port, which getsockname then reads back; port is left in
// network order. The backlog is 1, and host receives this machine's name for the peer to connect
// to.
int ListenUnique(char *host, int size, uint16_t *port) {
    // Loopback only: the one peer expected is a server this process starts on this host.
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(sock, 1) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        int saved = errno;
        close(sock);
        errno = saved;
        return -1;
    }
    al_hostname(host, size);
    *port = addr.sin_port;
    return sock;
}

// Retries on EINTR. Nonzero options go to sock_set_options, and a failure there closes the
// accepted socket.
int SockAccept(int listener, int options) {
    int s;
    do
        s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (s < 0 && errno == EINTR);
    if (s < 0) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "accept() failed: error %d", errno);
        return -1;
    }
    if (options && sock_set_options(s, options) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Waits up to limit_ms for a connection. Connections from non-loopback peers are closed and the
// wait goes on, as it does after accept failures and interrupted polls. On expiry errno is
// ETIMEDOUT.
int sock_accept_bounded(int listener, int options, int limit_ms) {
    qk::clock::Deadline deadline{std::chrono::milliseconds(limit_ms)};
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        int n = poll(&p, 1, deadline.pollTimeout());
        if (n < 0 && errno != EINTR)
            return -1;
        if (n > 0) {
            sockaddr_in peer = {};
            socklen_t len = sizeof peer;
            int s = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
            if (s >= 0) {
                if (peer.sin_family == AF_INET && is_loopback(peer)) {
                    if (options && sock_set_options(s, options) != 0) {
                        close(s);
                        return -1;
                    }
                    return s;
                }
                close(s);
            }
        }
        if (deadline.expired()) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}
