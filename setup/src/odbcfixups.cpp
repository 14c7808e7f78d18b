// Database connections of the report products: repaired ODBC values, the
// sample database's system data source, a packaged database pointed at the
// folder of an existing data source, and the designer's favourite files.
#include "odbcfixups.h"
#include "actions.h"
#include "msihelpers.h"
#include "pathsplit.h"
#include "registryaccess.h"
#include "setuptables.h"

#include "qkwin/file.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/odbcsetup.h"
#include "qkwin/sysdirs.h"

#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Pasted after property names by literal concatenation, as in "En" ODBC_SUFFIX, to form the
// package's property names.
#define ODBC_SUFFIX ".56DA9EC3_A2AE_4114_B0D5_124FB60435D5"

// Read under HKEY_CURRENT_USER by CreateDBFavouriteFileFromReg; when the key is absent there is no
// favourite to create.
constexpr const char *kDatabaseServer = "Software\\Pellmar Software\\Quorvel Reports\\DatabaseServer";

// A value is rewritten only when its current text holds marker; key and value name its location
// under HKEY_LOCAL_MACHINE.
struct Repair {
    const char *key, *value;
    char marker;
    const char *replacement; // null: the driver's library in the system folder
};

// Each entry is checked on its own, so a missing key or value skips that entry alone; several
// entries share a key.
const Repair kRepairs[] = {
    {"SOFTWARE\\ODBC\\ODBCINST.INI\\QV Informix9", "Setup", '|', nullptr},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVINF9", "CursorBehavior", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVINF9", "CancelDetectInterval", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVINF", "CursorBehavior", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVINF", "CancelDetectInterval", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVDB2", "CursorBehavior", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVGUP", "ReleasePlan", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVOR7", "LockTimeOut", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVOR8", "LockTimeOut", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVSYB", "OptimizePrepare", '-', "1"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVSYB", "RaiseerrorPositionBehavior", '-', "0"},
    {"SOFTWARE\\ODBC\\ODBC.INI\\QVSYB", "SelectMethod", '-', "0"},
};

// Runs a query with one text parameter; the view, or 0 with the failing result.
UINT query(MSIHANDLE database, const char *sql, const std::string &parameter, setup::Record &view) {
    // The view opens into the caller's record, so it stays open even when execution fails;
    // parameter fills the query's single ?.
    UINT rc = MsiDatabaseOpenViewA(database, sql, view.out());
    if (rc != ERROR_SUCCESS)
        return rc;
    setup::Record params(MsiCreateRecord(1));
    MsiRecordSetStringA(params.get(), 1, parameter.c_str());
    return MsiViewExecute(view.get(), params.get());
}

// A favourite's file name: the server name with what a file name may not
// hold made '_'.
std::string favouriteName(const std::string &server) {
    // Control characters and the characters Windows forbids in file names become '_', so "db:01/a"
    // becomes "db_01_a". The names "." and ".." pass through unchanged, and the caller rejects
    // them.
    std::string name = server;
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|", c))
            c = '_';
    return name;
}

} // namespace

UINT GetODBCDatabaseName(MSIHANDLE h, const char *dataSource, std::string &longName, std::string &shortName,
                         std::string &component) {
    // Returns ERROR_INVALID_HANDLE when there is no active database.
    setup::Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return ERROR_INVALID_HANDLE;
    setup::Record view;
    UINT rc = query(database.get(),
                    "SELECT Value FROM ODBCSourceAttribute WHERE DataSource_ = ? AND Attribute = 'DBQ'",
                    dataSource, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    setup::Record row;
    rc = MsiViewFetch(view.get(), row.out());
    // A data source without a DBQ attribute gives 259.
    if (rc == ERROR_NO_MORE_ITEMS)
        return 259;
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string value = row.text(1);
    // The value must start with "[#" and end with "]" and be at least three characters long;
    // otherwise the action logs the rule and returns ERROR_INVALID_DATA.
    if (value.size() < 3 || value.compare(0, 2, "[#") != 0 || value.back() != ']') {
        msiLog(h, "GetODBCDatabaseName: In ODBCSourceAttribute table, Value field should be [#<File.Guid>] "
                  "format to "
                  "make SetODBCPath action works.");
        return ERROR_INVALID_DATA;
    }
    // Strips the two leading characters and the one trailing character: "[#F1]" gives the File key
    // "F1".
    std::string key = value.substr(2, value.size() - 3);
    setup::Record files;
    rc = query(database.get(), "SELECT Component_, FileName FROM File WHERE File = ?", key, files);
    if (rc != ERROR_SUCCESS)
        return rc;
    setup::Record file;
    rc = MsiViewFetch(files.get(), file.out());
    // A key with no File row returns the fetch result itself, not 259.
    if (rc != ERROR_SUCCESS)
        return rc;
    component = file.text(1);
    std::string name = file.text(2);
    // FileName holds short|long or a single name used for both: "DATA~1.MDB|data file.mdb" splits
    // into the short name "DATA~1.MDB" and the long name "data file.mdb".
    auto bar = name.find('|');
    shortName = bar == std::string::npos ? name : name.substr(0, bar);
    longName = bar == std::string::npos ? name : name.substr(bar + 1);
    return 0;
}

UINT SetComponentDirectory(MSIHANDLE h, const char *component, const char *folder) {
    setup::Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return ERROR_INVALID_HANDLE;
    setup::Record view;
    // Moves the Directory row the component installs into, so every component under that directory
    // follows it to folder.
    UINT rc = query(database.get(), "SELECT Directory_ FROM Component WHERE Component = ?", component, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    setup::Record row;
    rc = MsiViewFetch(view.get(), row.out());
    if (rc != ERROR_SUCCESS)
        return rc;
    return msiSetDirectory(h, row.text(1).c_str(), folder);
}

void FindServerTypeDriver(const char *type, std::string &driver) {
    // Each table type is compared over its own length, so a recorded type that merely starts with
    // it matches; the first such row in table order wins, and no match leaves driver empty.
    for (const setup::ServerType &row : setup::kServerTypes)
        if (std::strncmp(type, row.type, std::strlen(row.type)) == 0) {
            driver = row.driver;
            return;
        }
    driver.clear();
}

namespace setup {

UINT FixInformix9Registry(MSIHANDLE) {
    char system[260] = "";
    // The library path used by entries that have no replacement.
    GetSystemDirectoryA(system, sizeof system);
    std::string library = std::string(system) + "/qvinf914s.dll";
    for (const Repair &r : kRepairs) {
        if (!RegKeyExists(HKEY_LOCAL_MACHINE, r.key))
            continue;
        // One byte more than the 260 passed to the read, so the text stays terminated.
        char value[261] = "";
        DWORD type = 0;
        // A value that can't be read, or that lacks the marker, is left as it is; since no
        // replacement holds its entry's marker, running the action again changes nothing.
        if (GetRegKeyValueEx(HKEY_LOCAL_MACHINE, r.key, r.value, type, reinterpret_cast<BYTE *>(value),
                             260) != ERROR_SUCCESS ||
            !std::strchr(value, r.marker))
            continue;
        std::string replacement = r.replacement ? r.replacement : library;
        // Written back as REG_SZ whatever the old type, with the terminating NUL counted in the
        // size.
        SetRegKeyValueEx(HKEY_LOCAL_MACHINE, r.key, r.value, REG_SZ,
                         reinterpret_cast<const BYTE *>(replacement.c_str()),
                         static_cast<DWORD>(replacement.size() + 1));
    }
    // Always 0, so a failed repair never stops the install.
    return 0;
}

UINT ConfigZandorDataSource(MSIHANDLE h) {
    CHeapString folder, name;
    // The sample folder property, or a fixed default folder when the property can't be read.
    std::string samples = msiGetPropertyString(h, "En" ODBC_SUFFIX, folder) == ERROR_SUCCESS
                              ? folder.c_str()
                              : "C:\\program files\\pellmar software\\enterprise\\samples\\en\\";
    // An unset name reads as empty, which names no data source: the default then.
    std::string source =
        msiGetPropertyString(h, "ZandorDataSourceName" ODBC_SUFFIX, name) == ERROR_SUCCESS && !name.empty()
            ? name.c_str()
            : "Zandor Sample Database";
    std::string database = joinPath(samples, "zandor") + ".mdb";
    // SQLConfigDataSource takes key=value pairs separated by NULs and ended by a second NUL,
    // "DSN=name\0DBQ=path\0\0"; the two bytes held back in each bound leave room for those
    // terminators.
    char attributes[600] = "";
    int n = std::snprintf(attributes, sizeof attributes - 2, "DSN=%s", source.c_str());
    // Text too long for the buffer gives up quietly, returning 0 and registering nothing.
    if (n < 0 || static_cast<size_t>(n) >= sizeof attributes - 2)
        return 0;
    // Written just past the first pair's NUL: with DSN=S, n is 5, the NUL sits at index 5 and DBQ
    // starts at 6.
    int m = std::snprintf(attributes + n + 1, sizeof attributes - n - 2, "DBQ=%s", database.c_str());
    if (m < 0 || static_cast<size_t>(n + 1 + m) >= sizeof attributes - 2)
        return 0;
    attributes[n + 1 + m + 1] = '\0';
    // The result is not checked; the action returns 0 whatever happens.
    SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "Microsoft Access Driver (*.mdb)", attributes);
    return 0;
}

// For each packaged data source, finds the name it installs under and reads where that name's
// database is installed now. When the installed file has the packaged database's name, it points
// the installing component's directory at the installed folder. The new file then goes over the
// existing one instead of into the package's default folder.
UINT SetODBCPath(MSIHANDLE h) {
    Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return ERROR_INVALID_HANDLE;
    Record sources;
    // A missing ODBCDataSource table or a failed query ends the action quietly with 0.
    if (MsiDatabaseOpenViewA(database.get(), "SELECT DataSource, Description FROM ODBCDataSource",
                             sources.out()) != ERROR_SUCCESS ||
        MsiViewExecute(sources.get(), 0) != ERROR_SUCCESS)
        return 0;
    const char *dsnQuery = "SELECT Value FROM ODBCSourceAttribute WHERE DataSource_=? AND Attribute='DSN'";
    for (;;) {
        Record source;
        if (MsiViewFetch(sources.get(), source.out()) != ERROR_SUCCESS)
            break;
        // The Description serves as the data source name whenever no DSN attribute can be read.
        std::string key = source.text(1), name = source.text(2);
        Record view;
        if (MsiDatabaseOpenViewA(database.get(), dsnQuery, view.out()) != ERROR_SUCCESS) {
            msiLog(h, "SetODBCPathCouldn't open view \"%s\". Using default DSN value of %s", dsnQuery,
                   name.c_str());
        } else {
            Record params(MsiCreateRecord(1));
            MsiRecordSetStringA(params.get(), 1, key.c_str());
            Record row;
            if (MsiViewExecute(view.get(), params.get()) != ERROR_SUCCESS)
                msiLog(h, "SetODBCPath: Couldn't execute view \"%s\". Using default DSN value of %s",
                       dsnQuery, name.c_str());
            else if (MsiViewFetch(view.get(), row.out()) != ERROR_SUCCESS)
                msiLog(h, "SetODBCPath: Couldnt' get record from view \"%s\" Using Default dsn value of %s",
                       dsnQuery, name.c_str());
            else {
                name = row.text(1);
                msiLog(h, "SetODBCPath: Using dsn of \"%s\" for datasource %s", name.c_str(), key.c_str());
            }
        }
        // A data source's name is one registry key, never a path of keys.
        if (name.empty() || name.find('\\') != std::string::npos)
            continue;
        // A data source that isn't registered, or is registered without a DBQ, keeps the package's
        // folder.
        char installed[260] = "";
        if (GetRegStringValue(HKEY_LOCAL_MACHINE, ("SOFTWARE\\ODBC\\ODBC.INI\\" + name).c_str(), "DBQ",
                              installed, sizeof installed) != ERROR_SUCCESS ||
            !installed[0])
            continue;
        std::string longName, shortName, component;
        if (GetODBCDatabaseName(h, key.c_str(), longName, shortName, component) != 0)
            continue;
        // Splits, for example, D:/data/old.mdb into the folder D:/data/ and the file old.mdb for
        // the comparison.
        SplitPath parts = splitPath(installed);
        std::string file = parts.fileName();
        // A match on either the long or the short packaged name counts, ignoring case.
        if (::strcasecmp(file.c_str(), longName.c_str()) == 0 ||
            ::strcasecmp(file.c_str(), shortName.c_str()) == 0) {
            if (SetComponentDirectory(h, component.c_str(), parts.folder.c_str()) != ERROR_SUCCESS)
                msiLog(
                    h,
                    "SetODBCPath: Failed to set the directory of component [%s] as [%s]. It will use qer.msi "
                    "default setting.",
                    component.c_str(), parts.folder.c_str());
        } else {
            msiLog(h,
                   "SetODBCPath: The installed database [%s] and installing database [%s] name are "
                   "different. The "
                   "installing one will be used.",
                   file.c_str(), longName.c_str());
        }
    }
    // A failed fetch ends the loop just as the last row does, and the action returns 0 either way.
    MsiViewClose(sources.get());
    return 0;
}

UINT HideExistingFavouriteFiles(MSIHANDLE h) {
    CHeapString favorites;
    if (msiGetPropertyString(h, "FavoritesFolder", favorites) != ERROR_SUCCESS)
        return 0;
    std::string folder = favorites.c_str();
    WIN32_FIND_DATAA data;
    // The property is joined directly, so it must end in a separator for the pattern to name files
    // inside the folder.
    HANDLE find = FindFirstFileA((folder + "*.jds").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        // Directories and reparse points are skipped; files get the hidden attribute alone, so
        // other attributes such as read-only are cleared.
        if (!(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            SetFileAttributesA((folder + data.cFileName).c_str(), FILE_ATTRIBUTE_HIDDEN);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return 0;
}

UINT CreateDBFavouriteFileFromReg(MSIHANDLE h) {
    if (!RegKeyExists(HKEY_CURRENT_USER, kDatabaseServer))
        return 0;
    CHeapString favorites;
    if (msiGetPropertyString(h, "FavoritesFolder", favorites) != ERROR_SUCCESS)
        return 0;
    char database[260], server[260], type[260], user[260];
    // All four values come from the same key; only the type and the server are required below.
    GetRegStringValue(HKEY_CURRENT_USER, kDatabaseServer, "DatabaseName", database, sizeof database);
    GetRegStringValue(HKEY_CURRENT_USER, kDatabaseServer, "ServerName", server, sizeof server);
    GetRegStringValue(HKEY_CURRENT_USER, kDatabaseServer, "ServerType", type, sizeof type);
    GetRegStringValue(HKEY_CURRENT_USER, kDatabaseServer, "UserID", user, sizeof user);
    // "." and ".." are rejected because favouriteName leaves them unchanged.
    if (!type[0] || !server[0] || !std::strcmp(server, ".") || !std::strcmp(server, ".."))
        return 0;
    char path[600];
    std::snprintf(path, sizeof path, "%s%s.jds", favorites.c_str(), favouriteName(server).c_str());
    // An existing favourite is left alone, and CREATE_NEW below also fails if one appears before
    // the create.
    if (DoesFileExist(path))
        return 0;
    // Never over a favourite that exists.
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    std::string driver;
    FindServerTypeDriver(type, driver);
    // The file holds a section line, a comment line, the server name and a blank line, then the
    // connection string, all with CRLF line ends.
    std::string text =
        std::string("[PellmarSoftwareDataSource]\r\n"
                    "; Everything after this line is a Pellmar Software Connection initstring\r\n") +
        server + "\r\n\r\n";
    // Each value is put in double quotes; text beyond 1399 characters is cut.
    char connection[1400];
    std::snprintf(
        connection, sizeof connection,
        "Server Type=\"%s\";Server=\"%s\";Database=\"%s\";User Name=\"%s\";Database DLL Name=\"%s\";"
        "Datasource Type=\"SQL\";",
        type, server, database, user, driver.c_str());
    text += connection;
    DWORD written = 0;
    // The write result is not checked; the action returns 0 in every case.
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}

} // namespace setup
