// Services lookup over files of the services format:
//   name  port/protocol  [alias ...]  [# comment]
#include "qkwin/netdb.h"

#include "qkwin/root.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qk {

namespace {

// Port of "N/proto" when proto matches, else -1.
int portOf(const std::string &field, const char *proto) {
    size_t slash = field.find('/');
    // The port must be decimal digits before the slash, with the exact protocol after it: "80/tcp"
    // with "tcp" gives 80, while "80/udp", "/tcp" or "70000/tcp" give -1.
    if (slash == std::string::npos || slash == 0 || field.compare(slash + 1, std::string::npos, proto) != 0)
        return -1;
    long port = 0;
    for (size_t i = 0; i < slash; ++i) {
        if (field[i] < '0' || field[i] > '9')
            return -1;
        port = port * 10 + (field[i] - '0');
        if (port > 65535)
            return -1;
    }
    return static_cast<int>(port);
}

} // namespace

// The first line whose port field matches proto and whose name or any alias equals name wins;
// comments are cut off, lines with fewer than two fields are skipped, and an unreadable file gives
// -1.
int getServiceByNameIn(const std::string &file, const char *name, const char *proto) {
    if (!name || !*name || !proto || !*proto)
        return -1;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream fields(line);
        std::string service, portField;
        if (!(fields >> service >> portField))
            continue;
        int port = portOf(portField, proto);
        if (port < 0)
            continue;
        if (service == name)
            return port;
        for (std::string alias; fields >> alias;)
            if (alias == name)
                return port;
    }
    return -1;
}

int getServiceByName(const char *name, const char *proto) {
    int port = getServiceByNameIn(stateRoot() + "/etc/services", name, proto);
    // The file under the state root is searched first; the system file is used only when it has no
    // match.
    return port >= 0 ? port : getServiceByNameIn("/etc/services", name, proto);
}

} // namespace qk
