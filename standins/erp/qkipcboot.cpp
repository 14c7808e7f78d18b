// The boot program of a remote start: run with the client's connection as its standard input and
// output, it reads the argument list (a count in decimal, then the arguments from the last to the
// first, every text ending with NUL), answers "ipc_boot oke" and hands the connection to the
// server, which answers "server oke" itself.
//
//   qkipcboot [ROOT]
//
// ROOT is the KSE root (else $KSE, as the login daemon sets it). Server names: "fs6.1" starts
// qkfileserv confined to that root; "badboot" gets the answer "ipc_boot ok" (a faulty starter);
// "badserver" gets "ipc_boot oke" and then "no server"; a database driver's name (kisam, ...)
// starts qkdbserv on that root; any other name starts qkerpserv. The
// servers are looked for beside this program. The root always comes from the daemon's side,
// never from the client's arguments. The argument list must arrive within kHandshakeLimit.
#include "standin_net.h"

#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/program.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxText = 1024;
constexpr int kMaxArgs = 64;
// The whole argument list must arrive within this (system time), however it trickles in.
constexpr std::chrono::seconds kHandshakeLimit{30};

bool reply(const char *text) { return qk::writeAll(1, text, strlen(text) + 1); }

// A database driver's server name: a driver name of the table definitions, the rest empty or
// starting with a digit, '.', '_' or '-'.
bool driver_server(const std::string &name) {
    for (const char *driver : {"ktam", "obase_tp", "kisam", "obase", "oracle", "informix", "sybase", "audit",
                               "db2", "msql", "nssql"}) {
        size_t n = strlen(driver);
        char next = name.size() > n ? name[n] : '\0';
        if (name.compare(0, n, driver) == 0 && (next == '\0' || isdigit(static_cast<unsigned char>(next)) ||
                                                next == '.' || next == '_' || next == '-'))
            return true;
    }
    return false;
}

constexpr const char *kUsage =
    "usage: qkipcboot [ROOT]\n"
    "  The boot program of a remote start, run by the login or rexec daemon with the client's\n"
    "  connection as its standard input and output; ROOT is the KSE root (default: $KSE).\n";

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkipcboot", kUsage))
        return 0;
    if (argc > 2 || (argc == 2 && qk::program::looksLikeOption(argv[1])))
        return qk::program::usageError(kUsage);
    const char *root = argc > 1 ? argv[1] : getenv("KSE");
    qk::clock::Deadline deadline{kHandshakeLimit};
    std::string text;
    if (!qk::standin::readText(0, text, kMaxText, deadline))
        return 1;
    int count = atoi(text.c_str());
    if (count < 1 || count > kMaxArgs)
        return 1;
    std::vector<std::string> args(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; i--)
        if (!qk::standin::readText(0, args[static_cast<size_t>(i)], kMaxText, deadline))
            return 1;
    const std::string &server = args[0];
    if (server == "badboot")
        return reply("ipc_boot ok") ? 0 : 1;
    if (!reply("ipc_boot oke"))
        return 1;
    bool fileServer = server == "fs6.1";
    bool dbServer = driver_server(server);
    if (server == "badserver" || ((fileServer || dbServer) && (!root || !*root)))
        return reply("no server") ? 0 : 1;
    std::string dir = qk::moduleFolder(nullptr);
    if (dir.empty())
        return 1;
    if (fileServer) {
        std::string serv = dir + "qkfileserv";
        execl(serv.c_str(), serv.c_str(), root, "-", "--handshake", static_cast<char *>(nullptr));
    } else if (dbServer) {
        std::string serv = dir + "qkdbserv";
        execl(serv.c_str(), serv.c_str(), "--stdio", root, static_cast<char *>(nullptr));
    } else {
        std::string serv = dir + "qkerpserv";
        execl(serv.c_str(), serv.c_str(), "--stdio", static_cast<char *>(nullptr));
    }
    return 1;
}
