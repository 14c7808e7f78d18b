/*
 * Builds the logon texts through which a generated report reaches its local database, and the
 * names of its tables. fill must run first: it checks the database as its kind requires, keeps the
 * path and the table base name, and writes the user and database strings. tableName builds names
 * from the table base name, so it depends on that earlier fill.
 */
#include "ccvtqvlogon.h"

#include "memofile.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <sys/stat.h>

namespace {

// The logon strings' values separate their tokens with ';': a ';' inside a
// value is written twice.
bool appendEscaped(CStrBuf &target, const char *value) {
    // For example, the path "a;b" is appended as "a;;b", so the ';' cannot end the _IVAL token
    // early.
    for (const char *p = value; *p != '\0'; ++p)
        if (!target.appendChar(*p) || (*p == ';' && !target.appendChar(';')))
            return false;
    return true;
}

} // namespace

CTStatus CCvtQVLogon::fill(const char *database, const char *tables) {
    if (database == nullptr || tables == nullptr || database[0] == '\0' || tables[0] == '\0')
        return CT_INVALID_DATABASE;
    if (!databasePath.assign(database) || !tableBase.assign(tables))
        return CT_NO_MEMORY;
    int source = 0;
    // Kinds 'd' and 'f' need a path that stat finds and use source 3. Kind 'e' needs a directory,
    // checked with a trailing separator, and uses source 4. Any other kind is refused.
    if (kind == 'd' || kind == 'f') {
        struct stat st;
        if (::stat(qk::toPosixPath(database).c_str(), &st) != 0)
            return CT_INVALID_DATABASE;
        source = 3;
    } else if (kind == 'e') {
        const char *t = databasePath.getText();
        // The database name was checked to be non-empty, so length - 1 is a valid index.
        char last = t[databasePath.length() - 1];
        if (last != '/' && last != '\\' && !databasePath.append("/"))
            return CT_NO_MEMORY;
        if (GetFileAttributesA(databasePath.getText()) == INVALID_FILE_ATTRIBUTES)
            return CT_INVALID_DATABASE;
        source = 4;
    } else {
        return CT_INVALID_DATABASE;
    }
    // The user token is written with an empty value. The database string is "_ISRC=3;_IVAL=" or
    // "_ISRC=4;_IVAL=" followed by the escaped path.
    bool ok = userString.format("_DBUSR=%s;", "") && databaseString.format("_ISRC=%d;_IVAL=", source) &&
              appendEscaped(databaseString, databasePath.getText());
    return ok ? CT_SUCCESS : CT_NO_MEMORY;
}

CTStatus CCvtQVLogon::tableName(int n, CStrBuf &name) const {
    // For example, base "rpt", table 2 and kind 'e' give "rpt", the marker, "2" and ".csv". Other
    // kinds get no extension.
    bool ok = name.format("%s%s%d%s", tableBase.getText(), kReportTableMarker, n, kind == 'e' ? ".csv" : "");
    return ok ? CT_SUCCESS : CT_NO_MEMORY;
}
