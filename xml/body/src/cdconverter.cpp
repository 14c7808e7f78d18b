/*
 * Carries out CDConverter's three public calls: createDatabase, createTables and extractData.
 * createDatabase makes an empty file database, or checks for a folder, on a short-lived handle of
 * its own. The other two share one pattern: check the path, set up the row store from the layout's
 * code page, open the database, work, then close it and clear every per-call field through
 * closeRowStore. createTables rebuilds one report table per layout table, each with a numeric key
 * column and the layout's fields. It can add one placeholder record and, for kind e, a schema.ini.
 * extractData runs a CDataParser into existing tables, optionally under a folder lock and staged
 * names, and reports what survives a failure.
 */
#include "cdconverter.h"

#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdataparser.h"
#include "cdextractordb.h"
#include "cdfolderlock.h"
#include "cdstagedtables.h"
#include "textutil.h"
#include "xmldom.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// True only when stat succeeds and the path is a directory; a missing path and a plain file both
// give false.
bool isFolder(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// False only when the buffer cannot take the text, which the callers turn into BD_NO_MEMORY.
bool withTrailingSlash(const char *path, CStrBuf &out) {
    return out.assign(qk::withTrailingSeparator(path).c_str()) != 0;
}

// A free temporary database name: "KX", two random base-36 digits, the last
// four base-36 digits of the time, ".mdb", in the temporary folder.
bool makeTempDatabaseName(std::string &out) {
    char folder[PATH_MAX];
    // GetTempPathA returns 0 on failure and a length at least the buffer size when the path does
    // not fit, so both cases give up.
    DWORD n = GetTempPathA(sizeof folder, folder);
    if (n == 0 || n >= sizeof folder)
        return false;
    const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // At most 20 names are tried, and a name is taken only if nothing exists at that path yet;
    // false results when all 20 exist.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // 1296 is 36 squared, so r splits into exactly two base-36 digits: r = 37 gives "1" then
        // "1", r = 1295 gives "ZZ".
        unsigned r = static_cast<unsigned>(std::rand()) % 1296;
        unsigned long t = static_cast<unsigned long>(std::time(nullptr));
        std::string name = "KX";
        name += digits[r / 36];
        name += digits[r % 36];
        char tail[4];
        // Fills the tail from its last character back, so it holds the four least significant
        // base-36 digits of t: t = 46656, 36 cubed, gives "1000". Within one second t is the same
        // on every attempt, so only the random pair differs between tries.
        for (int i = 3; i >= 0; --i) {
            tail[i] = digits[t % 36];
            t /= 36;
        }
        name.append(tail, 4);
        std::string path = std::string(folder) + name + ".mdb";
        if (!pathExists(path.c_str())) {
            out = path;
            return true;
        }
    }
    return false;
}

} // namespace

// B, C and N all map to Float. An unknown letter maps to an empty type, leaving only the quoted
// name after its ColN= entry.
const char *schemaIniType(int type) {
    switch (type) {
    case 'B':
    case 'C':
    case 'N':
        return "Float";
    case 'D':
        return "Date";
    case 'M':
        return "LongChar";
    case 'S':
        return "Char Width 255";
    default:
        return "";
    }
}

// Turns the name a"b into a""b for the quotes writeSchemaIni puts around it; a null name gives an
// empty string.
std::string quoteForSchemaIni(const char *name) {
    std::string out;
    for (const char *p = name; p != nullptr && *p != '\0'; ++p) {
        out += *p;
        if (*p == '"')
            out += '"';
    }
    return out;
}

// The previous error text is replaced, not added to.
void CDConverter::setError(unsigned int id, const char *a1, const char *a2, const char *a3) {
    CStrBuf prefix, message;
    bd::loadText(15100, prefix);
    bd::loadText(id, message);
    CStrBuf filled;
    filled.formatArgs3(message.getText(), a1, a2, a3);
    CStrBuf text(prefix);
    text.append(filled.getText());
    lastError_ = text;
}

// Setting the status with the text means a detail set for another status stops showing at once.
void CDConverter::setDetail(int status, std::string text) {
    detailStatus_ = status;
    detail_ = std::move(text);
}

// codePage is left untouched when the layout handle is refused.
int CDConverter::layoutCodePage(LAHANDLE layout, int *codePage) {
    LA_USERINFO info{};
    if (bd::laGetUserInfo(layout, &info) != LA_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    *codePage = charsetToCodePage(info.locale);
    return BD_SUCCESS;
}

int CDConverter::initRowStore(LAHANDLE layout) {
    int codePage = 0;
    int status = layoutCodePage(layout, &codePage);
    if (status != BD_SUCCESS)
        return status;
    // Any earlier row store is cleaned up first, and this also clears dbPath_, table_ and the
    // other per-call paths. Callers therefore save dbPath_ before calling and restore it after.
    closeRowStore();
    char type;
    // The kind picks the row store's database type: d gives 2, e gives 4, f to i give 3. Any other
    // kind fails before a handle is made.
    switch (kind_) {
    case 'd':
        type = '2';
        break;
    case 'e':
        type = '4';
        break;
    case 'f':
    case 'g':
    case 'h':
    case 'i':
        type = '3';
        break;
    default:
        return BD_DATABASE_ERROR;
    }
    XMHANDLE h = 0;
    // A handle the failed init left set is cleaned up so it does not outlive the call.
    if (bd::xmInitDatabase(&h, static_cast<uint16_t>(type), codePage, 0) != XM_SUCCESS) {
        if (h != 0)
            bd::xmCleanupDatabase(h);
        return BD_DATABASE_ERROR;
    }
    rowStore_ = h;
    layout_ = layout;
    setXmlCodePage(codePage);
    return BD_SUCCESS;
}

// Cleans up the handle if there is one and deletes the file named in dsnPath_ if that is set. It
// then resets every per-call field, keeping kind_ and the error texts. The destructor calls it
// too, so a converter dropped mid-call still releases its handle.
void CDConverter::closeRowStore() {
    if (rowStore_ != 0)
        bd::xmCleanupDatabase(rowStore_);
    if (dsnPath_.getText()[0] != '\0')
        DeleteFileA(dsnPath_.getText());
    rowStore_ = 0;
    layout_ = 0;
    xmlPath_.assign("");
    dbPath_.assign("");
    table_.assign("");
    dsnPath_.assign("");
    connect_.assign("");
}

int CDConverter::createDatabase(std::string &path) {
    char type;
    CStrBuf working;
    // Kinds d and f make a file database at path, choosing a temporary name when path is blank and
    // deleting any file already there. Kind e only checks that the folder exists. Every other kind
    // has nothing to create and succeeds.
    if (kind_ == 'd' || kind_ == 'f') {
        if (isBlank(path.c_str()) && !makeTempDatabaseName(path))
            return BD_NO_TEMP_FILE;
        if (pathExists(path.c_str()))
            DeleteFileA(path.c_str());
        if (!working.assign(path.c_str()))
            return BD_NO_MEMORY;
        type = '2';
    } else if (kind_ == 'e') {
        if (isBlank(path.c_str()))
            return BD_INVALID_DATABASE;
        if (!withTrailingSlash(path.c_str(), working))
            return BD_NO_MEMORY;
        if (!isFolder(working.getText()))
            return BD_INVALID_DATABASE;
        type = '4';
    } else {
        return BD_SUCCESS;
    }
    XMHANDLE h = 0;
    // Code page 0: no layout is involved in making the empty database.
    if (bd::xmInitDatabase(&h, static_cast<uint16_t>(type), 0, 0) != XM_SUCCESS) {
        if (h != 0)
            bd::xmCleanupDatabase(h);
        return BD_DATABASE_ERROR;
    }
    // Created with the same fixed user and empty password that openDatabase uses.
    if (bd::xmCreateDatabase(h, working.getText(), "admin", "") != XM_SUCCESS) {
        bd::xmCleanupDatabase(h);
        return BD_DATABASE_ERROR;
    }
    // The handle is cleaned up whether or not the close succeeds; only the close's result decides
    // the status.
    int status = bd::xmCloseDatabase(h) == XM_SUCCESS ? BD_SUCCESS : BD_DATABASE_ERROR;
    bd::xmCleanupDatabase(h);
    return status;
}

// Kind e treats dbPath as a folder and stores it with a trailing separator, so writeSchemaIni can
// append a file name. Other kinds store it as given and need an existing file. dbPath_ is set even
// when the check then fails.
int CDConverter::checkDatabasePath(const char *dbPath) {
    if (isBlank(dbPath))
        return BD_INVALID_DATABASE;
    if (kind_ == 'e') {
        if (!withTrailingSlash(dbPath, dbPath_))
            return BD_NO_MEMORY;
        return isFolder(dbPath_.getText()) ? BD_SUCCESS : BD_INVALID_DATABASE;
    }
    if (!dbPath_.assign(dbPath))
        return BD_NO_MEMORY;
    return pathExists(dbPath) ? BD_SUCCESS : BD_INVALID_DATABASE;
}

// Succeeds only if the open call succeeds and the row store afterwards also reports the database
// open.
int CDConverter::openDatabase() {
    int32_t open = 0;
    if (bd::xmOpenDatabase(rowStore_, dbPath_.getText(), "KelmXMLSource", connect_.getText(), "admin", "") !=
            XM_SUCCESS ||
        bd::xmIsDatabaseOpen(rowStore_, &open) != XM_SUCCESS || open == 0)
        return BD_DATABASE_ERROR;
    return BD_SUCCESS;
}

int CDConverter::createTables(LAHANDLE layout, const char *dbPath, const char *table, int fakeGroupBy) {
    int status = checkDatabasePath(dbPath);
    if (status != BD_SUCCESS)
        return status;
    if (isBlank(table))
        return BD_INVALID_TABLENAME;
    // Saved because initRowStore clears dbPath_ through closeRowStore.
    CStrBuf path(dbPath_);
    status = initRowStore(layout);
    if (status != BD_SUCCESS)
        return status;
    dbPath_ = path;
    table_.assign(table);
    status = openDatabase();
    if (status != BD_SUCCESS) {
        closeRowStore();
        return status;
    }
    // Every failure after the open closes the database and clears the row store before returning
    // its code.
    auto fail = [&](int code) {
        bd::xmCloseDatabase(rowStore_);
        closeRowStore();
        return code;
    };
    int32_t tables = 0;
    if (bd::laGetNumDBTable(layout, &tables) != LA_SUCCESS)
        return fail(BD_DATABASE_ERROR);
    // Each report table is dropped if it exists and recreated holding only the key column, named
    // after table plus _KEY. For table Sales, every report table gets the key column Sales_KEY.
    std::vector<std::string> names = reportTableNames(table, tables);
    std::string key = std::string(table) + "_KEY";
    for (const std::string &name : names) {
        int32_t exists = 1;
        if (bd::xmIsTableExist(rowStore_, name.c_str(), &exists) != XM_SUCCESS)
            return fail(BD_DATABASE_ERROR);
        if (exists && bd::xmDeleteTable(rowStore_, name.c_str()) != XM_SUCCESS)
            return fail(BD_DATABASE_ERROR);
        // Each new table is closed again before the next one is made; its fields are added in the
        // pass below.
        if (bd::xmCreateTable(rowStore_, name.c_str(), key.c_str(), 'N', 8, 0) != XM_SUCCESS ||
            bd::xmCloseActiveTable(rowStore_) != XM_SUCCESS)
            return fail(BD_DATABASE_ERROR);
    }
    int32_t fields = 0;
    if (bd::laGetNumDBField(layout, &fields) != LA_SUCCESS)
        return fail(BD_INVALID_LAYOUT_HANDLE);
    // opened tracks which table is open, so a table is switched only when a field's table index
    // changes. A field whose table index lies outside 0 to tables-1 fails the whole call.
    int opened = -1;
    for (int i = 0; i < fields; ++i) {
        LA_DBFIELD f{};
        if (bd::laGetDBField(layout, i, &f) != LA_SUCCESS || f.name[0] == '\0')
            return fail(BD_INVALID_LAYOUT_HANDLE);
        if (f.table < 0 || f.table >= tables)
            return fail(BD_DATABASE_ERROR);
        if (f.table != opened) {
            if (opened >= 0 && bd::xmCloseActiveTable(rowStore_) != XM_SUCCESS)
                return fail(BD_DATABASE_ERROR);
            if (bd::xmOpenTable(rowStore_, names[f.table].c_str()) != XM_SUCCESS)
                return fail(BD_DATABASE_ERROR);
            opened = f.table;
        }
        if (bd::xmCreateField(rowStore_, f.name, static_cast<char>(f.type), f.size, f.decimals) != XM_SUCCESS)
            return fail(BD_DATABASE_ERROR);
    }
    // Closes the last table opened, if any field was added at all.
    if (opened >= 0 && bd::xmCloseActiveTable(rowStore_) != XM_SUCCESS)
        return fail(BD_DATABASE_ERROR);
    // The placeholder record is written while the database is still open, before the close below.
    if (fakeGroupBy) {
        status = writeFakeGroupRecords();
        if (status != BD_SUCCESS)
            return fail(status);
    }
    if (bd::xmCloseDatabase(rowStore_) != XM_SUCCESS) {
        closeRowStore();
        return BD_DATABASE_ERROR;
    }
    // Runs after the database is closed but before closeRowStore, since it still needs layout_,
    // table_ and dbPath_.
    status = writeSchemaIni();
    closeRowStore();
    return status;
}

// Writes one record in which every field holds a placeholder of its type, through a CDExtractorDB
// in fake mode. In that mode kind e writes memo fields as strings.
int CDConverter::writeFakeGroupRecords() {
    CDExtractorDB writer;
    writer.init(layout_, rowStore_, table_.getText(), kind_, true);
    int32_t tables = 0, fields = 0;
    if (bd::laGetNumDBTable(layout_, &tables) != LA_SUCCESS ||
        bd::laGetNumDBField(layout_, &fields) != LA_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    std::vector<std::vector<std::string>> lists(static_cast<size_t>(tables));
    // Values are grouped by field index over kColumnsPerTable, the same split prepareWholeRecord
    // uses to cut the flat list back into tables. A field index past the last table fails.
    for (int i = 0; i < fields; ++i) {
        LA_DBFIELD f{};
        if (bd::laGetDBField(layout_, i, &f) != LA_SUCCESS || f.name[0] == '\0')
            return BD_INVALID_LAYOUT_HANDLE;
        if (i / kColumnsPerTable >= tables)
            return BD_DATABASE_ERROR;
        // An unknown type letter keeps the empty value, which prepareField writes as 0 or null
        // depending on the field's zeroForBlank.
        const char *value = "";
        switch (f.type) {
        case 'B':
            value = "F";
            break;
        case 'C':
        case 'N':
            value = "0";
            break;
        case 'D':
            value = "01-01-1999";
            break;
        case 'M':
        case 'S':
            value = "dummy";
            break;
        }
        lists[i / kColumnsPerTable].push_back(value);
    }
    // One record over every table: written whole or not at all.
    std::vector<std::string_view> values;
    for (const auto &list : lists)
        values.insert(values.end(), list.begin(), list.end());
    CDRowCalls calls;
    // 4294967295 is the largest uint32_t value, used as this record's number. With openEach true,
    // each table's part is wrapped in its own open and close calls.
    int status = writer.prepareWholeRecord(4294967295u, tables, values, true, calls);
    size_t done = 0;
    if (status == BD_SUCCESS)
        status = writer.makeCalls(calls, &done);
    // On failure the table left active is closed here; on success the close calls in the list have
    // already closed each table.
    if (status != BD_SUCCESS)
        writer.closeTable();
    return status;
}

// Only kind e, whose dbPath_ is a folder, gets a schema.ini; every other kind succeeds without
// writing anything.
int CDConverter::writeSchemaIni() {
    if (kind_ != 'e')
        return BD_SUCCESS;
    if (isBlank(dbPath_.getText()))
        return BD_SCHEMA_INI_FAILED;
    int32_t tables = 0, fields = 0;
    if (bd::laGetNumDBTable(layout_, &tables) != LA_SUCCESS ||
        bd::laGetNumDBField(layout_, &fields) != LA_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    std::vector<std::string> names = reportTableNames(table_.getText(), tables);
    std::vector<std::string> sections(static_cast<size_t>(tables));
    // Numbering starts at 1 because Col1 is always the key column, so a table's first field
    // becomes Col2.
    std::vector<int> columns(static_cast<size_t>(tables), 1);
    std::string key = std::string(table_.getText()) + "_KEY";
    for (int j = 0; j < tables; ++j) {
        // Each section names a table's .csv file and declares a header row, tab-delimited ANSI
        // text, and the key as a Float column.
        sections[j] = "[" + names[j] +
                      ".csv]\r\nColNameHeader=True\r\nFormat=TabDelimited\r\nMaxScanRows=25\r\n"
                      "CharacterSet=ANSI\r\nCol1=\"" +
                      key + "\" Float\r\n";
    }
    for (int i = 0; i < fields; ++i) {
        LA_DBFIELD f{};
        if (bd::laGetDBField(layout_, i, &f) != LA_SUCCESS || f.name[0] == '\0')
            return BD_INVALID_LAYOUT_HANDLE;
        if (f.table < 0 || f.table >= tables)
            return BD_DATABASE_ERROR;
        // With fields A then B in table 0, A becomes Col2 and B Col3, in layout order.
        int col = ++columns[f.table];
        sections[f.table] += "Col" + std::to_string(col) + "=\"" + quoteForSchemaIni(f.name) + "\" " +
                             schemaIniType(f.type) + "\r\n";
    }
    std::string text;
    for (const std::string &s : sections)
        text += s;
    // dbPath_ already ends in a separator from checkDatabasePath, so the file name is appended
    // directly.
    std::string path = std::string(dbPath_.getText()) + "schema.ini";
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return BD_SCHEMA_INI_FAILED;
    // A short write or a failed close both fail the call; a partly written file is left in place.
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0)
        ok = false;
    return ok ? BD_SUCCESS : BD_SCHEMA_INI_FAILED;
}

int CDConverter::extractData(LAHANDLE layout, const char *xmlPath, const char *dbPath, const char *table) {
    CDataParser parser;
    // Runs the extraction with a parser constructed for this call alone.
    return extractData(layout, xmlPath, dbPath, table, parser);
}

int CDConverter::extractData(LAHANDLE layout, const char *xmlPath, const char *dbPath, const char *table,
                             CDataParser &parser) {
    // Clears any detail left by an earlier call, so detailOf reports only this extraction.
    setDetail(0, std::string());
    int status = checkDatabasePath(dbPath);
    if (status != BD_SUCCESS)
        return status;
    CStrBuf path(dbPath_);
    status = initRowStore(layout);
    if (status != BD_SUCCESS)
        return status;
    // Restored because initRowStore cleared it.
    dbPath_ = path;
    xmlPath_.assign(xmlPath);
    table_.assign(table);
    status = openDatabase();
    // Remembered so that the report of kept records is written only when the database was really
    // open. Later steps run only while status is still BD_SUCCESS.
    const bool opened = status == BD_SUCCESS;
    int32_t tables = 0;
    if (status == BD_SUCCESS && bd::laGetNumDBTable(layout, &tables) != LA_SUCCESS)
        status = BD_INVALID_LAYOUT_HANDLE;
    if (status == BD_SUCCESS) {
        // Unlike createTables, extraction needs every report table to exist already; a missing one
        // fails with BD_DATABASE_ERROR.
        for (const std::string &name : reportTableNames(table, tables)) {
            int32_t exists = 0;
            if (bd::xmIsTableExist(rowStore_, name.c_str(), &exists) != XM_SUCCESS || !exists) {
                status = BD_DATABASE_ERROR;
                break;
            }
        }
    }
    // One extraction at a time in a folder, from before the tables are staged
    // until they are published: their set is never another's half.
    CDFolderLock folderLock;
    // Only kind e takes the folder lock. When it cannot, the reason becomes the detail for the
    // returned status.
    if (status == BD_SUCCESS && kind_ == 'e') {
        std::string why;
        status = folderLock.acquire(dbPath_.getText(), CDFolderLock::kWaitLimit, &why);
        if (status != BD_SUCCESS)
            setDetail(status, std::move(why));
    }
    // When the walk runs beside the first pass, the tables are written under
    // staging names and published only once the document proves well formed.
    CDStagedTables staged;
    if (status == BD_SUCCESS && kind_ == 'e') {
        // Leftover staging in the folder is removed first. Tables are staged only when the parser
        // reads beside its walk; otherwise the parser writes to the report tables directly.
        CDStagedTables::removeAbandoned(dbPath_.getText());
        if (parser.readsBesideWalk(xmlPath))
            status = staged.stage(dbPath_.getText(), reportTableNames(table, tables));
    }
    bool wellFormed = false;
    uint64_t whole = 0;
    if (status == BD_SUCCESS) {
        // The parser learns the staged names before init.
        parser.writeTo(staged.names());
        status = parser.init(this, layout, rowStore_, xmlPath, table);
        if (status == BD_SUCCESS)
            status = parser.run();
        // Well-formedness and the count of whole records are read even when init or run failed,
        // and before reset clears the parser.
        wellFormed = parser.documentWellFormed();
        whole = parser.wholeRecords();
        parser.reset();
    }
    // A failed close of the tables fails the call; its text says what the
    // tables keep.
    std::string closing;
    // The close runs after any outcome, failed ones included, and its row store text is kept for
    // the report. It replaces the status only when everything before it succeeded.
    if (XMStatus closed = bd::xmCloseDatabase(rowStore_); closed != XM_SUCCESS) {
        closing = bd::xmErrorText(rowStore_, closed);
        if (status == BD_SUCCESS)
            status = BD_DATABASE_ERROR;
    }
    closeRowStore();
    // Without staging, nothing was written unless the document is well formed.
    bool published = wellFormed;
    // A document not proven well formed discards whatever was staged and counts as nothing
    // published. A failed publish also keeps nothing and becomes the status if nothing else
    // failed.
    if (!wellFormed) {
        staged.discard();
    } else if (int publishing = staged.publish(); publishing != BD_SUCCESS) {
        published = false;
        if (status == BD_SUCCESS)
            status = publishing;
    }
    // A failure before the database opened gets no report of kept records.
    if (status != BD_SUCCESS && opened)
        reportWhatIsKept(status, published, whole, closing);
    return status;
}

void CDConverter::reportWhatIsKept(int status, bool published, uint64_t whole, const std::string &closing) {
    // The records before the failing one are kept whole in every table; the
    // row store's own account wins where its close failed (a failed write
    // takes back what it had buffered).
    std::string text;
    // Three cases: nothing published; a failed close, whose row store text is used as it stands;
    // or the whole records before the failure, so whole = 12 gives "keep the 12 records".
    if (!published)
        text = "The report tables keep none of this extraction's records.";
    else if (!closing.empty())
        text = closing;
    else
        text = "The report tables keep the " + std::to_string(whole) +
               " records of this extraction before the failure, each whole in every table.";
    // Newlines become blanks so the text logs as one line.
    for (char &c : text)
        if (c == '\n')
            c = ' ';
    bd::logPrint("%s\n", text.c_str());
    // The text becomes the detail only for BD_DATABASE_ERROR, and only when the run set no detail
    // for that status itself.
    if (status == BD_DATABASE_ERROR && detailOf(status) == nullptr)
        setDetail(status, text);
}
