// qktemplategen: the template generator's entry points (the CT family).
//
// A caller makes a converter for a database kind, hands it the enterprise
// server logon record, and asks it to generate report files: each
// generation reads a layout model through the layout extractor
// (qklayoutreader, loaded by name from "Load Path" or this library's folder)
// and builds a report through the print engine (QVPE32.dll, loaded by name
// beside this library) over the local report database that the body
// extractor wrote, exported to the output file.
//
// Calling order: CTInitConverter; CTSetZPSInfo; CTGenerateReportTemplate (any
// number of times); CTGetErrorString after a failure; CTCleanUpConverter.
// Every entry point answers a CTStatus; 200 is success. No print job stays
// open between calls.
//
// The handle is a 32-bit id in a process-wide table, not an address: 0 and
// unknown ids give CT_INVALID_HANDLE. One converter is used by one thread at
// a time.
#pragma once

#include "printengine/pxapi.h"

#include <cstdint>

#if defined(QK_BUILDING_TEMPLATEGEN)
#define CTAPI extern "C" __attribute__((visibility("default")))
#else
#define CTAPI extern "C"
#endif

typedef uint32_t CTHANDLE;
typedef uint16_t CTStatus;
// The layout extractor's converter handle (laapi.h).
typedef uint32_t CT_LAHANDLE;

enum : CTStatus {
    CT_SUCCESS = 200,
    CT_ENGINE_NOT_LOADED = 201,
    CT_LAYOUT_ERROR = 207, // text: the converter's last error
    CT_ENGINE_ERROR = 208, // text: the converter's last error
    CT_INVALID_DATABASE = 209,
    CT_SERVERINFO_OVERFLOW = 221,
    CT_TABLEINFO_OVERFLOW = 222,
    CT_EXPORTOPTIONS_OVERFLOW = 224,
    CT_INVALID_LAYOUT = 230,
    CT_INVALID_HANDLE = 231,
    CT_NOT_CLOSED = 232,
    CT_NO_MEMORY = 234,
    CT_INTERNAL_ERROR = 235,
    CT_INVALID_TEMPLATE = 236,
    CT_INVALID_LAYOUT_HANDLE = 237,
    CT_INVALID_TABLE_NAME = 238,
    CT_INVALID_FIELD_NAME = 239,
    CT_FONT_FAILED = 240,
    CT_ZPS_NOT_SET = 241,
    CT_WINDOWS_ERROR = 242, // text: the converter's last error
    CT_NO_ORIENTATION = 243,
    CT_INVALID_REPORT_ID = 244,
    CT_USER_INFO_FAILED = 255, // text: the converter's last error
};

// Database kinds: 'd' and 'f' a database file, 'e' a folder of text tables.
// Sets *handle to 0, then makes a converter with an open print engine.
CTAPI CTStatus CTInitConverter(CTHANDLE *handle, char kind);
// Closes the converter's print engine and destroys it.
CTAPI CTStatus CTCleanUpConverter(CTHANDLE handle);
// Hands the print engine a copy of the logon record (size 1430, at most 256
// group ids); CT_ENGINE_ERROR when the record is refused.
CTAPI CTStatus CTSetZPSInfo(CTHANDLE handle, const ZPS_INFO *logon);
// Generates one report file. layout: a layout extractor's handle on which
// the layout is extracted, or 0 to extract layoutFile with a converter of
// its own. database: the database file, or the folder of the text tables
// (kind 'e'). tableBase: the name with which the body extractor named the
// tables ("<tableBase>_KXTable_<n>"). title and comments go into the
// report's summary when either is not empty.
CTAPI CTStatus CTGenerateReportTemplate(CTHANDLE handle, CT_LAHANDLE layout, const char *layoutFile,
                                        const char *database, const char *outputFile, const char *tableBase,
                                        const char *title, const char *comments, int32_t reserved);
// The text of a status (at most size bytes with the NUL); always CT_SUCCESS.
CTAPI CTStatus CTGetErrorString(CTHANDLE handle, CTStatus code, char *buffer, int32_t size);

// Pointer types for callers that bind the library by name.
typedef CTStatus (*PFN_CTInitConverter)(CTHANDLE *, char);
typedef CTStatus (*PFN_CTCleanUpConverter)(CTHANDLE);
typedef CTStatus (*PFN_CTSetZPSInfo)(CTHANDLE, const ZPS_INFO *);
typedef CTStatus (*PFN_CTGenerateReportTemplate)(CTHANDLE, CT_LAHANDLE, const char *, const char *,
                                                 const char *, const char *, const char *, const char *,
                                                 int32_t);
typedef CTStatus (*PFN_CTGetErrorString)(CTHANDLE, CTStatus, char *, int32_t);
