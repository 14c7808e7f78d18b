// Server names, lib/ipc_info and the remote-information file, the connection records and their
// loss handling.
#include "ipc.h"
#include "ipc_testhooks.h"

#include "al_alloc.h"
#include "al_date.h"
#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_tss.h"
#include "al_user.h"
#include "al_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

// The last IPC error, set through ipc_set_errno. There is one value for the whole process.
int g_ipc_errno = 0;
// Head of the singly linked list of live connection records. New records are pushed at the front.
IpcConnection *g_connections = nullptr;
char *g_ipc_info = nullptr; // lib/ipc_info, read once
std::string g_remote_text;  // lib/user/r<user>, with the modification time it was read at
struct timespec g_remote_mtime = {};
bool g_remote_loaded = false;
// The local host name without its domain part. It is set through IPC_CTL_SET_HOSTNAME and compared
// with a connection's remote host.
char g_local_hostname[128];

constexpr int kLineSize = 512;

// Copies at most size - 1 characters through al_strncpy and treats a null source as empty text.
void copy_text(char *dst, const char *src, int size) { al_strncpy(dst, src ? src : "", size - 1, 1); }

// Takes the next line of a text: leading white space skipped, one trailing carriage return
// dropped. A line longer than the line buffer is refused whole (too_long set). False at the end.
bool next_line(const char *&p, char *line, bool &too_long) {
    // Leading white space, blank lines included, is skipped: "\n\n  abc\r\n" yields "abc".
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        p++;
    if (!*p)
        return false;
    const char *end = strchr(p, '\n');
    if (!end)
        end = p + strlen(p);
    size_t n = static_cast<size_t>(end - p);
    if (n > 0 && p[n - 1] == '\r')
        n--;
    // A line of 512 or more characters is flagged and handed back empty, and callers skip it. The
    // read position still moves past it.
    too_long = n >= kLineSize;
    if (!too_long) {
        memcpy(line, p, n);
        line[n] = '\0';
    } else {
        line[0] = '\0';
    }
    // Steps past the newline, or stays on the final NUL so that the next call returns false.
    p = *end ? end + 1 : end;
    return true;
}

// Splits at runs of blanks and tabs; the line is cut in place.
std::vector<char *> split_fields(char *line, int *separators) {
    // Every blank or tab is counted as a separator, runs included. For example, "a  b\tc" gives
    // the fields a, b and c and 3 separators.
    std::vector<char *> fields;
    int seps = 0;
    char *p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t') {
            seps++;
            p++;
        }
        if (!*p)
            break;
        fields.push_back(p);
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (*p) {
            *p++ = '\0';
            seps++;
        }
    }
    if (separators)
        *separators = seps;
    return fields;
}

const char *erp_user() { return al_user()->user_name; }

// ipc_info is read once per process into one buffer ending in two NULs. Later calls reuse it until
// ipc_reset_for_test frees it.
bool load_ipc_info() {
    if (g_ipc_info)
        return true;
    STRM *s = sopen_kse_mode("rb", "lib/ipc_info");
    if (!s) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot open ipc_info", errno);
        return false;
    }
    std::string text;
    char chunk[4096];
    int n;
    while ((n = sread(chunk, sizeof chunk, s)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    sclose(s);
    g_ipc_info = static_cast<char *>(malloc(text.size() + 2));
    if (!g_ipc_info)
        return false;
    memcpy(g_ipc_info, text.data(), text.size());
    g_ipc_info[text.size()] = g_ipc_info[text.size() + 1] = '\0';
    return true;
}

// Replaces every ${KSE} by the root, searching again from the start after each replacement.
void expand_kse(char *path, int size) {
    // Example: with the root /opt/kse, "${KSE}/bin/srv" becomes "/opt/kse/bin/srv". Each result is
    // cut to size.
    const char *root = kse_root();
    for (;;) {
        char *at = strstr(path, "${KSE}");
        if (!at)
            return;
        std::string result(path, static_cast<size_t>(at - path));
        result += root;
        result += at + 6;
        copy_text(path, result.c_str(), size);
    }
}

// Looks for the first usable line whose first field equals name. A three-field line holds name,
// protocol letter and start path; a six-field line carries the letter in its fifth field and the
// path in its sixth. Lines with more than seven fields are skipped silently, and other field
// counts are logged and skipped. Example: "srv S ${KSE}/bin/srv" sets IPC_F_TCP and a start path
// under the root.
int lookup_ipc_info(const char *name, IpcServerInfo *info) {
    if (!load_ipc_info())
        return -1;
    const char *p = g_ipc_info;
    char line[kLineSize];
    bool too_long = false;
    int number = 0;
    while (next_line(p, line, too_long)) {
        number++;
        if (too_long || !line[0] || line[0] == '#')
            continue;
        std::vector<char *> f = split_fields(line, nullptr);
        if (f.empty() || f.size() > 7 || strcmp(f[0], name) != 0)
            continue;
        char letter;
        const char *path;
        if (f.size() == 3) {
            letter = f[1][0];
            path = f[2];
        } else if (f.size() == 6) {
            letter = f[4][0];
            path = f[5];
        } else {
            Log_mesg(__FILE__, __LINE__, "ipc_info", 0,
                     "File %s/lib/ipc_info, line %d, tag \"%s\" - Unexpected number of entries (%d).\n",
                     kse_root(), number, name, static_cast<int>(f.size()));
            continue;
        }
        copy_text(info->start_path, path, sizeof info->start_path);
        expand_kse(info->start_path, sizeof info->start_path);
        // Only the first character of the letter field counts: M or P in either case selects a
        // named pipe, and S selects a TCP socket. Any other letter ends the search with -1 instead
        // of trying later lines.
        switch (letter) {
        case 'M':
        case 'P':
        case 'm':
        case 'p':
            info->flags |= IPC_F_PIPE;
            return 0;
        case 'S':
        case 's':
            info->flags |= IPC_F_TCP;
            return 0;
        default:
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "Unknown protocol '%c'.", letter);
            return -1;
        }
    }
    Log_mesg(__FILE__, __LINE__, "ipc", 0, "Server '%s' not listed in ipc_info file.", name);
    return -1;
}

// Reads the remote-information file when it is new or has changed.
bool load_remote_file(const char *path) {
    // stat runs first so that an unchanged file, with the same modification time down to the
    // nanosecond, is not read again. An empty file counts as a failure even when an earlier copy
    // is cached.
    struct stat st;
    if (stat(path, &st) != 0) {
        Log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error %d: cannot stat '%s'.\n", errno, path);
        return false;
    }
    if (st.st_size == 0) {
        Log_mesg(__FILE__, __LINE__, "remote info file", 0, "Error: nothing in '%s'.\n", path);
        return false;
    }
    if (g_remote_loaded && st.st_mtim.tv_sec == g_remote_mtime.tv_sec &&
        st.st_mtim.tv_nsec == g_remote_mtime.tv_nsec)
        return true;
    STRM *s = sopen(path, "r");
    if (!s) {
        Log_mesg(__FILE__, __LINE__, "remote info", 0, "Error %d: cannot open '%s'.\n", errno, path);
        return false;
    }
    std::string text;
    char chunk[4096];
    int n;
    while ((n = sread(chunk, sizeof chunk, s)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    sclose(s);
    // The cached text and its time are replaced together, so the next call compares against this
    // read.
    g_remote_text = std::move(text);
    g_remote_mtime = st.st_mtim;
    g_remote_loaded = true;
    return true;
}

// A scrambled password field: exactly 32 characters.
bool take_password(const char *field, char *password) {
    // Anything other than exactly 32 characters is refused before unscrambling is tried. In that
    // case password keeps whatever it held before.
    return strlen(field) == 32 && ipc_unscramble_password(field, password) == 0;
}

} // namespace

void ipc_set_errno(int number) { g_ipc_errno = number; }
int ipc_get_errno() { return g_ipc_errno; }

// The first character sets the generator seed as its code minus 33, so 0 to 93. Each of the other
// 31 characters must be printable (33 to 126) and has the generator's next number below 93
// subtracted. When the result drops below 33, 94 is added. Example: 'A' (65) with a drawn 40 gives
// 25, then 119, which is 'w'. On failure the function returns -1 and leaves the password empty.
int ipc_unscramble_password(const char *scrambled, char *password) {
    constexpr int kLength = 31;
    password[0] = '\0';
    if (!scrambled || strlen(scrambled) != kLength + 1)
        return -1;
    int seed = static_cast<unsigned char>(scrambled[0]) - 33;
    if (seed < 0 || seed > 93)
        return -1;
    // kl_rand93 then draws from the generator seeded here, so the decoded text depends only on the
    // scrambled string.
    al_srand(static_cast<uint32_t>(seed));
    char text[kLength + 1];
    for (int i = 0; i < kLength; i++) {
        int c = static_cast<unsigned char>(scrambled[i + 1]);
        if (c < 33 || c > 126)
            return -1;
        c -= kl_rand93();
        text[i] = static_cast<char>(c < 33 ? c + 94 : c);
    }
    int n = kLength;
    // Trailing backslashes are dropped before the escapes are read.
    while (n > 0 && text[n - 1] == '\\')
        n--;
    // "><" value "}" stands for a byte outside the printable range.
    int out = 0;
    // "><" followed by an optional minus, one to four digits and "}" yields that value as one
    // byte. So "><9}" gives byte 9 and "><-1}" gives -1 converted to char. An incomplete escape is
    // copied as plain text. At most 32 bytes plus the NUL are written.
    for (int i = 0; i < n && out < 32;) {
        if (text[i] == '>' && i + 1 < n && text[i + 1] == '<') {
            int j = i + 2;
            bool negative = j < n && text[j] == '-';
            if (negative)
                j++;
            int value = 0, digits = 0;
            while (j < n && text[j] >= '0' && text[j] <= '9' && digits < 4) {
                value = value * 10 + (text[j] - '0');
                j++;
                digits++;
            }
            if (digits > 0 && j < n && text[j] == '}') {
                password[out++] = static_cast<char>(negative ? -value : value);
                i = j + 1;
                continue;
            }
        }
        password[out++] = text[i++];
    }
    password[out] = '\0';
    return 0;
}

// Takes three forms. "name" is a local server looked up in ipc_info. "host!name" is a remote TCP
// server. ":user:<32 scrambled>:<remote root>@host!name" also carries the login user, the password
// and the remote root. info is zeroed first, so unset fields read as empty.
int ipc_find_server(const char *server, IpcServerInfo *info) {
    memset(info, 0, sizeof *info);
    if (!server || !*server)
        return -1;
    const char *bang = strchr(server, '!');
    if (!bang) {
        copy_text(info->name, server, sizeof info->name);
        info->flags = IPC_F_LOCAL;
        return lookup_ipc_info(info->name, info);
    }
    info->flags = IPC_F_REMOTE | IPC_F_TCP;
    if (server[0] != ':') {
        std::string host(server, static_cast<size_t>(bang - server));
        copy_text(info->host, host.c_str(), sizeof info->host);
        copy_text(info->name, bang + 1, sizeof info->name);
        return 0;
    }
    // ":user:<32 scrambled>:<remote kse>@host!server"
    const char *user = server + 1;
    const char *colon = strchr(user, ':');
    if (!colon)
        return -1;
    const char *scrambled = colon + 1;
    // At least one character must follow the 32 scrambled ones. The remote root starts one
    // character after them, so that separator is skipped.
    if (strnlen(scrambled, 33) < 33 || scrambled[32] == '\0')
        return -1;
    const char *kse = scrambled + 33;
    const char *at = strchr(kse, '@');
    if (!at)
        return -1;
    const char *host = at + 1;
    bang = strchr(host, '!');
    if (!bang)
        return -1;
    std::string text(user, static_cast<size_t>(colon - user));
    copy_text(info->user, text.c_str(), sizeof info->user);
    std::string pw(scrambled, 32);
    // Unscrambles from a 32-character copy, so the separator that follows is not part of the
    // input.
    if (ipc_unscramble_password(pw.c_str(), info->password) != 0)
        return -1;
    text.assign(kse, static_cast<size_t>(at - kse));
    copy_text(info->remote_kse, text.c_str(), sizeof info->remote_kse);
    text.assign(host, static_cast<size_t>(bang - host));
    copy_text(info->host, text.c_str(), sizeof info->host);
    copy_text(info->name, bang + 1, sizeof info->name);
    return 0;
}

// Reads "<root>/lib/user/r<user>", cached until the file changes, and takes the first well-formed
// line whose first field matches host ignoring case. The second field may be "KELM:port!root"
// (login daemon, port optional), "other!root", or just the root. Three fields take a 32-character
// password, or "NP" or "*" for unified logon. Four fields take an account and a password. Six
// fields take a remote user, a password and two yes/no options.
int ipc_read_remote_entry(IpcRemoteEntry *entry, const char *host) {
    char path[1024];
    snprintf(path, sizeof path, "%s/lib/user/r%s", kse_root(), erp_user());
    memset(entry, 0, sizeof *entry);
    // The remote user defaults to the local user, even when the lookup fails.
    copy_text(entry->remote_user, erp_user(), sizeof entry->remote_user);
    if (!load_remote_file(path))
        return -1;
    const char *p = g_remote_text.c_str();
    char line[kLineSize];
    bool too_long = false;
    int number = 0;
    while (next_line(p, line, too_long)) {
        number++;
        if (too_long || !line[0] || line[0] == '#')
            continue;
        int seps = 0;
        std::vector<char *> f = split_fields(line, &seps);
        // Lines with more than 31 blanks or tabs are skipped.
        if (seps > 31 || f.empty() || al_strcasecmp(f[0], host) != 0)
            continue;
        IpcRemoteEntry e = {};
        copy_text(e.remote_user, erp_user(), sizeof e.remote_user);
        copy_text(e.host, f[0], sizeof e.host);
        if (f.size() >= 2) {
            char *bang = strchr(f[1], '!');
            if (bang) {
                *bang = '\0';
                copy_text(e.remote_kse, bang + 1, sizeof e.remote_kse);
                char *port = strchr(f[1], ':');
                if (port) {
                    *port++ = '\0';
                    copy_text(e.login_port, port, sizeof e.login_port);
                }
                // Example: "KELM:7200!/opt/kse" gives the remote root /opt/kse, login port 7200
                // and the login daemon. "KELM!/opt/kse" gives the daemon with no port.
                if (al_strcasecmp(f[1], "KELM") == 0)
                    e.use_login_daemon = 1;
            } else {
                copy_text(e.remote_kse, f[1], sizeof e.remote_kse);
            }
        }
        bool ok = false;
        switch (f.size()) {
        case 3:
            if (strlen(f[2]) == 32) {
                ok = take_password(f[2], e.password);
            } else if (al_strcasecmp(f[2], "NP") == 0 || strcmp(f[2], "*") == 0) {
                e.unified_logon = 1;
                copy_text(e.account, f[2], sizeof e.account);
                ok = true;
            }
            if (!ok) {
                Log_mesg(__FILE__, __LINE__, "remote info", 0,
                         "File %s, line %d: Unexpected protocol '%s'.\n", path, number, f[2]);
                continue;
            }
            break;
        case 4:
            // An account without a backslash gets the local user appended: "dom" becomes "dom\ann"
            // for the user ann.
            if (strchr(f[2], '\\')) {
                copy_text(e.account, f[2], sizeof e.account);
            } else {
                std::string account = std::string(f[2]) + "\\" + erp_user();
                copy_text(e.account, account.c_str(), sizeof e.account);
            }
            take_password(f[3], e.password);
            break;
        case 6:
            copy_text(e.remote_user, f[2], sizeof e.remote_user);
            take_password(f[3], e.password);
            // The two options are read only when the remote user differs from the local one.
            // Otherwise they stay 0.
            if (strcmp(e.remote_user, erp_user()) != 0) {
                e.option1 = al_strcasecmp(f[4], "yes") == 0;
                e.option2 = al_strcasecmp(f[5], "yes") == 0;
            }
            break;
        default:
            Log_mesg(__FILE__, __LINE__, "remote info", 0,
                     "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", path, number,
                     f[0], static_cast<int>(f.size()));
            continue;
        }
        *entry = e;
        return 0;
    }
    Log_mesg(__FILE__, __LINE__, "remote info", 0,
             "Host '%s' not listed (or error in format line) in %s/lib/user/r%s file.", host, kse_root(),
             erp_user());
    return -1;
}

// Resolves the server and starts it. A local server must have an executable start path; TCP goes
// to ls_attach and pipes go to pipe_attach. IPC_F_OURS is set here, so the descriptor functions
// log the loss of these connections.
int ipc_open_server(const char *server, STRM *streams[2], int desktop_mode, int extra_count,
                    const char *const *extra) {
    IpcServerInfo info;
    if (ipc_find_server(server, &info) != 0) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "cannot get the hostname of the server");
        ipc_set_errno(IPC_E_GENERAL);
        return -1;
    }
    info.flags |= IPC_F_OURS;
    if ((info.flags & IPC_F_LOCAL) && access(info.start_path, X_OK) != 0) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "%s path '%s' not executable", info.name, info.start_path);
        return -1;
    }
    if (info.flags & IPC_F_TCP)
        return ls_attach(&info, streams, desktop_mode, extra_count, extra);
    if (info.flags & IPC_F_PIPE)
        return pipe_attach(&info, streams, desktop_mode, extra_count, extra);
    Log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: Protocol -%o- not supported", info.name, info.flags);
    return -1;
}

IpcConnection *ipc_connection_list() { return g_connections; }

// Allocates a zeroed record and two streams on the same handle with the same functions, one for
// reading and one for writing. If the second stream fails, the first one's close function is
// cleared before it is closed. That way fd_close never sees the half-built record, which is freed
// here instead.
IpcConnection *ipc_connection_new(uint32_t flags, int bufsize, ipc_read_fn read_fn, ipc_write_fn write_fn,
                                  ipc_close_fn close_fn) {
    auto *c = static_cast<IpcConnection *>(
        mem_alloc(sizeof(IpcConnection), MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr));
    if (!c)
        return nullptr;
    c->flags = flags;
    c->creator_pid = static_cast<int>(getpid());
    c->read_fd = c->write_fd = -1;
    int extra = SF_IPC | ((flags & IPC_F_TCP) ? SF_IPC_TCP : SF_IPC_PIPE);
    auto handle = reinterpret_cast<intptr_t>(c);
    c->read_stream = stream_new(handle, "r+", extra, bufsize, read_fn, write_fn, nullptr, close_fn, nullptr);
    c->write_stream = c->read_stream ? stream_new(handle, "r+", extra, bufsize, read_fn, write_fn, nullptr,
                                                  close_fn, nullptr)
                                     : nullptr;
    if (!c->write_stream) {
        if (c->read_stream) {
            c->read_stream->close_fn = nullptr;
            sclose(c->read_stream);
        }
        mem_free(c);
        return nullptr;
    }
    // Only fully built records join the list.
    c->next = g_connections;
    g_connections = c;
    return c;
}

// Called once per stream close. The first call only sets IPC_F_CLOSING and returns 0. The second
// unlinks the record, closes its descriptor through close_desc, frees the remote host copy and the
// record, and returns 1.
int ipc_connection_release(IpcConnection *c, void (*close_desc)(IpcConnection *)) {
    if (!(c->flags & IPC_F_CLOSING)) {
        c->flags |= IPC_F_CLOSING;
        return 0;
    }
    for (IpcConnection **link = &g_connections; *link; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            break;
        }
    }
    if (close_desc)
        close_desc(c);
    if (c->remote_host)
        mem_free(c->remote_host);
    mem_free(c);
    return 1;
}

// Runs loss_hook2, then loss_hook, then the exit handlers, and ends the process with status 1. It
// never returns, and the descriptor read and write functions rely on that.
void ipc_connection_lost(IpcConnection *c) {
    if (c && c->loss_hook2)
        c->loss_hook2();
    if (c && c->loss_hook)
        c->loss_hook();
    al_run_exit_handlers();
    exit(1);
}

int ipc_stream_fd(intptr_t connection) {
    // Only a live connection record is followed: anything else is -1.
    for (IpcConnection *c = g_connections; c; c = c->next)
        if (reinterpret_cast<intptr_t>(c) == connection)
            return (c->flags & (IPC_F_TCP | IPC_F_PIPE)) ? c->read_fd : -1;
    return -1;
}

// Applies one option to the connection behind an IPC stream. It returns -1 only for a stream
// without an IPC handle or for a failed remote-root lookup. Unknown options are ignored and return
// 0.
int ipc_control(STRM *stream, int option, void *value) {
    if (!stream || !(stream->flags & SF_IPC) || !stream->handle)
        return -1;
    auto *c = reinterpret_cast<IpcConnection *>(stream->handle);
    switch (option) {
    case IPC_CTL_LOSS_HOOK:
        c->loss_hook = reinterpret_cast<ipc_hook_fn>(value);
        break;
    case IPC_CTL_USER_WORD1:
        c->user_word1 = reinterpret_cast<intptr_t>(value);
        break;
    case IPC_CTL_LOSS_HOOK2:
        c->loss_hook2 = reinterpret_cast<ipc_hook_fn>(value);
        break;
    case IPC_CTL_REMOTE_HOST: {
        auto *out = static_cast<char *>(value);
        const char *host = c->remote_host ? c->remote_host : "";
        // A remote host equal to the local host name reads as empty. out gets at most 127
        // characters.
        copy_text(out, strcmp(host, g_local_hostname) == 0 ? "" : host, 128);
        break;
    }
    case IPC_CTL_SET_USER_WORD2:
        c->user_word2 = reinterpret_cast<intptr_t>(value);
        break;
    case IPC_CTL_GET_USER_WORD2:
        *static_cast<int *>(value) = static_cast<int>(c->user_word2);
        break;
    case IPC_CTL_SET_HOSTNAME: {
        copy_text(g_local_hostname, static_cast<const char *>(value), sizeof g_local_hostname);
        // The host name is cut at its first dot: "a.b.c" becomes "a".
        if (char *dot = strchr(g_local_hostname, '.'))
            *dot = '\0';
        break;
    }
    case IPC_CTL_REMOTE_KSE: {
        IpcRemoteEntry entry;
        auto *buf = static_cast<char *>(value);
        // value is both input and output. It holds the host name to look up and is then
        // overwritten with that host's remote root.
        if (ipc_read_remote_entry(&entry, buf) != 0)
            return -1;
        strcpy(buf, entry.remote_kse);
        break;
    }
    default:
        break;
    }
    return 0;
}

const char *ipc_local_hostname() { return g_local_hostname; }

// Tries gethostname first and falls back to uname's node name. When both fail, buffer is left
// empty, -1 is returned, and the errno of the first failure is logged.
int al_hostname(char *buffer, int size) {
    if (size <= 0)
        return -1;
    buffer[0] = '\0';
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
        copy_text(buffer, name, size);
        return 0;
    }
    int socket_error = errno;
    struct utsname u;
    if (uname(&u) == 0 && u.nodename[0]) {
        copy_text(buffer, u.nodename, size);
        return 0;
    }
    Log_mesg(__FILE__, __LINE__, "ipc", 0, "gethostname() and GetComputerName() failed (error %d)",
             socket_error);
    return -1;
}

// Drops the cached ipc_info, the remote-file text, the host name and the IPC error, so the next
// calls read the files again. The connection list is left as it is.
void ipc_reset_for_test() {
    free(g_ipc_info);
    g_ipc_info = nullptr;
    g_remote_text.clear();
    g_remote_loaded = false;
    g_local_hostname[0] = '\0';
    g_ipc_errno = 0;
    ipc_services_reset_for_test();
}
