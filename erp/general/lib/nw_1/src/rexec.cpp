// Remote execution: the published rexec protocol without a secondary port.
#include "ipc.h"

#include "al_log.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Returns the connected socket once the server's status byte is 0. On any failure the socket is
// closed and -1 returned, with IPC_E_NETWORK, or IPC_E_REFUSED when the server refused.
int ipc_rexec(char **host, int port, const char *user, const char *password, const char *command,
              int *secondary) {
    (void)secondary; // no secondary port: its field goes out empty
    ipc_set_errno(0);
    int sock = sock_connect(host, nullptr, port, 3, -1);
    if (sock < 0) {
        ipc_set_errno(IPC_E_NETWORK);
        return -1;
    }
    // The protocol carries the password in clear; it is never logged.
    std::string request(1, '\0');
    for (const char *t : {user, password, command}) {
        request += t ? t : "";
        request += '\0';
    }
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t r = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            Log_mesg(__FILE__, __LINE__, "KelmRexec", 0, "send() failed: error %d", errno);
            ipc_set_errno(IPC_E_NETWORK);
            close(sock);
            return -1;
        }
        sent += static_cast<size_t>(r);
    }
    char status;
    ssize_t r;
    do
        r = recv(sock, &status, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r != 1) {
        Log_mesg(__FILE__, __LINE__, "KelmRexec", 0, "recv() failed: error %d", r == 0 ? ECONNRESET : errno);
        ipc_set_errno(IPC_E_NETWORK);
        close(sock);
        return -1;
    }
    // Zero means the command was started; its input and output follow on this same socket.
    if (status == 0)
        return sock;
    char text[256];
    size_t n = 0;
    // A refusal carries a text. At most 255 bytes are read, stopping at the first newline or when
    // the peer closes, and the text is logged.
    while (n < sizeof text - 1) {
        r = recv(sock, text + n, sizeof text - 1 - n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        n += static_cast<size_t>(r);
        if (memchr(text, '\n', n))
            break;
    }
    text[n] = '\0';
    Log_mesg(__FILE__, __LINE__, "KelmRexec", 0, "%s", text);
    ipc_set_errno(IPC_E_REFUSED);
    close(sock);
    return -1;
}
