// The descriptor functions of IPC streams: reads through a read-ahead buffer, whole writes, and
// the loss of the connection when either fails.
#include "ipc.h"

#include "al_log.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Closes only read_fd and then marks both descriptors unused. Both attaches store one descriptor
// in both fields, so this single close covers the connection.
void close_descriptor(IpcConnection *c) {
    if (c->read_fd >= 0)
        close(c->read_fd);
    c->read_fd = c->write_fd = -1;
}

// Fills the read-ahead buffer: bytes read, 0 at the end of data, -1 on failure.
int fill(IpcConnection *c) {
    for (;;) {
        // Each read refills the whole buffer from its start. fd_read resets cursor to 0 before
        // calling.
        ssize_t r = read(c->read_fd, c->buffer, sizeof c->buffer);
        if (r >= 0)
            return static_cast<int>(r);
        if (errno == EINTR)
            continue;
        // Resets and broken pipes are not logged here. fd_read reports them as a lost connection.
        if (errno != ECONNRESET && errno != EPIPE)
            Log_mesg(__FILE__, __LINE__, "IPC", 0, "ReadFile() failed, error %d\n", errno);
        return -1;
    }
}

} // namespace

// Serves bytes from the read-ahead buffer and may return fewer than n. For example, with 100
// unread bytes and n = 30 it copies 30, moves cursor by 30 and leaves 70. A refill happens only
// when nothing is left unread. At the end of data or on a failed read it never returns, because
// the connection-lost handler ends the process.
int fd_read(intptr_t connection, void *buf, int n) {
    auto *c = reinterpret_cast<IpcConnection *>(connection);
    if (n <= 0)
        return 0;
    int got;
    do {
        errno = 0;
        if (c->available <= 0) {
            c->cursor = 0;
            c->available = fill(c);
        }
        got = c->available;
        if (got > 0) {
            int take = got < n ? got : n;
            memcpy(buf, c->buffer + c->cursor, static_cast<size_t>(take));
            c->cursor += take;
            c->available -= take;
            return take;
        }
    } while (errno == EINTR);
    // Only connections opened through ipc_open_server carry IPC_F_OURS, so only their loss is
    // logged here.
    if (got < 0 && (c->flags & IPC_F_OURS))
        Log_mesg(__FILE__, __LINE__, "IPC", 0,
                 "Connection to server lost: fd_read %d: num_bytes %d errno %d\n", c->read_fd, n, errno);
    ipc_connection_lost(c);
}

// Returns only after all n bytes are sent. A zero-byte send, or any error other than an interrupt,
// counts as a lost connection, which ends the process.
int fd_write(intptr_t connection, const void *buf, int n) {
    auto *c = reinterpret_cast<IpcConnection *>(connection);
    if (n <= 0)
        return 0;
    const char *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < n) {
        // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a signal.
        ssize_t r = send(c->write_fd, p + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EPIPE && errno != ECONNRESET)
            Log_mesg(__FILE__, __LINE__, "IPC", 0, "WriteFile() failed, error %d\n", errno);
        if (c->flags & IPC_F_OURS)
            Log_mesg(__FILE__, __LINE__, "IPC", 0,
                     "Connection to server lost: fd_write %d: num_bytes %d errno %d\n", c->write_fd, n,
                     errno);
        ipc_connection_lost(c);
    }
    return n;
}

// Both streams of a connection share one record. The first close only marks it closing and the
// second frees it. errno is cleared so the stream layer sees no failure.
int fd_close(intptr_t connection) {
    ipc_connection_release(reinterpret_cast<IpcConnection *>(connection), close_descriptor);
    errno = 0;
    return 0;
}

// Hands out the descriptor-based read, write and close functions that both the pipe attach and the
// TCP attach install on their connections.
void ipc_fd_functions(ipc_read_fn *read_fn, ipc_write_fn *write_fn, ipc_close_fn *close_fn) {
    *read_fn = fd_read;
    *write_fn = fd_write;
    *close_fn = fd_close;
}
