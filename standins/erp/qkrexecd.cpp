// The remote-execution daemon: the rexec protocol on loopback, running only the boot program.
//
//   qkrexecd ROOT PORT ACCOUNTS [BOOT]
//
// PORT 0 takes an ephemeral port; the port is printed as "port=N". ACCOUNTS holds lines
// "user password" ("#" lines and blank lines skipped). A request is: the secondary port as text
// with NUL (must be empty), the user, the password and the command, each with NUL, each at most
// 255 bytes. The only command run is ROOT "/bin/ipc_boot" with an optional release text of digits
// and dots; it runs BOOT (default: qkipcboot beside this program) with the connection as its
// standard input and output. Answer: byte 0, or byte 1 and an error text ending in a line feed.
// Connections are served side by side, at most kMaxClients at a time, each request within
// kRequestLimit. Passwords are never printed; user names and commands are logged escaped.
#include "standin_net.h"

#include "qkwin/library.h"
#include "qkwin/program.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr size_t kMaxField = 255;
constexpr int kMaxClients = 32;
// The whole request must arrive within this (system time), however it trickles in.
constexpr std::chrono::seconds kRequestLimit{30};
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

void refuse(int s, const char *text) {
    std::string reply = std::string(1, '\1') + text + "\n";
    send(s, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::map<std::string, std::string> load_accounts(const char *path) {
    std::map<std::string, std::string> accounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos)
            continue;
        size_t pw = line.find_first_not_of(" \t", end);
        accounts[line.substr(start, end - start)] = pw == std::string::npos ? "" : line.substr(pw);
    }
    return accounts;
}

bool is_boot_command(const std::string &root, const std::string &command) {
    std::string prefix = root + "/bin/ipc_boot";
    if (command.compare(0, prefix.size(), prefix) != 0)
        return false;
    return command.find_first_not_of("0123456789.", prefix.size()) == std::string::npos;
}

void serve(int s, const std::string &root, const char *accounts_file, const std::string &boot) {
    qk::clock::Deadline deadline{kRequestLimit};
    std::string secondary, user, password, command;
    if (!qk::standin::readText(s, secondary, kMaxField, deadline) ||
        !qk::standin::readText(s, user, kMaxField, deadline) ||
        !qk::standin::readText(s, password, kMaxField, deadline) ||
        !qk::standin::readText(s, command, kMaxField, deadline)) {
        refuse(s, "Bad request.");
        return;
    }
    if (!secondary.empty()) {
        refuse(s, "Secondary port not supported.");
        return;
    }
    auto accounts = load_accounts(accounts_file);
    auto it = accounts.find(user);
    if (it == accounts.end() || it->second != password) {
        fprintf(stderr, "qkrexecd: login of '%s' refused\n", qk::standin::escapeForLog(user).c_str());
        refuse(s, "Login incorrect.");
        return;
    }
    if (!is_boot_command(root, command)) {
        fprintf(stderr, "qkrexecd: command '%s' refused\n", qk::standin::escapeForLog(command).c_str());
        refuse(s, "Command not allowed.");
        return;
    }
    if (send(s, "", 1, MSG_NOSIGNAL) != 1)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, s, 0);
    posix_spawn_file_actions_adddup2(&actions, s, 1);
    char *args[] = {const_cast<char *>(boot.c_str()), const_cast<char *>(root.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, boot.c_str(), &actions, nullptr, args, environ) != 0)
        fprintf(stderr, "qkrexecd: cannot start '%s'\n", boot.c_str());
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

constexpr const char *kUsage =
    "usage: qkrexecd ROOT PORT ACCOUNTS [BOOT]\n"
    "  The rexec daemon stand-in on 127.0.0.1 (port 0: any free port, printed as\n"
    "  \"port=N\"); it runs only ROOT/bin/ipc_boot, as BOOT (default: qkipcboot).\n";

// The positional arguments, none of them an option.
bool plainArguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (qk::program::looksLikeOption(argv[i]))
            return false;
    return argc >= 4 && argc <= 5;
}

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkrexecd", kUsage))
        return 0;
    if (!plainArguments(argc, argv))
        return qk::program::usageError(kUsage);
    std::string root = argv[1];
    std::string boot;
    if (argc > 4) {
        boot = argv[4];
    } else {
        std::string folder = qk::moduleFolder(nullptr);
        if (folder.empty())
            return 1;
        boot = folder + "qkipcboot";
    }
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("qkrexecd");
        return 1;
    }
    printf("port=%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    std::string accounts = argv[3];
    qk::standin::serveConcurrently(
        listener, kMaxClients, "qkrexecd",
        [root, accounts, boot](int s) { serve(s, root, accounts.c_str(), boot); }, &g_stop);
    close(listener);
    return 0;
}
