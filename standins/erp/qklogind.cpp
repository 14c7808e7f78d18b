// Login daemon stand-in: reads one request block per connection, checks the account against a
// file of "user:password" lines and, for a run request, starts the one configured boot program
// with the connection as its standard input and output. Written on plain byte buffers from the
// block formats; the password unscrambler and its generator are implemented here again.
//
//   qklogind --root DIR --port N --accounts FILE [--boot PROGRAM] [--kse DIR]
//
// Port 0 takes an ephemeral loopback port; the port in use is printed as "port=N". Connections
// are served side by side, at most kMaxClients at a time, each request within kRequestLimit.
#include "standin_net.h"

#include "qkwin/program.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int kMaxBody = 2048; // a request's fields 4 to 9 are far smaller
constexpr int kMaxClients = 32;
// The whole request block must arrive within this (system time), however it trickles in.
constexpr std::chrono::seconds kRequestLimit{30};

// Status codes of the response block.
enum Status {
    kOk = 0,
    kBadRequest = 1,
    kUnknownMethod = 2,
    kLoginIncorrect = 3,
    kNotAllowed = 4,
    kNoStart = 5
};

struct Options {
    std::string root, accounts, boot, kse;
    int port = 0;
};

// The generator of the runtime's header: one 32-bit word, xorshift 13/17/5, 23-bit results.
struct Generator {
    uint32_t s = 0;
    void seed(uint32_t v) {
        s = v ^ 0x2545F491u;
        if (s == 0)
            s = 0x9E3779B9u;
    }
    int32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<int32_t>(s >> 9);
    }
    int32_t below(int32_t n) {
        for (;;) {
            int32_t r = next();
            int32_t v = (r / n + 1) * n;
            if (v < 134217727)
                return v - r - 1;
        }
    }
};

// Method 1: 32 printable characters; the first seeds the shifts of the other 31.
bool unscramble(const std::string &text, std::string &out) {
    if (text.size() != 32)
        return false;
    int seed = static_cast<unsigned char>(text[0]) - 33;
    if (seed < 0 || seed > 93)
        return false;
    Generator g;
    g.seed(static_cast<uint32_t>(seed));
    std::string plain;
    for (size_t i = 1; i < 32; i++) {
        int c = static_cast<unsigned char>(text[i]);
        if (c < 33 || c > 126)
            return false;
        c -= g.below(93);
        plain += static_cast<char>(c < 33 ? c + 94 : c);
    }
    while (!plain.empty() && plain.back() == '\\')
        plain.pop_back();
    // "><" [-] digits "}" is one byte of that (signed) value.
    out.clear();
    for (size_t i = 0; i < plain.size();) {
        if (plain.compare(i, 2, "><") == 0) {
            size_t j = i + 2;
            bool negative = j < plain.size() && plain[j] == '-';
            if (negative)
                j++;
            size_t start = j;
            int value = 0;
            while (j < plain.size() && j - start < 4 && plain[j] >= '0' && plain[j] <= '9')
                value = value * 10 + (plain[j++] - '0');
            if (j > start && j < plain.size() && plain[j] == '}') {
                out += static_cast<char>(negative ? -value : value);
                i = j + 1;
                continue;
            }
        }
        out += plain[i++];
    }
    return true;
}

bool decipher(int method, const std::string &text, std::string &out) {
    if (method == 1)
        return unscramble(text, out);
    if (method == 2) {
        out = text;
        for (char &c : out)
            c = static_cast<char>(c - 1);
        return true;
    }
    return false;
}

bool writeAll(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

void respond(int fd, int status, const std::string &message) {
    size_t length = 2 + message.size() + 1;
    // Sized whole at once: the header, the status, the message and its NUL.
    std::vector<unsigned char> out(6 + message.size() + 1, 0);
    out[1] = 1;
    out[2] = static_cast<unsigned char>(length >> 8);
    out[3] = static_cast<unsigned char>(length & 0xff);
    out[4] = static_cast<unsigned char>(status >> 8);
    out[5] = static_cast<unsigned char>(status & 0xff);
    std::copy(message.begin(), message.end(), out.begin() + 6);
    writeAll(fd, out.data(), out.size());
}

// Field reader over the request body, bounded by its length.
struct Body {
    const unsigned char *p;
    size_t n, at = 0;
    bool u16(int &v) {
        if (at + 2 > n)
            return false;
        v = p[at] << 8 | p[at + 1];
        at += 2;
        return true;
    }
    bool text(std::string &v) {
        const void *end = at < n ? memchr(p + at, 0, n - at) : nullptr;
        if (!end)
            return false;
        size_t len = static_cast<const unsigned char *>(end) - (p + at);
        v.assign(reinterpret_cast<const char *>(p + at), len);
        at += len + 1;
        return true;
    }
};

bool accountMatches(const std::string &file, const std::string &user, const std::string &password) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        if (colon != std::string::npos && line.substr(0, colon) == user && line.substr(colon + 1) == password)
            return true;
    }
    return false;
}

// Handles one connection; returns after the response (the started program keeps the socket).
void serve(int fd, const Options &opt) {
    qk::clock::Deadline deadline{kRequestLimit};
    unsigned char head[14];
    if (!qk::standin::readExact(fd, head, sizeof head, deadline))
        return;
    int version = head[10] << 8 | head[11];
    int length = head[12] << 8 | head[13];
    if (memcmp(head, "KelMLogin", 10) != 0 || version != 1 || length > kMaxBody) {
        respond(fd, kBadRequest, "Bad request");
        return;
    }
    std::vector<unsigned char> body(static_cast<size_t>(length));
    if (!qk::standin::readExact(fd, body.data(), body.size(), deadline))
        return;
    Body b{body.data(), body.size()};
    int method = 0, action = 0;
    std::string user, password, command, release;
    if (!b.u16(method) || !b.text(user) || !b.text(password) || !b.u16(action) || !b.text(command) ||
        !b.text(release) || b.at != b.n || (action != 0 && action != 1)) {
        respond(fd, kBadRequest, "Bad request");
        return;
    }
    std::string plainUser, plainPassword;
    if (method != 1 && method != 2) {
        respond(fd, kUnknownMethod, "Unknown crypt method");
        return;
    }
    if (!decipher(method, user, plainUser) || !decipher(method, password, plainPassword) ||
        !accountMatches(opt.accounts, plainUser, plainPassword)) {
        respond(fd, kLoginIncorrect, "Login incorrect");
        return;
    }
    if (action == 0) {
        respond(fd, kOk, "");
        return;
    }
    // Only the configured boot program runs, and only for the command that names it.
    std::string kse = opt.kse.empty() ? opt.root : opt.kse;
    if (opt.boot.empty() || command != kse + "/bin/ipc_boot") {
        respond(fd, kNotAllowed, "Command not allowed");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    std::string kseVar = "KSE=" + kse, userVar = "KELM_LOGIN_USER=" + plainUser;
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "KSE=", 4) != 0 && strncmp(*e, "KELM_LOGIN_USER=", 16) != 0)
            env.emplace_back(*e);
    env.push_back(kseVar);
    env.push_back(userVar);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = opt.boot;
    char *argv[] = {program.data(), nullptr};
    pid_t pid;
    // The response goes first so that it precedes whatever the program writes.
    respond(fd, kOk, "");
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        fprintf(stderr, "qklogind: cannot start %s\n", program.c_str());
    posix_spawn_file_actions_destroy(&actions);
}

constexpr const char *kUsage =
    "usage: qklogind --root DIR --port N --accounts FILE [--boot PROGRAM] [--kse DIR]\n"
    "  The ERP login daemon stand-in on 127.0.0.1 (port 0: any free port, printed as \"port=N\").\n";

bool parse(int argc, char **argv, Options &opt) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (qk::program::looksLikeOption(value.c_str()))
            return false;
        if (key == "--root")
            opt.root = value;
        else if (key == "--port")
            opt.port = atoi(value.c_str());
        else if (key == "--accounts")
            opt.accounts = value;
        else if (key == "--boot")
            opt.boot = value;
        else if (key == "--kse")
            opt.kse = value;
        else
            return false;
    }
    return argc % 2 == 1 && !opt.root.empty() && !opt.accounts.empty() && opt.port >= 0 && opt.port < 65536;
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qklogind", kUsage))
        return 0;
    Options opt;
    if (!parse(argc, argv, opt))
        return qk::program::usageError(kUsage);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(opt.port));
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("qklogind");
        return 1;
    }
    printf("port=%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    qk::standin::serveConcurrently(listener, kMaxClients, "qklogind", [opt](int fd) { serve(fd, opt); });
    return 1;
}
