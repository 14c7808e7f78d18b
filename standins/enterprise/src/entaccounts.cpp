#include "entaccounts.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace entserv {

bool readAccounts(const std::string &path, Accounts &out, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the accounts file " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string keyword, first, second;
        words >> keyword;
        if (keyword.empty() || keyword[0] == '#')
            continue;
        words >> first;
        bool ok = !first.empty();
        if (keyword == "user") {
            std::getline(words >> std::ws, second);
            out.users.push_back({first, second});
        } else if (keyword == "group" || keyword == "servergroup") {
            ok = ok && !(words >> second);
            (keyword == "group" ? out.groups : out.serverGroups).push_back(first);
        } else if (keyword == "member") {
            ok = ok && (words >> second) && !(words >> keyword);
            out.members.push_back({first, second});
        } else if (keyword == "right") {
            ok = ok && (words >> second) && !(words >> keyword);
            errno = 0;
            char *end = nullptr;
            long n = ok ? std::strtol(second.c_str(), &end, 10) : 0;
            ok = ok && errno == 0 && *end == '\0' && n >= INT32_MIN && n <= INT32_MAX;
            out.rights.push_back({first, static_cast<int32_t>(n)});
        } else {
            ok = false;
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": not understood";
            return false;
        }
    }
    return true;
}

} // namespace entserv
