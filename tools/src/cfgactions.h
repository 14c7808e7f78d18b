// The configurator's actions on the enterprise server, through qkpublisher
// bound by name. Each is true on success.
#pragma once

#include "esapi.h"

#include <cstdint>

// Folder paths are server folder titles separated by '\'; they must be
// shorter than this, and no title may be empty.
inline constexpr std::size_t kFolderPathSize = 260;

bool LogonZPS(const char *user, const char *password, const char *server, const char *authType,
              ESHANDLE *session);
// The user belongs to the server group "Administrators".
bool IsQuorvelAdmin(ESHANDLE session, const char *user);
// Creates the path's folders below parent that do not exist; levels made
// before a failing one stay.
bool CreateFolderByPath(ESHANDLE session, int32_t parent, const char *path);
// The id of the path's last folder below parent.
bool findFolderByPath(ESHANDLE session, int32_t parent, const char *path, int32_t *id);
bool CreateGroup(ESHANDLE session, const char *name);
bool CreateUser(ESHANDLE session, const char *name, const char *password);
bool AddUserToGroup(ESHANDLE session, const char *user, const char *group);
// Writes the folder's id as the REG_DWORD valueName of HKLM\regKey (the key
// must exist).
bool SetFolderIdKey(ESHANDLE session, const char *folderPath, const char *regKey, const char *valueName);
