// The report engine's database-driver interface, version 1.52: the SQL*
// entry points that a physical-database driver exports, the result codes and
// the engine records they exchange. Both report drivers of the system
// implement it (the direct-access driver completely, the XML report driver
// with its forwarding driver), and the engine stand-in (qkengine) calls it.
//
// - Every entry point returns an SQLResult (SQL_OK ...). A driver that puts a
//   message into the engine's error-text buffer (255 bytes, owned by the
//   engine) writes at most 254 characters and a NUL.
// - Texts are narrow text in the ANSI code page, NUL-terminated.
// - Strings, arrays and records handed to the engine are the driver's; the
//   engine gives them back through the matching SQLFree* entry point.
// - Server and table handles are the driver's objects, opaque to the engine.
//
// Records. All are packed on 2-byte boundaries (#pragma pack(2)). Records
// that hold no pointer keep the size the interface documents (logon record
// 1020, logon options 12, join option 257, memo cell 12, table-list filter
// 272, function parameter 4) and are checked against golden bytes in the
// tests. Records that hold pointers use native pointers: their documented
// offsets hold where pointers are 4 bytes (asserted below; a layout test
// compiles this header with 4-byte stand-ins for the pointers to check them on
// any machine), and a size word that a driver writes is sizeof the record.
// Fields that the interface does not describe are "reserved": a driver
// neither reads nor writes them.
//
// Choices this header makes where the interface leaves something open:
// - Arguments described only by their number are void * ("reserved"), except
//   where the other driver's description names them (a connection, a table
//   handle, the error-text buffer): those get the named type.
// - Where one description calls an argument reserved and the other the
//   error-text buffer, it is the error-text buffer (the engine passes it;
//   a driver that does not need it ignores it).
// - PhysSQLVersionNumber has three arguments (two outputs and a reserved one).
// - SQLFreeDatabasebitmap takes the address of the module handle that
//   SQLFetchDatabasebitmap gave (it clears it); a driver frees a bitmap name
//   it allocated at that point or at SQLTermPhysicalDatabase.
// - The password argument of the logon entries is the engine's buffer of 255
//   bytes: a driver may write the password back into it (at most 254
//   characters and a NUL).
// - The entries named only by the XML report driver's forwarding table take
//   the arguments that driver shows, else those of their nearest relative:
//   SQLBuildAndExecSQLQueryVer60 those of Ver70; SQLReadFlatRecord20 those of
//   SQLReadNextRecurringRecord20; SQLFetchConnectInfo writes the connection's
//   logon texts into a logon record, as a logon does; SQLOpenTableEx
//   takes a table-information record (the name is its first table name) in
//   the place of the name of SQLOpenDataFileIfRecognizedVer19; the three
//   capability calls (SQLCanDoServerSideProcess, SQLCanProcessSelection,
//   SQLCanProcessSorting) and SQLCheckThreadSafeModeForDriver answer like
//   SQLCanReadSortedOrder; SQLSetThreadSafeModeForDriver takes a connection
//   and a 16-bit mode, SQLGetThreadSafeModeForDriver a connection, a table
//   handle and an out 16-bit mode.
// - The forwarding driver's own four TLX* entries are not part of the engine's
//   interface; they are declared with that driver.
#pragma once

#include "qkwin/types.h"

#include <cstddef>
#include <cstdint>

#if defined(QK_BUILDING_SQLDRIVER)
#define SQLDRIVER_API extern "C" __attribute__((visibility("default")))
#else
#define SQLDRIVER_API extern "C"
#endif

// A pointer member of a record. The layout test defines it as a 4-byte
// integer to check the documented 32-bit offsets.
#ifndef SQLDRIVER_PTR
#define SQLDRIVER_PTR(T) T *
#endif

// A documented offset of a record with pointers, asserted where pointers are
// 4 bytes.
#define SQLDRIVER_OFFSET32(record, field, offset)                                                            \
    static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || offsetof(record, field) == (offset),                   \
                  #record "::" #field " is at offset " #offset)

typedef uint16_t SQLResult;

// Result codes.
enum : SQLResult {
    SQL_OK = 0,
    SQL_ERROR = 1,          // failed; the message is in the error-text buffer
    SQL_NO_MEMORY = 2,      // out of memory
    SQL_DATA_INTEGRITY = 5, // the caller's data is inconsistent
    SQL_CANCELLED = 6,      // the user cancelled the logon dialog
    SQL_FAILED = 7,         // failed without a message (bad argument, not found, not possible now)
    SQL_NOT_SUPPORTED = 8,  // not supported by this driver
    SQL_EMPTY_PASSWORD = 12 // a silent logon failed and the password was empty
};

// The interface versions a driver answers with PhysSQLVersionNumber.
inline constexpr uint16_t SQL_VERSION_MAJOR = 1;
inline constexpr uint16_t SQL_VERSION_MINOR = 52;
inline constexpr uint16_t SQL_VERSION_MINOR_17 = 17; // the older interface of the XML report driver

inline constexpr size_t SQL_ERROR_TEXT_SIZE = 255;
inline constexpr size_t SQL_LOGON_FIELD_SIZE = 255;
inline constexpr size_t SQL_PASSWORD_SIZE = 255;

// Engine value types (field records, expression fields, range records).
enum : uint16_t {
    SQL_TYPE_INT8S = 0,
    SQL_TYPE_INT8U = 1,
    SQL_TYPE_INT16S = 2,
    SQL_TYPE_INT16U = 3,
    SQL_TYPE_INT32S = 4,
    SQL_TYPE_INT32U = 5,
    SQL_TYPE_NUMBER = 6, // 64-bit floating point, the value times 100
    SQL_TYPE_CURRENCY = 7,
    SQL_TYPE_BOOLEAN = 8,
    SQL_TYPE_DATE = 9, // 32-bit day number (Julian day number minus 1)
    SQL_TYPE_TIME = 10,
    SQL_TYPE_STRING = 11,   // NUL-terminated text in a buffer of the field's length
    SQL_TYPE_PERSMEMO = 13, // a memo cell (SQLMemoCell)
    SQL_TYPE_BLOB = 14,
    SQL_TYPE_DATETIME = 15, // day number and seconds since midnight (two 32-bit words)
    SQL_TYPE_SAMEINPUT = 250,
    SQL_TYPE_UNKNOWN = 255,
};

// Join types (join options, link records, link-path entries).
enum : uint16_t {
    SQL_JOIN_EQUAL = 3,
    SQL_JOIN_LOOKUP = 4,         // the first table drives the second
    SQL_JOIN_LOOKUP_REVERSE = 5, // the second table drives the first
    SQL_JOIN_OUTER = 6,
    SQL_JOIN_GREATER = 7,
    SQL_JOIN_LESS = 8,
    SQL_JOIN_GREATER_EQUAL = 9,
    SQL_JOIN_LESS_EQUAL = 10,
    SQL_JOIN_NOT_EQUAL = 11,
};

// Kinds of selection nodes.
enum : uint16_t {
    SQL_NODE_AND = 1,
    SQL_NODE_OR = 2,
    SQL_NODE_LEAF = 4, // its countOrIndex is the index of a range record
};

// The memo cell index of a text that is not fetched yet.
inline constexpr uint32_t SQL_MEMO_NOT_FETCHED = 0xFFFFFFFFu;

// A driver's session with a server, and an open table of it.
typedef struct SQLServerObject *SQLServerHandle;
typedef struct SQLTableObject *SQLTableHandle;

#pragma pack(push, 2)

// ---- Records without pointers: documented sizes --------------------------

// Logon record: four texts of 255 bytes (at most 254 characters and a NUL).
// The direct-access driver keeps its key=value pairs in databaseName.
struct SQLLogonRecord {
    char serverType[SQL_LOGON_FIELD_SIZE];   // 0: the driver's display name
    char serverName[SQL_LOGON_FIELD_SIZE];   // 255
    char databaseName[SQL_LOGON_FIELD_SIZE]; // 510
    char userName[SQL_LOGON_FIELD_SIZE];     // 765
};

// Logon options (SQLLogOnSQLServerWithExtendableOptions). A driver copies
// min(size, 12) bytes; a record of 8 bytes or more sets the prompt mode.
struct SQLLogonOptions {
    uint16_t size; // 0: the record's size in bytes
    uint16_t reserved1[2];
    uint16_t promptMode; // 6: 0 silent, 1 silent then the dialog, other: the dialog at once
    uint16_t reserved2[2];
};

// Memo cell: the engine value of a PersMemo field.
struct SQLMemoCell {
    uint32_t index;  // 0: the field's memo store, or SQL_MEMO_NOT_FETCHED
    uint32_t length; // 4: the text's length (not fetched: the text's number)
    uint32_t offset; // 8: the text's offset in the memo file (not fetched: the number again)
};

// Table-list filter (SQLFetchTableNameList*). The engine's record may be
// longer; only these fields are used.
struct SQLTableListFilter {
    uint8_t reserved1[12];
    char pattern[129]; // 12: at most 128 characters and a NUL
    uint8_t reserved2[129];
    uint16_t ask; // 270: non-zero asks the user for the pattern
};

// A parameter of a function-information entry.
struct SQLFunctionParam {
    uint16_t size; // 4
    uint16_t type; // engine type
};

// ---- Records with pointers -------------------------------------------------

// The engine's record at open: the 16-bit date-time mode of the table is read
// through the pointer at offset 1026.
struct SQLOpenTableRecord {
    uint8_t reserved[1026];
    SQLDRIVER_PTR(uint16_t) dateTimeMode; // 1026
};

// Table information (SQLGetTableInfoFromFullTableName).
struct SQLTableInfoRecord {
    uint32_t size;                            // 0: sizeof
    SQLDRIVER_PTR(char) tableName;            // 4
    SQLDRIVER_PTR(char) reserved1;            // 8: null
    SQLDRIVER_PTR(char) fullName;             // 12: the table name again
    uint16_t kind;                            // 16: 100
    uint32_t textCount;                       // 18: entries of texts
    SQLDRIVER_PTR(SQLDRIVER_PTR(char)) texts; // 22
};

// Field record: filled by SQLFetchDataFileInfo*, completed by the engine.
struct SQLFieldRecord {
    SQLDRIVER_PTR(char) name;        // 0
    uint16_t type;                   // 4: engine type
    uint16_t length;                 // 6: engine length in bytes
    uint16_t reserved1[2];           // 8
    uint16_t numeric;                // 12: numeric flag of the type conversion
    uint16_t plainValue;             // 14: plain-value flag of the type conversion
    uint16_t nativeType;             // 16: the driver's own type of the field
    uint16_t nativeOffset;           // 18: offset in the driver's record layout
    uint16_t nativeLength;           // 20
    uint16_t reserved2;              // 22
    uint16_t inReadBuffer;           // 24: set by the engine
    uint16_t readOffset;             // 26: set by the engine
    uint16_t inIndexBuffer;          // 28: set by the engine
    uint16_t indexOffset;            // 30: set by the engine
    SQLDRIVER_PTR(char) description; // 32
};

// Table record (SQLFetchDataFileInfo*): one per open table.
struct SQLTableRecord {
    uint16_t openValue;                   // 0: the 16-bit value given at open
    SQLDRIVER_PTR(char) alias;            // 2: the alias, or the table name
    uint16_t reserved1;                   // 6
    uint16_t fieldCount;                  // 8
    SQLDRIVER_PTR(SQLFieldRecord) fields; // 10
    uint16_t reserved2;                   // 14
    uint16_t readCount;                   // 16: fields in the read buffer, set by the engine
    uint16_t reserved3;                   // 18
    uint16_t indexCount;                  // 20: fields in the index buffer, set by the engine
};

// Extended information (SQLFetchDataFileExtendedInfo).
struct SQLExtendedInfoRecord {
    uint16_t size;                   // 0: sizeof
    SQLDRIVER_PTR(char) description; // 2
    uint16_t reserved;               // 6
};

// Index entry (index information, link-field records).
struct SQLIndexEntry {
    uint16_t reserved1;                // 0
    uint16_t keyCount;                 // 2
    SQLDRIVER_PTR(uint16_t) keyFields; // 4: field positions in the table record
    uint32_t reserved2;                // 8
    uint16_t flags1[4];                // 12: 0, 0, 1, 1
    uint32_t reserved3[2];             // 20
    uint16_t flags2[2];                // 28: 1, 1
};

// Index information (SQLFetchDataFileIndexInfo).
struct SQLIndexInfoRecord {
    uint16_t count;                       // 0
    SQLDRIVER_PTR(SQLIndexEntry) entries; // 2
};

// Link record: a link the engine draws between two open tables.
struct SQLLinkRecord {
    SQLDRIVER_PTR(SQLTableRecord) first;  // 0
    SQLDRIVER_PTR(SQLTableRecord) second; // 4
    uint16_t firstFields[10];             // 8: field indexes in the first table
    uint16_t secondFields[10];            // 28
    uint16_t pairCount;                   // 48: at most 10
    uint16_t joinType;                    // 50: SQL_JOIN_*
};

// Link-field record: the link fields of a table, for record lookups. Each
// index number selects an entry of indexEntries, whose first key field names
// the link field. The engine allocates room for indexCount numbers.
struct SQLLinkFieldRecord {
    uint16_t reserved1;                        // 0
    SQLDRIVER_PTR(SQLIndexEntry) indexEntries; // 2
    uint16_t reserved2;                        // 6
    uint16_t indexCount;                       // 8
    uint16_t indexNumbers[1];                  // 10: indexCount of them

    // Bytes of a record with count index numbers.
    static constexpr size_t sizeFor(size_t count) {
        return sizeof(SQLLinkFieldRecord) + (count > 1 ? count - 1 : 0) * sizeof(uint16_t);
    }
};

// Range entry: one range of values of a range record.
struct SQLRangeEntry {
    SQLDRIVER_PTR(const void) low;  // 0: null for no lower bound
    uint16_t lowInclusive;          // 4
    SQLDRIVER_PTR(const void) high; // 6: null for no upper bound
    uint16_t highInclusive;         // 10
};

// Range record: the value ranges of one field of the record selection.
struct SQLRangeRecord {
    SQLDRIVER_PTR(char) alias;            // 0: table alias
    SQLDRIVER_PTR(char) field;            // 4: field name
    uint16_t valueType;                   // 8: engine type of the values
    uint16_t reserved;                    // 10
    uint16_t include;                     // 12: non-zero keeps rows inside the ranges
    uint16_t entryCount;                  // 14
    SQLDRIVER_PTR(SQLRangeEntry) entries; // 16
};

// Selection node of the record-selection tree.
struct SQLSelectionNode {
    uint16_t kind;                                           // 0: SQL_NODE_*
    uint16_t countOrIndex;                                   // 2: children, or a leaf's range record
    SQLDRIVER_PTR(SQLDRIVER_PTR(SQLSelectionNode)) children; // 4
};

// Sort entry and sort list.
struct SQLSortEntry {
    SQLDRIVER_PTR(char) field; // 0
    SQLDRIVER_PTR(char) alias; // 4
    uint16_t ascending;        // 8: 0 descending, other ascending
};
struct SQLSortList {
    SQLDRIVER_PTR(SQLSortEntry) entries; // 0
    uint16_t count;                      // 4
};

// Clause overrides: per clause a flag that drops the generated text and texts
// put before and after it.
struct SQLClauseOverride {
    uint16_t reserved[3];                // 0
    uint16_t dropTables;                 // 6
    SQLDRIVER_PTR(char) beforeTables;    // 8
    SQLDRIVER_PTR(char) afterTables;     // 12
    uint16_t dropCondition;              // 16
    SQLDRIVER_PTR(char) beforeCondition; // 18
    SQLDRIVER_PTR(char) afterCondition;  // 22
    uint16_t dropSort;                   // 26
    SQLDRIVER_PTR(char) beforeSort;      // 28
    SQLDRIVER_PTR(char) afterSort;       // 32
};

// Query texts, filled by a text-only build and freed by SQLFreeSQLQuery*.
struct SQLQueryTextRecord {
    SQLDRIVER_PTR(char) selectKeyword; // 0: "SELECT\r\n\t"
    SQLDRIVER_PTR(char) selectList;    // 4
    uint16_t reserved1;                // 8
    SQLDRIVER_PTR(char) fromKeyword;   // 10: "\r\nFROM\r\n\t"
    SQLDRIVER_PTR(char) tableList;     // 14
    SQLDRIVER_PTR(char) whereKeyword;  // 18: "\r\nWHERE\r\n\t"
    SQLDRIVER_PTR(char) condition;     // 22
    SQLDRIVER_PTR(char) orderKeyword;  // 26: "\r\nORDER BY\r\n\t"
    SQLDRIVER_PTR(char) sortOrder;     // 30
    uint16_t reserved2[3];             // 34
    SQLDRIVER_PTR(char) groupKeyword;  // 40: "\r\nGROUP BY\r\n\t"
    SQLDRIVER_PTR(char) groupBy;       // 44
};

// Options of a build and of reading.
struct SQLOptionsRecord {
    uint16_t size;                             // 0: sizeof
    uint16_t reserved1;                        // 2
    SQLDRIVER_PTR(void) expressionBuffer;      // 4: values of the expression fields
    SQLDRIVER_PTR(uint16_t) expressionNulls;   // 8: their null flags
    uint32_t reserved2;                        // 12: all ones by default
    uint16_t reserved3;                        // 16
    SQLDRIVER_PTR(SQLSelectionNode) selection; // 18: the selection tree, or null
    uint16_t reserved4[3];                     // 22
};

// Expression field and definition.
struct SQLExpressionField {
    uint16_t reserved1;       // 0
    SQLDRIVER_PTR(char) name; // 2
    uint16_t reserved2[3];    // 6
    uint16_t onServer;        // 12: the server evaluates it
    uint16_t type;            // 14: engine type
    uint16_t length;          // 16
    uint16_t reserved3[9];    // 18
    uint16_t bufferOffset;    // 36: in the expression buffer
};
struct SQLExpressionDefinition {
    uint16_t reserved;              // 0
    SQLDRIVER_PTR(char) name;       // 2
    SQLDRIVER_PTR(char) expression; // 6
};

// Link paths (SQLGetTableLinkPathInfo).
struct SQLLinkPathEntry {
    uint16_t size;                                   // 0: sizeof
    SQLDRIVER_PTR(char) firstTable;                  // 2
    SQLDRIVER_PTR(char) secondTable;                 // 6
    SQLDRIVER_PTR(SQLDRIVER_PTR(char)) firstFields;  // 10
    SQLDRIVER_PTR(SQLDRIVER_PTR(char)) secondFields; // 14
    uint16_t pairCount;                              // 18
    SQLDRIVER_PTR(uint16_t) joinTypes;               // 20: one per pair
};
struct SQLLinkPathRecord {
    uint16_t size;                           // 0: sizeof
    SQLDRIVER_PTR(SQLLinkPathEntry) entries; // 2: null when there are none
    uint16_t count;                          // 6
    SQLDRIVER_PTR(SQLLinkPathRecord) next;   // 8
};

// Server functions (SQLGetFunctionInfoFromServer).
struct SQLFunctionInfoEntry {
    uint16_t size;                                         // 0: sizeof
    SQLDRIVER_PTR(char) text;                              // 2
    uint16_t resultType;                                   // 6: engine type
    uint16_t paramCount;                                   // 8
    SQLDRIVER_PTR(SQLDRIVER_PTR(SQLFunctionParam)) params; // 10
    uint32_t reserved;                                     // 14: 0
    uint32_t trailer;                                      // 18
};
struct SQLFunctionList {
    uint16_t count;
    SQLDRIVER_PTR(SQLDRIVER_PTR(SQLFunctionInfoEntry)) entries;
};
struct SQLFunctionInfoRecord {
    uint16_t size;            // 0: sizeof
    SQLFunctionList lists[6]; // 2, 8, 14, 20, 26, 32; the third holds the server functions
};

#pragma pack(pop)

// Join option (SQLFetchJoinOptionInfo): a 16-bit join type and a name, 257
// bytes (packed to 1 so it keeps them).
#pragma pack(push, 1)
struct SQLJoinOptionRecord {
    uint16_t joinType; // 0
    char name[255];    // 2: NUL-terminated, zero-filled
};
#pragma pack(pop)

static_assert(sizeof(SQLLogonRecord) == 1020);
static_assert(offsetof(SQLLogonRecord, serverName) == 255 && offsetof(SQLLogonRecord, databaseName) == 510 &&
              offsetof(SQLLogonRecord, userName) == 765);
static_assert(sizeof(SQLLogonOptions) == 12 && offsetof(SQLLogonOptions, promptMode) == 6);
static_assert(sizeof(SQLMemoCell) == 12);
static_assert(sizeof(SQLTableListFilter) == 272 && offsetof(SQLTableListFilter, pattern) == 12 &&
              offsetof(SQLTableListFilter, ask) == 270);
static_assert(sizeof(SQLFunctionParam) == 4);
static_assert(sizeof(SQLJoinOptionRecord) == 257);
static_assert(offsetof(SQLOpenTableRecord, dateTimeMode) == 1026);

SQLDRIVER_OFFSET32(SQLTableInfoRecord, texts, 22);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLTableInfoRecord) == 26);
SQLDRIVER_OFFSET32(SQLFieldRecord, description, 32);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLFieldRecord) == 36);
SQLDRIVER_OFFSET32(SQLTableRecord, fields, 10);
SQLDRIVER_OFFSET32(SQLTableRecord, readCount, 16);
SQLDRIVER_OFFSET32(SQLTableRecord, indexCount, 20);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLTableRecord) == 22);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLExtendedInfoRecord) == 8);
SQLDRIVER_OFFSET32(SQLIndexEntry, reserved2, 8);
SQLDRIVER_OFFSET32(SQLIndexEntry, flags2, 28);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLIndexEntry) == 32);
SQLDRIVER_OFFSET32(SQLLinkRecord, secondFields, 28);
SQLDRIVER_OFFSET32(SQLLinkRecord, joinType, 50);
SQLDRIVER_OFFSET32(SQLLinkFieldRecord, indexCount, 8);
SQLDRIVER_OFFSET32(SQLLinkFieldRecord, indexNumbers, 10);
SQLDRIVER_OFFSET32(SQLRangeEntry, highInclusive, 10);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLRangeEntry) == 12);
SQLDRIVER_OFFSET32(SQLRangeRecord, entries, 16);
SQLDRIVER_OFFSET32(SQLSelectionNode, children, 4);
SQLDRIVER_OFFSET32(SQLSortEntry, ascending, 8);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLSortEntry) == 10);
SQLDRIVER_OFFSET32(SQLSortList, count, 4);
SQLDRIVER_OFFSET32(SQLClauseOverride, dropTables, 6);
SQLDRIVER_OFFSET32(SQLClauseOverride, dropCondition, 16);
SQLDRIVER_OFFSET32(SQLClauseOverride, afterSort, 32);
SQLDRIVER_OFFSET32(SQLQueryTextRecord, fromKeyword, 10);
SQLDRIVER_OFFSET32(SQLQueryTextRecord, sortOrder, 30);
SQLDRIVER_OFFSET32(SQLQueryTextRecord, groupKeyword, 40);
SQLDRIVER_OFFSET32(SQLQueryTextRecord, groupBy, 44);
SQLDRIVER_OFFSET32(SQLOptionsRecord, expressionNulls, 8);
SQLDRIVER_OFFSET32(SQLOptionsRecord, reserved2, 12);
SQLDRIVER_OFFSET32(SQLOptionsRecord, selection, 18);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLOptionsRecord) == 28);
SQLDRIVER_OFFSET32(SQLExpressionField, onServer, 12);
SQLDRIVER_OFFSET32(SQLExpressionField, bufferOffset, 36);
SQLDRIVER_OFFSET32(SQLExpressionDefinition, expression, 6);
SQLDRIVER_OFFSET32(SQLLinkPathEntry, pairCount, 18);
SQLDRIVER_OFFSET32(SQLLinkPathEntry, joinTypes, 20);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLLinkPathEntry) == 24);
SQLDRIVER_OFFSET32(SQLLinkPathRecord, count, 6);
SQLDRIVER_OFFSET32(SQLLinkPathRecord, next, 8);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLLinkPathRecord) == 12);
SQLDRIVER_OFFSET32(SQLFunctionInfoEntry, paramCount, 8);
SQLDRIVER_OFFSET32(SQLFunctionInfoEntry, trailer, 18);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLFunctionInfoEntry) == 22);
static_assert(sizeof(SQLDRIVER_PTR(char)) != 4 || sizeof(SQLFunctionInfoRecord) == 38);

#ifndef SQLDRIVER_RECORDS_ONLY

// ---- Entry points ---------------------------------------------------------
// Arguments as the engine passes them; "reserved" ones are passed and ignored.

// Version and capabilities.
SQLDRIVER_API SQLResult PhysSQLVersionNumber(uint16_t *major, uint16_t *minor, void *reserved);
SQLDRIVER_API SQLResult SQLCanRecognizeDataFile(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanFetchDataFileInfo(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanFetchDataFileIndexInfo(uint32_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanBuildIndex(uint32_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanFetchNRecurringRecords(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLServerCompatible(uint16_t *answer1, uint16_t *answer2, uint16_t *answer3,
                                            void *reserved);
SQLDRIVER_API SQLResult SQLCanReadSortedOrder(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanReadRangeOfValues(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanUseRecordLocking(uint16_t *answer1, uint16_t *answer2, void *reserved);
SQLDRIVER_API SQLResult SQLCanUseFileLocking(uint16_t *answer1, uint16_t *answer2, void *reserved);
SQLDRIVER_API SQLResult SQLGetCapability(void *reserved1, void *reserved2, uint32_t capability,
                                         uint32_t *answer, void *reserved3);

// Life of the driver.
SQLDRIVER_API SQLResult SQLInitPhysicalDatabase(char *errorText);
SQLDRIVER_API SQLResult SQLTermPhysicalDatabase(void *reserved);

// Database name, bitmap, join options, quote character.
SQLDRIVER_API SQLResult SQLFetchDatabaseNameVer17(char **names, void *reserved1, uint16_t *count,
                                                  void *reserved2, void *reserved3);
SQLDRIVER_API SQLResult SQLFreeDatabaseNameVer17(char **names, uint16_t count, void *reserved);
SQLDRIVER_API SQLResult SQLFetchDatabasebitmap(HMODULE *module, char **bitmapName, void *reserved);
SQLDRIVER_API SQLResult SQLFreeDatabasebitmap(HMODULE *module, void *reserved);
SQLDRIVER_API SQLResult SQLFetchJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t capacity,
                                               uint16_t *count, void *reserved);
SQLDRIVER_API SQLResult SQLFreeJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t count, void *reserved);
SQLDRIVER_API SQLResult SQLGetQuoteCharInfoFromServer(SQLServerHandle server, char **quote, void *reserved);
SQLDRIVER_API SQLResult SQLFreeQuoteCharInfoFromServer(char *quote, void *reserved);

// Logon and logoff.
SQLDRIVER_API SQLResult SQLLogOnSQLServerWithExtendableOptions(SQLLogonRecord *logon, SQLServerHandle *server,
                                                               char *password, uint16_t noPrompt,
                                                               const SQLLogonOptions *options,
                                                               char *errorText);
SQLDRIVER_API SQLResult SQLLogOnSQLServerVer16(SQLLogonRecord *logon, SQLServerHandle *server, char *password,
                                               uint16_t noPrompt, char *errorText);
SQLDRIVER_API SQLResult SQLLogOnSQLServerWithPrivateInfo(SQLLogonRecord *logon, SQLServerHandle *server,
                                                         const char *privateInfo, char *errorText);
SQLDRIVER_API SQLResult SQLLogOffSQLServer(SQLServerHandle server, char *errorText);
SQLDRIVER_API SQLResult SQLFetchConnectInfo(SQLServerHandle server, SQLLogonRecord *logon, char *errorText);

// Tables.
SQLDRIVER_API SQLResult SQLChooseSQLTable(SQLServerHandle server, void *reserved1, void *reserved2,
                                          char *errorText);
SQLDRIVER_API SQLResult SQLFetchTableNameListWithDescriptions(SQLServerHandle server, void *reserved,
                                                              char **names, char **descriptions,
                                                              uint16_t *kinds, uint16_t capacity,
                                                              uint32_t *count, SQLTableListFilter *filter,
                                                              char *errorText);
SQLDRIVER_API SQLResult SQLFreeTableNameListWithDescriptions(char **names, char **descriptions,
                                                             uint32_t count, void *reserved);
SQLDRIVER_API SQLResult SQLFetchTableNameListVer19(SQLServerHandle server, void *reserved, char **names,
                                                   uint16_t *kinds, uint16_t capacity, uint32_t *count,
                                                   SQLTableListFilter *filter, char *errorText);
SQLDRIVER_API SQLResult SQLFreeTableNameList(char **names, uint32_t count, char *errorText);
SQLDRIVER_API SQLResult SQLGetTableInfoFromFullTableName(SQLServerHandle server, const char *fullTableName,
                                                         SQLTableInfoRecord **info, void *reserved);
SQLDRIVER_API SQLResult SQLFreeTableInfo(SQLTableInfoRecord **info, void *reserved);
SQLDRIVER_API SQLResult SQLOpenDataFileIfRecognizedVer19(SQLServerHandle server, SQLOpenTableRecord *record,
                                                         const char *tableName, uint16_t openValue,
                                                         const char *alias, uint16_t *recognised,
                                                         SQLTableHandle *table, char *errorText);
SQLDRIVER_API SQLResult SQLOpenDataAndIndexFileIfRecog(SQLServerHandle server, SQLOpenTableRecord *record,
                                                       const char *tableName, void *reserved1,
                                                       uint16_t *recognised, SQLTableHandle *table,
                                                       void *reserved2, char *errorText);
SQLDRIVER_API SQLResult SQLOpenDataFileAndIndexChoice(SQLServerHandle server, SQLOpenTableRecord *record,
                                                      const char *tableName, uint16_t *openValue,
                                                      void *reserved, SQLTableHandle *table, char *errorText);
SQLDRIVER_API SQLResult SQLOpenTableEx(SQLServerHandle server, SQLOpenTableRecord *record,
                                       const SQLTableInfoRecord *tableInfo, uint16_t openValue,
                                       SQLTableHandle *table, const char *alias, uint16_t *recognised,
                                       char *errorText);
SQLDRIVER_API SQLResult SQLCloseDataFile(SQLServerHandle server, SQLTableHandle *table, char *errorText);
SQLDRIVER_API SQLResult SQLFetchDataFileInfoVer70(SQLTableHandle table, void *reserved1,
                                                  SQLTableRecord **record, void *reserved2, char *errorText);
SQLDRIVER_API SQLResult SQLFetchDataFileInfo(SQLTableHandle table, void *reserved, SQLTableRecord **record,
                                             char *errorText);
SQLDRIVER_API SQLResult SQLFreeDataFileInfo(SQLTableRecord **record, void *reserved);
SQLDRIVER_API SQLResult SQLFetchDataFileExtendedInfo(SQLTableHandle table, void *reserved1,
                                                     SQLExtendedInfoRecord **record, void *reserved2);
SQLDRIVER_API SQLResult SQLFreeDataFileExtendedInfo(SQLExtendedInfoRecord **record, void *reserved);
SQLDRIVER_API SQLResult SQLFetchDataFileIndexInfo(SQLTableHandle table, SQLTableRecord *tableRecord,
                                                  SQLIndexInfoRecord **record, void *reserved);
SQLDRIVER_API SQLResult SQLFreeDataFileIndexInfo(SQLIndexInfoRecord **record, void *reserved);
SQLDRIVER_API SQLResult SQLGetTableLinkPathInfo(SQLServerHandle server, const char *firstTable,
                                                const char *secondTable, void *reserved1, void *reserved2,
                                                SQLLinkPathRecord **paths, char *errorText);
SQLDRIVER_API SQLResult SQLFreeTableLinkPathInfo(SQLLinkPathRecord **paths, void *reserved);

// Queries. Ver60 takes the arguments of Ver70; Ver20 the first 17 of them
// and the error-text buffer.
#define SQLDRIVER_QUERY_ARGS                                                                                 \
    SQLServerHandle server, void *reserved1, SQLTableHandle *tables, SQLTableRecord **tableRecords,          \
        void *reserved2, SQLSortList *sort, void *reserved3, SQLLinkFieldRecord **linkFields,                \
        uint16_t tableCount, SQLRangeRecord **ranges, uint16_t rangeCount, SQLLinkRecord **links,            \
        uint16_t linkCount, void *reserved4, uint16_t textOnly, SQLClauseOverride *overrides,                \
        SQLQueryTextRecord *queryText
#define SQLDRIVER_QUERY_ARGS_70                                                                              \
    SQLDRIVER_QUERY_ARGS, void *reserved5, SQLExpressionField **expressionFields,                            \
        uint16_t expressionFieldCount, void *reserved6, SQLExpressionDefinition **expressionDefinitions,     \
        uint16_t expressionDefinitionCount, SQLOptionsRecord *options, char *errorText
SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer70(SQLDRIVER_QUERY_ARGS_70);
SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer60(SQLDRIVER_QUERY_ARGS_70);
SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer20(SQLDRIVER_QUERY_ARGS, char *errorText);
SQLDRIVER_API SQLResult SQLCancelExecution(SQLServerHandle server, void *reserved1, SQLTableHandle *tables,
                                           void *reserved2, uint16_t tableCount, void *reserved3,
                                           void *reserved4);
SQLDRIVER_API SQLResult SQLFreeSQLQueryVer70(SQLQueryTextRecord *queryText, void *reserved);
SQLDRIVER_API SQLResult SQLFreeSQLQueryVer110(SQLQueryTextRecord *queryText, void *reserved);
SQLDRIVER_API SQLResult SQLTermDataFileForReading(SQLTableHandle table, void *reserved);

// Reading.
SQLDRIVER_API SQLResult SQLNRecurringRecordsToRead(SQLTableHandle table, uint32_t *count, void *reserved);
SQLDRIVER_API SQLResult SQLReadFlatRecord(SQLServerHandle server, SQLTableHandle table, void *readBuffer,
                                          uint16_t *readNulls, void *indexBuffer, uint16_t *indexNulls,
                                          uint16_t *recordRead, char *errorText);
// The 20 forms: the row, the expression fields and the options record.
#define SQLDRIVER_READ20_ARGS                                                                                \
    SQLServerHandle server, SQLTableHandle table, void *readBuffer, uint16_t *readNulls, void *indexBuffer,  \
        uint16_t *indexNulls, uint16_t *recordRead, uint32_t *value, SQLExpressionField **expressionFields,  \
        uint16_t expressionFieldCount, SQLOptionsRecord *options, char *errorText
SQLDRIVER_API SQLResult SQLReadFlatRecord20(SQLDRIVER_READ20_ARGS);
SQLDRIVER_API SQLResult SQLReadNextRecurringRecord20(SQLDRIVER_READ20_ARGS);
SQLDRIVER_API SQLResult SQLReadNextRecurringRecord(SQLServerHandle server, SQLTableHandle table,
                                                   void *readBuffer, uint16_t *readNulls, void *indexBuffer,
                                                   uint16_t *indexNulls, uint16_t *recordRead,
                                                   uint32_t *value, char *errorText);
SQLDRIVER_API SQLResult SQLLookupMatchingRecurringRecord(
    SQLServerHandle server, SQLTableHandle table, const void *lookupValues, const uint16_t *lookupNulls,
    uint16_t lookupType, uint16_t lookUp, void *readBuffer, uint16_t *readNulls, void *indexBuffer,
    uint16_t *indexNulls, uint16_t *recordRead, char *errorText);

// Memos.
SQLDRIVER_API SQLResult SQLFetchMemoField(void *reserved1, void *reserved2, char **text);
SQLDRIVER_API SQLResult SQLFreeMemoField(char **text, void *reserved);
SQLDRIVER_API SQLResult SQLFetchPersistentMemoField(SQLTableHandle table, const SQLMemoCell *cell,
                                                    char **text, char *errorText);
SQLDRIVER_API SQLResult SQLFreePersistentMemoField(void *reserved1, char **text, void *reserved2);

// Locking, parameters, thread-safe mode.
SQLDRIVER_API SQLResult SQLUseRecordLocking(SQLTableHandle table, uint16_t use);
SQLDRIVER_API SQLResult SQLUseFileLocking(SQLTableHandle table, uint16_t use);
SQLDRIVER_API SQLResult SQLFetchStdProcParamInfo(SQLTableHandle table, void *reserved1, void **info,
                                                 void *reserved2);
SQLDRIVER_API SQLResult SQLFreeStdProcParamInfo(void **info, void *reserved);
SQLDRIVER_API SQLResult SQLFetchTableParamInfo(SQLTableHandle table, void **info, void *reserved);
SQLDRIVER_API SQLResult SQLFreeTableParamInfo(void **info, void *reserved);
SQLDRIVER_API SQLResult SQLPromptForTableParams(void *reserved1, void *reserved2, void *reserved3);
SQLDRIVER_API SQLResult SQLCanDoServerSideProcess(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanProcessSelection(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCanProcessSorting(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLCheckThreadSafeModeForDriver(uint16_t *answer, void *reserved);
SQLDRIVER_API SQLResult SQLSetThreadSafeModeForDriver(SQLServerHandle server, uint16_t mode, void *reserved);
SQLDRIVER_API SQLResult SQLGetThreadSafeModeForDriver(SQLServerHandle server, SQLTableHandle table,
                                                      uint16_t *mode);

// Server functions and values.
SQLDRIVER_API SQLResult SQLGetFunctionInfoFromServer(SQLServerHandle server, SQLFunctionInfoRecord **info,
                                                     uint16_t selector, char *errorText);
SQLDRIVER_API SQLResult SQLFreeFunctionInfoFromServer(SQLFunctionInfoRecord *info, void *reserved);
SQLDRIVER_API SQLResult SQLParseSQLExpressionOnServer(SQLServerHandle server, const char *expression,
                                                      void *reserved1, void *reserved2, void *reserved3,
                                                      uint16_t *type, uint16_t *length, char *errorText);
SQLDRIVER_API SQLResult ConvertVorlan2Native(SQLTableHandle table, const void *value, uint32_t valueType,
                                             void *reserved, const SQLFieldRecord *field, void *nativeValue,
                                             char *errorText);

// Without arguments: the direct-access driver's profile dialog (its end
// code) and its debug hook.
SQLDRIVER_API int KelmShowDBPDlg(void);
SQLDRIVER_API void TestFcn(void);

// Every entry point, for binding by name, in the order of interface 1.52:
// S(name) for the 57 entries that the forwarding driver TLXOdbc has too,
// D(name) for the 16 that only the engine's own drivers have; then F(name) for
// the 11 that only the forwarding driver has. The lists below pick from it.
#define SQLDRIVER_ENTRY_KINDS(S, D, F)                                                                       \
    S(PhysSQLVersionNumber)                                                                                  \
    S(SQLCanRecognizeDataFile)                                                                               \
    S(SQLCanFetchDataFileInfo)                                                                               \
    S(SQLCanFetchDataFileIndexInfo)                                                                          \
    S(SQLCanBuildIndex)                                                                                      \
    S(SQLCanFetchNRecurringRecords)                                                                          \
    S(SQLServerCompatible)                                                                                   \
    S(SQLCanReadSortedOrder)                                                                                 \
    S(SQLCanReadRangeOfValues)                                                                               \
    S(SQLCanUseRecordLocking)                                                                                \
    S(SQLCanUseFileLocking)                                                                                  \
    D(SQLGetCapability)                                                                                      \
    S(SQLInitPhysicalDatabase)                                                                               \
    S(SQLTermPhysicalDatabase)                                                                               \
    S(SQLFetchDatabaseNameVer17)                                                                             \
    S(SQLFreeDatabaseNameVer17)                                                                              \
    D(SQLFetchDatabasebitmap)                                                                                \
    D(SQLFreeDatabasebitmap)                                                                                 \
    S(SQLLogOnSQLServerWithExtendableOptions)                                                                \
    S(SQLLogOnSQLServerVer16)                                                                                \
    S(SQLLogOnSQLServerWithPrivateInfo)                                                                      \
    S(SQLLogOffSQLServer)                                                                                    \
    S(SQLFetchJoinOptionInfo)                                                                                \
    S(SQLFreeJoinOptionInfo)                                                                                 \
    S(SQLChooseSQLTable)                                                                                     \
    D(SQLFetchTableNameListWithDescriptions)                                                                 \
    D(SQLFreeTableNameListWithDescriptions)                                                                  \
    S(SQLFetchTableNameListVer19)                                                                            \
    S(SQLFreeTableNameList)                                                                                  \
    D(SQLGetTableInfoFromFullTableName)                                                                      \
    D(SQLFreeTableInfo)                                                                                      \
    S(SQLOpenDataFileIfRecognizedVer19)                                                                      \
    S(SQLOpenDataAndIndexFileIfRecog)                                                                        \
    S(SQLOpenDataFileAndIndexChoice)                                                                         \
    S(SQLCloseDataFile)                                                                                      \
    S(SQLFetchDataFileInfoVer70)                                                                             \
    S(SQLFetchDataFileInfo)                                                                                  \
    S(SQLFreeDataFileInfo)                                                                                   \
    D(SQLFetchDataFileExtendedInfo)                                                                          \
    D(SQLFreeDataFileExtendedInfo)                                                                           \
    S(SQLFetchDataFileIndexInfo)                                                                             \
    S(SQLFreeDataFileIndexInfo)                                                                              \
    D(SQLGetTableLinkPathInfo)                                                                               \
    D(SQLFreeTableLinkPathInfo)                                                                              \
    S(SQLBuildAndExecSQLQueryVer70)                                                                          \
    S(SQLBuildAndExecSQLQueryVer20)                                                                          \
    D(SQLFreeSQLQueryVer70)                                                                                  \
    S(SQLFreeSQLQueryVer110)                                                                                 \
    S(SQLTermDataFileForReading)                                                                             \
    S(SQLNRecurringRecordsToRead)                                                                            \
    S(SQLReadFlatRecord)                                                                                     \
    S(SQLReadNextRecurringRecord20)                                                                          \
    S(SQLReadNextRecurringRecord)                                                                            \
    S(SQLLookupMatchingRecurringRecord)                                                                      \
    S(SQLFetchMemoField)                                                                                     \
    S(SQLFreeMemoField)                                                                                      \
    S(SQLFetchPersistentMemoField)                                                                           \
    S(SQLFreePersistentMemoField)                                                                            \
    S(SQLUseRecordLocking)                                                                                   \
    S(SQLUseFileLocking)                                                                                     \
    S(SQLFetchStdProcParamInfo)                                                                              \
    S(SQLFreeStdProcParamInfo)                                                                               \
    S(SQLFetchTableParamInfo)                                                                                \
    S(SQLFreeTableParamInfo)                                                                                 \
    S(SQLPromptForTableParams)                                                                               \
    S(SQLGetQuoteCharInfoFromServer)                                                                         \
    S(SQLFreeQuoteCharInfoFromServer)                                                                        \
    S(SQLGetFunctionInfoFromServer)                                                                          \
    S(SQLFreeFunctionInfoFromServer)                                                                         \
    D(SQLParseSQLExpressionOnServer)                                                                         \
    D(ConvertVorlan2Native)                                                                                  \
    D(KelmShowDBPDlg)                                                                                        \
    D(TestFcn)                                                                                               \
    F(SQLBuildAndExecSQLQueryVer60)                                                                          \
    F(SQLReadFlatRecord20)                                                                                   \
    F(SQLFetchConnectInfo)                                                                                   \
    F(SQLOpenTableEx)                                                                                        \
    F(SQLCancelExecution)                                                                                    \
    F(SQLCanDoServerSideProcess)                                                                             \
    F(SQLCanProcessSelection)                                                                                \
    F(SQLCanProcessSorting)                                                                                  \
    F(SQLCheckThreadSafeModeForDriver)                                                                       \
    F(SQLSetThreadSafeModeForDriver)                                                                         \
    F(SQLGetThreadSafeModeForDriver)

#define SQLDRIVER_NO_ENTRY(name)
// The 73 entries of interface 1.52.
#define SQLDRIVER_ENTRIES_152(X) SQLDRIVER_ENTRY_KINDS(X, X, SQLDRIVER_NO_ENTRY)
// The 11 that only the XML report driver's forwarding driver has.
#define SQLDRIVER_ENTRIES_FORWARDING(X) SQLDRIVER_ENTRY_KINDS(SQLDRIVER_NO_ENTRY, SQLDRIVER_NO_ENTRY, X)
#define SQLDRIVER_ENTRIES(X) SQLDRIVER_ENTRY_KINDS(X, X, X)

#endif // SQLDRIVER_RECORDS_ONLY
