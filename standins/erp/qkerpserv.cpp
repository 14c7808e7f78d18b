// A trivial ERP server: it reaches its client the way a started server does and then echoes every
// byte back; a byte 'Q' makes it drop the connection, so clients can test a lost server.
//
//   qkerpserv PID FLAGS COUNTER 0       named pipe KelmX<PID in hex>.<COUNTER, 3 digits>
//   qkerpserv PID FLAGS HOST PORTTEXT   TCP to HOST at the port whose network-order bytes,
//                                       read as a little-endian number, give PORTTEXT
//   qkerpserv --stdio                   started by the boot program on its connection (0 and 1):
//                                       answers "server oke", reads the hop path, then echoes
#include "serverconn.h"

#include "qkwin/program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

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
        if (!serverconn::send_all(out, buf, static_cast<size_t>(n)))
            return 1;
    }
}

constexpr const char *kUsage = "usage: qkerpserv PID FLAGS COUNTER 0 | PID FLAGS HOST PORT | --stdio\n"
                               "  A trivial ERP server that echoes every byte back to the client that\n"
                               "  started it; a byte 'Q' ends the connection.\n";

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkerpserv", kUsage))
        return 0;
    if (argc == 2 && strcmp(argv[1], "--stdio") == 0)
        return serverconn::boot_handshake(0, 1) ? echo(0, 1) : 1;
    if (argc < 5)
        return qk::program::usageError(kUsage);
    int s = serverconn::connect_client(argv + 1);
    if (s < 0) {
        fprintf(stderr, "qkerpserv: cannot reach the client (errno %d)\n", errno);
        return 1;
    }
    return echo(s, s);
}
