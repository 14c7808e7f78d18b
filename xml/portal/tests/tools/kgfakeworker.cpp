// A worker program for the portal's tests, linked into a test folder as
// qkjobrunner and qkpubrunner. It answers from byte strings written out here,
// never through the pipe codec, so that a mistake of the codec cannot hide
// on both sides. Its script is the file "fakeworker.script" in its own
// folder, one line:
//
//   reply            the normal reply of the request (below)
//   error CODE TEXT  an error reply {CODE, 101, 1} carrying TEXT
//   bare CODE        an error reply {CODE, 101, 0}
//   version          the normal reply with version 102
//   count            the normal reply announcing and carrying one field more
//   list COUNT N     the list reply: COUNT, then "Title 1\n" ... "Title N\n"
//   silent           reads the request, then waits for its input to end
//   busy             reads the request, makes the file "<pid>.busy" beside it
//                    and works on, whatever becomes of its input, for a
//                    minute at most; SIGTERM ends it as it ends the real
//                    worker's request: its file removed, exit code 1
//   deaf             as busy, but SIGTERM is ignored: only a kill ends it
//   wrapped          as deaf, running "busy" in a child of its own process
//                    group (a wrapper around the real worker), whose pid it
//                    writes to "<pid>.child" beside it
//   spawning         as deaf, having started a program (sleep) in a session
//                    of its own, whose pid it writes to "<pid>.child"
//   exit             ends without reading
//   secure-exit      the secure-URL reply, then ends without reading the release
//
// Normal replies: process XML "<program>:<first field>"; secure and
// distribute URL "http://fake/<pid>?<first field>"; list templates 2 and
// "First\nSecond\n"; test conversion "<first field>.rpt" and
// "<first field>.db"; has admin rights 1 and 0; the others no field. After
// the secure-URL reply it reads the release and answers it. When the folder
// "requests" exists beside it, each request read is kept there as
// <pid>.bin (the release as <pid>.release.bin).
#include "qkwin/posixfile.h"
#include "qkwin/process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string folder;
std::string program;

bool readAll(int fd, void *buffer, size_t n) {
    auto *p = static_cast<char *>(buffer);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void writeAll(const std::string &bytes) { qk::writeAll(STDOUT_FILENO, bytes); }

// A request as it arrived: its bytes, its code and its fields (nullopt: null).
struct Request {
    std::string raw;
    unsigned code = 0;
    std::vector<std::optional<std::string>> fields;
    std::string text(size_t i) const {
        if (i >= fields.size() || !fields[i])
            return "(null)";
        std::string t = *fields[i];
        if (!t.empty() && t.back() == '\0')
            t.pop_back();
        return t;
    }
};

bool readRequest(Request &r) {
    unsigned char head[4];
    if (!readAll(0, head, 4))
        return false;
    r.raw.assign(reinterpret_cast<char *>(head), 4);
    r.code = head[0] | head[1] << 8;
    for (unsigned i = 0; i < head[3]; ++i) {
        unsigned char len[2];
        if (!readAll(0, len, 2))
            return false;
        size_t n = len[0] | len[1] << 8;
        std::string data(n, '\0');
        if (n > 0 && !readAll(0, data.data(), n))
            return false;
        r.raw.append(reinterpret_cast<char *>(len), 2).append(data);
        r.fields.push_back(n == 0 ? std::nullopt : std::optional<std::string>(data));
    }
    return true;
}

void keep(const Request &r, const char *suffix) {
    std::string dir = folder + "requests";
    if (::access(dir.c_str(), F_OK) != 0)
        return;
    std::ofstream(dir + "/" + std::to_string(::getpid()) + suffix, std::ios::binary) << r.raw;
}

// Header bytes: code (little-endian), version, field count.
std::string header(unsigned code, unsigned version, unsigned count) {
    return {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8), static_cast<char>(version),
            static_cast<char>(count)};
}

// A field: its length (little-endian) and its bytes.
std::string field(const std::string &bytes) {
    return std::string{static_cast<char>(bytes.size() & 0xFF), static_cast<char>(bytes.size() >> 8)} + bytes;
}

std::string text(const std::string &t) { return field(t + std::string(1, '\0')); }

// The fields of the normal reply to a request.
std::vector<std::string> replyFields(const Request &r) {
    std::string first = r.text(0);
    switch (r.code) {
    case 10001:
        return {text(program + ":" + first)};
    case 10005:
    case 10015:
        return {text("http://fake/" + std::to_string(::getpid()) + "?" + first)};
    case 10035:
        return {field(std::string("\x02\x00", 2)), text("First\nSecond\n")};
    case 10041:
        return {text(first + ".rpt"), text(first + ".db")};
    case 10061:
        return {field(std::string("\x01\x00\x00\x00", 4)), field(std::string(4, '\0'))};
    default:
        return {};
    }
}

std::string normalReply(const Request &r, unsigned version = 101, bool extra = false) {
    std::vector<std::string> fields = replyFields(r);
    if (extra)
        fields.push_back(text("extra"));
    std::string m = header(r.code + 1, version, static_cast<unsigned>(fields.size()));
    for (const std::string &f : fields)
        m += f;
    return m;
}

volatile std::sig_atomic_t g_cancelled = 0;

extern "C" void onTerm(int) { g_cancelled = 1; }

// A request that does not finish: see "busy" and "deaf". Its file is there, and SIGTERM heard, by the
// time the request is kept.
int workOn(const Request &r, bool hearsTerm) {
    struct sigaction action {};
    action.sa_handler = hearsTerm ? onTerm : SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::string mine = folder + std::to_string(::getpid()) + ".busy";
    std::ofstream(mine) << "working\n";
    keep(r, ".bin");
    for (int i = 0; i < 6000 && !g_cancelled; ++i)
        ::usleep(10000);
    ::unlink(mine.c_str());
    return g_cancelled ? 1 : 0;
}

// "wrapped" and "spawning": a process beside the worker (a child doing the
// request, or a program in a session of its own), named in "<pid>.child";
// the worker itself ignores SIGTERM.
int workBeside(const Request &r, bool wrapped) {
    pid_t child = -1;
    if (wrapped) {
        child = ::fork();
        if (child == 0)
            ::_exit(workOn(r, true));
    } else {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        char command[] = "sleep 60";
        if (CreateProcessA("/bin/sleep", command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            child = static_cast<pid_t>(pi.dwProcessId);
    }
    std::ofstream(folder + std::to_string(::getpid()) + ".child") << child << "\n";
    return workOn(r, false);
}

} // namespace

int main(int argc, char **argv) {
    std::string self = argc > 0 ? argv[0] : "";
    size_t slash = self.find_last_of('/');
    folder = slash == std::string::npos ? "" : self.substr(0, slash + 1);
    program = self.substr(slash == std::string::npos ? 0 : slash + 1);
    if (program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0)
        program.resize(program.size() - 4);

    std::ifstream scriptFile(folder + "fakeworker.script");
    std::string line;
    std::getline(scriptFile, line);
    std::istringstream script(line);
    std::string mode;
    script >> mode;
    if (mode == "exit")
        return 0;

    Request r;
    if (!readRequest(r))
        return 3;
    if (mode == "busy" || mode == "deaf")
        return workOn(r, mode == "busy");
    if (mode == "wrapped" || mode == "spawning")
        return workBeside(r, mode == "wrapped");
    keep(r, ".bin");
    if (mode == "silent") {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (mode == "error" || mode == "bare") {
        unsigned code = 0;
        script >> code;
        std::string rest;
        std::getline(script >> std::ws, rest);
        writeAll(mode == "bare" ? header(code, 101, 0) : header(code, 101, 1) + text(rest));
        return 1;
    }
    if (mode == "version") {
        writeAll(normalReply(r, 102));
        return 0;
    }
    if (mode == "count") {
        writeAll(normalReply(r, 101, true));
        return 0;
    }
    if (mode == "list") {
        unsigned count = 0, n = 0;
        script >> count >> n;
        std::string titles;
        for (unsigned i = 1; i <= n; ++i)
            titles += "Title " + std::to_string(i) + "\n";
        writeAll(header(10036, 101, 2) +
                 field(std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)}) +
                 text(titles));
        return 0;
    }
    writeAll(normalReply(r));
    if (r.code != 10005 || mode == "secure-exit")
        return 0;
    Request release;
    if (!readRequest(release))
        return 3;
    keep(release, ".release.bin");
    if (release.code == 10011 && release.fields.empty())
        writeAll(header(10012, 101, 0));
    return 0;
}
