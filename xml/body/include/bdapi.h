// qkbodyreader: the body extractor's entry points (the BD family).
//
// For one report the body extractor takes the XML body of an ERP report
// file, the report model that the layout extractor made of the same file
// (an LAHANDLE made in this process through any binding of the loaded
// qklayoutreader), and fills the report tables of a local report database
// through the row store (qkrowstore). Both libraries are loaded by name from
// the setting "Load Path", else from this library's own folder.
//
// Calling order: BDInitConverter; BDCreateDatabase (optional when the
// database exists); BDCreateTable; BDExtractData; BDGetErrorString after a
// failure; BDCleanUpConverter. No database stays open between calls.
//
// Database kinds: 'e' is a folder of text tables with schema.ini (the one
// kind that the row store writes; the folder path ends in '/'); 'd' and 'f'
// to 'i' are the other kinds of the system, which the row store refuses
// (BD_DATABASE_ERROR).
//
// The handle is a 32-bit id in a process-wide table, not an address: 0 and
// unknown ids give BD_INVALID_HANDLE. Each entry point has an A form that
// copies its string arguments first. One converter is used by one thread at
// a time.
#pragma once

#include <cstdint>

#if defined(QK_BUILDING_BODYREADER)
#define BDAPI extern "C" __attribute__((visibility("default")))
#else
#define BDAPI extern "C"
#endif

typedef uint32_t BDHANDLE;
typedef uint16_t BDStatus;
// The layout extractor's converter handle (laapi.h).
typedef uint32_t BD_LAHANDLE;

enum : BDStatus {
    BD_SUCCESS = 50,
    BD_NO_MEMORY = 51,
    BD_INTERNAL_ERROR = 52,
    BD_INVALID_HANDLE = 53,
    BD_INVALID_LAYOUT_HANDLE = 54,
    BD_INVALID_XML_DATA = 55,
    BD_INVALID_TABLENAME = 56,
    BD_XML_PARSE_FAILED = 57, // text: the converter's last error text
    BD_INVALID_DATABASE = 58,
    BD_DATABASE_ERROR = 59,
    BD_NO_TEMP_FILE = 60,
    BD_LAYOUT_NOT_FOUND = 61,
    BD_FIELD_NOT_FOUND = 62,
    BD_MEMO_MERGE_FAILED = 63,
    BD_TEMP_WRITE_FAILED = 64,
    BD_FAKE_GROUP_BY_FAILED = 65,
    BD_SCHEMA_INI_FAILED = 66,
    BD_INVALID_XML_FILENAME = 67,
    BD_NO_ROOT_ELEMENT = 68,
    BD_INVALID_BODY = 69,
    BD_INVALID_PAGE = 70,
    BD_INVALID_ROW = 71,
    BD_INVALID_ROW_LAYOUT = 72,
    BD_ELEMENT_COUNT_MISMATCH = 73,
    BD_INVALID_E = 74,
    BD_E_TEXT_FAILED = 75,
    BD_UNKNOWN_GROUP_TYPE = 76, // text: the converter's last error text
    BD_INVALID_NODE_NAME = 77,
    BD_INVALID_SORTGROUP_ID = 78,
    BD_INVALID_GROUP_VALUE = 79,
    BD_INVALID_RECORD_COUNT = 80,
};

// BDGetErrorString answers this code (not BD_SUCCESS) in every case.
enum : BDStatus { BD_ERROR_STRING_DONE = 100 };

// Sets *handle to 0, then makes a converter of the kind (not checked here).
BDAPI BDStatus BDInitConverter(BDHANDLE *handle, char kind);
BDAPI BDStatus BDInitConverterA(BDHANDLE *handle, char kind);
// Always BD_SUCCESS.
BDAPI BDStatus BDCleanUpConverter(BDHANDLE handle);
BDAPI BDStatus BDCleanUpConverterA(BDHANDLE handle);
// Creates an empty database at path (kind 'e': checks the folder). For kinds
// 'd' and 'f' a blank path is replaced by a temporary name, copied back
// (at most size bytes with the NUL).
BDAPI BDStatus BDCreateDatabase(BDHANDLE handle, char *path, uint16_t size);
// As BDCreateDatabase; the result goes back only when it fits whole
// (BD_NO_MEMORY otherwise).
BDAPI BDStatus BDCreateDatabaseA(BDHANDLE handle, char *path, uint16_t size);
// Creates the report tables "<table>_KXTable_<j>" of the layout (dropping
// existing ones) and, for kind 'e', schema.ini; fakeGroupBy writes one
// placeholder record per table.
BDAPI BDStatus BDCreateTable(BDHANDLE handle, BD_LAHANDLE layout, const char *dbPath, const char *table,
                             int32_t fakeGroupBy);
BDAPI BDStatus BDCreateTableA(BDHANDLE handle, BD_LAHANDLE layout, const char *dbPath, const char *table,
                              int32_t fakeGroupBy);
// Parses the body of the XML file and writes its records into the tables.
BDAPI BDStatus BDExtractData(BDHANDLE handle, BD_LAHANDLE layout, const char *xmlPath, const char *dbPath,
                             const char *table);
BDAPI BDStatus BDExtractDataA(BDHANDLE handle, BD_LAHANDLE layout, const char *xmlPath, const char *dbPath,
                              const char *table);
// The text of a status into buffer (at most size bytes with the NUL); always
// BD_ERROR_STRING_DONE. The A form copies back only a text that fits whole.
BDAPI BDStatus BDGetErrorString(BDHANDLE handle, BDStatus code, char *buffer, uint16_t size);
BDAPI BDStatus BDGetErrorStringA(BDHANDLE handle, BDStatus code, char *buffer, uint16_t size);

// Pointer types for callers that bind the library by name.
typedef BDStatus (*PFN_BDInitConverter)(BDHANDLE *, char);
typedef BDStatus (*PFN_BDCleanUpConverter)(BDHANDLE);
typedef BDStatus (*PFN_BDCreateDatabase)(BDHANDLE, char *, uint16_t);
typedef BDStatus (*PFN_BDCreateTable)(BDHANDLE, BD_LAHANDLE, const char *, const char *, int32_t);
typedef BDStatus (*PFN_BDExtractData)(BDHANDLE, BD_LAHANDLE, const char *, const char *, const char *);
typedef BDStatus (*PFN_BDGetErrorString)(BDHANDLE, BDStatus, char *, uint16_t);
