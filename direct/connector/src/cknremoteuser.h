// The remote-user file lib/user/r<user> of the private environment: one line
// per server saying how to reach it and as whom.
#pragma once

#include "sstring.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CKnRemoteUser {
    SAnsiString server;
    SAnsiString environment;
    SAnsiString user;
    SAnsiString password;
    uint16_t protocol = 0;
    int32_t port = -1;
    bool impersonated = false;
};

class CKnRemoteUserList {
  public:
    // Trims server, environment and user and appends the entry; false (the
    // entry dropped) when one is empty or not a plain text, or the server
    // holds ':' or '!', which would change what the line says.
    bool add(const char *server, const char *environment, const char *user, const char *password,
             uint16_t protocol, int32_t port, bool impersonated);
    // Writes one line per entry, each ending in CR LF; false when the file is
    // not written completely, also when a password cannot be scrambled.
    bool write(const char *path) const;
    // The line of an entry without its line end; false when the password
    // cannot be scrambled.
    static bool formatLine(const CKnRemoteUser &entry, SAnsiString &line);

    size_t size() const { return m_entries.size(); }
    const CKnRemoteUser &operator[](size_t i) const { return *m_entries[i]; }

  private:
    std::vector<std::unique_ptr<CKnRemoteUser>> m_entries;
};
