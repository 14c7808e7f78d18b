// The login daemon's client: the input is the daemon's answer to a run request, played back by a
// peer on a loopback listener. The client must fail cleanly on a bad answer and, on success, leave
// every byte after the response block on the socket: it belongs to the started command.
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "erpnet.h"
#include "ipc.h"
#include "kelmlogin.h"
#include "replypeer.h"

namespace {

int g_listener = -1, g_port = 0;

// What is left on the socket until the peer's end of data.
std::string rest(int sock) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            __builtin_trap(); // the peer sent everything and shut down its side
        ssize_t n = recv(sock, buf, sizeof buf, 0);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    qk::fuzz::setUpErpRuntime();
    g_listener = qk::fuzz::loopbackListener(&g_port);
    if (g_listener < 0)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string reply(reinterpret_cast<const char *>(data), size);
    qk::fuzz::ReplyPeer peer(reply, g_listener);
    int status = -1;
    char message[64];
    memset(message, 'x', sizeof message);
    int sock = kelmlogin_start("127.0.0.1", g_port, "erp", "secret12", KL_ACTION_RUN, "/kse/bin/ipc_boot",
                               &status, message, sizeof message);
    if (!memchr(message, '\0', sizeof message))
        __builtin_trap();
    if (sock >= 0) {
        // Success: version 1, status 0 and the message up to its NUL, nothing more taken.
        size_t nul = reply.find('\0', 6);
        if (status != 0 || reply.size() < 7 || reply.compare(0, 2, std::string("\0\1", 2)) != 0 ||
            nul == std::string::npos || rest(sock) != reply.substr(nul + 1))
            __builtin_trap();
        close(sock);
    } else if (status == 0) {
        __builtin_trap(); // a failure must say why
    }
    if (!peer.finish())
        __builtin_trap(); // the client kept the connection
    return 0;
}
