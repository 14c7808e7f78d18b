// The login daemon client: one request block out, one response block back.
#include "kelmlogin.h"

#include "ipc.h"

#include "al_log.h"
#include "al_user.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Tag for every log message of this file; the greeting that sendRequest writes on the wire is a
// separate literal.
constexpr const char *kKeyword = "KelmLogin";
// Protocol version sent in each request header; receiveResponse accepts only this value back.
constexpr int kProtocol = 1;
// Crypt method applied to the user and the password; it is also sent as the first body field, so
// the daemon knows which method to reverse.
constexpr int kCryptMethod = 1;
// Bound on the wait for the daemon's answer (it starts the command before answering).
constexpr int kResponseSeconds = 120;

// Copies text into the caller's buffer, truncated to size-1 bytes and always terminated. A null
// buffer or a size of 0 or less writes nothing, so callers may pass no message buffer at all.
void putMessage(char *message, int size, const char *text) {
    if (!message || size <= 0)
        return;
    strncpy(message, text, static_cast<size_t>(size - 1));
    message[size - 1] = '\0';
}

// Sets the socket's receive timeout. 0 seconds removes the bound, which kelmlogin_start relies on
// before it hands the socket out. A setsockopt failure is ignored.
void setReceiveLimit(int sock, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Sends the greeting, the protocol and the body length, then the body: crypt method, encrypted
// user and password, action, command and release text. Strings are NUL-terminated and shorts are
// big-endian.
int sendRequest(kl_connection *conn, const char *user, const char *password, int action,
                const char *command) {
    char user_out[256], password_out[256];
    if (!kl_encrypt(user, user_out, sizeof user_out, kCryptMethod) ||
        !kl_encrypt(password, password_out, sizeof password_out, kCryptMethod)) {
        Log_mesg(__FILE__, __LINE__, kKeyword, 0, "Encryption failure");
        return -1;
    }
    const char *release = al_release_text();
    // The length covers only the body after the length field: two bytes each for method and
    // action, plus each string with its NUL. Example: user "ab", password "xyz", command "" and
    // release "r" give 2+3+4+2+1+2 = 14.
    size_t length = 2 + (strlen(user_out) + 1) + (strlen(password_out) + 1) + 2 + (strlen(command) + 1) +
                    (strlen(release) + 1);
    // The length travels as a 16-bit short, so a longer body cannot be described; nothing is sent
    // and the call fails.
    if (length > 0xffff)
        return -1;
    // Bitwise OR runs every send in the group even after one has failed; any nonzero result marks
    // the whole group failed. The body goes out only when the header did.
    int rc = kl_send_string(conn, "KelMLogin") | kl_send_short(conn, kProtocol) |
             kl_send_short(conn, static_cast<int>(length));
    if (rc == 0)
        rc = kl_send_short(conn, kCryptMethod) | kl_send_string(conn, user_out) |
             kl_send_string(conn, password_out) | kl_send_short(conn, action) |
             kl_send_string(conn, command) | kl_send_string(conn, release);
    // The encrypted password is wiped from the stack whether or not the sends succeeded.
    memset(password_out, 0, sizeof password_out);
    return rc == 0 ? 0 : -1;
}

// Reads the header (version and body length), then the status short and the message text. The text
// is copied out through putMessage, so it may be truncated to the caller's size.
int receiveResponse(kl_connection *conn, int *status, char *message, int size) {
    int version, length;
    if (kl_recv_short(conn, &version) != 0 || kl_recv_short(conn, &length) != 0)
        return -1;
    if (version != kProtocol) {
        Log_mesg(__FILE__, __LINE__, kKeyword, 0, "Protocol mismatch (client: %d, daemon %d)", kProtocol,
                 version);
        // On a version mismatch the body is still drained by its stated length before the call
        // fails.
        kl_skip(conn, length);
        return -1;
    }
    char text[KL_MAX_TEXT];
    if (kl_recv_short(conn, status) != 0 || kl_recv_string(conn, text, sizeof text) != 0)
        return -1;
    putMessage(message, size, text);
    return 0;
}

} // namespace

// Loops until all n bytes are written, because send may write fewer. MSG_NOSIGNAL turns a closed
// peer into an error return instead of SIGPIPE. EINTR retries; any other failure, or a send of
// zero bytes, logs, sets IPC_E_NETWORK and returns -1.
int kl_send_bytes(kl_connection *conn, const void *bytes, int n) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        ssize_t sent = send(conn->socket, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            Log_mesg(__FILE__, __LINE__, kKeyword, 0, "send() failed: error %d", errno);
            ipc_set_errno(IPC_E_NETWORK);
            return -1;
        }
        p += sent;
        n -= static_cast<int>(sent);
    }
    return 0;
}

int kl_send_string(kl_connection *conn, const char *text) {
    return kl_send_bytes(conn, text, static_cast<int>(strlen(text)) + 1);
}

// Writes the low 16 bits of value big-endian: 7150 (0x1BEE) goes out as 0x1B, then 0xEE.
int kl_send_short(kl_connection *conn, int value) {
    unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8 & 0xff),
                              static_cast<unsigned char>(value & 0xff)};
    return kl_send_bytes(conn, bytes, 2);
}

// conn->buffer holds count unread bytes starting at cursor. Unread bytes are first moved to the
// front; one recv then appends at most wanted bytes, capped by the free room. A peer close (0) or
// an error counts as a network failure.
int kl_fill(kl_connection *conn, int wanted) {
    if (conn->cursor > 0) {
        memmove(conn->buffer, conn->buffer + conn->cursor, static_cast<size_t>(conn->count));
        conn->cursor = 0;
    }
    int room = static_cast<int>(sizeof conn->buffer) - conn->count;
    if (wanted > room)
        wanted = room;
    if (wanted <= 0)
        return 0;
    ssize_t got;
    do
        got = recv(conn->socket, conn->buffer + conn->count, static_cast<size_t>(wanted), 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        Log_mesg(__FILE__, __LINE__, kKeyword, 0, "recv() failed: error %d", got == 0 ? 0 : errno);
        ipc_set_errno(IPC_E_NETWORK);
        return -1;
    }
    conn->count += static_cast<int>(got);
    return 0;
}

// Fills until two bytes are buffered, then decodes them big-endian, the inverse of kl_send_short.
int kl_recv_short(kl_connection *conn, int *value) {
    while (conn->count < 2)
        if (kl_fill(conn, 2 - conn->count) != 0)
            return -1;
    const unsigned char *p = conn->buffer + conn->cursor;
    *value = p[0] << 8 | p[1];
    conn->cursor += 2;
    conn->count -= 2;
    return 0;
}

// Consumes bytes up to and including the NUL but keeps at most size-1 of them in out. An overlong
// text is therefore truncated yet still read fully off the wire. More than KL_MAX_TEXT bytes
// without a NUL fails with IPC_E_NETWORK.
int kl_recv_string(kl_connection *conn, char *out, int size) {
    int written = 0, taken = 0;
    for (;;) {
        while (conn->count > 0) {
            char c = static_cast<char>(conn->buffer[conn->cursor++]);
            conn->count--;
            if (written < size - 1)
                out[written++] = c;
            if (c == '\0') {
                if (size > 0)
                    out[written < size ? written : size - 1] = '\0';
                return 0;
            }
            if (++taken > KL_MAX_TEXT) {
                Log_mesg(__FILE__, __LINE__, kKeyword, 0, "recv() failed: error %d", EMSGSIZE);
                ipc_set_errno(IPC_E_NETWORK);
                return -1;
            }
        }
        // One byte at a time: what follows the text on the socket belongs to the started command.
        if (kl_fill(conn, 1) != 0) {
            if (size > 0)
                out[written] = '\0';
            return -1;
        }
    }
}

// Discards n bytes, first from the buffer, then by reading more. It steps over a body that will
// not be parsed.
int kl_skip(kl_connection *conn, int n) {
    while (n > 0) {
        if (conn->count == 0 && kl_fill(conn, n) != 0)
            return -1;
        int drop = n < conn->count ? n : conn->count;
        conn->cursor += drop;
        conn->count -= drop;
        n -= drop;
    }
    return 0;
}

// Returns 0 for a successful check, the open socket for a successful run (the caller then owns and
// closes it), and -1 otherwise. Local failures set status to KL_STATUS_LOCAL_FAILURE. A daemon
// status of 3 maps to IPC_E_REFUSED; any other nonzero status maps to IPC_E_NETWORK.
int kelmlogin_start(const char *host, int port, const char *user, const char *password, int action,
                    const char *command, int *status, char *message, int size) {
    // An illegal action is rejected before any connection is made and leaves status untouched.
    if (action != KL_ACTION_CHECK && action != KL_ACTION_RUN) {
        Log_mesg(__FILE__, __LINE__, kKeyword, 0, "Illegal action code (%d)", action);
        putMessage(message, size, "Illegal action code");
        return -1;
    }
    auto localFailure = [&](const char *text) {
        ipc_set_errno(IPC_E_NETWORK);
        putMessage(message, size, text);
        *status = KL_STATUS_LOCAL_FAILURE;
        return -1;
    };
    // sock_connect may replace the pointer it is given with a canonical name; a local copy keeps
    // the caller's host untouched. Flags 3 ask for that name and for retries while the daemon
    // refuses.
    char *hostname = const_cast<char *>(host);
    int sock = sock_connect(&hostname, nullptr, kl_login_port(port), 3, -1);
    if (sock < 0)
        return localFailure("Could not setup socket connection");

    kl_connection conn{};
    conn.socket = sock;
    if (sendRequest(&conn, user, password, action, command ? command : "") != 0) {
        close(sock);
        return localFailure("Could not send request block");
    }
    // The wait for the answer is bounded by kResponseSeconds. The bound is lifted afterwards, so
    // reads on the returned socket are not cut short.
    setReceiveLimit(sock, kResponseSeconds);
    if (receiveResponse(&conn, status, message, size) != 0) {
        close(sock);
        return localFailure("Could not recv response block");
    }
    setReceiveLimit(sock, 0);
    if (*status == 0) {
        if (action == KL_ACTION_CHECK) {
            close(sock);
            return 0;
        }
        return sock;
    }
    ipc_set_errno(*status == 3 ? IPC_E_REFUSED : IPC_E_NETWORK);
    close(sock);
    return -1;
}
