/*
 * Wraps the Win32 registry calls used by the setup actions. CRegKeyPath opens a key from a text
 * made of a root name, a backslash and a subkey path, and each of its methods stores the registry
 * result as the thread's last error through done. The free helpers open, use and close a key on
 * every call, and report unexpected failures in a message box through ShowRegistryError. Deletion
 * goes depth first: DeleteAllSubKeys removes the children before their parent, and DeleteRegKeyEx
 * then walks upward, removing each ancestor that is left with no subkeys and no values.
 * ApplyKeySecurity copies a model DACL down a tree of keys.
 */
#include "registryaccess.h"

#include "msihelpers.h"

#include "qkwin/error.h"
#include "qkwin/heap.h"
#include "qkwin/messagebox.h"
#include "qkwin/uihost.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

// The match is exact and case-sensitive, so "hkey_local_machine" fails. On no match, root is left
// unchanged and false is returned.
bool CRegKeyPath::RootFromName(const char *name, HKEY &root) {
    static const struct {
        const char *name;
        HKEY key;
    } kRoots[] = {
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKEY_USERS", HKEY_USERS},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
    };
    for (const auto &r : kRoots)
        if (std::strcmp(name, r.name) == 0) {
            root = r.key;
            return true;
        }
    return false;
}

// Passes each registry result to SetLastError so callers can read the code after a false return;
// ERROR_SUCCESS sets the last error to 0.
bool CRegKeyPath::done(LONG result) {
    SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

// Splits at the first backslash. For "HKEY_USERS\S-1\Env", the root text is "HKEY_USERS" and
// "S-1\Env" is opened beneath it. A null path, a path without a backslash, a path over 260
// characters or an unknown root all fail with ERROR_INVALID_PARAMETER.
bool CRegKeyPath::open(const char *fullPath) {
    const char *slash = fullPath ? std::strchr(fullPath, '\\') : nullptr;
    HKEY root = nullptr;
    if (!slash || std::strlen(fullPath) > 260 ||
        !RootFromName(std::string(fullPath, static_cast<size_t>(slash - fullPath)).c_str(), root))
        return done(ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, slash + 1, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS)
        return done(rc);
    // The old handles are closed only after the new key has opened, so a failed open leaves the
    // object holding its previous key and path.
    close();
    root_ = root;
    key_ = key;
    std::snprintf(path_, sizeof path_, "%s", fullPath);
    return done(ERROR_SUCCESS);
}

// size is in and out: on entry it is the buffer's capacity, and on return it is the number of
// bytes stored or needed. The value's type is not returned.
bool CRegKeyPath::queryValue(const char *name, BYTE *buffer, DWORD &size) {
    return done(RegQueryValueExA(key_, name, nullptr, nullptr, buffer, &size));
}

// The stored length counts the terminating zero, as REG_SZ data expects.
bool CRegKeyPath::setString(const char *name, const char *text) {
    return done(RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                               static_cast<DWORD>(std::strlen(text) + 1)));
}

bool CRegKeyPath::queryDword(const char *name, DWORD &value) {
    DWORD size = sizeof value;
    return done(RegQueryValueExA(key_, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size));
}

// Walks the subkeys with a cursor kept in index_. restart sets the cursor to 0 and each success
// moves it forward by one, so repeated calls yield one name after another until the registry
// returns ERROR_NO_MORE_ITEMS. A size of 0 advances the cursor without copying, and names longer
// than size-1 are cut.
bool CRegKeyPath::enumSubKey(char *buffer, DWORD size, bool restart) {
    if (size > 260)
        return done(ERROR_INVALID_PARAMETER);
    if (restart)
        index_ = 0;
    char name[260] = "";
    LONG rc = RegEnumKeyA(key_, index_, name, sizeof name);
    if (rc != ERROR_SUCCESS)
        return done(rc);
    ++index_;
    if (size > 0)
        std::snprintf(buffer, size, "%s", name);
    return done(ERROR_SUCCESS);
}

bool CRegKeyPath::deleteValue(const char *name) { return done(RegDeleteValueA(key_, name)); }

// Both handles are set to null after closing, so a second call, such as the one from the
// destructor, closes nothing.
void CRegKeyPath::close() {
    if (key_)
        RegCloseKey(key_);
    if (root_)
        RegCloseKey(root_);
    key_ = root_ = nullptr;
}

// Opens the key with default access, so any failure, including denied access, counts as the key
// being absent.
bool RegKeyExists(HKEY root, const char *path) {
    HKEY key = nullptr;
    if (RegOpenKeyA(root, path, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Creates the key, or opens it when it already exists, and closes it again. A failure in either
// step is shown in a message box; the caller gets no result.
void CreateRegKeyEx(HKEY root, const char *path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                              &key, &disposition);
    if (rc == ERROR_SUCCESS)
        rc = RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        ShowRegistryError("CreateRegKeyEx", path, static_cast<DWORD>(rc));
}

// Creates the path first so that the KEY_WRITE open below can succeed for a new key. An
// ERROR_OUTOFMEMORY result from the write is not shown.
void SetRegKeyValueEx(HKEY root, const char *path, const char *name, DWORD type, const BYTE *data,
                      DWORD size) {
    if (!RegKeyExists(root, path))
        CreateRegKeyEx(root, path);
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS) {
        ShowRegistryError("SetRegKeyValueEx:open", path, static_cast<DWORD>(rc));
        return;
    }
    rc = RegSetValueExA(key, name, 0, type, data, size);
    if (rc != ERROR_SUCCESS && rc != ERROR_OUTOFMEMORY)
        ShowRegistryError("SetRegKeyValueEx", path, static_cast<DWORD>(rc));
    RegCloseKey(key);
}

void SetRegValue(HKEY root, const char *path, const char *name, DWORD type, const BYTE *data, DWORD size) {
    SetRegKeyValueEx(root, path, name, type, data, size);
}

// Returns ERROR_BADKEY without a message when the key is missing, and ERROR_FILE_NOT_FOUND without
// a message when only the value is missing. Other failures are both shown and returned. size is
// the buffer's capacity; the stored length is not passed back.
LONG GetRegKeyValueEx(HKEY root, const char *path, const char *name, DWORD &type, BYTE *buffer, DWORD size) {
    if (!RegKeyExists(root, path))
        return ERROR_BADKEY;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) {
        rc = RegQueryValueExA(key, name, nullptr, &type, buffer, &size);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
        ShowRegistryError("GetRegKeyValueEx", path, static_cast<DWORD>(rc));
    return rc;
}

// Reads at most 259 bytes into a zero-filled local buffer, so a stored string that lacks its
// terminator still ends in a zero. REG_SZ data is copied and cut to fit size, and other types give
// ERROR_INVALID_DATA.
LONG GetRegStringValue(HKEY root, const char *path, const char *name, char *out, DWORD size) {
    if (size > 0)
        out[0] = '\0';
    char value[260] = "";
    DWORD type = 0;
    LONG rc = GetRegKeyValueEx(root, path, name, type, reinterpret_cast<BYTE *>(value), sizeof value - 1);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type == REG_SZ) {
        if (size > 0)
            std::snprintf(out, size, "%s", value);
        return ERROR_SUCCESS;
    }
    // Expands %NAME% environment references into out; any nonzero count from the call is taken as
    // success.
    if (type == REG_EXPAND_SZ)
        return ExpandEnvironmentStringsA(value, out, size) ? ERROR_SUCCESS
                                                           : static_cast<LONG>(GetLastError());
    return ERROR_INVALID_DATA;
}

// Returns 1 once every subkey has been removed and RegDeleteKeyA has been tried on the key itself,
// whose result is not checked. Returns 0 when the key cannot be opened, queried or enumerated, or
// when a child fails; open and enumeration failures also show a message.
int DeleteAllSubKeys(HKEY root, const char *path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        ShowRegistryError("DeleteAllSubKeys:open", path, static_cast<DWORD>(rc));
        return 0;
    }
    DWORD subKeys = 0, longest = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &longest, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return 0;
    }
    // Counts down from the last index so that deleting a child never shifts the indexes still to
    // be visited. A child that is already gone gives ERROR_NO_MORE_ITEMS and is skipped.
    for (DWORD i = subKeys; i-- > 0;) {
        // longest does not count the terminator, so two extra characters leave room for it.
        // c_str() below stops at the first zero, which drops the padding.
        std::string name(static_cast<size_t>(longest) + 2, '\0');
        DWORD length = static_cast<DWORD>(name.size());
        rc = RegEnumKeyExA(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            continue;
        if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
            ShowRegistryError("DeleteAllSubKeys:enum", path, static_cast<DWORD>(rc));
            RegCloseKey(key);
            return 0;
        }
        std::string child = std::string(path) + "\\" + name.c_str();
        if (!DeleteAllSubKeys(root, child.c_str())) {
            RegCloseKey(key);
            return 0;
        }
    }
    RegCloseKey(key);
    RegDeleteKeyA(root, path);
    return 1;
}

namespace {

// Numbers of subkeys and values of a key; false when it cannot be read.
bool countEntries(HKEY key, DWORD &subKeys, DWORD &values) {
    subKeys = values = 0;
    return RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

} // namespace

// Deletes the tree at path, then deletes its parent if that left the parent with no subkeys and no
// values, and so on upward. For "A\B\C", this deletes C, then possibly B, then possibly A. The
// climb stops at a path with no backslash.
void DeleteRegKeyEx(HKEY root, const char *path) {
    // A key that does not exist is not an error; the check of its parent still runs.
    if (RegKeyExists(root, path) && !DeleteAllSubKeys(root, path)) {
        ShowRegistryError("DeleteAllSubKeys", path, 0);
        return;
    }
    std::string parent = path;
    size_t slash = parent.rfind('\\');
    if (slash == std::string::npos)
        return;
    parent.resize(slash);
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, parent.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD subKeys = 0, values = 0;
    bool read = countEntries(key, subKeys, values);
    RegCloseKey(key);
    // A parent whose counts cannot be read is kept.
    if (read && subKeys == 0 && values == 0)
        DeleteRegKeyEx(root, parent.c_str());
}

// A null name deletes the key's default value and then removes the whole key. After the value is
// deleted, or when it was already absent, a key left with no subkeys and no values is removed
// together with its empty ancestors.
void DeleteRegKeyValueEx(HKEY root, const char *path, const char *name) {
    if (!RegKeyExists(root, path))
        return;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ | KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        ShowRegistryError("DeleteRegKeyValueEx:open", path, static_cast<DWORD>(rc));
        return;
    }
    rc = RegDeleteValueA(key, name);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_OUTOFMEMORY) {
        ShowRegistryError("DeleteRegKeyValueEx", path, static_cast<DWORD>(rc));
        RegCloseKey(key);
        return;
    }
    if (!name)
        DeleteRegKeyEx(root, path);
    DWORD subKeys = 0, values = 0;
    countEntries(key, subKeys, values); // a key already gone counts as empty
    RegCloseKey(key);
    if (subKeys == 0 && values == 0)
        DeleteRegKeyEx(root, path);
}

// The message is cut to 259 characters. The function returns 0 on every call, so callers can
// return its result as a failure.
int ShowRegistryError(const char *operation, const char *path, DWORD error) {
    char text[260];
    std::snprintf(text, sizeof text, "When %s for %s, this error occurs: %s", operation, path,
                  setup::errorText(error).c_str());
    qk::uiHost().messageBox(text, "Registering Error", qk::BoxButtons::Ok);
    return 0;
}

namespace {

// The key opened to read and change its rights, or null.
HKEY openForRights(HKEY root, const char *path) {
    HKEY key = nullptr;
    return RegOpenKeyExA(root, path, 0, KEY_READ | WRITE_DAC, &key) == ERROR_SUCCESS ? key : nullptr;
}

// The key's descriptor (DACL only) in a block of the process heap, or null.
PSECURITY_DESCRIPTOR readDescriptor(HKEY key) {
    // The first call passes no buffer and only learns the size; any result other than
    // ERROR_INSUFFICIENT_BUFFER yields null. The caller frees the block with HeapFree on the
    // process heap.
    DWORD size = 0;
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size) != ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    DWORD allocated = size + 1;
    void *block = HeapAlloc(GetProcessHeap(), 0, allocated);
    if (!block)
        return nullptr;
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, block, &allocated) != ERROR_SUCCESS) {
        HeapFree(GetProcessHeap(), 0, block);
        return nullptr;
    }
    return block;
}

// True for a present DACL with zero or one ACE, or for a present null DACL. False when the
// descriptor cannot be read or holds no DACL.
bool atMostOneAce(HKEY key) {
    PSECURITY_DESCRIPTOR sd = readDescriptor(key);
    if (!sd)
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    bool result = GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present &&
                  (!dacl || dacl->AceCount <= 1);
    HeapFree(GetProcessHeap(), 0, sd);
    return result;
}

// The XML line's key that holds its passwords keeps the rights it was given.
bool keepsItsRights(HKEY root, const std::string &path) {
    // The path is compared without case and only under HKEY_LOCAL_MACHINE; applyBelow skips this
    // key and everything below it.
    return root == HKEY_LOCAL_MACHINE &&
           strcasecmp(
               path.c_str(),
               "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Administrative "
               "Options") == 0;
}

// Recursive. Opens relative under parent and overwrites the DACL with model only where the key has
// at most one ACE, then descends into each subkey. fullPath is always measured from root, so the
// exception can be matched at any depth. A key that cannot be opened with WRITE_DAC is skipped
// together with its subtree.
void applyBelow(HKEY root, HKEY parent, const std::string &relative, const std::string &fullPath,
                PSECURITY_DESCRIPTOR model) {
    if (keepsItsRights(root, fullPath))
        return;
    HKEY key = openForRights(parent, relative.c_str());
    if (!key)
        return;
    if (atMostOneAce(key))
        RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, model);
    char name[260];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        applyBelow(root, key, name, fullPath + "\\" + name, model);
    RegCloseKey(key);
}

} // namespace

// The caller owns the result and frees it with HeapFree on the process heap. The result is null
// when the key cannot be opened with KEY_READ and WRITE_DAC, or when its descriptor cannot be
// read.
PSECURITY_DESCRIPTOR GetKeyDacl(HKEY root, const char *path) {
    HKEY key = openForRights(root, path);
    PSECURITY_DESCRIPTOR sd = key ? readDescriptor(key) : nullptr;
    if (key)
        RegCloseKey(key);
    return sd;
}

// Also false when the key cannot be opened with the rights access.
bool HasAtMostOneAce(HKEY root, const char *path) {
    HKEY key = openForRights(root, path);
    bool result = key && atMostOneAce(key);
    if (key)
        RegCloseKey(key);
    return result;
}

void ApplyKeySecurity(HKEY root, const char *path, PSECURITY_DESCRIPTOR model) {
    // On the first step the parent is root itself, so path is opened relative to root, just as its
    // full path is.
    applyBelow(root, root, path, path, model);
}

// Types not listed here, such as REG_QWORD or REG_LINK, map to "unknown".
const char *registryTypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    default:
        return "unknown";
    }
}
