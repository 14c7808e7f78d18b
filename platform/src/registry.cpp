// The registry's entry points: each checks its handle, access and arguments,
// calls the store, and answers with the Windows error code. Like the Windows
// functions, they return the code and leave the thread's last error alone.
#include "qkwin/registry.h"
#include "qkwin/perfdata.h"

#include "registry_keys.h"
#include "registry_store.h"

#include "qkwin/guarded.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <cstring>
#include <dirent.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

using qk::detail::RegKeyRef;

namespace {

// Generic and maximum-allowed access bits as Windows defines them; keyAccess folds each into the
// specific key rights it grants.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Generic rights map to the key rights they stand for; the view flags
// (KEY_WOW64_*) select nothing here: there is one view.
REGSAM keyAccess(REGSAM sam) {
    // Keeps the specific key rights (low six bits) and the standard rights (bits 16 to 23);
    // generic bits and the KEY_WOW64_* view flags fall away here. For example 0x80000000 gives 0
    // at this step and KEY_READ just below.
    REGSAM out = sam & 0x00ff003f;
    // Generic read and generic execute both grant KEY_READ.
    if (sam & (kGenericRead | kGenericExecute))
        out |= KEY_READ;
    if (sam & kGenericWrite)
        out |= KEY_WRITE;
    // Generic all and maximum-allowed both grant every key right.
    if (sam & (kGenericAll | kMaximumAllowed))
        out |= KEY_ALL_ACCESS;
    return out;
}

// True only when every requested bit was granted when the handle was opened; an empty request
// always passes.
bool allows(const RegKeyRef &key, REGSAM bits) { return (key.access & bits) == bits; }

// What a registry call answers when the store throws.
constexpr qk::Thrown<LONG> kThrown{ERROR_REGISTRY_IO_FAILED, ERROR_OUTOFMEMORY};

// Splits a 64-bit tick count into the two FILETIME halves; a negative count keeps its
// two's-complement bits. A null destination is skipped, so callers pass optional pointers straight
// through.
void toFileTime(int64_t ticks, PFILETIME ft) {
    if (!ft)
        return;
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// Resolves the handle and checks that it was opened with the rights needed.
LONG keyFor(HKEY hKey, REGSAM needed, RegKeyRef &key) {
    // A handle that does not resolve reports its own error before any rights are checked.
    LONG err = qk::detail::resolveKey(hKey, key);
    if (err != ERROR_SUCCESS)
        return err;
    return allows(key, needed) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Compares without regard to case against the full host name and against its part before the first
// dot, so "box" matches a host named "box.lan". A failed gethostname means no match.
bool isThisHost(const std::string &name) {
    char host[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminator even when a long name
    // is cut.
    if (::gethostname(host, sizeof host - 1) != 0)
        return false;
    if (::strcasecmp(name.c_str(), host) == 0)
        return true;
    std::string shortName(host, ::strcspn(host, "."));
    return ::strcasecmp(name.c_str(), shortName.c_str()) == 0;
}

// The folder that stands for another machine: $QK_ROOT/machines/<name>,
// matched without regard to case as machine names are. Empty when missing.
std::string machineFolder(const std::string &name) {
    std::string base = qk::stateRoot() + "/machines";
    struct stat st {};
    std::string exact = base + "/" + name;
    // The exact name is tried first, so the usual case needs no directory scan.
    if (::stat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return exact;
    std::string found;
    if (DIR *dir = ::opendir(base.c_str())) {
        // The first entry equal to the name ignoring case wins; an entry that is not a folder is
        // skipped and the scan goes on.
        while (dirent *e = ::readdir(dir)) {
            if (::strcasecmp(e->d_name, name.c_str()) != 0)
                continue;
            std::string candidate = base + "/" + e->d_name;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                found = candidate;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

// A null name counts as empty.
size_t nameLength(LPCSTR name) { return name ? std::strlen(name) : 0; }

// The old open and create functions hand back the caller's own handle for an
// empty path; any other path goes to their extended form.
template <class Extended> LONG oldForm(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, Extended extended) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    // A non-empty path goes to the extended function, which opens a new handle.
    if (nameLength(lpSubKey) != 0)
        return extended();
    // An empty or null path only checks the handle: the result is that same handle, or null when
    // it does not resolve.
    RegKeyRef key;
    LONG err = qk::detail::resolveKey(hKey, key);
    *phkResult = err == ERROR_SUCCESS ? hKey : nullptr;
    return err;
}

// The start of the open and create functions: the result cleared, the base
// key resolved and the path split.
LONG startKeyPath(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult, RegKeyRef &base,
                  std::vector<std::string> &parts) {
    // The result is cleared before anything else can fail, so every later error leaves *phkResult
    // null.
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    LONG err = qk::detail::resolveKey(hKey, base);
    if (err != ERROR_SUCCESS)
        return err;
    // A path that splitKeyPath refuses is reported as a bad parameter.
    return qk::detail::splitKeyPath(lpSubKey, parts) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

} // namespace

extern "C" {

// ulOptions goes unused. Opening checks no right on the base handle; the new handle stores the
// requested access folded by keyAccess, and later calls check it.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    return qk::guarded(kThrown, [&]() -> LONG {
        RegKeyRef base;
        std::vector<std::string> parts;
        LONG err = startKeyPath(hKey, lpSubKey, phkResult, base, parts);
        if (err != ERROR_SUCCESS)
            return err;
        int64_t id = 0;
        // The whole split path is looked up below the base key in the base's store.
        err = base.store->openKey(base.id, parts, id);
        if (err != ERROR_SUCCESS)
            return err;
        *phkResult = qk::detail::addKey({base.store, id, keyAccess(samDesired)});
        return ERROR_SUCCESS;
    });
}

// Asks for every key right, as the old function has no access argument.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return oldForm(hKey, lpSubKey, phkResult,
                   [&] { return RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult); });
}

// Reserved, lpClass, dwOptions and the security attributes are not used.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const SECURITY_ATTRIBUTES *lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    return qk::guarded(kThrown, [&]() -> LONG {
        RegKeyRef base;
        std::vector<std::string> parts;
        LONG err = startKeyPath(hKey, lpSubKey, phkResult, base, parts);
        if (err != ERROR_SUCCESS)
            return err;
        int64_t id = 0;
        bool created = false;
        // An existing key is opened without needing the right to create.
        err = base.store->openKey(base.id, parts, id);
        // Only a missing key needs KEY_CREATE_SUB_KEY on the base; any other open error comes back
        // unchanged.
        if (err == ERROR_FILE_NOT_FOUND) {
            if (!allows(base, KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            // created feeds the disposition reported below.
            err = base.store->createKey(base.id, parts, id, created);
        }
        if (err != ERROR_SUCCESS)
            return err;
        *phkResult = qk::detail::addKey({base.store, id, keyAccess(samDesired)});
        if (lpdwDisposition)
            *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return oldForm(hKey, lpSubKey, phkResult, [&] {
        return RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               phkResult, nullptr);
    });
}

// Predefined roots are never taken out of the handle table, so closing one always succeeds; a
// handle the table no longer holds, such as one closed twice, gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY hKey) {
    if (qk::detail::predefinedRoot(hKey))
        return ERROR_SUCCESS;
    return qk::detail::removeKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Only checks that the handle resolves; no access right is needed.
LONG RegFlushKey(HKEY hKey) {
    // Every change is committed when its call returns.
    return qk::guarded(kThrown, [&]() -> LONG {
        RegKeyRef key;
        return qk::detail::resolveKey(hKey, key);
    });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    return qk::guarded(kThrown, [&]() -> LONG {
        // The reserved pointer must be null, and a data buffer needs a size to bound it.
        if (lpReserved || (lpData && !lpcbData))
            return ERROR_INVALID_PARAMETER;
        // Performance data is answered before any handle lookup or access check.
        if (hKey == HKEY_PERFORMANCE_DATA)
            return qk::detail::queryPerformanceData(lpValueName, lpType, lpData, lpcbData);
        RegKeyRef key;
        LONG err = keyFor(hKey, KEY_QUERY_VALUE, key);
        if (err != ERROR_SUCCESS)
            return err;
        qk::detail::RegValue value;
        // A null value name reads the key's unnamed value.
        err = key.store->queryValue(key.id, lpValueName ? lpValueName : "", value);
        if (err != ERROR_SUCCESS)
            return err;
        // A REG_DWORD whose stored data is not exactly four bytes is reported as missing rather
        // than handed out.
        if (value.type == REG_DWORD && value.data.size() != 4)
            return ERROR_FILE_NOT_FOUND;
        if (lpType)
            *lpType = value.type;
        DWORD size = static_cast<DWORD>(value.data.size());
        // With no data buffer only the size is reported. A short buffer gets the needed size and
        // ERROR_MORE_DATA, and nothing is copied: a 10-byte value with *lpcbData at 8 sets it to
        // 10.
        if (lpcbData) {
            if (lpData && *lpcbData < size) {
                *lpcbData = size;
                return ERROR_MORE_DATA;
            }
            if (lpData && size)
                std::memcpy(lpData, value.data.data(), size);
            *lpcbData = size;
        }
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                    DWORD cbData) {
    return qk::guarded(kThrown, [&]() -> LONG {
        RegKeyRef key;
        // The access check comes first, so a handle without KEY_SET_VALUE is refused before the
        // length limits are looked at.
        LONG err = keyFor(hKey, KEY_SET_VALUE, key);
        if (err != ERROR_SUCCESS)
            return err;
        if (nameLength(lpValueName) > qk::detail::kMaxValueNameLen || cbData > qk::detail::kMaxValueSize)
            return ERROR_INVALID_PARAMETER;
        // Null data with a nonzero size is refused; null data with size zero stores an empty
        // value.
        if (!lpData && cbData)
            return ERROR_NOACCESS;
        // Building the string from pointer and length keeps any zero bytes inside the data.
        std::string data(reinterpret_cast<const char *>(lpData ? lpData : reinterpret_cast<const BYTE *>("")),
                         cbData);
        return key.store->setValue(key.id, lpValueName ? lpValueName : "", dwType, data);
    });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    return qk::guarded(kThrown, [&]() -> LONG {
        RegKeyRef key;
        LONG err = keyFor(hKey, KEY_SET_VALUE, key);
        if (err != ERROR_SUCCESS)
            return err;
        return key.store->deleteValue(key.id, lpValueName ? lpValueName : "");
    });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    return qk::guarded(kThrown, [&]() -> LONG {
        // A subkey path is required; this call checks no access right on the handle.
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        RegKeyRef base;
        LONG err = qk::detail::resolveKey(hKey, base);
        if (err != ERROR_SUCCESS)
            return err;
        std::vector<std::string> parts;
        if (!qk::detail::splitKeyPath(lpSubKey, parts))
            return ERROR_INVALID_PARAMETER;
        return base.store->deleteKey(base.id, parts);
    });
}

// With a subkey, opens it, empties its subtree, closes it and deletes it from hKey; with no
// subkey, removes every subkey and value of hKey but keeps hKey itself.
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    HKEY key = nullptr;
    bool own = lpSubKey && *lpSubKey;
    LONG err = own ? RegOpenKeyExA(hKey, lpSubKey, 0, KEY_ALL_ACCESS, &key) : ERROR_SUCCESS;
    if (err != ERROR_SUCCESS)
        return err;
    HKEY base = own ? key : hKey;
    // Always the first subkey: each one is gone once its tree is.
    for (;;) {
        char name[256];
        // Names up to 255 characters fit; a longer one makes RegEnumKeyA return ERROR_MORE_DATA,
        // which ends the loop and is returned.
        err = RegEnumKeyA(base, 0, name, sizeof name);
        if (err != ERROR_SUCCESS)
            break;
        if ((err = RegDeleteTreeA(base, name)) != ERROR_SUCCESS)
            break;
    }
    // Running out of subkeys is the normal end of the loop, not an error.
    if (err == ERROR_NO_MORE_ITEMS)
        err = ERROR_SUCCESS;
    // Values are removed one by one only when the key itself stays; an opened subkey is deleted
    // whole below.
    if (err == ERROR_SUCCESS && !own) {
        for (;;) {
            char name[16384];
            // The count is reset on each pass because RegEnumValueA overwrites it, and index 0 is
            // read again because each delete removes that value.
            DWORD cch = sizeof name;
            err = RegEnumValueA(base, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
            if (err != ERROR_SUCCESS || (err = RegDeleteValueA(base, name)) != ERROR_SUCCESS)
                break;
        }
        if (err == ERROR_NO_MORE_ITEMS)
            err = ERROR_SUCCESS;
    }
    // The opened handle is closed on every path, before the key it names is deleted.
    if (own) {
        RegCloseKey(key);
        if (err == ERROR_SUCCESS)
            err = RegDeleteKeyA(hKey, lpSubKey);
    }
    return err;
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    // A local count lets the old form take a plain size without writing the name length back.
    DWORD cch = cchName;
    return RegEnumKeyExA(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return qk::guarded(kThrown, [&]() -> LONG {
        // The class and last-write time are optional; the reserved pointer must be null.
        if (!lpName || !lpcchName || lpReserved)
            return ERROR_INVALID_PARAMETER;
        RegKeyRef key;
        LONG err = keyFor(hKey, KEY_ENUMERATE_SUB_KEYS, key);
        if (err != ERROR_SUCCESS)
            return err;
        std::string name;
        int64_t written = 0;
        err = key.store->enumKey(key.id, dwIndex, name, written);
        if (err != ERROR_SUCCESS)
            return err;
        // The buffer must hold the name and its terminator, so "abc" needs 4; on a short buffer
        // nothing is copied and *lpcchName is left unchanged.
        if (name.size() + 1 > *lpcchName)
            return ERROR_MORE_DATA;
        std::memcpy(lpName, name.c_str(), name.size() + 1);
        *lpcchName = static_cast<DWORD>(name.size());
        // Keys carry no class.
        if (lpcchClass) {
            if (lpClass && *lpcchClass)
                lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        // The last-write time comes from the store's tick count.
        toFileTime(written, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return qk::guarded(kThrown, [&]() -> LONG {
        if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
            return ERROR_INVALID_PARAMETER;
        RegKeyRef key;
        LONG err = keyFor(hKey, KEY_QUERY_VALUE, key);
        if (err != ERROR_SUCCESS)
            return err;
        qk::detail::RegValue value;
        err = key.store->enumValue(key.id, dwIndex, value);
        if (err != ERROR_SUCCESS)
            return err;
        DWORD size = static_cast<DWORD>(value.data.size());
        // Both checks come before any copy, so a short buffer leaves name and data untouched; the
        // type and the needed data size are still reported, but not the needed name length.
        bool nameShort = value.name.size() + 1 > *lpcchValueName;
        bool dataShort = lpData && *lpcbData < size;
        if (lpType)
            *lpType = value.type;
        if (dataShort)
            *lpcbData = size;
        if (nameShort || dataShort)
            return ERROR_MORE_DATA;
        std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
        *lpcchValueName = static_cast<DWORD>(value.name.size());
        if (lpData && size)
            std::memcpy(lpData, value.data.data(), size);
        if (lpcbData)
            *lpcbData = size;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
    // Needs KEY_QUERY_VALUE; the class and its maximum length are reported as empty.
    return qk::guarded(kThrown, [&]() -> LONG {
        if (lpReserved)
            return ERROR_INVALID_PARAMETER;
        RegKeyRef key;
        LONG err = keyFor(hKey, KEY_QUERY_VALUE, key);
        if (err != ERROR_SUCCESS)
            return err;
        qk::detail::RegKeyInfo info;
        err = key.store->queryInfo(key.id, info);
        if (err != ERROR_SUCCESS)
            return err;
        if (lpcchClass) {
            if (lpClass && *lpcchClass)
                lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        if (lpcSubKeys)
            *lpcSubKeys = info.subKeys;
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = info.maxSubKeyLen;
        if (lpcbMaxClassLen)
            *lpcbMaxClassLen = 0;
        if (lpcValues)
            *lpcValues = info.values;
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = info.maxValueNameLen;
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = info.maxValueLen;
        if (lpcbSecurityDescriptor)
            *lpcbSecurityDescriptor = 0; // keys carry no security descriptor
        toFileTime(info.written, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

LONG RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    return qk::guarded(kThrown, [&]() -> LONG {
        if (!phkResult)
            return ERROR_INVALID_PARAMETER;
        *phkResult = nullptr;
        int64_t hive = qk::detail::hiveOf(hKey);
        // Only handles of the local-machine and users hives can be connected.
        if (hive != qk::detail::kHiveLocalMachine && hive != qk::detail::kHiveUsers)
            return ERROR_INVALID_HANDLE;
        std::string name = lpMachineName ? lpMachineName : "";
        // Leading backslashes are dropped, so "\\box" and "box" name the same machine; a name made
        // only of backslashes becomes empty and means this host.
        name.erase(0, name.find_first_not_of('\\') == std::string::npos ? name.size()
                                                                        : name.find_first_not_of('\\'));
        LONG err = ERROR_SUCCESS;
        std::shared_ptr<qk::detail::RegistryStore> store;
        // An empty name or this host's own name uses the local store.
        if (name.empty() || isThisHost(name)) {
            store = qk::detail::localStore(err);
        } else {
            // A name that qk::isPlainName refuses is rejected before it becomes part of a path.
            if (!qk::isPlainName(name))
                return ERROR_BAD_NETPATH;
            std::string folder = machineFolder(name);
            if (folder.empty())
                return ERROR_BAD_NETPATH;
            // Each other machine has its own database file inside its folder.
            store = qk::detail::machineStore(folder + "/registry.db", err);
        }
        if (!store)
            return err;
        *phkResult = qk::detail::addKey({store, hive, KEY_ALL_ACCESS});
        return ERROR_SUCCESS;
    });
}

} // extern "C"

namespace qk {

// Reads the value's type and size first, then its data, with at most four tries; any other type,
// any error, or a value that keeps growing gives false and leaves out untouched.
bool regReadString(HKEY key, const char *name, std::string &out, DWORD *typeOut) {
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // A value that grows between the two reads is read again with its new size.
    for (int tries = 0; rc == ERROR_SUCCESS && tries < 4; ++tries) {
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return false;
        // The buffer is sized from the last query; a value that grew in between returns
        // ERROR_MORE_DATA and its size is queried again.
        std::string data(size, '\0');
        rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
        if (rc == ERROR_SUCCESS) {
            if (type != REG_SZ && type != REG_EXPAND_SZ)
                return false;
            data.resize(size);
            // Cut at the first zero byte, so the stored terminator and anything after it are
            // dropped: data "abc" plus a zero, size 4, gives "abc".
            out = data.substr(0, data.find('\0'));
            if (typeOut)
                *typeOut = type;
            return true;
        }
        if (rc == ERROR_MORE_DATA)
            rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    }
    return false;
}

bool regReadNumber(HKEY key, const char *name, DWORD &out) {
    DWORD value = 0, size = sizeof value, type = 0;
    // Reads straight into a four-byte DWORD: larger data fails with ERROR_MORE_DATA, and any type
    // but REG_DWORD gives false with out unchanged.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    out = value;
    return true;
}

} // namespace qk
