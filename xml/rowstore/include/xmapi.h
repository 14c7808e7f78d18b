// qkrowstore: the row store's entry points (the XM family).
//
// A row store writes the local report database of one report: a folder with
// one tab-separated text table per table name ("<folder><name>.csv", lines
// ended by CR LF) and, for tables with memo fields, one binary memo file
// shared by the report's tables. Every entry point returns an XMStatus;
// 150 is success. XMGetErrorString gives the text of a status.
//
// The handle is a 32-bit id in a process-wide table, not an address: 0 and
// unknown ids give XM_INVALID_HANDLE. One handle is used by one thread at a
// time.
//
// Calling order: XMInitDatabase; XMCreateDatabase or XMOpenDatabase (the
// folder path ends in '/'); per table XMCreateTable, XMCreateField for every
// field, XMCloseActiveTable; later per table XMOpenTable, then per record
// XMBeginNewRecord, the key value, one put per field in header order,
// XMCommitRecord; finally XMCloseDatabase and XMCleanupDatabase. Values are
// placed by the order of the put calls; the field name is used only in
// texts. A NULL out pointer gives 152 (XMInitDatabase) or 154. Table names
// are plain file names (no '/', not "." or ".."); others give 154.
//
// The lines of consecutive tables that share their key (first value) are
// one record, written to all of its tables or to none. A value that cannot
// be added is refused (153, or 154 for a memo file that cannot be opened):
// its record is dropped from every table and every later begin (154), put
// and commit (163) is refused; the close then writes the whole records
// before it and answers the failure, with the cause and the number of
// records kept in XMGetErrorString's text. A record begun and not committed
// is dropped at the close with the lines of its key.
#pragma once

#include <cstdint>

#if defined(QK_BUILDING_ROWSTORE)
#define XMAPI extern "C" __attribute__((visibility("default")))
#else
#define XMAPI extern "C"
#endif

typedef uint32_t XMHANDLE;
typedef int16_t XMStatus;

enum : XMStatus {
    XM_SUCCESS = 150,
    XM_INVALID_HANDLE = 152,
    XM_NO_MEMORY = 153,
    // No database open; empty key column name; a table or memo file could not
    // be opened; a memo entry could not be written; a date-time could not be
    // formatted.
    XM_FAILED = 154,
    XM_PATH_NOT_FOUND = 155,
    XM_TABLE_EXISTS = 156,
    XM_NO_ACTIVE_TABLE = 157,
    // The pending header line could not be written; no record is open.
    XM_HEADER_WRITE_FAILED = 163,
    // No line buffer for the active table (no table active).
    XM_NO_LINE_BUFFER = 164,
    XM_UNDEFINED_TYPE = 166,
    // A write to a table file failed, or the table has no open file.
    XM_WRITE_FAILED = 168,
};

// The one database type: text tables ('4').
enum : uint16_t { XM_TYPE_TEXT_TABLES = 52 };

// Field type letter of a memo field (XMCreateField); other letters are
// accepted and only recorded in the header.
enum : char { XM_FIELD_MEMO = 'M' };

// Copies the text of code into buffer (at most bufferSize - 1 bytes and a NUL;
// the size is taken as unsigned 16-bit). The handle may be 0. Always 150.
XMAPI XMStatus XMGetErrorString(XMHANDLE handle, XMStatus code, char *buffer, int32_t bufferSize);
// Sets *handle to 0, then creates a database of the type (52 only, else 166).
// codePage is stored and never read; option is ignored.
XMAPI XMStatus XMInitDatabase(XMHANDLE *handle, uint16_t type, int32_t codePage, int32_t option);
// Closes the database and frees the handle; the result of the close.
XMAPI XMStatus XMCleanupDatabase(XMHANDLE handle);
// Opens the existing folder path as the database (155 when it does not
// exist); nothing is created on disk. user and password are ignored.
XMAPI XMStatus XMCreateDatabase(XMHANDLE handle, const char *path, const char *user, const char *password);
XMAPI XMStatus XMIsDatabaseOpen(XMHANDLE handle, int32_t *isOpen);
// As XMCreateDatabase; the last four arguments are ignored.
XMAPI XMStatus XMOpenDatabase(XMHANDLE handle, const char *path, const char *dataSource, const char *connect,
                              const char *user, const char *password);
// Writes pending headers and records and closes every file; a failed write
// is reported (168, or 154 for memo entries), as is an earlier refused value
// (154), and the database is closed in any case.
XMAPI XMStatus XMCloseDatabase(XMHANDLE handle);
XMAPI XMStatus XMIsTableExist(XMHANDLE handle, const char *table, int32_t *exists);
XMAPI XMStatus XMDeleteTable(XMHANDLE handle, const char *table);
// Creates "<folder><table>.csv" (156 when it exists) and makes it active.
// keyType, keyWidth and keyDecimals are ignored.
XMAPI XMStatus XMCreateTable(XMHANDLE handle, const char *table, const char *keyName, char keyType,
                             int32_t keyWidth, int32_t keyDecimals);
XMAPI XMStatus XMOpenTable(XMHANDLE handle, const char *table);
// Writes the active table's pending header line; a failed write is reported.
XMAPI XMStatus XMCloseActiveTable(XMHANDLE handle);
XMAPI XMStatus XMCreateField(XMHANDLE handle, const char *field, char type, int32_t width, int32_t decimals);
XMAPI XMStatus XMBeginNewRecord(XMHANDLE handle);
XMAPI XMStatus XMCommitRecord(XMHANDLE handle);
// Does nothing; 150.
XMAPI XMStatus XMSeekRecord(XMHANDLE handle, int32_t first, int32_t second);
XMAPI XMStatus XMPutStringField(XMHANDLE handle, const char *field, const char *text);
XMAPI XMStatus XMPutNumericField(XMHANDLE handle, const char *field, double value);
// Each number is taken as signed 16-bit. An invalid date-time appends a null
// value and answers 154.
XMAPI XMStatus XMPutDateTimeField(XMHANDLE handle, const char *field, int32_t year, int32_t month,
                                  int32_t day, int32_t hour, int32_t minute, int32_t second);
XMAPI XMStatus XMPutBooleanField(XMHANDLE handle, const char *field, int32_t flag);
XMAPI XMStatus XMPutNullField(XMHANDLE handle, const char *field);
// Appends the text to the table's memo file; the cell holds the entry's byte
// offset.
XMAPI XMStatus XMPutMemoField(XMHANDLE handle, const char *field, const char *text);

// The entry points' types, for callers that bind the library by name.
typedef XMStatus (*PFN_XMGetErrorString)(XMHANDLE, XMStatus, char *, int32_t);
typedef XMStatus (*PFN_XMInitDatabase)(XMHANDLE *, uint16_t, int32_t, int32_t);
typedef XMStatus (*PFN_XMCleanupDatabase)(XMHANDLE);
typedef XMStatus (*PFN_XMCreateDatabase)(XMHANDLE, const char *, const char *, const char *);
typedef XMStatus (*PFN_XMIsDatabaseOpen)(XMHANDLE, int32_t *);
typedef XMStatus (*PFN_XMOpenDatabase)(XMHANDLE, const char *, const char *, const char *, const char *,
                                       const char *);
typedef XMStatus (*PFN_XMCloseDatabase)(XMHANDLE);
typedef XMStatus (*PFN_XMIsTableExist)(XMHANDLE, const char *, int32_t *);
typedef XMStatus (*PFN_XMDeleteTable)(XMHANDLE, const char *);
typedef XMStatus (*PFN_XMCreateTable)(XMHANDLE, const char *, const char *, char, int32_t, int32_t);
typedef XMStatus (*PFN_XMOpenTable)(XMHANDLE, const char *);
typedef XMStatus (*PFN_XMCloseActiveTable)(XMHANDLE);
typedef XMStatus (*PFN_XMCreateField)(XMHANDLE, const char *, char, int32_t, int32_t);
typedef XMStatus (*PFN_XMBeginNewRecord)(XMHANDLE);
typedef XMStatus (*PFN_XMCommitRecord)(XMHANDLE);
typedef XMStatus (*PFN_XMSeekRecord)(XMHANDLE, int32_t, int32_t);
typedef XMStatus (*PFN_XMPutStringField)(XMHANDLE, const char *, const char *);
typedef XMStatus (*PFN_XMPutNumericField)(XMHANDLE, const char *, double);
typedef XMStatus (*PFN_XMPutDateTimeField)(XMHANDLE, const char *, int32_t, int32_t, int32_t, int32_t,
                                           int32_t, int32_t);
typedef XMStatus (*PFN_XMPutBooleanField)(XMHANDLE, const char *, int32_t);
typedef XMStatus (*PFN_XMPutNullField)(XMHANDLE, const char *);
typedef XMStatus (*PFN_XMPutMemoField)(XMHANDLE, const char *, const char *);
