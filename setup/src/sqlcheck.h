// The database server: detection of SQL Server and its client tools, the
// check of the database settings through the server object, and the desktop
// engine's setup.
#pragma once

#include "msihelpers.h"

#include "qkwin/com.h"

#include <cstdint>

#include <string>

bool GetRegValueByPath(const char *keyPath, const char *name, char value[260]);
bool GetRegDwordByPath(const char *keyPath, const char *name, DWORD &value);
bool FindSqlServerInstance(char instance[260], char service[260], char version[260], char loginMode[260]);
bool IsSql65Server(char version[260]);
bool IsSql2000Client(char version[260]);
bool IsSql65Client();
void SetSqlDetectionProperties(MSIHANDLE h, const char *instance, const char *service, const char *sql7,
                               const char *client2000, const char *server65, const char *client65);
bool IsRemoteSession();
bool Is8Dot3Disabled(MSIHANDLE h);
bool CheckSqlDatabase(const char *server, const char *database, const char *login, const char *password,
                      char errorText[260], HRESULT &result);

namespace setup {

// The free-space window in which the engine's setup misreads a drive of 4 GiB
// and more: the low 32 bits between 0.003 and 0.0175 of 2^32.
bool needsFillerFile(uint64_t freeBytes);

} // namespace setup
