/*
 * Carries out the install configurator's work on the enterprise server: logon, the administrator
 * check, making and finding folder paths, groups and users, and writing a folder's id to the
 * registry. Every library call goes through the binding returned by es(). A status other than
 * ES_SUCCESS is handed to failed(), which fetches the server's text for it and yields false, so
 * each action is true only on success. Creating a folder and finding one share walkPath, which
 * goes through a path one title at a time. LogonZPS supplies the session handle that all the other
 * actions take.
 */
#include "cfgactions.h"

#include "enterpriseclientbinding.h"

#include "qkwin/registry.h"

#include <string>
#include <string_view>

namespace {

EnterpriseClientBinding &es() { return EnterpriseClientBinding::instance(); }

// The library's text of a failure is fetched as the server reports it; the
// configurator's own log line says what failed.
bool failed(ESHANDLE session, ESStatus status) {
    // Always returns false, so callers can write `status == ES_SUCCESS || failed(...)` and get
    // true only on success.
    char text[512] = "";
    es().ESGetErrorString(session, status, text, sizeof text);
    return false;
}

// Walks the path one title at a time below parent, creating or finding each.
bool walkPath(ESHANDLE session, int32_t parent, std::string_view path, bool create, int32_t *id) {
    *id = -1;
    // A path of kFolderPathSize (260) characters or more is refused before any server call, so
    // nothing is created or looked up.
    if (path.size() >= kFolderPathSize)
        return false;
    for (;;) {
        // Example: "A\\B" gives the title "A" with sep 1; after the prefix is removed, "B" has no
        // '\\' and its id becomes the result.
        size_t sep = path.find('\\');
        std::string title(path.substr(0, sep));
        // An empty title, from an empty path or a leading, trailing or doubled '\\', ends the walk
        // with false; in create mode, the levels made before it remain.
        if (title.empty())
            return false;
        int32_t level = -1;
        ESStatus status = create ? es().ESAddFolder(session, title.c_str(), parent, &level)
                                 : es().ESFindFolderByTitle(session, title.c_str(), parent, &level);
        if (status != ES_SUCCESS)
            return failed(session, status);
        // A success status that leaves the id at -1 ends the walk with false, without a server
        // error text.
        if (level == -1)
            return false;
        if (sep == std::string_view::npos) {
            *id = level;
            return true;
        }
        // The folder just made or found becomes the parent of the next title.
        parent = level;
        path.remove_prefix(sep + 1);
    }
}

} // namespace

bool LogonZPS(const char *user, const char *password, const char *server, const char *authType,
              ESHANDLE *session) {
    *session = 0;
    // *session was zeroed above, so on failure it holds whatever ESInitServer left, and that
    // handle is used to fetch the error text.
    ESStatus status = es().ESInitServer(user, password, server, authType, session);
    return status == ES_SUCCESS || failed(*session, status);
}

// A failed lookup and a user outside the group both give false, so the result does not tell them
// apart.
bool IsQuorvelAdmin(ESHANDLE session, const char *user) {
    int32_t id = -1;
    ESStatus status = es().ESFindUserInGroup(session, user, "Administrators", &id);
    if (status != ES_SUCCESS)
        return failed(session, status);
    return id != -1;
}

bool CreateFolderByPath(ESHANDLE session, int32_t parent, const char *path) {
    int32_t id = -1;
    return walkPath(session, parent, path, true, &id);
}

bool findFolderByPath(ESHANDLE session, int32_t parent, const char *path, int32_t *id) {
    return walkPath(session, parent, path, false, id);
}

bool CreateGroup(ESHANDLE session, const char *name) {
    int32_t id = -1;
    ESStatus status = es().ESAddGroup(session, name, "", &id);
    return status == ES_SUCCESS || failed(session, status);
}

bool CreateUser(ESHANDLE session, const char *name, const char *password) {
    int32_t id = -1;
    ESStatus status = es().ESAddUser(session, name, password, "", "", &id);
    return status == ES_SUCCESS || failed(session, status);
}

bool AddUserToGroup(ESHANDLE session, const char *user, const char *group) {
    int32_t id = -1;
    // The group must exist (id not -1) before the user is added; a missing group fails without an
    // add call.
    ESStatus status = es().ESFindGroup(session, group, &id);
    if (status != ES_SUCCESS)
        return failed(session, status);
    if (id == -1)
        return false;
    status = es().ESAddUserToGroup(session, user, group);
    return status == ES_SUCCESS || failed(session, status);
}

bool SetFolderIdKey(ESHANDLE session, const char *folderPath, const char *regKey, const char *valueName) {
    int32_t id = -1;
    // The path is looked up from parent 0, not below some other folder.
    if (!findFolderByPath(session, 0, folderPath, &id))
        return false;
    HKEY key = nullptr;
    // The key is only opened, never created, so a missing key fails before any write.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, regKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    // The signed id is stored as its 32-bit pattern in a REG_DWORD.
    DWORD value = static_cast<DWORD>(id);
    LONG rc =
        RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}
