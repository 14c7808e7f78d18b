// FixRegistry, and the back-up of the designer's registry tree to RegVQK8.INI
// and its restore.
#include "actions.h"
#include "backupvalue.h"
#include "msihelpers.h"
#include "registryaccess.h"

#include "qkwin/filesys.h"
#include "qkwin/heap.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The tree under HKEY_LOCAL_MACHINE that the back-up saves. Its path is also the name of the first
// section, and restore writes only sections equal to it or below it.
const char kBackupKey[] = "SOFTWARE\\Pellmar Software\\Quorvel Reports";
// The file name is joined directly to the temporary folder. Back-up deletes and recreates the
// file, and restore deletes it once every section is written.
const char kBackupFile[] = "RegVQK8.INI";

// A name that the file keeps as a key of its own.
bool plainName(const std::string &name) {
    // Rejects names that the profile file would read back differently: an '=' would split key from
    // value, a line break would split the line, and a leading ';' or '[' or a blank at either end
    // would change how the line is parsed. The empty name of the default value passes and is
    // written as "@".
    return name.find_first_of("=\r\n") == std::string::npos &&
           (name.empty() ||
            (name.front() != ';' && name.front() != '[' && name.front() != ' ' && name.back() != ' '));
}

// The whole list of a profile read, in a buffer doubled while it fills.
template <class Read>
bool readList(MSIHANDLE h, std::vector<char> &buffer, const char *tooSmall, const char *noMemory, Read read) {
    // The buffer starts at 3900 bytes and doubles (3900, 7800, 15600 and so on) until the read
    // returns something other than the buffer size minus two, which the profile functions return
    // when the list was cut short. On success the buffer holds the whole list of zero-terminated
    // strings, ending in an empty one.
    buffer.assign(3900, '\0');
    for (;;) {
        DWORD n = read(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n != buffer.size() - 2)
            return true;
        msiLog(h, tooSmall, static_cast<unsigned long>(buffer.size()));
        try {
            buffer.assign(buffer.size() * 2, '\0');
        } catch (const std::bad_alloc &) {
            msiLog(h, "%s", noMemory);
            return false;
        }
    }
}

void backupTree(MSIHANDLE h, HKEY key, const std::string &section, const char *file);

} // namespace

// Writes the values of the key (or of its subkey) into the section.
bool BackupValue(MSIHANDLE h, HKEY key, const char *section, const char *subKey, const char *file) {
    // With no subKey the caller's key is read directly and left open; an opened subKey is closed
    // before returning.
    HKEY open = key;
    if (subKey && RegOpenKeyExA(key, subKey, 0, KEY_READ, &open) != ERROR_SUCCESS) {
        msiLog(h, "BackupValue: RegOpenKeyEx failed. SubKey = %s", subKey);
        return false;
    }
    // The longest value name (in characters) and the longest data size set the buffer sizes once;
    // the extra bytes leave room for the name's terminator.
    DWORD longestName = 0, longestData = 0;
    RegQueryInfoKeyA(open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                     &longestData, nullptr, nullptr);
    std::vector<char> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2);
    for (DWORD i = 0;; ++i) {
        // Both sizes are reset on each pass because RegEnumValueA overwrites them. The data is
        // offered one byte less than the buffer holds.
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()) - 1;
        DWORD type = 0;
        // Any status other than success, not only the end of the list, ends the enumeration.
        if (RegEnumValueA(open, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) !=
            ERROR_SUCCESS)
            break;
        std::string valueName(name.data(), nameSize);
        if (!plainName(valueName)) {
            msiLog(h, "BackupValue: A value name that the file cannot hold is skipped: %s",
                   valueName.c_str());
            continue;
        }
        // The default value has an empty name and is stored under the key "@", which restore turns
        // back into a null name.
        std::string key = valueName.empty() ? "@" : valueName;
        // Turns type and data into one text line; restore passes the same text to
        // decodeBackupValue.
        std::string line = setup::encodeBackupValue(type, data.data(), dataSize);
        WritePrivateProfileStringA(section, key.c_str(), line.c_str(), file);
    }
    if (subKey)
        RegCloseKey(open);
    return true;
}

namespace {

// Writes the key's own values into the section, then recurses into each subkey with "\\" and its
// name added. Each section name is therefore the full path under HKEY_LOCAL_MACHINE, for example
// the backup key followed by "\\A\\B" for subkey B of A. Parents are written before their
// children.
void backupTree(MSIHANDLE h, HKEY key, const std::string &section, const char *file) {
    BackupValue(h, key, section.c_str(), nullptr, file);
    char name[260];
    // Enumeration stops at the first index that fails.
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        HKEY sub = nullptr;
        // An unreadable subkey is logged and skipped together with its whole branch; its siblings
        // are still backed up.
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
            msiLog(h, "BackupValue: RegOpenKeyEx failed. SubKey = %s", name);
            continue;
        }
        backupTree(h, sub, section + "\\" + name, file);
        RegCloseKey(sub);
    }
}

} // namespace

namespace setup {

// For each row whose key exists, the key gets the DACL read from its model key. A missing key or
// an unreadable model only skips that row, and the action always returns 0.
UINT FixRegistry(MSIHANDLE) {
    static const struct {
        HKEY root;
        const char *key;
        HKEY modelRoot;
        const char *model;
    } kRows[] = {
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav", HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software", HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\MapInfo", HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC", HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {HKEY_CLASSES_ROOT, "Typelib", HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"},
        {HKEY_CLASSES_ROOT, "Interface", HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"},
        {HKEY_CURRENT_USER, "SOFTWARE\\Quorvel Zadivurav", HKEY_CURRENT_USER, "SOFTWARE"},
        {HKEY_CURRENT_USER, "SOFTWARE\\Pellmar Software", HKEY_CURRENT_USER, "SOFTWARE"},
        {HKEY_CLASSES_ROOT, "Component Categories", HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes"},
    };
    for (const auto &row : kRows) {
        if (!RegKeyExists(row.root, row.key))
            continue;
        // The descriptor comes from the process heap and is freed there once it has been applied.
        PSECURITY_DESCRIPTOR model = GetKeyDacl(row.modelRoot, row.model);
        if (!model)
            continue;
        ApplyKeySecurity(row.root, row.key, model);
        HeapFree(GetProcessHeap(), 0, model);
    }
    return 0;
}

// Returns 0 on every path, so a failed back-up only logs. The old file is deleted first, so when
// the tree is absent no file is left and a later restore finds nothing to do.
UINT BackupVQKRegistry(MSIHANDLE h) {
    std::string folder = tempFolder();
    if (folder.empty()) {
        msiLog(h, "BackupVQKRegistry: Can't get temp path");
        return 0;
    }
    std::string file = folder + kBackupFile;
    DeleteFileA(file.c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBackupKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    if (!qk::createEmptyPrivateFile(file)) {
        msiLog(h, "BackupVQKRegistry: Can't create %s", file.c_str());
        RegCloseKey(key);
        return 0;
    }
    backupTree(h, key, kBackupKey, file.c_str());
    if (RegCloseKey(key) == ERROR_SUCCESS)
        msiLog(h, "Quorvel Reports registry entries are in %s", file.c_str());
    return 0;
}

// Restores only from a file that exists and is private to this user. Failures are logged and
// return 0, and the file is deleted only after every section has been handled.
UINT RestoreVQKRegistry(MSIHANDLE h) {
    std::string folder = tempFolder();
    if (folder.empty()) {
        msiLog(h, "RestoreVQKRegistry: Can't get temp path");
        return 0;
    }
    std::string file = folder + kBackupFile;
    if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        msiLog(h, "RestoreVQKRegistry: %s doesn't exist.", file.c_str());
        return 0;
    }
    if (!qk::isOwnPrivateFile(file)) {
        msiLog(h, "RestoreVQKRegistry: %s is not a private file of this user.", file.c_str());
        return 0;
    }
    std::vector<char> sections, lines;
    if (!readList(h, sections, "RestoreVQKRegistry: Memory size(%lu) is not big enough for Section Names",
                  "RestoreVQKRegistry: locate memory for SectionNames failed",
                  [&](char *b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, file.c_str()); }))
        return 0;
    // A section must start with the backup key, ignoring case, and continue with nothing or a
    // backslash. A section named the key plus "X" is refused; the key plus "\\X" is accepted.
    const size_t baseLength = std::strlen(kBackupKey);
    for (const char *section = sections.data(); *section; section += std::strlen(section) + 1) {
        // Only the tree that the back-up saved is written.
        if (strncasecmp(section, kBackupKey, baseLength) != 0 ||
            (section[baseLength] != '\0' && section[baseLength] != '\\')) {
            msiLog(h, "RestoreVQKRegistry: Key %s is outside %s and is not restored.", section, kBackupKey);
            continue;
        }
        HKEY key = nullptr;
        // RegCreateKeyA creates any missing keys along the path. A failure stops the whole restore
        // and leaves the file in place.
        LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, section, &key);
        if (rc != ERROR_SUCCESS) {
            msiLog(h, "RestoreVQKRegistry RegCreateKey failed. RegCreateKey: Key=%s. ErrorCode=%ld", section,
                   static_cast<long>(rc));
            return 0;
        }
        msiLog(h, "RegCreateKey: %s", section);
        // The same buffer is reused for each section; readList resets it to its starting size
        // every time.
        if (!readList(h, lines, "RestoreVQKRegistry: Memory size(%lu) is not big enough for name/value pairs",
                      "RestoreVQKRegistry: locate memory for name/value pairs failed", [&](char *b, DWORD n) {
                          return GetPrivateProfileSectionA(section, b, n, file.c_str());
                      })) {
            RegCloseKey(key);
            return 0;
        }
        for (const char *line = lines.data(); *line; line += std::strlen(line) + 1) {
            const char *eq = std::strchr(line, '=');
            if (!eq)
                continue;
            // Names are split at the first '=', which back-up never lets into a name.
            std::string name(line, static_cast<size_t>(eq - line));
            std::string value = eq + 1;
            DWORD type = 0;
            std::vector<BYTE> data;
            setup::decodeBackupValue(name, value, type, data);
            rc = RegSetValueExA(key, name == "@" ? nullptr : name.c_str(), 0, type, data.data(),
                                static_cast<DWORD>(data.size()));
            if (rc == ERROR_SUCCESS)
                msiLog(h, "RegSetValueEx: %s", name.c_str());
            else if (name == "@")
                msiLog(h, "RestoreVQKRegistry RegSetValueEx defalut failed.");
            else if (type == REG_DWORD)
                msiLog(h, "RestoreVQKRegistry RegSetValueEx REG_DWORD failed. Name = %s", name.c_str());
            else if (type == REG_SZ)
                msiLog(h, "RestoreVQKRegistry RegSetValueEx REG_SZ failed. Name = %s", name.c_str());
            else
                msiLog(h, "RestoreVQKRegistry RegSetValueEx failed. Name = %s", name.c_str());
        }
        RegCloseKey(key);
    }
    DeleteFileA(file.c_str());
    return 0;
}

} // namespace setup
