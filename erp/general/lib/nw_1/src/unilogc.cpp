// The unified logon: the host's logon service starts the boot program, which connects back to a
// listening socket of ours.
#include "ipc.h"

#include "al_log.h"

#include "qkwin/error.h"
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/namedpipe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The unified-logon request: host name, port in network order, command.
constexpr int kUnilogHost = 80;
constexpr int kUnilogCommand = 262;
constexpr int kUnilogBlock = kUnilogHost + 2 + kUnilogCommand;

// How long a unified logon waits for the started server's connection (system time).
constexpr int kUnilogAcceptLimitMs = 60000;

} // namespace

int unified_logon(const char *host, const char *protocol, const char *command) {
    unsigned char block[kUnilogBlock] = {};
    size_t n = strlen(command);
    if (n + 1 > kUnilogCommand)
        return -1;
    memcpy(block + kUnilogHost + 2, command, n);
    uint16_t port = 0;
    int listener = ListenUnique(reinterpret_cast<char *>(block), kUnilogHost, &port);
    if (listener < 0)
        return -1;
    memcpy(block + kUnilogHost, &port, 2);
    if (strcasecmp(protocol, "NP") != 0 && strcmp(protocol, "*") != 0) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "Invalid protocol '%s'", protocol);
        sock_close(listener);
        return -1;
    }
    // Named pipes are local here: the service of this machine stands for the host's.
    char pipe_name[300];
    snprintf(pipe_name, sizeof pipe_name, "\\\\%s\\pipe\\%s", host, "KelmRexec");
    HANDLE pipe = qk::connectNamedPipe("KelmRexec", std::chrono::milliseconds(2000));
    if (!pipe) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "CreateFile \"%s\" failed: error %d", pipe_name,
                 static_cast<int>(GetLastError()));
        sock_close(listener);
        return -1;
    }
    DWORD done = 0;
    char reply[81] = {};
    bool ok = WriteFile(pipe, block, sizeof block, &done, nullptr) && done == sizeof block &&
              ReadFile(pipe, reply, 80, &done, nullptr) && done > 0;
    CloseHandle(pipe);
    if (!ok) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "TransactNamedPipe failed: error %d",
                 static_cast<int>(GetLastError()));
        sock_close(listener);
        return -1;
    }
    if (reply[0] != 0) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "%s", reply);
        sock_close(listener);
        return -1;
    }
    int sock = sock_accept_bounded(listener, 0, kUnilogAcceptLimitMs);
    if (sock < 0)
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "SocketAcceptThread failed: error %d", errno);
    sock_close(listener);
    return sock;
}
