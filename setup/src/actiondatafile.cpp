/*
 * Keeps the data that an immediate installer action hands to its deferred actions in a private INI
 * file. In immediate mode open creates the file in the temporary folder and stores its path in a
 * property; in scheduled (deferred) mode it attaches to the path from a property or
 * CustomActionData. Every write goes through put, which makes failed_ true on any refused value;
 * finish then turns that into ERROR_INSTALL_FAILURE and deletes the file. Tables are stored one
 * row per section "TABLE-N" with the row count under [Table], and forEachRow walks those sections
 * through rowCursor.
 */
#include "actiondatafile.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Reads through GetPrivateProfileIntA only when a path is attached, so an unattached file gives
// the fallback: getRowCount then reports 0 rows.
int number(const char *section, const char *key, int fallback, const char *path) {
    return *path ? static_cast<int>(GetPrivateProfileIntA(section, key, fallback, path)) : fallback;
}

// Truncates to 259 characters plus the terminator, and turns a null source into an empty path.
void copyPath(char (&to)[260], const char *from) { std::snprintf(to, sizeof to, "%s", from ? from : ""); }

} // namespace

// path_ is cleared first so that every early return leaves the file unattached, and later reads
// then give their defaults.
void CActionDataFile::open(MSIHANDLE hInstall, const char *property) {
    hInstall_ = hInstall;
    path_[0] = '\0';
    // A scheduled (deferred) run cannot create the file; it takes the path from the named
    // property, or from CustomActionData when that property is empty.
    if (MsiGetMode(hInstall, MSIRUNMODE_SCHEDULED)) {
        std::string value = setup::property(hInstall, property);
        if (value.empty())
            value = setup::property(hInstall, "CustomActionData");
        attach(value.c_str());
        return;
    }
    // Immediate mode: without a temporary folder the file stays unattached and later writes are
    // silently skipped.
    std::string folder = setup::tempFolder();
    if (folder.empty())
        return;
    // The reserved name stays as the private file that GetTempFileNameA made
    // exclusively; every later write replaces it through a file of the same mode.
    char name[260] = "";
    // With a unique value of 0, GetTempFileNameA creates the file. The path is kept only when that
    // creation succeeds and the result is a private file of this user.
    if (GetTempFileNameA(folder.c_str(), "qv", 0, name) == 0 || !qk::isOwnPrivateFile(name))
        return;
    copyPath(path_, name);
    // Publishes the path under the property, so that later actions can find it.
    MsiSetPropertyA(hInstall, property, path_);
    // The reference count starts at 1, for the opener.
    put("Reference", "Count", "1");
}

// A path that is not a private file of this user is dropped, so nothing is ever read from it.
void CActionDataFile::attach(const char *path) {
    copyPath(path_, path);
    if (!readable())
        path_[0] = '\0';
}

bool CActionDataFile::readable() const { return path_[0] && qk::isOwnPrivateFile(path_); }

// Sets the later action's property to the path, so that action gets it as its CustomActionData.
// The count rises by one per call: listFiles's four calls take it from 1 to 5.
void CActionDataFile::shareWith(const char *property) {
    MsiSetPropertyA(hInstall_, property, path_);
    int count = number("Reference", "Count", 1, path_);
    char text[16];
    std::snprintf(text, sizeof text, "%d", count + 1);
    put("Reference", "Count", text);
}

// Returns 0 when the table is missing, and -1 when the view cannot run or any value was refused;
// otherwise it returns the number of rows saved.
int CActionDataFile::SaveTableToIniFile(const char *table, bool format) {
    std::string query = std::string("SELECT * FROM ") + table;
    setup::Record database(MsiGetActiveDatabase(hInstall_));
    setup::Record view;
    if (MsiDatabaseOpenViewA(database.get(), query.c_str(), view.out()) != ERROR_SUCCESS) {
        msiLog(hInstall_, "SaveTableToIniFile: Table %s doesn't exist", table);
        return 0;
    }
    if (MsiViewExecute(view.get(), 0) != ERROR_SUCCESS) {
        msiLog(hInstall_, "SaveTableToIniFile: Couldn't execute view %s", query.c_str());
        return -1;
    }
    setup::Record names;
    // Column numbers start at 1, so name c is stored at columnNames[c - 1].
    MsiViewGetColumnInfo(view.get(), MSICOLINFO_NAMES, names.out());
    UINT columns = MsiRecordGetFieldCount(names.get());
    msiLog(hInstall_, "Found %i columns in table %s", static_cast<int>(columns), table);
    std::vector<std::string> columnNames;
    for (UINT c = 1; c <= columns; ++c)
        columnNames.push_back(names.text(c));
    bool moveFile = strcasecmp(table, "MoveFile") == 0;
    int rows = 0;
    for (;;) {
        setup::Record row;
        UINT rc = MsiViewFetch(view.get(), row.out());
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS) {
            msiLog(hInstall_, "Couldn't fetch record from view: %s", query.c_str());
            // A fetch error stops the loop, but the rows already written are still counted.
            break;
        }
        char section[260];
        // Rows are numbered from 0, so the third row of MoveFile goes to section "MoveFile-2".
        std::snprintf(section, sizeof section, "%s-%d", table, rows);
        for (UINT c = 1; c <= columns; ++c) {
            // Null fields write no key, so a reader gets an empty string for them.
            if (MsiRecordIsNull(row.get(), c))
                continue;
            const std::string &column = columnNames[c - 1];
            std::string value = row.text(c);
            // With format set, each Component_ value also has its component states saved.
            // MoveFile's folder columns hold property names and are resolved by property lookup;
            // every other value is expanded as a formatted template.
            if (format) {
                if (strcasecmp(column.c_str(), "Component_") == 0)
                    saveComponentState(value.c_str());
                if (moveFile && (strcasecmp(column.c_str(), "SourceFolder") == 0 ||
                                 strcasecmp(column.c_str(), "DestFolder") == 0))
                    value = setup::property(hInstall_, value.c_str());
                else
                    value = setup::formatTemplate(hInstall_, value);
            }
            msiLog(hInstall_, "Writing %s=\"%s\"", column.c_str(), value.c_str());
            put(section, column.c_str(), value.c_str());
        }
        ++rows;
    }
    MsiViewClose(view.get());
    // The count is written even after a fetch error, so readers see exactly the rows that were
    // stored.
    setRowCount(table, rows);
    return failed_ ? -1 : rows;
}

// Calls the callback for every saved row, even after one fails, and returns the last nonzero code:
// 0, 5, 0, 7 gives 7, and all zeros give 0.
UINT CActionDataFile::forEachRow(const char *table, ActionDataRowCallback callback, void *context) {
    UINT last = 0;
    int n = getRowCount(table);
    for (int i = 0; i < n; ++i) {
        CActionDataRow cursor;
        rowCursor(table, i, cursor);
        UINT rc = callback(hInstall_, cursor, context);
        if (rc != 0)
            last = rc;
    }
    return last;
}

UINT CActionDataFile::saveFilePath(const char *fileKey) {
    // The formatted form "[#key]" expands to the installed path of that file key, and the result
    // is stored under [FileKey].
    std::string path = setup::formatTemplate(hInstall_, std::string("[#") + fileKey + "]");
    put("FileKey", fileKey, path.c_str());
    return 0;
}

UINT CActionDataFile::getFilePath(const char *fileKey, CHeapString &out) {
    out.resize(260);
    // When no file is attached, the profile is not read and the result is still 0.
    if (out.data() && path_[0])
        GetPrivateProfileStringA("FileKey", fileKey, "", out.data(), 260, path_);
    return 0;
}

// On failure, nothing is written and the installer's code is returned.
UINT CActionDataFile::saveComponentState(const char *component) {
    INSTALLSTATE installed = INSTALLSTATE_DEFAULT, action = INSTALLSTATE_DEFAULT;
    UINT rc = MsiGetComponentStateA(hInstall_, component, &installed, &action);
    if (rc != ERROR_SUCCESS) {
        msiLog(hInstall_, "Couldn't get component state for component \"%s\".uReturn %i", component,
               static_cast<int>(rc));
        return rc;
    }
    char text[16];
    // Each state is stored as its integer value in two sections, so getComponentState can read
    // both back with number.
    std::snprintf(text, sizeof text, "%d", static_cast<int>(installed));
    put("Component_State", component, text);
    std::snprintf(text, sizeof text, "%d", static_cast<int>(action));
    put("Component_Action", component, text);
    return rc;
}

UINT CActionDataFile::getComponentState(const char *component, INSTALLSTATE &installed,
                                        INSTALLSTATE &action) {
    // A component that is missing, or a file that is not attached, gives 0 for both states.
    installed = static_cast<INSTALLSTATE>(number("Component_State", component, 0, path_));
    action = static_cast<INSTALLSTATE>(number("Component_Action", component, 0, path_));
    return 0;
}

std::string CActionDataFile::readString(const char *section, const char *key) {
    char out[260] = "";
    // The profile API truncates values to the 260-byte buffer.
    if (path_[0])
        GetPrivateProfileStringA(section, key, "", out, sizeof out, path_);
    return out;
}

bool CActionDataFile::put(const char *section, const char *key, const char *value) {
    // Without a path this counts as success, so an unattached file never sets failed_.
    if (!*path_ || WritePrivateProfileStringA(section, key, value, path_))
        return true;
    DWORD error = GetLastError();
    msiLog(hInstall_, "The value of %s in [%s] cannot be written to the action data file %s: %s", key,
           section, path_, setup::profileWriteCause(error).c_str());
    // failed_ is never cleared here; it stays set until finish acts on it.
    failed_ = true;
    return false;
}

UINT CActionDataFile::finish() {
    if (!failed_)
        return 0;
    // A file that is already gone is not treated as an error.
    if (path_[0] && !DeleteFileA(path_) && GetLastError() != ERROR_FILE_NOT_FOUND)
        msiLog(hInstall_, "The action data file %s cannot be removed: %s", path_,
               setup::errorText(GetLastError()).c_str());
    // Clearing the path makes path() empty from now on, and any later write is skipped.
    path_[0] = '\0';
    return ERROR_INSTALL_FAILURE;
}

bool CActionDataFile::writeString(const char *section, const char *key, const char *value) {
    return put(section, key, value);
}

int CActionDataFile::getRowCount(const char *table) { return number("Table", table, 0, path_); }

void CActionDataFile::setRowCount(const char *table, int count) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", count);
    put("Table", table, text);
}

// The cursor keeps its own copy of the path and the section "TABLE-index", which matches the
// numbering used by SaveTableToIniFile.
void CActionDataFile::rowCursor(const char *table, int index, CActionDataRow &cursor) {
    cursor.file = this;
    copyPath(cursor.path, path_);
    std::snprintf(cursor.section, sizeof cursor.section, "%s-%d", table, index);
}
