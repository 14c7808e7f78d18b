// The crypt methods of the login client and the daemon's port.
#include "ipc.h"
#include "kelmlogin.h"

#include "al_date.h"
#include "al_log.h"
#include "al_pos.h"

#include <arpa/inet.h>

namespace {

// Method 1, the runtime's password scrambler; the output size is not consulted.
int scramble(const char *text, char *out, int) { return al_scramble_password(text, out) == 0; }

// The unscrambler needs 33 bytes: the caller's buffer must hold them.
int unscramble(const char *text, char *out, int out_size) {
    if (out_size < 33)
        return 0;
    return ipc_unscramble_password(text, out) == 0;
}

// Method 2 adds 1 to each byte, so "ab" becomes "bc". It returns 0 unless out holds the text plus
// its NUL, here 3 bytes.
int shiftUp(const char *text, char *out, int out_size) {
    int i = 0;
    for (; text[i]; i++) {
        if (i + 1 >= out_size)
            return 0;
        out[i] = static_cast<char>(text[i] + 1);
    }
    if (out_size < 1)
        return 0;
    out[i] = '\0';
    return 1;
}

int shiftDown(const char *text, char *out, int out_size) {
    int i = 0;
    for (; text[i]; i++) {
        if (i + 1 >= out_size)
            return 0;
        out[i] = static_cast<char>(text[i] - 1);
    }
    if (out_size < 1)
        return 0;
    out[i] = '\0';
    return 1;
}

// Searched by method number; the entry with method 0 ends the table.
const kl_crypt_method kMethods[] = {
    {1, scramble, unscramble},
    {2, shiftUp, shiftDown},
    {3, kl_crypt3_encrypt, kl_crypt3_decrypt},
    {0, nullptr, nullptr},
};

} // namespace

// Linear search. An unknown number is logged and yields nullptr, which kl_encrypt turns into 0.
const kl_crypt_method *GetCryptMethod(int method) {
    for (const kl_crypt_method *m = kMethods; m->method; m++)
        if (m->method == method)
            return m;
    Log_mesg(__FILE__, __LINE__, "GetCryptMethod", 0, "Unknown crypt-method %d", method);
    return nullptr;
}

int kl_encrypt(const char *text, char *out, int out_size, int method) {
    const kl_crypt_method *m = GetCryptMethod(method);
    return m && m->encrypt(text, out, out_size) ? 1 : 0;
}

// An explicit port of 1 or more wins. Otherwise the "KelmLogin" tcp service entry is used;
// ipc_getservbyname returns it in network order, so it is converted back to host order. Failing
// both, KL_DEFAULT_PORT applies.
int kl_login_port(int port) {
    if (port >= 1)
        return port;
    int entry = ipc_getservbyname("KelmLogin", "tcp");
    if (entry >= 0)
        return ntohs(static_cast<uint16_t>(entry));
    return KL_DEFAULT_PORT;
}
