// The login daemon client: the request and response blocks, the crypt methods with which the
// user name and password travel, and the daemon's port.
#pragma once

// Receive buffer of a daemon connection.
struct kl_connection {
    int socket;
    unsigned char buffer[512];
    int cursor; // first unread byte
    int count;  // unread bytes
};

// One crypt method: encipher and decipher write into out (out_size bytes); non-zero on success.
struct kl_crypt_method {
    int method; // 0 ends the table
    int (*encrypt)(const char *text, char *out, int out_size);
    int (*decrypt)(const char *text, char *out, int out_size);
};

#define KL_ACTION_CHECK 0
#define KL_ACTION_RUN 1
#define KL_DEFAULT_PORT 7150
#define KL_STATUS_LOCAL_FAILURE 7

// Asks the daemon on host to check user and password and, with action 1, to run command.
// Returns the connected socket (action 1; it then carries the command's traffic), 0 (action
// 0), or -1 with the IPC error set; status and message get the daemon's answer, or status 7 and
// a fixed text for a failure before an answer arrived.
int kelmlogin_start(const char *host, int port, const char *user, const char *password, int action,
                    const char *command, int *status, char *message, int size);

// The method's entry, or null (logged) for an unknown method.
const kl_crypt_method *GetCryptMethod(int method);
// Enciphers text with a method; 0 when the method is unknown or the encipher fails.
int kl_encrypt(const char *text, char *out, int out_size, int method);
// The daemon's port: port when 1 or more, else the services entry "KelmLogin"/"tcp", else 7150.
int kl_login_port(int port);
// The generator's next number below 93 (0 to 92).
int kl_rand93();

// Wire functions; 0 on success, -1 on failure (logged, IPC error 3). Numbers are 16-bit,
// most significant byte first; texts end with their NUL.
int kl_send_bytes(kl_connection *conn, const void *bytes, int n);
int kl_send_string(kl_connection *conn, const char *text);
int kl_send_short(kl_connection *conn, int value);
// One receive of at most the room left and at most wanted bytes.
int kl_fill(kl_connection *conn, int wanted);
int kl_recv_short(kl_connection *conn, int *value);
// Bytes up to and including the NUL, cut to size (always terminated); a text longer than
// KL_MAX_TEXT bytes fails.
#define KL_MAX_TEXT 4096
int kl_recv_string(kl_connection *conn, char *out, int size);
int kl_skip(kl_connection *conn, int n);
