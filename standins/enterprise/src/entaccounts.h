// The accounts file of the enterprise server stand-in: one statement a line,
// '#' starts a comment line.
//   user NAME PASSWORD      a user (the password is the rest of the line)
//   group NAME              a user group
//   member USER GROUP       the user belongs to the group
//   servergroup NAME        a server group
//   right PRINCIPAL N       the user or group holds the server right N
// Names are single words; they compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace entserv {

struct Accounts {
    struct User {
        std::string name, password;
    };
    struct Member {
        std::string user, group;
    };
    struct Right {
        std::string principal;
        int32_t number;
    };
    std::vector<User> users;
    std::vector<std::string> groups, serverGroups;
    std::vector<Member> members;
    std::vector<Right> rights;
};

// False with a message naming the line for anything it does not understand.
bool readAccounts(const std::string &path, Accounts &out, std::string &error);

} // namespace entserv
