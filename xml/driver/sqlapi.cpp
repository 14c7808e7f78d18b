// The XML report driver's 68 engine entries: each checks its handles and
// arguments, does its own work through the driver's classes or forwards to
// the same-named entry of TLXOdbc with the driver's connection and table
// handles replaced by TLXOdbc's, and returns the engine's result. Nothing
// else lives here.
#include "odbcdriverbinding.h"
#include "xmlconnection.h"
#include "xmldriverhandles.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"
#include "xmllogondialog.h"

#include "qkwin/guarded.h"
#include "qkwin/heap.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// What an entry answers when its own work throws.
constexpr qk::Thrown<SQLResult> kThrown{SQL_FAILED, SQL_NO_MEMORY};

void trace(const char *entry) { driverLog("----- %s\n", entry); }

// The handles TLXOdbc knows for the engine's: a null handle stays null, an
// unknown one is refused.
bool odbcServer(SQLServerHandle handle, SQLServerHandle &out) {
    // The output is cleared before any check, so a refused handle hands back null rather than
    // whatever the caller's variable held before.
    out = nullptr;
    // A null engine handle maps to a null TLXOdbc handle and counts as success, so the forwarding
    // entry still calls TLXOdbc and leaves the meaning of a null connection to it.
    if (handle == nullptr)
        return true;
    // findConnection looks the handle up among the driver's own connections; for a handle it does
    // not know, every caller answers SQL_FAILED without reaching TLXOdbc.
    XmlConnection *c = findConnection(handle);
    if (c == nullptr)
        return false;
    out = c->odbcConnection;
    return true;
}

// Same rules as odbcServer, for tables: null maps to null and succeeds, an unknown handle is
// refused, and a known handle yields the odbcTable it holds.
bool odbcTable(SQLTableHandle handle, SQLTableHandle &out) {
    out = nullptr;
    if (handle == nullptr)
        return true;
    XmlTableHandle *t = findTableHandle(handle);
    if (t == nullptr)
        return false;
    out = t->odbcTable;
    return true;
}

// The query tables: the driver's handles and TLXOdbc's; false for an unknown
// one.
bool queryTables(SQLTableHandle *tables, uint16_t count, std::vector<XmlTableHandle *> &ours,
                 std::vector<SQLTableHandle> &theirs) {
    // Both vectors grow in step, so ours[i] and theirs[i] always stand for the engine's tables[i];
    // on a refusal they may already hold the earlier tables, but every caller then fails and drops
    // them.
    for (uint16_t i = 0; i < count; ++i) {
        // A null array with a nonzero count is refused like an unknown handle; with a count of 0
        // the loop does not run, and the result is true with both vectors empty.
        XmlTableHandle *t = tables != nullptr ? findTableHandle(tables[i]) : nullptr;
        if (t == nullptr)
            return false;
        ours.push_back(t);
        theirs.push_back(t->odbcTable);
    }
    return true;
}

// For these three source kinds, SQLFetchTableNameListVer19 refuses to list tables unless the logon
// asked for extraction of all tables.
bool isSourceOfXml(const XmlLogon &logon) {
    return logon.sourceKind == kSourceXmlFile || logon.sourceKind == kSourceProtectedFile ||
           logon.sourceKind == kSourceRepository;
}

// The bitmap names handed out and not given back yet; the rest go at
// SQLTermPhysicalDatabase.
std::mutex g_bitmapLock;
// Each entry is a malloc'd copy made by SQLFetchDatabasebitmap. It is released with std::free,
// either one at a time by SQLFreeDatabasebitmap or all together by freeBitmapNames. Every access
// holds g_bitmapLock.
std::vector<char *> g_bitmapNames;

// Called during SQLTermPhysicalDatabase; the vector is left empty, so a later
// SQLFreeDatabasebitmap finds nothing to release.
void freeBitmapNames() {
    std::lock_guard<std::mutex> hold(g_bitmapLock);
    for (char *name : g_bitmapNames)
        std::free(name);
    g_bitmapNames.clear();
}

// Opens a table: the driver's handle, then TLXOdbc's through open.
template <typename Open>
SQLResult openTable(SQLServerHandle server, const char *name, SQLTableHandle *table, char *errorText,
                    Open &&open) {
    // Checked first because every later path writes *table. On any result other than SQL_OK,
    // *table is left null.
    if (table == nullptr)
        return SQL_FAILED;
    *table = nullptr;
    // Both the engine's connection and a loaded TLXOdbc binding are needed; without either,
    // nothing is allocated and the answer is SQL_FAILED.
    XmlConnection *c = findConnection(server);
    OdbcDriverBinding *tlx = boundOdbcDriver();
    if (c == nullptr || tlx == nullptr)
        return SQL_FAILED;
    // The unique_ptr owns the driver's handle until addTableHandle receives it, so each early
    // return below frees it.
    auto handle = std::make_unique<XmlTableHandle>();
    // prepareTable sets up the driver's side of the named table on this connection before TLXOdbc
    // opens it. A status other than XD_SUCCESS is turned into the engine's result and error text
    // by setDriverError.
    int status = prepareTable(*c, name, *handle);
    if (status != XD_SUCCESS)
        return setDriverError(status, errorText);
    // The callback gets TLXOdbc's connection and writes TLXOdbc's table handle straight into the
    // new handle's odbcTable; any result other than SQL_OK is returned as TLXOdbc gave it.
    SQLResult r = open(*tlx, c->odbcConnection, &handle->odbcTable);
    if (r != SQL_OK)
        return r;
    // After the move, handle is empty, so TLXOdbc's table handle is saved here for the cleanup
    // below.
    SQLTableHandle odbc = handle->odbcTable;
    *table = addTableHandle(*c, std::move(handle));
    // A null result means the driver's handle was not registered while TLXOdbc's table is already
    // open; that table is closed again, and the entry answers SQL_NO_MEMORY.
    if (*table == nullptr) {
        tlx->SQLCloseDataFile(c->odbcConnection, &odbc, nullptr);
        return SQL_NO_MEMORY;
    }
    return SQL_OK;
}

// A build: the tables extracted when extraction at logon is off, then
// TLXOdbc's build with its handles.
template <typename Build>
SQLResult buildQuery(SQLServerHandle server, SQLTableHandle *tables, uint16_t count, char *errorText,
                     Build &&build) {
    // An unknown connection, an unbound TLXOdbc or any unknown table refuses the whole build
    // before anything is extracted.
    XmlConnection *c = findConnection(server);
    OdbcDriverBinding *tlx = boundOdbcDriver();
    std::vector<XmlTableHandle *> ours;
    std::vector<SQLTableHandle> theirs;
    if (c == nullptr || tlx == nullptr || !queryTables(tables, count, ours, theirs))
        return SQL_FAILED;
    // extractQueryTables receives the driver's handles in the engine's order. A result other than
    // SQL_OK is returned unchanged, and TLXOdbc's build is not called.
    SQLResult r = extractQueryTables(*c, ours.data(), count, errorText);
    if (r != SQL_OK)
        return r;
    // With a count of 0, TLXOdbc gets a null table array rather than the data pointer of an empty
    // vector.
    return build(*tlx, c->odbcConnection, theirs.empty() ? nullptr : theirs.data());
}

} // namespace

// ---- Version and life of the driver ------------------------------------------

SQLDRIVER_API SQLResult PhysSQLVersionNumber(uint16_t *major, uint16_t *minor, void *) {
    // Nothing is written unless both out parameters are present.
    if (major == nullptr || minor == nullptr)
        return SQL_FAILED;
    *major = SQL_VERSION_MAJOR;
    *minor = SQL_VERSION_MINOR_17;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLInitPhysicalDatabase(char *errorText) {
    // When the lambda throws, the engine receives the kThrown answer instead of an exception
    // crossing the entry.
    return qk::guarded(kThrown, [&]() -> SQLResult {
        OdbcDriverBinding &tlx = OdbcDriverBinding::instance();
        tlx.unload(); // bound afresh from the folder of these settings
        // The settings are read after the unload and before load, which the comment above ties to
        // where the binding is loaded from.
        readDriverSettings();
        trace("SQLInitPhysicalDatabase");
        driverLog("Loading ODBC access dll.\n");
        // Loading can leave the binding unbound; that case is reported as XD_NO_ODBC_LIBRARY
        // through setDriverError, and TLXOdbc is never initialised.
        tlx.load();
        if (!tlx.bound())
            return setDriverError(XD_NO_ODBC_LIBRARY, errorText);
        // When the binding is loaded, the engine receives TLXOdbc's own initialisation result.
        return tlx.TLXInitPhysicalDatabase(errorText);
    });
}

SQLDRIVER_API SQLResult SQLTermPhysicalDatabase(void *reserved) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLTermPhysicalDatabase");
        OdbcDriverBinding *tlx = boundOdbcDriver();
        // Without a bound TLXOdbc the answer is SQL_FAILED, yet the steps after it still run, so
        // termination unloads the binding, frees the names and closes the log in either case.
        SQLResult r = tlx != nullptr ? tlx->TLXTermPhysicalDatabase(reserved) : SQLResult{SQL_FAILED};
        // TLXOdbc's termination entry is called through the binding, so it must run before this
        // unload.
        OdbcDriverBinding::instance().unload();
        freeBitmapNames();
        // The log is closed last, so the trace above and anything logged during TLXOdbc's
        // termination can still be written.
        closeDriverLog();
        return r;
    });
}

// ---- Database name and bitmap -------------------------------------------------

SQLDRIVER_API SQLResult SQLFetchDatabaseNameVer17(char **names, void *, uint16_t *count, void *, void *) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        // count is zeroed before any other work, so every failure below leaves the engine with no
        // names to free.
        if (names == nullptr || count == nullptr)
            return SQL_FAILED;
        *count = 0;
        std::string text = driverText(kTextDisplayName);
        // The buffer holds 32 zeroed bytes and at most 31 are copied, so the last byte stays zero
        // and the name is terminated. A display name of 40 characters becomes its first 31.
        auto *name = static_cast<char *>(std::calloc(1, 32));
        // An empty display name is answered like a failed allocation, with SQL_NO_MEMORY;
        // std::free on a null pointer does nothing.
        if (name == nullptr || text.empty()) {
            std::free(name);
            return SQL_NO_MEMORY;
        }
        std::memcpy(name, text.data(), std::min<size_t>(text.size(), 31));
        names[0] = name;
        *count = 1;
        return SQL_OK;
    });
}

// Frees names made by SQLFetchDatabaseNameVer17 with std::free and nulls each slot, so a second
// call on the same array frees nothing twice.
SQLDRIVER_API SQLResult SQLFreeDatabaseNameVer17(char **names, uint16_t count, void *) {
    for (uint16_t i = 0; names != nullptr && i < count; ++i) {
        std::free(names[i]);
        names[i] = nullptr;
    }
    return SQL_OK;
}

// module receives the driver's resource module, and bitmapName receives a fresh malloc'd copy of
// the resource name. The copy is recorded in g_bitmapNames so the driver can free it later.
SQLDRIVER_API SQLResult SQLFetchDatabasebitmap(HMODULE *module, char **bitmapName, void *) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        if (module == nullptr || bitmapName == nullptr)
            return SQL_FAILED;
        *module = reinterpret_cast<HMODULE>(const_cast<void *>(driverResources()));
        *bitmapName = static_cast<char *>(std::malloc(sizeof "KXLOGO"));
        if (*bitmapName == nullptr)
            return SQL_NO_MEMORY;
        std::memcpy(*bitmapName, "KXLOGO", sizeof "KXLOGO");
        // The lock is held only for the push, after the copy is complete, so concurrent fetches
        // and frees always see whole entries.
        std::lock_guard<std::mutex> hold(g_bitmapLock);
        g_bitmapNames.push_back(*bitmapName);
        return SQL_OK;
    });
}

// The engine gives back the module handle only: the name handed out last
// goes now, the rest at SQLTermPhysicalDatabase.
SQLDRIVER_API SQLResult SQLFreeDatabasebitmap(HMODULE *module, void *) {
    if (module != nullptr)
        *module = nullptr;
    std::lock_guard<std::mutex> hold(g_bitmapLock);
    // Freeing with no name outstanding does nothing more. With three fetches and one free, two
    // names wait for SQLTermPhysicalDatabase.
    if (!g_bitmapNames.empty()) {
        std::free(g_bitmapNames.back());
        g_bitmapNames.pop_back();
    }
    return SQL_OK;
}

// ---- Logon and logoff ---------------------------------------------------------

SQLDRIVER_API SQLResult SQLLogOnSQLServerVer16(SQLLogonRecord *logon, SQLServerHandle *server, char *password,
                                               uint16_t noPrompt, char *errorText) {
    // logOnXmlServer does all the logon work, including any prompting governed by noPrompt; this
    // entry only adds the exception guard.
    return qk::guarded(
        kThrown, [&]() -> SQLResult { return logOnXmlServer(logon, server, password, noPrompt, errorText); });
}

SQLDRIVER_API SQLResult SQLLogOnSQLServerWithPrivateInfo(SQLLogonRecord *, SQLServerHandle *server,
                                                         const char *, char *) {
    // The entry always answers SQL_NOT_SUPPORTED, with *server nulled so the engine is given no
    // handle.
    if (server != nullptr)
        *server = nullptr;
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLLogOffSQLServer(SQLServerHandle server, char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLLogOffSQLServerVer16");
        // A null handle means there is nothing to log off, which counts as success.
        if (server == nullptr)
            return SQL_OK;
        // takeConnection removes the connection from the driver's set and hands over ownership.
        // The connection is destroyed when the lambda returns, after logoffXmlConnection has run,
        // whatever that returns. An unknown handle answers SQL_FAILED.
        std::unique_ptr<XmlConnection> connection = takeConnection(server);
        if (!connection)
            return SQL_FAILED;
        return logoffXmlConnection(*connection, errorText);
    });
}

// ---- Tables -------------------------------------------------------------------

SQLDRIVER_API SQLResult SQLFetchTableNameListVer19(SQLServerHandle server, void *reserved, char **names,
                                                   uint16_t *kinds, uint16_t capacity, uint32_t *count,
                                                   SQLTableListFilter *filter, char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLFetchTableNameListVer19");
        // count is the first thing checked and zeroed, so every failure after it reports no names.
        if (count == nullptr)
            return SQL_FAILED;
        *count = 0;
        XmlConnection *c = findConnection(server);
        OdbcDriverBinding *tlx = boundOdbcDriver();
        if (c == nullptr || tlx == nullptr || names == nullptr)
            return SQL_FAILED;
        // Without extraction at logon the tables do not exist before they are opened.
        if (isSourceOfXml(c->logon) && !c->logon.extractAll)
            return SQL_FAILED;
        // TLXOdbc fills a scratch array of its own strings. A capacity of 0 still allocates one
        // slot, so a real pointer is passed, and the trailing () starts every slot as null.
        std::unique_ptr<char *[]> theirs(new (std::nothrow) char *[capacity == 0 ? 1 : capacity]());
        if (!theirs)
            return SQL_NO_MEMORY;
        uint32_t found = 0;
        SQLResult r = tlx->SQLFetchTableNameListVer19(c->odbcConnection, reserved, theirs.get(), kinds,
                                                      capacity, &found, filter, errorText);
        // found is clamped to capacity, so the copy loop and the free below never step past the
        // arrays, whatever count TLXOdbc reports.
        found = std::min<uint32_t>(found, capacity);
        if (r == SQL_OK) {
            for (uint32_t i = 0; i < found; ++i) {
                // Each name is copied with mallocCopy so the engine can give it back through
                // SQLFreeTableNameList, which uses std::free. A null name from TLXOdbc becomes an
                // empty string.
                names[i] = qk::mallocCopy(theirs[i] != nullptr ? theirs[i] : "");
                if (names[i] == nullptr) {
                    // When one copy fails, the earlier copies are freed and nulled. The engine
                    // therefore gets either every name or none, and *count stays 0 with
                    // SQL_NO_MEMORY.
                    for (uint32_t j = 0; j < i; ++j) {
                        std::free(names[j]);
                        names[j] = nullptr;
                    }
                    r = SQL_NO_MEMORY;
                    break;
                }
            }
            if (r == SQL_OK)
                *count = found;
        }
        // TLXOdbc's own strings go back to TLXOdbc on every path through here, using the clamped
        // count.
        tlx->SQLFreeTableNameList(theirs.get(), found, nullptr);
        return r;
    });
}

SQLDRIVER_API SQLResult SQLFreeTableNameList(char **names, uint32_t count, char *) {
    trace("SQLFreeTableNameList");
    // Each slot is freed with std::free and nulled; a null array frees nothing and still answers
    // SQL_OK.
    for (uint32_t i = 0; names != nullptr && i < count; ++i) {
        std::free(names[i]);
        names[i] = nullptr;
    }
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLChooseSQLTable(SQLServerHandle, void *, void *, char *) {
    // The entry always answers SQL_NOT_SUPPORTED.
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLOpenDataFileIfRecognizedVer19(SQLServerHandle server, SQLOpenTableRecord *record,
                                                         const char *tableName, uint16_t openValue,
                                                         const char *alias, uint16_t *recognised,
                                                         SQLTableHandle *table, char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLOpenDataFileIfRecognizedVer19");
        // The engine's table name goes unchanged to prepareTable and to TLXOdbc; record, alias and
        // recognised are used only by TLXOdbc.
        return openTable(server, tableName, table, errorText,
                         [&](OdbcDriverBinding &tlx, SQLServerHandle odbc, SQLTableHandle *out) {
                             return tlx.SQLOpenDataFileIfRecognizedVer19(odbc, record, tableName, openValue,
                                                                         alias, recognised, out, errorText);
                         });
    });
}

SQLDRIVER_API SQLResult SQLOpenTableEx(SQLServerHandle server, SQLOpenTableRecord *record,
                                       const SQLTableInfoRecord *tableInfo, uint16_t openValue,
                                       SQLTableHandle *table, const char *alias, uint16_t *recognised,
                                       char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLOpenTableEx");
        // With no tableInfo, prepareTable receives a null name; TLXOdbc still gets the null
        // tableInfo as passed.
        return openTable(server, tableInfo != nullptr ? tableInfo->tableName : nullptr, table, errorText,
                         [&](OdbcDriverBinding &tlx, SQLServerHandle odbc, SQLTableHandle *out) {
                             return tlx.SQLOpenTableEx(odbc, record, tableInfo, openValue, out, alias,
                                                       recognised, errorText);
                         });
    });
}

SQLDRIVER_API SQLResult SQLOpenDataAndIndexFileIfRecog(SQLServerHandle, SQLOpenTableRecord *, const char *,
                                                       void *, uint16_t *recognised, SQLTableHandle *, void *,
                                                       char *) {
    // Only recognised is written, set to 0, and the entry answers SQL_OK; no table handle is
    // produced.
    if (recognised != nullptr)
        *recognised = 0;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLOpenDataFileAndIndexChoice(SQLServerHandle, SQLOpenTableRecord *, const char *,
                                                      uint16_t *, void *, SQLTableHandle *, char *) {
    // The entry always answers SQL_NOT_SUPPORTED.
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLCloseDataFile(SQLServerHandle, SQLTableHandle *table, char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        // The engine's server handle is not used; the connection is reached through the table
        // handle itself.
        trace("SQLCloseDataFile");
        // Closing through a null pointer, or closing a null handle, succeeds with nothing to do.
        if (table == nullptr || *table == nullptr)
            return SQL_OK;
        // takeTableHandle removes the handle from the driver's set. The driver's handle is freed
        // when ours leaves scope, after TLXOdbc has closed its table.
        std::unique_ptr<XmlTableHandle> ours = takeTableHandle(*table);
        if (!ours)
            return SQL_FAILED;
        *table = nullptr;
        // *table is already null at this point, so even when the binding is gone the engine holds
        // no handle to the removed entry.
        OdbcDriverBinding *tlx = boundOdbcDriver();
        if (tlx == nullptr)
            return SQL_FAILED;
        // TLXOdbc's table is closed on the TLXOdbc connection that belongs to the table's own
        // connection.
        return tlx->SQLCloseDataFile(ours->table->connection().odbcConnection, &ours->odbcTable, errorText);
    });
}

// ---- Queries ------------------------------------------------------------------

SQLDRIVER_API SQLResult SQLCancelExecution(SQLServerHandle server, void *a, SQLTableHandle *tables, void *b,
                                           uint16_t count, void *c, void *d) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLCancelExecution");
        // Unlike the builds, a cancel does not need a known connection: a null server maps to null
        // through odbcServer.
        SQLServerHandle odbc = nullptr;
        std::vector<XmlTableHandle *> ours;
        std::vector<SQLTableHandle> theirs;
        OdbcDriverBinding *tlx = boundOdbcDriver();
        if (tlx == nullptr || !odbcServer(server, odbc) || !queryTables(tables, count, ours, theirs))
            return SQL_FAILED;
        // count is passed unchanged; when queryTables succeeds, theirs holds exactly count
        // handles.
        return tlx->SQLCancelExecution(odbc, a, theirs.empty() ? nullptr : theirs.data(), b, count, c, d);
    });
}

SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer20(
    SQLServerHandle server, void *r1, SQLTableHandle *tables, SQLTableRecord **records, void *r2,
    SQLSortList *sort, void *r3, SQLLinkFieldRecord **linkFields, uint16_t count, SQLRangeRecord **ranges,
    uint16_t rangeCount, SQLLinkRecord **links, uint16_t linkCount, void *r4, uint16_t textOnly,
    SQLClauseOverride *overrides, SQLQueryTextRecord *queryText, char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLBuildAndExecSQLQueryVer20");
        // Both query versions go through buildQuery, so their tables are checked and extracted the
        // same way; they differ only in what is handed on to TLXOdbc.
        return buildQuery(server, tables, count, errorText,
                          [&](OdbcDriverBinding &tlx, SQLServerHandle odbc, SQLTableHandle *theirs) {
                              return tlx.SQLBuildAndExecSQLQueryVer20(odbc, r1, theirs, records, r2, sort, r3,
                                                                      linkFields, count, ranges, rangeCount,
                                                                      links, linkCount, r4, textOnly,
                                                                      overrides, queryText, errorText);
                          });
    });
}

SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer70(
    SQLServerHandle server, void *r1, SQLTableHandle *tables, SQLTableRecord **records, void *r2,
    SQLSortList *sort, void *r3, SQLLinkFieldRecord **linkFields, uint16_t count, SQLRangeRecord **ranges,
    uint16_t rangeCount, SQLLinkRecord **links, uint16_t linkCount, void *r4, uint16_t textOnly,
    SQLClauseOverride *overrides, SQLQueryTextRecord *queryText, void *r5,
    SQLExpressionField **expressionFields, uint16_t expressionFieldCount, void *r6,
    SQLExpressionDefinition **definitions, uint16_t definitionCount, SQLOptionsRecord *options,
    char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLBuildAndExecSQLQueryVer70");
        // The Ver70 arguments beyond those of Ver20 reach TLXOdbc untouched; only the table array
        // is swapped for TLXOdbc's handles.
        return buildQuery(server, tables, count, errorText,
                          [&](OdbcDriverBinding &tlx, SQLServerHandle odbc, SQLTableHandle *theirs) {
                              return tlx.SQLBuildAndExecSQLQueryVer70(
                                  odbc, r1, theirs, records, r2, sort, r3, linkFields, count, ranges,
                                  rangeCount, links, linkCount, r4, textOnly, overrides, queryText, r5,
                                  expressionFields, expressionFieldCount, r6, definitions, definitionCount,
                                  options, errorText);
                          });
    });
}

// ---- Memos --------------------------------------------------------------------

SQLDRIVER_API SQLResult SQLFetchPersistentMemoField(SQLTableHandle table, const SQLMemoCell *cell,
                                                    char **text, char *errorText) {
    return qk::guarded(kThrown, [&]() -> SQLResult {
        trace("SQLFetchPersistentMemoField");
        // *text is cleared first, so an unknown table leaves the engine no memo text to free.
        if (text != nullptr)
            *text = nullptr;
        XmlTableHandle *t = findTableHandle(table);
        if (t == nullptr)
            return SQL_FAILED;
        // readMemo receives the driver's own table handle, not TLXOdbc's, together with the
        // engine's cell.
        return readMemo(*t, cell, text, errorText);
    });
}

SQLDRIVER_API SQLResult SQLFreePersistentMemoField(void *, char **text, void *) {
    // Frees memo text with std::free and nulls the pointer, so a repeated call frees nothing
    // twice.
    trace("SQLFreePersistentMemoField");
    if (text != nullptr) {
        std::free(*text);
        *text = nullptr;
    }
    return SQL_OK;
}

// ---- Forwarded entries ------------------------------------------------------------
// Each calls the same-named entry of TLXOdbc with the same arguments; the
// connection and the table handle replaced where the entry has them.

#define XD_FORWARD(entry, params, args)                                                                      \
    SQLDRIVER_API SQLResult entry params {                                                                   \
        OdbcDriverBinding *tlx = boundOdbcDriver();                                                          \
        return tlx != nullptr ? tlx->entry args : SQLResult{SQL_FAILED};                                     \
    }
// Like XD_FORWARD, but the parameter named table is mapped through odbcTable into odbcTableHandle,
// which args must pass. An unknown table answers SQL_FAILED, and TLXOdbc is not called.
#define XD_FORWARD_TABLE(entry, params, args)                                                                \
    SQLDRIVER_API SQLResult entry params {                                                                   \
        OdbcDriverBinding *tlx = boundOdbcDriver();                                                          \
        SQLTableHandle odbcTableHandle = nullptr;                                                            \
        if (tlx == nullptr || !odbcTable(table, odbcTableHandle))                                            \
            return SQL_FAILED;                                                                               \
        return tlx->entry args;                                                                              \
    }
// The server counterpart of XD_FORWARD_TABLE: the parameter named server must be in params, and
// args must pass odbcServerHandle in its place.
#define XD_FORWARD_SERVER(entry, params, args)                                                               \
    SQLDRIVER_API SQLResult entry params {                                                                   \
        OdbcDriverBinding *tlx = boundOdbcDriver();                                                          \
        SQLServerHandle odbcServerHandle = nullptr;                                                          \
        if (tlx == nullptr || !odbcServer(server, odbcServerHandle))                                         \
            return SQL_FAILED;                                                                               \
        return tlx->entry args;                                                                              \
    }
// Both mappings must succeed. A null handle of either kind still passes through as null, while an
// unknown one refuses the call.
#define XD_FORWARD_BOTH(entry, params, args)                                                                 \
    SQLDRIVER_API SQLResult entry params {                                                                   \
        OdbcDriverBinding *tlx = boundOdbcDriver();                                                          \
        SQLServerHandle odbcServerHandle = nullptr;                                                          \
        SQLTableHandle odbcTableHandle = nullptr;                                                            \
        if (tlx == nullptr || !odbcServer(server, odbcServerHandle) || !odbcTable(table, odbcTableHandle))   \
            return SQL_FAILED;                                                                               \
        return tlx->entry args;                                                                              \
    }

// These entries carry no handle of either kind, so every argument reaches TLXOdbc as given. None
// of the forwarded entries runs under qk::guarded, and each answers SQL_FAILED when no binding is
// loaded.
XD_FORWARD(SQLCanRecognizeDataFile, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLCanFetchDataFileInfo, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLCanFetchDataFileIndexInfo, (uint32_t * a, void *r), (a, r))
XD_FORWARD(SQLCanBuildIndex, (uint32_t * a, void *r), (a, r))
XD_FORWARD(SQLCanFetchNRecurringRecords, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLServerCompatible, (uint16_t * a, uint16_t *b, uint16_t *c, void *r), (a, b, c, r))
XD_FORWARD(SQLCanReadSortedOrder, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLCanReadRangeOfValues, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLCanUseRecordLocking, (uint16_t * a, uint16_t *b, void *r), (a, b, r))
XD_FORWARD(SQLCanUseFileLocking, (uint16_t * a, uint16_t *b, void *r), (a, b, r))
XD_FORWARD(SQLFetchJoinOptionInfo, (SQLJoinOptionRecord * *o, uint16_t capacity, uint16_t *count, void *r),
           (o, capacity, count, r))
XD_FORWARD(SQLFreeJoinOptionInfo, (SQLJoinOptionRecord * *o, uint16_t count, void *r), (o, count, r))
XD_FORWARD(SQLFreeDataFileInfo, (SQLTableRecord * *record, void *r), (record, r))
XD_FORWARD(SQLFreeDataFileIndexInfo, (SQLIndexInfoRecord * *record, void *r), (record, r))
XD_FORWARD(SQLFreeSQLQueryVer110, (SQLQueryTextRecord * text, void *r), (text, r))
XD_FORWARD(SQLFetchMemoField, (void *a, void *b, char **text), (a, b, text))
XD_FORWARD(SQLFreeMemoField, (char **text, void *r), (text, r))
XD_FORWARD(SQLPromptForTableParams, (void *a, void *b, void *c), (a, b, c))
XD_FORWARD(SQLFreeTableParamInfo, (void **info, void *r), (info, r))
XD_FORWARD(SQLCanDoServerSideProcess, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLCanProcessSelection, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLCanProcessSorting, (uint16_t * a, void *r), (a, r))
XD_FORWARD(SQLFreeQuoteCharInfoFromServer, (char *quote, void *r), (quote, r))
XD_FORWARD(SQLFreeFunctionInfoFromServer, (SQLFunctionInfoRecord * info, void *r), (info, r))
XD_FORWARD(SQLFreeStdProcParamInfo, (void **info, void *r), (info, r))
XD_FORWARD(SQLCheckThreadSafeModeForDriver, (uint16_t * a, void *r), (a, r))

XD_FORWARD_TABLE(SQLFetchDataFileInfo,
                 (SQLTableHandle table, void *r, SQLTableRecord **record, char *errorText),
                 (odbcTableHandle, r, record, errorText))
XD_FORWARD_TABLE(SQLFetchDataFileIndexInfo,
                 (SQLTableHandle table, SQLTableRecord *tableRecord, SQLIndexInfoRecord **record, void *r),
                 (odbcTableHandle, tableRecord, record, r))
XD_FORWARD_TABLE(SQLTermDataFileForReading, (SQLTableHandle table, void *r), (odbcTableHandle, r))
XD_FORWARD_TABLE(SQLNRecurringRecordsToRead, (SQLTableHandle table, uint32_t *count, void *r),
                 (odbcTableHandle, count, r))
XD_FORWARD_TABLE(SQLUseRecordLocking, (SQLTableHandle table, uint16_t use), (odbcTableHandle, use))
XD_FORWARD_TABLE(SQLUseFileLocking, (SQLTableHandle table, uint16_t use), (odbcTableHandle, use))
XD_FORWARD_TABLE(SQLFetchTableParamInfo, (SQLTableHandle table, void **info, void *r),
                 (odbcTableHandle, info, r))
XD_FORWARD_TABLE(SQLFetchStdProcParamInfo, (SQLTableHandle table, void *r1, void **info, void *r2),
                 (odbcTableHandle, r1, info, r2))
XD_FORWARD_TABLE(SQLFetchDataFileInfoVer70,
                 (SQLTableHandle table, void *r1, SQLTableRecord **record, void *r2, char *errorText),
                 (odbcTableHandle, r1, record, r2, errorText))

XD_FORWARD_SERVER(SQLFetchConnectInfo, (SQLServerHandle server, SQLLogonRecord *logon, char *errorText),
                  (odbcServerHandle, logon, errorText))
XD_FORWARD_SERVER(SQLGetQuoteCharInfoFromServer, (SQLServerHandle server, char **quote, void *r),
                  (odbcServerHandle, quote, r))
XD_FORWARD_SERVER(SQLGetFunctionInfoFromServer,
                  (SQLServerHandle server, SQLFunctionInfoRecord **info, uint16_t selector, char *errorText),
                  (odbcServerHandle, info, selector, errorText))
XD_FORWARD_SERVER(SQLSetThreadSafeModeForDriver, (SQLServerHandle server, uint16_t mode, void *r),
                  (odbcServerHandle, mode, r))

XD_FORWARD_BOTH(SQLReadFlatRecord,
                (SQLServerHandle server, SQLTableHandle table, void *readBuffer, uint16_t *readNulls,
                 void *indexBuffer, uint16_t *indexNulls, uint16_t *recordRead, char *errorText),
                (odbcServerHandle, odbcTableHandle, readBuffer, readNulls, indexBuffer, indexNulls,
                 recordRead, errorText))
XD_FORWARD_BOTH(SQLReadFlatRecord20, (SQLDRIVER_READ20_ARGS),
                (odbcServerHandle, odbcTableHandle, readBuffer, readNulls, indexBuffer, indexNulls,
                 recordRead, value, expressionFields, expressionFieldCount, options, errorText))
XD_FORWARD_BOTH(SQLReadNextRecurringRecord,
                (SQLServerHandle server, SQLTableHandle table, void *readBuffer, uint16_t *readNulls,
                 void *indexBuffer, uint16_t *indexNulls, uint16_t *recordRead, uint32_t *value,
                 char *errorText),
                (odbcServerHandle, odbcTableHandle, readBuffer, readNulls, indexBuffer, indexNulls,
                 recordRead, value, errorText))
XD_FORWARD_BOTH(SQLReadNextRecurringRecord20, (SQLDRIVER_READ20_ARGS),
                (odbcServerHandle, odbcTableHandle, readBuffer, readNulls, indexBuffer, indexNulls,
                 recordRead, value, expressionFields, expressionFieldCount, options, errorText))
XD_FORWARD_BOTH(SQLLookupMatchingRecurringRecord,
                (SQLServerHandle server, SQLTableHandle table, const void *lookupValues,
                 const uint16_t *lookupNulls, uint16_t lookupType, uint16_t lookUp, void *readBuffer,
                 uint16_t *readNulls, void *indexBuffer, uint16_t *indexNulls, uint16_t *recordRead,
                 char *errorText),
                (odbcServerHandle, odbcTableHandle, lookupValues, lookupNulls, lookupType, lookUp, readBuffer,
                 readNulls, indexBuffer, indexNulls, recordRead, errorText))
XD_FORWARD_BOTH(SQLGetThreadSafeModeForDriver, (SQLServerHandle server, SQLTableHandle table, uint16_t *mode),
                (odbcServerHandle, odbcTableHandle, mode))
