// A trivial ERP server: it reaches its client the way a started server does and then echoes every
// byte back; a byte 'Q' makes it drop the connection, so clients can test a lost server.
//
//   qkerpserv PID FLAGS COUNTER 0       named pipe KelmX<PID in hex>.<COUNTER, 3 digits>
//   qkerpserv PID FLAGS HOST PORTTEXT   TCP to HOST at the port whose network-order bytes,
//                                       read as a little-endian number, give PORTTEXT
//   qkerpserv --stdio                   started by the boot program on its connection (0 and 1):
//                                       answers "server oke", reads the hop path, then echoes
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

namespace {

bool send_all(int fd, const char *p, size_t n) {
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

int echo(int in, int out) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        if (memchr(buf, 'Q', static_cast<size_t>(n)))
            return 0;
        if (!send_all(out, buf, static_cast<size_t>(n)))
            return 1;
    }
}

int connect_pipe(unsigned pid, int counter) {
    char name[64];
    snprintf(name, sizeof name, "KelmX%x.%03d", pid, counter);
    std::string path = qk::pipeSocketPath(name);
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
        return -1;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return -1;
    return s;
}

int connect_tcp(const char *port_text) {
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
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return -1;
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--stdio") == 0) {
        if (!send_all(1, "server oke", 11))
            return 1;
        // The hop path, up to its NUL.
        char c;
        for (int n = 0; n < 4096; n++) {
            if (read(0, &c, 1) != 1)
                return 1;
            if (c == '\0')
                break;
        }
        return echo(0, 1);
    }
    if (argc < 5) {
        fprintf(stderr, "usage: qkerpserv PID FLAGS COUNTER 0 | PID FLAGS HOST PORT | --stdio\n");
        return 2;
    }
    unsigned long flags = strtoul(argv[2], nullptr, 10);
    int s = (flags & 64) ? connect_pipe(static_cast<unsigned>(strtoul(argv[1], nullptr, 10)), atoi(argv[3]))
                         : connect_tcp(argv[4]);
    if (s < 0) {
        fprintf(stderr, "qkerpserv: cannot reach the client (errno %d)\n", errno);
        return 1;
    }
    return echo(s, s);
}
