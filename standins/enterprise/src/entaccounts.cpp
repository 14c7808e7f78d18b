/*
 * Reads an accounts file line by line into Accounts as user, group, servergroup, member and right
 * entries. Blank lines are skipped, and so are lines whose first word starts with '#'. Each line
 * is split into whitespace-separated words, and a trailing CR is dropped. The first line that is
 * not understood stops the read with an error naming the file and line number.
 */
#include "entaccounts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace entserv {

bool readAccounts(const std::string &path, Accounts &out, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        int why = errno;
        error = "cannot read the accounts file " + path + ": " + std::strerror(why);
        // A file of another user (root's, made before the state was handed over): the chown that gives it
        // to the user this program works as.
        struct stat st {};
        uid_t self = ::geteuid();
        // When the file exists but belongs to another uid, the error also gives the chown command
        // that would hand it to the effective uid.
        if (::stat(path.c_str(), &st) == 0 && st.st_uid != self)
            error += "; it is uid " + std::to_string(st.st_uid) + "'s, and this program runs as uid " +
                     std::to_string(self) + ": give it to this user (chown " + std::to_string(self) + " " +
                     path + ")";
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
            // The rest of the line after the name, with leading whitespace removed, is the second
            // field; it may be empty or contain spaces.
            std::getline(words >> std::ws, second);
            out.users.push_back({first, second});
        } else if (keyword == "group" || keyword == "servergroup") {
            // A group or servergroup line must have exactly one word after the keyword.
            ok = ok && !(words >> second);
            (keyword == "group" ? out.groups : out.serverGroups).push_back(first);
        } else if (keyword == "member") {
            // Reading into keyword again checks that no third word follows.
            ok = ok && (words >> second) && !(words >> keyword);
            out.members.push_back({first, second});
        } else if (keyword == "right") {
            ok = ok && (words >> second) && !(words >> keyword);
            errno = 0;
            char *end = nullptr;
            long n = ok ? std::strtol(second.c_str(), &end, 10) : 0;
            // The value must be a whole base-10 integer in int32 range: "right x 7" passes, while
            // "right x 7x" fails.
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
