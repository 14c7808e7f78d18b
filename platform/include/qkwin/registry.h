// The registry: hives of keys with case-insensitive names and typed values,
// kept in one SQLite database, $QK_ROOT/registry.db, safe for several
// processes at once. Same names, arguments, results and error codes as the
// Windows functions the system calls; like them, the functions return the
// error code and leave the thread's last error alone.
//
// - The four hives below are separate trees (HKEY_CLASSES_ROOT is not a view
//   of other keys). Key and value names compare without regard to ASCII case
//   and keep the case they were created with; key paths are split at '\',
//   empty components ignored. A key name may have 255 bytes, a value name
//   16383, a value 1 MiB (beyond: ERROR_INVALID_PARAMETER).
// - An opened HKEY is an id in a checked table that fits 32 bits. An unknown
//   handle gives ERROR_INVALID_HANDLE; a handle whose key was deleted gives
//   ERROR_KEY_DELETED. The access it was opened with is checked: queries need
//   KEY_QUERY_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS, setting and
//   deleting values KEY_SET_VALUE, creating a subkey KEY_CREATE_SUB_KEY
//   (ERROR_ACCESS_DENIED otherwise); the hives have every right.
// - Values are stored exactly as given (a string with the NUL the caller
//   counted). Keys have no class and are never volatile; those arguments are
//   accepted and ignored. Each key keeps a DACL (qkwin/security.h), which is
//   kept and handed out but grants and denies nothing.
// - The database follows $QK_ROOT: a change of root is noticed on the next call.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003)
// HKEY_CURRENT_CONFIG is the key HKLM\SYSTEM\CurrentControlSet\Hardware
// Profiles\Current (made when first used). There is no performance data and
// no dynamic data: those two roots give ERROR_INVALID_HANDLE (closing them
// succeeds).
#define HKEY_PERFORMANCE_DATA ((HKEY)(uintptr_t)0x80000004)
#define HKEY_CURRENT_CONFIG ((HKEY)(uintptr_t)0x80000005)
#define HKEY_DYN_DATA ((HKEY)(uintptr_t)0x80000006)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x0
#define REG_OPTION_VOLATILE 0x1
#define REG_CREATED_NEW_KEY 0x1
#define REG_OPENED_EXISTING_KEY 0x2

extern "C" {
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// With a NULL or empty path, RegOpenKeyA and RegCreateKeyA hand back hKey itself.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES *lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
LONG RegFlushKey(HKEY hKey);

// ERROR_MORE_DATA (234) with the needed size in *lpcbData when the buffer is
// short; ERROR_FILE_NOT_FOUND (2) for a missing value. A REG_DWORD value that
// is not 4 bytes long reads as missing.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                    DWORD cbData);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys, and for a hive;
// the key's values go with it. An empty path deletes hKey's own key.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes the subkey with all its subkeys (deepest first) and values; with a
// NULL or empty path, hKey's own subkeys and values, keeping hKey.
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

// Subkeys enumerate in name order (compared in upper case), values in the
// order they were first set (replacing a value keeps its place). Past the end:
// ERROR_NO_MORE_ITEMS; a short name or data buffer: ERROR_MORE_DATA.
LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Name lengths are in characters without the NUL; the class and the security
// descriptor are empty.
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime);

// Connects to another machine's HKEY_LOCAL_MACHINE or HKEY_USERS (other
// hives: ERROR_INVALID_HANDLE). The name may start with backslashes. A NULL or
// empty name, or this host's name, is the local registry. Another name is an
// unreachable machine (ERROR_BAD_NETPATH) unless $QK_ROOT/machines/<name>/
// exists (name matched without regard to case), whose registry.db then serves
// as that machine's registry; a name that is not a plain name never does.
// Close the handle with RegCloseKey.
LONG RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult);

// Expands %NAME% references from the environment (names compared without
// regard to case, an exact match first); unknown names stay as they are.
// Returns the characters needed including the NUL (the buffer is written only
// when it is large enough), or 0 on failure.
DWORD ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize);
}

#include <string>
#include <vector>

namespace qk {

// A text value (REG_SZ or REG_EXPAND_SZ, the latter as stored) of any length,
// up to its first NUL; *type receives which of the two it was. False when the
// value is missing, unreadable or of another type.
bool regReadString(HKEY key, const char *name, std::string &out, DWORD *type = nullptr);

// A REG_DWORD value; false when it is missing or of another type.
bool regReadNumber(HKEY key, const char *name, DWORD &out);

// The text with its %NAME% references expanded as ExpandEnvironmentStringsA
// expands them, whatever its length.
std::string expandEnvironment(const std::string &text);
// The names of the %NAME% references of text that expandEnvironment leaves
// as they are, no variable of that name being set.
std::vector<std::string> unsetVariables(const std::string &text);
// The names of the %NAME% references of text whose variables are set but empty.
std::vector<std::string> emptyVariables(const std::string &text);

} // namespace qk
