// TLXOdbc's 72 entries: each checks its handles and arguments, calls the
// session classes and turns the outcome into an engine result, the text into
// the error-text buffer. No entry calls another exported name: the XML report
// driver that loads this library exports the same names.
//
// Handles are ids in checked tables, never addresses. A build with
// QK_TLX_RECORD appends one line per call to the file named by TLX_RECORD:
// the entry's name and the handles it received ("s=" connections, "t="
// tables) or handed out ("out=").
#include "tlxsession.h"

#include "qkengine/tlxodbc.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using tlx::CTlxConnection;
using tlx::CTlxQuery;
using tlx::CTlxTable;
using tlx::Outcome;

// Every entry runs under this lock: the driver's state is one object graph.
std::recursive_mutex g_lock;
// Source of handle ids. Each connection and each table takes ++g_nextId, so the first handle
// handed out is 0x7101; connections and tables draw from one sequence and never share an id.
uintptr_t g_nextId = 0x7100;
// Each connection is owned by its id; erasing the entry destroys the connection.
std::map<uintptr_t, std::unique_ptr<CTlxConnection>> g_connections;
// Each open table is owned by its id and erased by closeTable.
std::map<uintptr_t, std::unique_ptr<CTlxTable>> g_tables;
// Lets logoff find the tables of a connection; openTable and closeTable keep it in step with
// g_tables.
std::map<uintptr_t, uintptr_t> g_tableConnection; // table id to connection id
// Raised by each init entry and lowered by each term entry, never below zero.
int g_initCount = 0;

// Turns a handle back into its id; handles are only looked up in the maps, never followed as
// pointers.
uintptr_t idOf(const void *handle) { return reinterpret_cast<uintptr_t>(handle); }

// Finds a live connection or gives null; a table's id or a closed connection's id also gives null,
// since each map holds one kind.
CTlxConnection *connectionOf(SQLServerHandle server) {
    auto it = g_connections.find(idOf(server));
    return it == g_connections.end() ? nullptr : it->second.get();
}

// Finds a live table or gives null for any unknown id.
CTlxTable *tableOf(SQLTableHandle table) {
    auto it = g_tables.find(idOf(table));
    return it == g_tables.end() ? nullptr : it->second.get();
}

// Copies at most SQL_ERROR_TEXT_SIZE - 1 bytes and ends them with a NUL, so a long text is cut; a
// null buffer is skipped.
void setErrorText(char *errorText, const std::string &text) {
    if (errorText == nullptr)
        return;
    size_t n = std::min<size_t>(text.size(), SQL_ERROR_TEXT_SIZE - 1);
    std::memcpy(errorText, text.data(), n);
    errorText[n] = '\0';
}

// Only SQL_ERROR carries a text. With no buffer to take it, the entry answers SQL_FAILED instead;
// otherwise the text is copied and SQL_ERROR returned. Any other result passes through and leaves
// the buffer as it was.
SQLResult report(const Outcome &o, char *errorText) {
    if (o.result == SQL_ERROR) {
        if (errorText == nullptr)
            return SQL_FAILED;
        setErrorText(errorText, o.text);
    }
    return o.result;
}

// Frees the first count slots of an array the engine gives back, clearing them.
template <typename T> SQLResult freeSlots(T **slots, size_t count) {
    // Slots are released with std::free, so every array handed out here must fill them with malloc
    // or calloc memory; a null array is accepted, and the answer is SQL_OK either way.
    for (size_t i = 0; slots != nullptr && i < count; ++i) {
        std::free(slots[i]);
        slots[i] = nullptr;
    }
    return SQL_OK;
}

// A malloc copy including the terminator, released by the matching free entry; it is null when
// memory runs out, which callers turn into SQL_NO_MEMORY.
char *copyText(const char *text) {
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy != nullptr)
        std::memcpy(copy, text, n);
    return copy;
}

#ifdef QK_TLX_RECORD
// One handle to record, with the key it is written under.
struct Arg {
    const char *key;
    const void *handle;
};
void recordCall(const char *entry, std::initializer_list<Arg> args = {}) {
    // With TLX_RECORD unset nothing is written, so a recording build otherwise behaves like any
    // other.
    const char *path = std::getenv("TLX_RECORD");
    if (path == nullptr)
        return;
    std::string line = entry;
    char arg[128];
    for (const Arg &a : args) {
        // Ids are written in hex without a 0x prefix; the first connection, for example, appears
        // as " s=7101".
        std::snprintf(arg, sizeof arg, " %s=%lx", a.key, static_cast<unsigned long>(idOf(a.handle)));
        line += arg;
    }
    // Each call adds exactly one line to the file.
    qk::appendToPrivateFile(path, line + "\n");
}
#define TLX_RECORD(...) recordCall(__VA_ARGS__)
#else
// The macro drops its arguments in other builds, so nothing in them, such as reading *connection,
// is evaluated there.
#define TLX_RECORD(...) ((void)0)
#endif

// ---- Work shared by several entries (never through an exported name) ----

SQLResult init() {
    // init and term do nothing but count, and the SQL and TLX entries share them.
    ++g_initCount;
    return SQL_OK;
}

SQLResult term() {
    // A term without a matching init leaves the count at zero.
    if (g_initCount > 0)
        --g_initCount;
    return SQL_OK;
}

SQLResult logon(SQLServerHandle *connection, const char *connectText, char *errorText) {
    // The out handle must be given; it is cleared first, so every failure leaves it null, and a
    // null connect text counts as empty.
    if (connection == nullptr)
        return SQL_FAILED;
    *connection = nullptr;
    std::unique_ptr<CTlxConnection> made;
    // CTlxConnection::logon builds the connection from the connect text; a failure's outcome goes
    // back through report.
    Outcome o = CTlxConnection::logon(connectText != nullptr ? connectText : "", made);
    if (o.result != SQL_OK)
        return report(o, errorText);
    // Only a connection that was made takes an id and enters the map.
    uintptr_t id = ++g_nextId;
    g_connections.emplace(id, std::move(made));
    *connection = reinterpret_cast<SQLServerHandle>(id);
    return SQL_OK;
}

void closeTable(uintptr_t id) {
    // Unknown ids are ignored, so closing a table twice does nothing.
    auto it = g_tables.find(id);
    if (it == g_tables.end())
        return;
    // Reading ends before the table is destroyed, and both maps then lose the id.
    it->second->endReading();
    g_tables.erase(it);
    g_tableConnection.erase(id);
}

SQLResult logoff(SQLServerHandle server) {
    // A null handle counts as already logged off, and an unknown one is refused.
    uintptr_t id = idOf(server);
    if (server == nullptr)
        return SQL_OK;
    if (g_connections.count(id) == 0)
        return SQL_FAILED;
    // The owned tables are collected first because closeTable erases from g_tableConnection, the
    // map being walked; erasing during the walk would break the loop.
    std::vector<uintptr_t> tables;
    for (auto &[table, owner] : g_tableConnection)
        if (owner == id)
            tables.push_back(table);
    for (uintptr_t t : tables)
        closeTable(t);
    // The connection goes last, after every table that refers to it.
    g_connections.erase(id);
    return SQL_OK;
}

SQLResult openTable(SQLServerHandle server, const char *name, const char *alias, uint16_t openValue,
                    uint16_t *recognised, SQLTableHandle *table, char *errorText) {
    // recognised stays 0 unless the table opens; table must be given and is cleared first.
    if (recognised != nullptr)
        *recognised = 0;
    if (table == nullptr)
        return SQL_FAILED;
    *table = nullptr;
    CTlxConnection *c = connectionOf(server);
    // A null name or an unknown connection fails without any text.
    if (c == nullptr || name == nullptr)
        return SQL_FAILED;
    tlx::SchemaTable schema;
    // findTable looks the name up among the connection's tables and fills its schema; a miss comes
    // back with its text through report.
    if (Outcome o = c->findTable(name, schema); o.result != SQL_OK)
        return report(o, errorText);
    // The table is known by its alias when one is given and not empty, and by its name otherwise.
    auto opened = std::make_unique<CTlxTable>(*c, std::move(schema),
                                              alias != nullptr && *alias ? alias : name, openValue);
    uintptr_t id = ++g_nextId;
    g_tables.emplace(id, std::move(opened));
    // The owner is recorded so that logging off server also closes this table.
    g_tableConnection[id] = idOf(server);
    *table = reinterpret_cast<SQLTableHandle>(id);
    if (recognised != nullptr)
        *recognised = 1;
    return SQL_OK;
}

SQLResult fetchDataFileInfo(SQLTableHandle table, SQLTableRecord **record) {
    // record must be given and is cleared first; an unknown table fails.
    if (record == nullptr)
        return SQL_FAILED;
    *record = nullptr;
    CTlxTable *t = tableOf(table);
    if (t == nullptr)
        return SQL_FAILED;
    *record = t->makeTableRecord();
    return *record != nullptr ? SQL_OK : SQL_NO_MEMORY;
}

SQLResult buildQuery(SQLServerHandle server, SQLTableHandle *tables, SQLTableRecord **records, uint16_t count,
                     SQLLinkRecord **links, uint16_t linkCount, uint16_t textOnly, char *errorText) {
    // Needs a known connection and at least one table.
    CTlxConnection *c = connectionOf(server);
    if (c == nullptr || tables == nullptr || count == 0)
        return SQL_FAILED;
    std::vector<CTlxTable *> set;
    // Every table must be open, belong to this connection and appear only once, so passing the
    // same handle twice fails. Checking against each earlier table makes this quadratic in count.
    for (uint16_t i = 0; i < count; ++i) {
        CTlxTable *t = tableOf(tables[i]);
        if (t == nullptr || &t->connection() != c)
            return SQL_FAILED;
        for (CTlxTable *earlier : set)
            if (earlier == t)
                return SQL_FAILED;
        set.push_back(t);
    }
    // textOnly asks only for query text: the tables are checked, but nothing is built.
    if (textOnly)
        return SQL_OK; // there is no query text to give
    std::unique_ptr<CTlxQuery> query;
    // CTlxQuery::build makes the query over the tables, their records and the links; a refusal
    // comes back with its text through report.
    Outcome o = CTlxQuery::build(set, records, links, linkCount, query);
    if (o.result != SQL_OK)
        return report(o, errorText);
    // The first table owns the new query, so building again over the same first table destroys the
    // earlier query.
    set.front()->ownedQuery = std::move(query);
    return SQL_OK;
}

SQLResult readRecord(SQLTableHandle table, void *readBuffer, uint16_t *readNulls, uint16_t *recordRead,
                     uint32_t *value, char *errorText) {
    // Outputs start at zero, so every early return reads as no record.
    if (recordRead != nullptr)
        *recordRead = 0;
    if (value != nullptr)
        *value = 0;
    CTlxTable *t = tableOf(table);
    // A table can be read only after a query has been built over it.
    if (t == nullptr || t->query == nullptr || recordRead == nullptr)
        return SQL_FAILED;
    // Only the query's first table moves it on: reading it advances to the next joined row, and no
    // row means the end, with SQL_OK and recordRead 0. Any other table hands out its part of the
    // row the last advance left, and nothing while the first table has no row, so the first table
    // must be read before the others in each round.
    if (t->query->tables().front() == t) {
        bool row = false;
        Outcome o = t->query->advance(&row);
        if (o.result != SQL_OK)
            return report(o, errorText);
        if (!row)
            return SQL_OK;
    } else if (!t->query->tables().front()->hasRow) {
        return SQL_OK;
    }
    // copyRow fills the caller's buffer and null flags from the current row.
    t->copyRow(readBuffer, readNulls);
    *recordRead = 1;
    return SQL_OK;
}

} // namespace

// ---- Version, capabilities, life of the driver ------------------------------

SQLDRIVER_API SQLResult PhysSQLVersionNumber(uint16_t *major, uint16_t *minor, void *) {
    // Each entry holds the lock for its whole body. The version answer is 1.17 whatever the caller
    // passes.
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("PhysSQLVersionNumber");
    if (major == nullptr || minor == nullptr)
        return SQL_FAILED;
    *major = SQL_VERSION_MAJOR;
    *minor = SQL_VERSION_MINOR_17;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLInitPhysicalDatabase(char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The SQL and TLX init and term pairs share one counter.
    TLX_RECORD("SQLInitPhysicalDatabase");
    return init();
}

SQLDRIVER_API SQLResult SQLTermPhysicalDatabase(void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLTermPhysicalDatabase");
    return term();
}

SQLDRIVER_API SQLResult TLXInitPhysicalDatabase(char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("TLXInitPhysicalDatabase");
    return init();
}

SQLDRIVER_API SQLResult TLXTermPhysicalDatabase(void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("TLXTermPhysicalDatabase");
    return term();
}

// Defines an entry that writes one fixed answer; a null answer pointer fails.
#define TLX_ANSWER(entry, type, value)                                                                       \
    SQLDRIVER_API SQLResult entry(type *answer, void *) {                                                    \
        std::lock_guard<std::recursive_mutex> hold(g_lock);                                                  \
        TLX_RECORD(#entry);                                                                                  \
        if (answer == nullptr)                                                                               \
            return SQL_FAILED;                                                                               \
        *answer = (value);                                                                                   \
        return SQL_OK;                                                                                       \
    }
// The driver recognises data files and gives their info, and answers no to index info, index
// building and recurring-record counts.
TLX_ANSWER(SQLCanRecognizeDataFile, uint16_t, 1)
TLX_ANSWER(SQLCanFetchDataFileInfo, uint16_t, 1)
TLX_ANSWER(SQLCanFetchDataFileIndexInfo, uint32_t, 0)
TLX_ANSWER(SQLCanBuildIndex, uint32_t, 0)
TLX_ANSWER(SQLCanFetchNRecurringRecords, uint16_t, 0)
// No selection, no sorting: the engine does both itself.
TLX_ANSWER(SQLCanReadSortedOrder, uint16_t, 0)
TLX_ANSWER(SQLCanReadRangeOfValues, uint16_t, 0)
TLX_ANSWER(SQLCanDoServerSideProcess, uint16_t, 0)
TLX_ANSWER(SQLCanProcessSelection, uint16_t, 0)
TLX_ANSWER(SQLCanProcessSorting, uint16_t, 0)
// Connections share no state but this lock: any thread may call.
TLX_ANSWER(SQLCheckThreadSafeModeForDriver, uint16_t, 1)
#undef TLX_ANSWER

SQLDRIVER_API SQLResult SQLServerCompatible(uint16_t *a, uint16_t *b, uint16_t *c, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLServerCompatible");
    if (a == nullptr || b == nullptr || c == nullptr)
        return SQL_FAILED;
    *a = 1;
    *b = 1;
    *c = 0;
    return SQL_OK;
}

// Defines an entry that answers 0 to both of its outputs, in line with the locking entries below,
// which return SQL_NOT_SUPPORTED.
#define TLX_NO_LOCKING(entry)                                                                                \
    SQLDRIVER_API SQLResult entry(uint16_t *a, uint16_t *b, void *) {                                        \
        std::lock_guard<std::recursive_mutex> hold(g_lock);                                                  \
        TLX_RECORD(#entry);                                                                                  \
        if (a == nullptr || b == nullptr)                                                                    \
            return SQL_FAILED;                                                                               \
        *a = *b = 0;                                                                                         \
        return SQL_OK;                                                                                       \
    }
TLX_NO_LOCKING(SQLCanUseRecordLocking)
TLX_NO_LOCKING(SQLCanUseFileLocking)
#undef TLX_NO_LOCKING

// ---- Database name, join options, quote character, functions ---------------

SQLDRIVER_API SQLResult SQLFetchDatabaseNameVer17(char **names, void *, uint16_t *count, void *, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchDatabaseNameVer17");
    // count is zeroed before the copy, so a failed allocation reports no names; names must hold at
    // least one slot.
    if (names == nullptr || count == nullptr)
        return SQL_FAILED;
    *count = 0;
    names[0] = copyText("TLX text tables");
    if (names[0] == nullptr)
        return SQL_NO_MEMORY;
    *count = 1;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeDatabaseNameVer17(char **names, uint16_t count, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeDatabaseNameVer17");
    return freeSlots(names, count);
}

SQLDRIVER_API SQLResult SQLFetchJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t capacity,
                                               uint16_t *count, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchJoinOptionInfo");
    if (options == nullptr || count == nullptr)
        return SQL_FAILED;
    *count = 0;
    // A zero capacity gives no option. Otherwise the only option is the equal join, in calloc
    // memory that SQLFreeJoinOptionInfo releases.
    if (capacity == 0)
        return SQL_OK;
    auto *option = static_cast<SQLJoinOptionRecord *>(std::calloc(1, sizeof(SQLJoinOptionRecord)));
    if (option == nullptr)
        return SQL_NO_MEMORY;
    option->joinType = SQL_JOIN_EQUAL;
    std::strcpy(option->name, "Equal");
    options[0] = option;
    *count = 1;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t count, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeJoinOptionInfo");
    return freeSlots(options, count);
}

SQLDRIVER_API SQLResult SQLGetQuoteCharInfoFromServer(SQLServerHandle server, char **quote, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLGetQuoteCharInfoFromServer", {{"s", server}});
    // server is not checked; the quote is a malloc copy for SQLFreeQuoteCharInfoFromServer to
    // release.
    if (quote == nullptr)
        return SQL_FAILED;
    *quote = copyText("\"");
    return *quote != nullptr ? SQL_OK : SQL_NO_MEMORY;
}

SQLDRIVER_API SQLResult SQLFreeQuoteCharInfoFromServer(char *quote, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeQuoteCharInfoFromServer");
    // std::free on a null quote does nothing.
    std::free(quote);
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLGetFunctionInfoFromServer(SQLServerHandle server, SQLFunctionInfoRecord **info,
                                                     uint16_t, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLGetFunctionInfoFromServer", {{"s", server}});
    if (info == nullptr)
        return SQL_FAILED;
    // No server functions: six empty lists.
    *info = static_cast<SQLFunctionInfoRecord *>(std::calloc(1, sizeof(SQLFunctionInfoRecord)));
    // The record is zero-filled with only its size field set, in calloc memory that
    // SQLFreeFunctionInfoFromServer releases.
    if (*info == nullptr)
        return SQL_NO_MEMORY;
    (*info)->size = sizeof(SQLFunctionInfoRecord);
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeFunctionInfoFromServer(SQLFunctionInfoRecord *info, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeFunctionInfoFromServer");
    std::free(info);
    return SQL_OK;
}

// ---- Logon and logoff --------------------------------------------------------

SQLDRIVER_API SQLResult TLXLogonSQLServerWithConnectString(SQLServerHandle *connection,
                                                           const char *connectText, void *, char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The call is recorded after the logon, so its line carries the handle handed out, or null on
    // failure.
    SQLResult r = logon(connection, connectText, errorText);
    TLX_RECORD("TLXLogonSQLServerWithConnectString", {{"out", connection ? *connection : nullptr}});
    return r;
}

SQLDRIVER_API SQLResult TLXLogoffSQLServer(SQLServerHandle connection, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("TLXLogoffSQLServer", {{"s", connection}});
    return logoff(connection);
}

// The engine's own logons take the connect text in the database name.
SQLDRIVER_API SQLResult SQLLogOnSQLServerVer16(SQLLogonRecord *logonRecord, SQLServerHandle *server, char *,
                                               uint16_t, char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The text is read up to the field size even without a terminator, and a null record gives an
    // empty text; the password and the other logon fields are not used.
    std::string connect =
        logonRecord != nullptr
            ? std::string(logonRecord->databaseName, strnlen(logonRecord->databaseName, SQL_LOGON_FIELD_SIZE))
            : std::string();
    SQLResult r = logon(server, connect.c_str(), errorText);
    TLX_RECORD("SQLLogOnSQLServerVer16", {{"out", server ? *server : nullptr}});
    return r;
}

SQLDRIVER_API SQLResult SQLLogOnSQLServerWithExtendableOptions(SQLLogonRecord *logonRecord,
                                                               SQLServerHandle *server, char *password,
                                                               uint16_t noPrompt, const SQLLogonOptions *,
                                                               char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The connect text is taken as in SQLLogOnSQLServerVer16; the options, the password and the
    // prompt flag are not used.
    std::string connect =
        logonRecord != nullptr
            ? std::string(logonRecord->databaseName, strnlen(logonRecord->databaseName, SQL_LOGON_FIELD_SIZE))
            : std::string();
    SQLResult r = logon(server, connect.c_str(), errorText);
    TLX_RECORD("SQLLogOnSQLServerWithExtendableOptions", {{"out", server ? *server : nullptr}});
    (void)password;
    (void)noPrompt;
    return r;
}

SQLDRIVER_API SQLResult SQLLogOnSQLServerWithPrivateInfo(SQLLogonRecord *, SQLServerHandle *server,
                                                         const char *, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLLogOnSQLServerWithPrivateInfo");
    // Refused for every caller, with the handle cleared.
    if (server != nullptr)
        *server = nullptr;
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLLogOffSQLServer(SQLServerHandle server, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLLogOffSQLServer", {{"s", server}});
    return logoff(server);
}

SQLDRIVER_API SQLResult SQLFetchConnectInfo(SQLServerHandle server, SQLLogonRecord *logonRecord, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchConnectInfo", {{"s", server}});
    CTlxConnection *c = connectionOf(server);
    if (c == nullptr || logonRecord == nullptr)
        return SQL_FAILED;
    // The record is zeroed and then given the driver name and the connection's folder, each cut to
    // the field size by snprintf; the other texts stay empty.
    std::memset(logonRecord, 0, sizeof *logonRecord);
    std::snprintf(logonRecord->serverType, SQL_LOGON_FIELD_SIZE, "%s", "TLXOdbc");
    std::snprintf(logonRecord->serverName, SQL_LOGON_FIELD_SIZE, "%s", c->folder().c_str());
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLSetThreadSafeModeForDriver(SQLServerHandle server, uint16_t mode, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLSetThreadSafeModeForDriver", {{"s", server}});
    CTlxConnection *c = connectionOf(server);
    if (c == nullptr)
        return SQL_FAILED;
    // The mode is kept per connection and handed back by SQLGetThreadSafeModeForDriver.
    c->threadSafeMode = mode;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLGetThreadSafeModeForDriver(SQLServerHandle server, SQLTableHandle table,
                                                      uint16_t *mode) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The table handle is recorded but not checked.
    TLX_RECORD("SQLGetThreadSafeModeForDriver", {{"s", server}, {"t", table}});
    CTlxConnection *c = connectionOf(server);
    if (c == nullptr || mode == nullptr)
        return SQL_FAILED;
    *mode = c->threadSafeMode;
    return SQL_OK;
}

// ---- Tables -----------------------------------------------------------------

SQLDRIVER_API SQLResult SQLChooseSQLTable(SQLServerHandle server, void *, void *, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLChooseSQLTable", {{"s", server}});
    // Refused whatever server is given.
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLFetchTableNameListVer19(SQLServerHandle server, void *, char **names,
                                                   uint16_t *kinds, uint16_t capacity, uint32_t *count,
                                                   SQLTableListFilter *, char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchTableNameListVer19", {{"s", server}});
    // count is set to 0 before the other checks, so every failure reports no names.
    if (count == nullptr)
        return SQL_FAILED;
    *count = 0;
    CTlxConnection *c = connectionOf(server);
    if (c == nullptr || names == nullptr)
        return SQL_FAILED;
    std::vector<tlx::SchemaTable> tables;
    // c->tables lists the connection's tables; a failure comes back with its text through report.
    if (Outcome o = c->tables(tables); o.result != SQL_OK)
        return report(o, errorText);
    for (const tlx::SchemaTable &t : tables) {
        // At most capacity names are given; the list is cut there without an error.
        if (*count >= capacity)
            break;
        names[*count] = copyText(t.file.c_str());
        // When a copy fails, the names made so far are freed and the count goes back to 0.
        if (names[*count] == nullptr) {
            freeSlots(names, *count);
            *count = 0;
            return SQL_NO_MEMORY;
        }
        if (kinds != nullptr)
            kinds[*count] = 1;
        ++*count;
    }
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeTableNameList(char **names, uint32_t count, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeTableNameList");
    // The names are malloc copies, so freeSlots releases them.
    return freeSlots(names, count);
}

SQLDRIVER_API SQLResult SQLOpenDataFileIfRecognizedVer19(SQLServerHandle server, SQLOpenTableRecord *,
                                                         const char *tableName, uint16_t openValue,
                                                         const char *alias, uint16_t *recognised,
                                                         SQLTableHandle *table, char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Opens by file name and alias; the recorded out handle is the one openTable set.
    SQLResult r = openTable(server, tableName, alias, openValue, recognised, table, errorText);
    TLX_RECORD("SQLOpenDataFileIfRecognizedVer19", {{"s", server}, {"out", table ? *table : nullptr}});
    return r;
}

SQLDRIVER_API SQLResult SQLOpenTableEx(SQLServerHandle server, SQLOpenTableRecord *,
                                       const SQLTableInfoRecord *tableInfo, uint16_t openValue,
                                       SQLTableHandle *table, const char *alias, uint16_t *recognised,
                                       char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // The name comes from the table info record; a null record fails in openTable as a null name.
    SQLResult r = openTable(server, tableInfo != nullptr ? tableInfo->tableName : nullptr, alias, openValue,
                            recognised, table, errorText);
    TLX_RECORD("SQLOpenTableEx", {{"s", server}, {"out", table ? *table : nullptr}});
    return r;
}

SQLDRIVER_API SQLResult SQLOpenDataAndIndexFileIfRecog(SQLServerHandle server, SQLOpenTableRecord *,
                                                       const char *, void *, uint16_t *recognised,
                                                       SQLTableHandle *table, void *, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLOpenDataAndIndexFileIfRecog", {{"s", server}});
    // A data file with an index file is never recognised: the call succeeds with recognised 0 and
    // no handle.
    if (recognised != nullptr)
        *recognised = 0;
    if (table != nullptr)
        *table = nullptr;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLOpenDataFileAndIndexChoice(SQLServerHandle server, SQLOpenTableRecord *,
                                                      const char *tableName, uint16_t *openValue, void *,
                                                      SQLTableHandle *table, char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Opens with no alias and no recognised flag; a null openValue counts as 0.
    SQLResult r = openTable(server, tableName, nullptr, openValue != nullptr ? *openValue : 0, nullptr, table,
                            errorText);
    TLX_RECORD("SQLOpenDataFileAndIndexChoice", {{"s", server}, {"out", table ? *table : nullptr}});
    return r;
}

SQLDRIVER_API SQLResult SQLCloseDataFile(SQLServerHandle server, SQLTableHandle *table, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLCloseDataFile", {{"s", server}, {"t", table ? *table : nullptr}});
    // A null pointer or null handle counts as already closed, and an unknown handle is refused; on
    // success the caller's handle is cleared.
    if (table == nullptr || *table == nullptr)
        return SQL_OK;
    if (tableOf(*table) == nullptr)
        return SQL_FAILED;
    closeTable(idOf(*table));
    *table = nullptr;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFetchDataFileInfo(SQLTableHandle table, void *, SQLTableRecord **record, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchDataFileInfo", {{"t", table}});
    // Both info entries share fetchDataFileInfo; their other arguments are ignored.
    return fetchDataFileInfo(table, record);
}

SQLDRIVER_API SQLResult SQLFetchDataFileInfoVer70(SQLTableHandle table, void *, SQLTableRecord **record,
                                                  void *, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchDataFileInfoVer70", {{"t", table}});
    return fetchDataFileInfo(table, record);
}

SQLDRIVER_API SQLResult SQLFreeDataFileInfo(SQLTableRecord **record, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeDataFileInfo");
    if (record != nullptr) {
        // tlx::freeTableRecord releases what makeTableRecord made, and the caller's pointer is
        // cleared.
        tlx::freeTableRecord(*record);
        *record = nullptr;
    }
    return SQL_OK;
}

// No indexes: the tables are read in file order.
SQLDRIVER_API SQLResult SQLFetchDataFileIndexInfo(SQLTableHandle table, SQLTableRecord *,
                                                  SQLIndexInfoRecord **record, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchDataFileIndexInfo", {{"t", table}});
    // Any known table gets a zeroed index record that describes no index.
    if (record == nullptr || tableOf(table) == nullptr)
        return SQL_FAILED;
    *record = static_cast<SQLIndexInfoRecord *>(std::calloc(1, sizeof(SQLIndexInfoRecord)));
    return *record != nullptr ? SQL_OK : SQL_NO_MEMORY;
}

SQLDRIVER_API SQLResult SQLFreeDataFileIndexInfo(SQLIndexInfoRecord **record, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeDataFileIndexInfo");
    if (record != nullptr) {
        // The record came from calloc, so std::free releases it.
        std::free(*record);
        *record = nullptr;
    }
    return SQL_OK;
}

// ---- Queries and reading --------------------------------------------------

SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer20(SQLServerHandle server, void *, SQLTableHandle *tables,
                                                     SQLTableRecord **tableRecords, void *, SQLSortList *,
                                                     void *, SQLLinkFieldRecord **, uint16_t tableCount,
                                                     SQLRangeRecord **, uint16_t, SQLLinkRecord **links,
                                                     uint16_t linkCount, void *, uint16_t textOnly,
                                                     SQLClauseOverride *, SQLQueryTextRecord *,
                                                     char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLBuildAndExecSQLQueryVer20",
               {{"s", server}, {"t", tables && tableCount ? tables[0] : nullptr}});
    // Sorting, ranges, clause overrides and query text are ignored; only the tables, their
    // records, the links and textOnly reach buildQuery.
    return buildQuery(server, tables, tableRecords, tableCount, links, linkCount, textOnly, errorText);
}

// The Ver70 and Ver60 builds also take expression and option arguments, and ignore them.
#define TLX_BUILD70(entry)                                                                                   \
    SQLDRIVER_API SQLResult entry(                                                                           \
        SQLServerHandle server, void *, SQLTableHandle *tables, SQLTableRecord **tableRecords, void *,       \
        SQLSortList *, void *, SQLLinkFieldRecord **, uint16_t tableCount, SQLRangeRecord **, uint16_t,      \
        SQLLinkRecord **links, uint16_t linkCount, void *, uint16_t textOnly, SQLClauseOverride *,           \
        SQLQueryTextRecord *, void *, SQLExpressionField **, uint16_t, void *, SQLExpressionDefinition **,   \
        uint16_t, SQLOptionsRecord *, char *errorText) {                                                     \
        std::lock_guard<std::recursive_mutex> hold(g_lock);                                                  \
        TLX_RECORD(#entry, {{"s", server}, {"t", tables && tableCount ? tables[0] : nullptr}});              \
        return buildQuery(server, tables, tableRecords, tableCount, links, linkCount, textOnly, errorText);  \
    }
// A build with QK_TLX_NO_VER60 does not export the Ver60 entry.
TLX_BUILD70(SQLBuildAndExecSQLQueryVer70)
#ifndef QK_TLX_NO_VER60
TLX_BUILD70(SQLBuildAndExecSQLQueryVer60)
#endif
#undef TLX_BUILD70

SQLDRIVER_API SQLResult SQLFreeSQLQueryVer110(SQLQueryTextRecord *, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeSQLQueryVer110");
    return SQL_OK; // no query text is ever handed out
}

SQLDRIVER_API SQLResult SQLCancelExecution(SQLServerHandle server, void *, SQLTableHandle *tables, void *,
                                           uint16_t tableCount, void *, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLCancelExecution", {{"s", server}, {"t", tables && tableCount ? tables[0] : nullptr}});
    // The connection must be known. Each known table among the handles stops reading, and unknown
    // handles are skipped.
    if (connectionOf(server) == nullptr)
        return SQL_FAILED;
    for (uint16_t i = 0; tables != nullptr && i < tableCount; ++i)
        if (CTlxTable *t = tableOf(tables[i]); t != nullptr)
            t->endReading();
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLTermDataFileForReading(SQLTableHandle table, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLTermDataFileForReading", {{"t", table}});
    CTlxTable *t = tableOf(table);
    if (t == nullptr)
        return SQL_FAILED;
    // Stops reading this table without closing it.
    t->endReading();
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLNRecurringRecordsToRead(SQLTableHandle table, uint32_t *count, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLNRecurringRecordsToRead", {{"t", table}});
    if (count == nullptr || tableOf(table) == nullptr)
        return SQL_FAILED;
    *count = 1;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLReadFlatRecord(SQLServerHandle server, SQLTableHandle table, void *readBuffer,
                                          uint16_t *readNulls, void *, uint16_t *, uint16_t *recordRead,
                                          char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLReadFlatRecord", {{"s", server}, {"t", table}});
    // The flat read has no value output, so null is passed on.
    return readRecord(table, readBuffer, readNulls, recordRead, nullptr, errorText);
}

SQLDRIVER_API SQLResult SQLReadNextRecurringRecord(SQLServerHandle server, SQLTableHandle table,
                                                   void *readBuffer, uint16_t *readNulls, void *, uint16_t *,
                                                   uint16_t *recordRead, uint32_t *value, char *errorText) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLReadNextRecurringRecord", {{"s", server}, {"t", table}});
    return readRecord(table, readBuffer, readNulls, recordRead, value, errorText);
}

// Both of these reads also take expression and option arguments, which they leave unused.
#define TLX_READ20(entry)                                                                                    \
    SQLDRIVER_API SQLResult entry(SQLServerHandle server, SQLTableHandle table, void *readBuffer,            \
                                  uint16_t *readNulls, void *, uint16_t *, uint16_t *recordRead,             \
                                  uint32_t *value, SQLExpressionField **, uint16_t, SQLOptionsRecord *,      \
                                  char *errorText) {                                                         \
        std::lock_guard<std::recursive_mutex> hold(g_lock);                                                  \
        TLX_RECORD(#entry, {{"s", server}, {"t", table}});                                                   \
        return readRecord(table, readBuffer, readNulls, recordRead, value, errorText);                       \
    }
TLX_READ20(SQLReadFlatRecord20)
TLX_READ20(SQLReadNextRecurringRecord20)
#undef TLX_READ20

SQLDRIVER_API SQLResult SQLLookupMatchingRecurringRecord(SQLServerHandle server, SQLTableHandle table,
                                                         const void *, const uint16_t *, uint16_t, uint16_t,
                                                         void *, uint16_t *, void *, uint16_t *,
                                                         uint16_t *recordRead, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLLookupMatchingRecurringRecord", {{"s", server}, {"t", table}});
    // Lookups are refused, with recordRead set to 0.
    if (recordRead != nullptr)
        *recordRead = 0;
    return SQL_NOT_SUPPORTED;
}

// ---- Memos ----------------------------------------------------------------

SQLDRIVER_API SQLResult SQLFetchMemoField(void *, void *, char **text) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchMemoField");
    // Memo text is given only through the persistent-memo entries below.
    if (text != nullptr)
        *text = nullptr;
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLFreeMemoField(char **, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeMemoField");
    return SQL_NOT_SUPPORTED;
}

// A memo cell's text: what the table's cell held (the XML report driver turns
// an offset into the memo file's text itself).
SQLDRIVER_API SQLResult SQLFetchPersistentMemoField(SQLTableHandle table, const SQLMemoCell *cell,
                                                    char **text, char *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchPersistentMemoField", {{"t", table}});
    if (text == nullptr)
        return SQL_FAILED;
    *text = nullptr;
    CTlxTable *t = tableOf(table);
    std::string found;
    // memoText gives the text that the table's cell held; a failure is SQL_FAILED with no text,
    // and a found text is copied for SQLFreePersistentMemoField to release.
    if (t == nullptr || cell == nullptr || !t->memoText(*cell, found))
        return SQL_FAILED;
    *text = copyText(found.c_str());
    return *text != nullptr ? SQL_OK : SQL_NO_MEMORY;
}

SQLDRIVER_API SQLResult SQLFreePersistentMemoField(void *, char **text, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreePersistentMemoField");
    // The text is a malloc copy, so std::free releases it, and the caller's pointer is cleared.
    if (text != nullptr) {
        std::free(*text);
        *text = nullptr;
    }
    return SQL_OK;
}

// ---- Locking and parameters: not supported ---------------------------------

SQLDRIVER_API SQLResult SQLUseRecordLocking(SQLTableHandle table, uint16_t) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Record and file locking are refused for any table.
    TLX_RECORD("SQLUseRecordLocking", {{"t", table}});
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLUseFileLocking(SQLTableHandle table, uint16_t) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLUseFileLocking", {{"t", table}});
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLPromptForTableParams(void *, void *, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLPromptForTableParams");
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLFetchTableParamInfo(SQLTableHandle table, void **info, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchTableParamInfo", {{"t", table}});
    if (info != nullptr)
        *info = nullptr;
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLFreeTableParamInfo(void **, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeTableParamInfo");
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLFetchStdProcParamInfo(SQLTableHandle table, void *, void **info, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFetchStdProcParamInfo", {{"t", table}});
    // No stored-procedure parameters: SQL_OK with null info, and the matching free has nothing to
    // release.
    if (info != nullptr)
        *info = nullptr;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeStdProcParamInfo(void **, void *) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    TLX_RECORD("SQLFreeStdProcParamInfo");
    return SQL_OK;
}
