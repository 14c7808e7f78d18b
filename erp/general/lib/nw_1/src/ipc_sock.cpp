// The TCP attach: a local server started with the listening port on its command line, or a server
// started on another host, followed by the start handshake.
#include "ipc.h"
#include "kelmlogin.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"
#include "al_util.h"

#include "qkwin/clock.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// How long a local start waits for its server's connection (system time).
constexpr int kLocalAcceptLimitMs = 60000;

// What the boot-failure message names while a remote start is under way.
struct RemoteStart {
    // Filled by remote_start and cleared after the handshake or after a failed remote start.
    std::string server, host, remote_kse, remote_user, command;
    bool active = false;
} g_remote_start;

// A comma-separated list of "host!server" items. While it is empty, loop detection finds nothing
// and the handshake sends only the new hop.
std::string g_hop_path; // nothing in this library extends it
// The local host name is resolved and stored once per process.
bool g_hostname_set = false;

// Installed as the loss hook during the start handshake. A connection lost there logs the remote
// start details and ends the process.
void boot_failed() {
    Log_mesg(__FILE__, __LINE__, "ipc", 0,
             "boot failed of user '%s' remote user '%s' server '%s!%s' kse '%s' boot '%s'\n",
             al_user()->user_name, g_remote_start.remote_user.c_str(), g_remote_start.host.c_str(),
             g_remote_start.server.c_str(), g_remote_start.remote_kse.c_str(),
             g_remote_start.command.c_str());
    al_run_exit_handlers();
    exit(1);
}

// Whether the hop path holds target as a whole item.
bool hop_path_holds(const std::string &target) {
    size_t at = 0;
    while ((at = g_hop_path.find(target, at)) != std::string::npos) {
        size_t end = at + target.size();
        if ((at == 0 || g_hop_path[at - 1] == ',') && (end == g_hop_path.size() || g_hop_path[end] == ','))
            return true;
        at++;
    }
    return false;
}

void put_text(STRM *s, const std::string &text) {
    // The NUL is sent as well, so each text ends where the peer's string read expects it.
    swrite(text.c_str(), static_cast<int>(text.size()) + 1, s);
}

// Sends the arguments and checks the two replies; the streams are closed on failure.
int start_handshake(IpcConnection *c, const std::vector<std::string> &args, const IpcServerInfo *info) {
    STRM *w = c->write_stream, *r = c->read_stream;
    ipc_control(w, IPC_CTL_LOSS_HOOK, reinterpret_cast<void *>(boot_failed));
    put_text(w, std::to_string(args.size()));
    for (size_t i = args.size(); i-- > 0;)
        put_text(w, args[i]);
    sflush(w);
    char reply[16];
    sget_string_n(r, reply, sizeof reply);
    const char *bad = nullptr;
    if (strcmp(reply, "ipc_boot oke") != 0) {
        bad = "received from ipc_boot: '%s'\n";
    } else {
        sget_string_n(r, reply, sizeof reply);
        if (strcmp(reply, "server oke") != 0)
            bad = "received from server: '%s'\n";
    }
    if (bad) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, bad, reply);
        ipc_set_errno(IPC_E_HANDSHAKE);
        c->loss_hook = nullptr;
        // Closing both streams frees the connection record through the second fd_close, so c must
        // not be used after this.
        sclose(r);
        sclose(w);
        return -1;
    }
    std::string hop = g_hop_path + (g_hop_path.empty() ? "" : ",") + info->host + "!" + info->name;
    put_text(w, hop);
    sflush(w);
    c->loss_hook = nullptr;
    g_remote_start = RemoteStart();
    if (!g_hostname_set) {
        char name[128];
        al_hostname(name, sizeof name);
        addrinfo hints = {};
        hints.ai_flags = AI_CANONNAME;
        addrinfo *res = nullptr;
        // The canonical name replaces the plain one when resolution provides one. ipc_control then
        // keeps it only up to the first dot.
        if (name[0] && getaddrinfo(name, nullptr, &hints, &res) == 0 && res && res->ai_canonname)
            al_strncpy(name, res->ai_canonname, sizeof name - 1, 1);
        if (res)
            freeaddrinfo(res);
        ipc_control(w, IPC_CTL_SET_HOSTNAME, name);
        g_hostname_set = true;
    }
    return 0;
}

// The remote start proper: a connected socket to the started server's boot program, or -1.
int remote_start(IpcServerInfo *info, std::vector<std::string> &args, IpcRemoteEntry &entry) {
    // Credentials come from the server name when it carried a user; otherwise they come from the
    // remote file entry, where an account wins over the remote user. One of three starts follows:
    // unified logon, the login daemon with the run action, or rexec on the KelmRexec or exec
    // service port (512 when neither is listed). Afterwards the remote root, local user, remote
    // user, both options and the caller's identity are appended to args.
    std::string remote_kse, user, password;
    if (info->user[0]) {
        remote_kse = info->remote_kse;
        user = info->user;
        password = info->password;
    } else {
        if (ipc_read_remote_entry(&entry, info->host) != 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "remote info user '%s' unknown\n", al_user()->user_name);
            return -1;
        }
        remote_kse = entry.remote_kse;
        password = entry.password;
        user = entry.account[0] ? entry.account : entry.remote_user;
    }
    g_remote_start.active = true;
    g_remote_start.server = info->name;
    g_remote_start.host = info->host;
    g_remote_start.remote_kse = remote_kse;
    g_remote_start.remote_user = user;
    char *host = info->host;
    int sock;
    if (!info->user[0] && entry.unified_logon) {
        std::string command = remote_kse + "/bin/ipc_boot" + al_release_text();
        g_remote_start.command = command;
        sock = unified_logon(info->host, user.c_str(), command.c_str());
        if (sock < 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0,
                     "Unified logon failed host '%s' protocol '%s' command '%s'\n", info->host, user.c_str(),
                     command.c_str());
            return -1;
        }
    } else if (!info->user[0] && entry.use_login_daemon) {
        // This command has no release text appended, unlike the other two starts.
        std::string command = remote_kse + "/bin/ipc_boot";
        g_remote_start.command = command;
        char message[256] = {};
        int status = 0;
        sock = kelmlogin_start(info->host, entry.login_port[0] ? atoi(entry.login_port) : 0, user.c_str(),
                               password.c_str(), KL_ACTION_RUN, command.c_str(), &status, message,
                               sizeof message);
        if (sock < 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0,
                     "Error %d (%s) : kelmlogin failed host '%s' username '%s' command '%s'.\n", status,
                     message, info->host, user.c_str(), command.c_str());
            return -1;
        }
    } else {
        std::string command = remote_kse + "/bin/ipc_boot" + al_release_text();
        g_remote_start.command = command;
        int port = ipc_getservbyname("KelmRexec", "tcp");
        if (port < 0)
            port = ipc_getservbyname("exec", "tcp");
        // The services port is in network order, hence ntohs.
        int host_port = port < 0 ? 512 : ntohs(static_cast<uint16_t>(port));
        sock = ipc_rexec(&host, -host_port, user.c_str(), password.c_str(), command.c_str(), nullptr);
        if (sock < 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0,
                     "rexec failed host '%s' port %d, username '%s' command '%s'\n", info->host, host_port,
                     user.c_str(), command.c_str());
            return -1;
        }
    }
    std::string target = std::string(info->host) + "!" + info->name;
    // The loop check runs after the socket is made, so a detected loop closes that socket.
    if (!g_hop_path.empty() && hop_path_holds(target)) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "\nLoop detected at path '%s' server '%s'\n",
                 g_hop_path.c_str(), target.c_str());
        sock_close(sock);
        ipc_set_errno(IPC_E_GENERAL);
        return -1;
    }
    std::string me = al_user()->user_name;
    if (user != me)
        me += "[" + user + "]";
    char local[128];
    if (al_hostname(local, sizeof local) != 0)
        local[0] = '\0';
    // Example: local user ann logging in as bob on host pc1 with pid 42 gives
    // "ann[bob]@pc1:42/SOCKET".
    me += std::string("@") + local + ":" + std::to_string(getpid()) + "/SOCKET";
    args.push_back(remote_kse);
    args.push_back(al_user()->user_name);
    args.push_back(user);
    // When the server name carried the user, entry stays zeroed and both options are sent as "0".
    args.push_back(std::to_string(entry.option1));
    args.push_back(std::to_string(entry.option2));
    args.push_back(me);
    sock_set_options(sock, 8);
    return sock;
}

// Starts the listed server and waits, bounded, for its connection; -1 when it fails or ends first.
int local_start(IpcServerInfo *info, int listener, const std::vector<std::string> &args) {
    // args[0], the server name, is replaced by the start path, so the line reads "<path> <pid>
    // <flags> <host> <port>" plus the extras.
    std::string line = info->start_path;
    for (size_t i = 1; i < args.size(); i++)
        line += " " + args[i];
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(info->start_path, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &si, &pi)) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "CreateProcess for '%s' failed (error %d)", info->start_path,
                 static_cast<int>(GetLastError()));
        return -1;
    }
    qk::clock::Deadline deadline{std::chrono::milliseconds(kLocalAcceptLimitMs)};
    int sock = -1;
    // Accept is tried in 200 ms steps until a connection arrives, the server process exits, or 60
    // seconds pass. The last two cases return -1.
    while (sock < 0) {
        sock = sock_accept_bounded(listener, 0, 200);
        if (sock >= 0)
            break;
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0 || deadline.expired()) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "SockAccept for '%s' failed (error %d)", info->start_path,
                     errno);
            break;
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return sock;
}

} // namespace

// Builds the start arguments name, pid and flags. A local server gets a unique listener whose host
// and port go on its command line; the server is then started and its connection accepted. A
// remote server is started through remote_start. Either way the socket becomes a new connection
// record, and only remote connections run the start handshake.
int ls_attach(IpcServerInfo *info, STRM *streams[2], int desktop_mode, int extra_count,
              const char *const *extra) {
    (void)desktop_mode; // no window stations here
    IpcRemoteEntry entry = {};
    std::vector<std::string> args = {info->name, std::to_string(getpid()), std::to_string(info->flags)};
    int listener = -1, sock = -1;
    if (info->flags & IPC_F_LOCAL) {
        char host[128];
        uint16_t port = 0;
        listener = ListenUnique(host, sizeof host, &port);
        if (listener < 0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "ls_attach: ListenUnique failed: error %d", errno);
            return -1;
        }
        // The port field's bytes in network order, read as a little-endian number.
        const auto *b = reinterpret_cast<const unsigned char *>(&port);
        args.push_back(host);
        // Example: the port bytes 0x1F and 0x90 give 0x1F | 0x90 << 8 = 36895.
        args.push_back(std::to_string(b[0] | (b[1] << 8)));
        sock_set_inherit(listener, 0);
    } else {
        sock = remote_start(info, args, entry);
        if (sock < 0) {
            g_remote_start = RemoteStart();
            // Any error set earlier is kept; otherwise a general error is recorded.
            if (ipc_get_errno() == 0)
                ipc_set_errno(IPC_E_GENERAL);
            return -1;
        }
        sock_set_inherit(sock, 0);
    }
    // The extras come after the local host and port, or after the remote arguments.
    for (int i = 0; i < extra_count; i++)
        args.push_back(extra[i] ? extra[i] : "");
    if (listener >= 0) {
        sock = local_start(info, listener, args);
        // The listener is closed whether or not the server connected.
        sock_close(listener);
        if (sock < 0)
            return -1;
    }
    ipc_read_fn rf;
    ipc_write_fn wf;
    ipc_close_fn cf;
    ipc_fd_functions(&rf, &wf, &cf);
    IpcConnection *c = ipc_connection_new(info->flags, -1, rf, wf, cf);
    if (!c) {
        sock_close(sock);
        return -1;
    }
    c->read_fd = c->write_fd = sock;
    // This host copy is freed along with the record in ipc_connection_release.
    if (info->host[0])
        c->remote_host = mem_strdup(info->host, MEM_GENERAL | MEM_FREEABLE, nullptr);
    // If the handshake fails, the streams are already closed and the record freed.
    if ((info->flags & IPC_F_REMOTE) && start_handshake(c, args, info) != 0)
        return -1;
    streams[0] = c->read_stream;
    streams[1] = c->write_stream;
    return 0;
}
