/*
 * Builds the remote-user file: add trims and checks each entry and keeps it, formatLine turns an
 * entry into one line with its password scrambled, and write puts every line into the file.
 */
#include "cknremoteuser.h"

#include "al_date.h"
#include "ctextfile.h"
#include "kntext.h"

#include <cstring>

bool CKnRemoteUserList::add(const char *server, const char *environment, const char *user,
                            const char *password, uint16_t protocol, int32_t port, bool impersonated) {
    auto entry = std::make_unique<CKnRemoteUser>();
    entry->server = TrimmedText(server);
    entry->environment = TrimmedText(environment);
    entry->user = TrimmedText(user);
    if (!IsPlainErpText(entry->server, ":!") || !IsPlainErpText(entry->environment) ||
        !IsPlainErpText(entry->user))
        return false;
    // The password is kept as given, neither trimmed nor checked.
    entry->password = password;
    entry->protocol = protocol;
    entry->port = port;
    entry->impersonated = impersonated;
    m_entries.push_back(std::move(entry));
    return true;
}

bool CKnRemoteUserList::formatLine(const CKnRemoteUser &e, SAnsiString &line) {
    char scrambled[64] = {};
    if (al_scramble_password(e.password.c_str(), scrambled) != 0)
        return false;
    line = e.server + " ";
    // Protocol 1 puts a marker, an optional ":port" and a closing "!" directly before the
    // environment, e.g. server srv, port 4000, environment prod gives "srv " then the marker,
    // ":4000!prod".
    if (e.protocol == 1) {
        line.append("KELM");
        if (e.port >= 0)
            line = line + ":" + SAnsiString(static_cast<int>(e.port));
        line.append("!");
    }
    line =
        line + e.environment + " " + e.user + " " + scrambled + " " + (e.impersonated ? "no no" : "no yes");
    // The scrambled password is wiped from the stack buffer once it is in the line.
    memset(scrambled, 0, sizeof scrambled);
    return true;
}

bool CKnRemoteUserList::write(const char *path) const {
    CTextFile file;
    if (!file.open(path, CTextFile::Write))
        return false;
    // The first failing line stops the write and leaves the file partly written without closing it
    // here.
    for (const auto &entry : m_entries) {
        SAnsiString line;
        if (!formatLine(*entry, line))
            return false;
        line.append("\r\n");
        if (!file.writeString(line.c_str()))
            return false;
    }
    return file.close();
}
