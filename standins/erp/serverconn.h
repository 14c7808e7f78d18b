// How a started ERP server reaches its client: over the named pipe KelmX<pid in hex>.<counter>
// of the client's $QK_ROOT, over TCP to loopback at the port whose network-order bytes, read as
// a little-endian number, give the port text, or on the boot program's connection after the
// start handshake.
#pragma once

#include "qkwin/namedpipe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace serverconn {

inline bool send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == ENOTSOCK)
            r = write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline int connect_pipe(unsigned pid, int counter) {
    char name[64];
    snprintf(name, sizeof name, "KelmX%x.%03d", pid, counter);
    std::string path = qk::pipeSocketPath(name);
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
        return -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

inline int connect_tcp(const char *port_text) {
    unsigned long v = strtoul(port_text, nullptr, 10);
    if (v > 0xffff)
        return -1;
    // The text is the port field's network-order bytes read as a little-endian number.
    unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>(v >> 8)};
    uint16_t field;
    memcpy(&field, bytes, 2);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = field;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

// The client of a local start: argv holds PID FLAGS COUNTER 0 (named pipe, FLAGS with bit 64) or
// PID FLAGS HOST PORTTEXT (TCP). The descriptor, or -1.
inline int connect_client(char **argv) {
    unsigned long flags = strtoul(argv[1], nullptr, 10);
    return (flags & 64) ? connect_pipe(static_cast<unsigned>(strtoul(argv[0], nullptr, 10)), atoi(argv[2]))
                        : connect_tcp(argv[3]);
}

// The server's side of the start handshake under the boot program: "server oke", then the hop
// path up to its NUL.
inline bool boot_handshake(int in, int out) {
    if (!send_all(out, "server oke", 11))
        return false;
    char c;
    for (int n = 0; n < 4096; n++) {
        if (read(in, &c, 1) != 1)
            return false;
        if (c == '\0')
            return true;
    }
    return false;
}

} // namespace serverconn
