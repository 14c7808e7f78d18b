// Connections to ERP server processes: server names, lib/ipc_info and lib/user/r<user>, local
// start over a named pipe or TCP, remote start, the start handshake, and the transports under
// the two streams of a connection.
#pragma once

#include <cstdint>

struct STRM;

// Flags of a server descriptor and of a connection.
#define IPC_F_OURS 0x1     // made by this library: losses are logged
#define IPC_F_CLOSING 0x80 // the first of the two streams is closed
#define IPC_F_TCP 0x20     // TCP socket transport
#define IPC_F_PIPE 0x40    // named-pipe transport
#define IPC_F_LOCAL 0x100  // listed in lib/ipc_info, started here
#define IPC_F_REMOTE 0x200 // runs on another host

// Extra stream flags of IPC streams.
#define SF_IPC_TCP 0x4000
#define SF_IPC_PIPE 0x0800

// Options of ipc_control.
#define IPC_CTL_LOSS_HOOK 1
#define IPC_CTL_USER_WORD1 4
#define IPC_CTL_LOSS_HOOK2 8
#define IPC_CTL_REMOTE_HOST 16
#define IPC_CTL_SET_USER_WORD2 32
#define IPC_CTL_GET_USER_WORD2 64
#define IPC_CTL_SET_HOSTNAME 128
#define IPC_CTL_REMOTE_KSE 256

// IPC error numbers.
#define IPC_E_GENERAL 1
#define IPC_E_REFUSED 2
#define IPC_E_NETWORK 3
#define IPC_E_HANDSHAKE 4

struct IpcServerInfo {
    uint32_t flags;
    char name[128];
    char start_path[128];
    char host[128];
    char user[128];
    char password[33];
    char remote_kse[256];
};

struct IpcRemoteEntry {
    char host[128];
    char remote_kse[256];
    char password[33];
    char remote_user[32];
    char account[131];
    int option1;
    int option2;
    char login_port[12];
    int use_login_daemon;
    int unified_logon;
};

typedef void (*ipc_hook_fn)();
typedef int (*ipc_read_fn)(intptr_t connection, void *buf, int n);
typedef int (*ipc_write_fn)(intptr_t connection, const void *buf, int n);
typedef int (*ipc_close_fn)(intptr_t connection);

struct IpcConnection {
    IpcConnection *next;
    uint32_t flags;
    int creator_pid;
    STRM *read_stream;
    STRM *write_stream;
    int read_fd;
    int write_fd;
    intptr_t user_word1;
    ipc_hook_fn loss_hook2;
    ipc_hook_fn loss_hook;
    char *remote_host;
    intptr_t user_word2;
    // Read-ahead of the descriptor functions.
    unsigned char buffer[4096];
    int cursor;
    int available; // unread bytes; -1 after a failed read
};

void ipc_set_errno(int number);
int ipc_get_errno();

int ipc_open_server(const char *server, STRM *streams[2], int desktop_mode, int extra_count,
                    const char *const *extra);
int ipc_find_server(const char *server, IpcServerInfo *info);
int ipc_read_remote_entry(IpcRemoteEntry *entry, const char *host);
int ls_attach(IpcServerInfo *info, STRM *streams[2], int desktop_mode, int extra_count,
              const char *const *extra);
int ipc_control(STRM *stream, int option, void *value);
int ipc_stream_fd(intptr_t connection);
IpcConnection *ipc_connection_new(uint32_t flags, int bufsize, ipc_read_fn read_fn, ipc_write_fn write_fn,
                                  ipc_close_fn close_fn);
// First call marks the record, the second unlinks it, closes its descriptor through close_desc
// and frees it. Returns 1 when the record went, 0 when it was only marked.
int ipc_connection_release(IpcConnection *connection, void (*close_desc)(IpcConnection *));
// Loss of an established connection: the hooks, the exit handlers, exit status 1.
[[noreturn]] void ipc_connection_lost(IpcConnection *connection);
// The open connections, newest first.
IpcConnection *ipc_connection_list();

// This host's name (the socket library's, else the system's node name); 0, or -1 with "".
int al_hostname(char *buffer, int size);
// The host name set through option 128 ("" until then).
const char *ipc_local_hostname();

// Transports.
int pipe_attach(IpcServerInfo *info, STRM *streams[2], int desktop_mode, int extra_count,
                const char *const *extra);
// Waits for the started process to connect to the listener (a qk::NamedPipeListener); 1 or 0.
int pipe_wait_connect(const char *command, void *listener, void *process);
int sock_connect(char **host, const char *service, int port, int flags, int time_limit);
int sock_connect_retry(int sock, const struct sockaddr *addr, int size, int flags, int time_limit,
                       int *timed_out);
int ListenUnique(char *host, int size, uint16_t *port);
int SockAccept(int listener, int options);
// The accept of a local start: waits up to limit_ms (system time) for the expected peer; peers from
// other addresses than loopback are refused.
int sock_accept_bounded(int listener, int options, int limit_ms);
int sock_set_options(int sock, int bits);
void sock_set_inherit(int sock, int inheritable);
void sock_close(int sock);
// The port of a service in network byte order, or -1 when the services database lacks it.
int ipc_getservbyname(const char *service, const char *protocol);
void ipc_fd_functions(ipc_read_fn *read_fn, ipc_write_fn *write_fn, ipc_close_fn *close_fn);
int fd_read(intptr_t connection, void *buf, int n);
int fd_write(intptr_t connection, const void *buf, int n);
int fd_close(intptr_t connection);
int ipc_rexec(char **host, int port, const char *user, const char *password, const char *command,
              int *secondary);
int unified_logon(const char *host, const char *protocol, const char *command);

// Decodes a 32-character scrambled password into password (33 bytes); 0, or -1 when the text is
// not a scrambled password.
int ipc_unscramble_password(const char *scrambled, char *password);
