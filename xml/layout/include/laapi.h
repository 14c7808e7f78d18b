// qklayoutreader: the layout extractor's entry points (the LA family).
//
// A caller creates a converter, extracts an ERP layout XML file into it and
// walks the report model record by record: report information, user
// information (the document's character set), display formats, sections with
// their lines and fields, and the database fields of the report's local
// database. Every entry point returns an LAStatus; 100 is success. Records
// are copied into the caller's buffers; texts are NUL-terminated and cut to
// their field's width; records are written only on success.
//
// The handle is a 32-bit id in a process-wide table, not an address: it may be
// handed to another library of the same process that binds this loaded
// library by name, and an unknown id gives LA_INVALID_HANDLE like 0 does.
// One converter is used by one thread at a time.
//
// Notes for callers that read the model:
// - LA_DBFIELD::zeroForBlank (the last 32-bit field) is 1 for the entries that
//   mark a section (one per section, named by the section's markerField) and
//   0 for all others. Wherever it is set it means "a blank value is written
//   as zero".
// - LA_LINE holds the line id only. There is no flag that excludes a line's
//   first field from the memo field search; callers treat it as not set.
// - The fields of a line that take a value from the report body are those of
//   kind 'D' or with a non-empty LA_FIELD::dbName (the name of the column that
//   receives the value). Texts ('T') and the specials that the report
//   computes itself ('S') have an empty dbName and take no body element.
// - Names of database columns (dbName, printValueName, dupKeyField,
//   markerField, groupField, sortKey and LA_DBFIELD::name) are unique after
//   being cut to 63 bytes: two different names never share one column.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(QK_BUILDING_LAYOUTREADER)
#define LAAPI extern "C" __attribute__((visibility("default")))
#else
#define LAAPI extern "C"
#endif

typedef uint32_t LAHANDLE;
typedef uint16_t LAStatus;

enum : LAStatus {
    LA_SUCCESS = 100,
    LA_NO_MEMORY = 102,
    LA_INTERNAL_ERROR = 103,
    LA_INVALID_HANDLE = 104,
    LA_INVALID_DBFIELD_TYPE = 105,
    LA_NOT_FOUND = 106,
    LA_INVALID_XML = 120,
    // 121 to 187 and 300 to 308, 350: a required element or attribute of the
    // layout document is missing or invalid; the text is the converter's last
    // error text (LAGetErrorString).
    LA_FIRST_DOCUMENT_ERROR = 121,
    LA_LAST_DOCUMENT_ERROR = 187,
    LA_FIRST_FORMAT_ERROR = 300,
    LA_LAST_FORMAT_ERROR = 308,
    LA_MISSING_DISPLAY_FORMATS = 350,
};

// Report information (2604 bytes).
struct LA_RPTINFO {
    char reportId[128];
    char reportDate[64];
    char user[128];
    char description[1024];
    char font[64];
    char fontClass[64]; // "Large", "Middle" or "Small"
    char helpText[1024];
    char sortKey[64]; // column of the input field with the highest sort sequence
    int32_t leftMargin;
    int32_t topMargin;
    int32_t bottomMargin;
    int32_t footerMargin;
    int32_t pageLength;
    int32_t pageWidth;
    int32_t columns;
    int32_t repexp;
    float fontSize;
    int32_t fixedFont;
    int32_t pageFooter; // 1 when the layout has a PF section
};

// The document's character set (64 bytes), "ISO-8859-1" when it names none.
struct LA_USERINFO {
    char locale[64];
};

// Display formats (384 bytes): date format, date-time separator, date
// separator, time separator, thousands separator, radix character.
enum { LA_DF_DATEFORMAT, LA_DF_DATETIMESEP, LA_DF_DATESEP, LA_DF_TIMESEP, LA_DF_THOUSEP, LA_DF_RADIX };
struct LA_DISPFORMAT {
    char text[6][64];
};

// A section of the report (484 bytes).
struct LA_SECTION {
    char name[8];           // "RHa", "PHa", "GH1a", "DTLa", "GF1a", "PFa", "RFa" ...
    char kind[8];           // RH, PH, GH, DTL, GF, PF, RF; "" for an unknown layout type
    char groupField[64];    // column of the group field (GH, GF)
    char markerField[64];   // engine-safe layout id: the column marking the section
    char layoutId[64];      // as in the document ("before.orders.custno.1")
    char layoutType[64];    // as in the document ("Before.field" ...)
    char docGroupField[64]; // group field as in the document (GH, GF)
    char font[64];
    char fontClass[64];
    int32_t groupByAdded; // 1 when a group-by field was added to the first line
    int32_t newPage;
    int32_t need;
    int32_t sortSeq; // group level of GH and GF
    float fontSize;
};

// A line of a section (64 bytes): its id.
struct LA_LINE {
    char lineId[64];
};

// A field of a line (3676 bytes). kind: 'D' database field, 'T' text, 'S' a
// special that the report computes (date, time, page number).
struct LA_FIELD {
    char dbName[64];
    char printValueName[64];
    char docName[64];
    char dupKeyField[64];
    char colour[64];
    char font[64];
    char fontClass[64];
    char fieldType[64];
    char description[1024];
    char aggrFunction[64];
    char aggrExpression[64];
    char content[1024];
    char specialType[64];
    char specialLabel[64];
    char align[64];
    char domain[64];
    char difo[64];
    char dcExpr[64];
    char decimalSymbol[64];
    char thousandsSymbol[64];
    char timeSeparator[64];
    char dateSeparator1[64];
    char dateSeparator2[64];
    char weekdaySeparator[64];
    char textBeforeDate[64];
    char textAfterDate[64];
    char kind;
    int32_t column;
    int32_t width;
    int32_t height;
    int32_t minText;
    int32_t maxText;
    int32_t barcode;
    int16_t decimals;
    int16_t rounding;
    int16_t negativeFormat;
    int16_t dateOrder;
    int16_t dayFormat;
    int16_t monthFormat;
    int16_t yearFormat;
    int16_t weekdayFormat;
    int16_t weekdayPosition;
    float fontSize;
    int32_t suppressDuplicates;
    int32_t blankWhenZero;
    int32_t bold;
    int32_t reverse;
    int32_t underline;
    int32_t fill;
    int32_t displayLink;
    int32_t thousandsUsed;
    int32_t numberOption;
    int32_t printValue;
};

// A field of the report's local database (84 bytes).
struct LA_DBFIELD {
    char name[64];
    int32_t type;   // 'N', 'S', 'D' or 'M' (also 'B', 'C')
    int32_t table;  // index / 50
    int32_t column; // index % 50
    int16_t size;   // always 128
    int16_t decimals;
    int32_t zeroForBlank; // see the notes above
};

static_assert(sizeof(LA_RPTINFO) == 2604 && offsetof(LA_RPTINFO, sortKey) == 2496 &&
              offsetof(LA_RPTINFO, leftMargin) == 2560 && offsetof(LA_RPTINFO, fontSize) == 2592 &&
              offsetof(LA_RPTINFO, pageFooter) == 2600);
static_assert(sizeof(LA_USERINFO) == 64);
static_assert(sizeof(LA_DISPFORMAT) == 384);
static_assert(sizeof(LA_SECTION) == 484 && offsetof(LA_SECTION, groupByAdded) == 464 &&
              offsetof(LA_SECTION, fontSize) == 480);
static_assert(sizeof(LA_LINE) == 64);
static_assert(sizeof(LA_FIELD) == 3676 && offsetof(LA_FIELD, content) == 1664 &&
              offsetof(LA_FIELD, textAfterDate) == 3520 && offsetof(LA_FIELD, kind) == 3584 &&
              offsetof(LA_FIELD, column) == 3588 && offsetof(LA_FIELD, decimals) == 3612 &&
              offsetof(LA_FIELD, weekdayPosition) == 3628 && offsetof(LA_FIELD, fontSize) == 3632 &&
              offsetof(LA_FIELD, printValue) == 3672);
static_assert(sizeof(LA_DBFIELD) == 84 && offsetof(LA_DBFIELD, size) == 76 &&
              offsetof(LA_DBFIELD, zeroForBlank) == 80);

// Buffer sizes are taken as 16-bit values: above 65535 they count as 65535;
// 0 or less writes nothing.
LAAPI LAStatus LAInitConverter(LAHANDLE *handle);
LAAPI LAStatus LAInitConverterA(LAHANDLE *handle);
LAAPI LAStatus LACleanUpConverter(LAHANDLE handle);
LAAPI LAStatus LACleanUpConverterA(LAHANDLE handle);
LAAPI LAStatus LAExtractLayout(LAHANDLE handle, const char *path);
LAAPI LAStatus LAExtractLayoutA(LAHANDLE handle, const char *path);
LAAPI LAStatus LAGetRptIdUTCDesc(LAHANDLE handle, const char *path, char *id, int32_t idSize, char *date,
                                 int32_t dateSize, char *desc, int32_t descSize);
LAAPI LAStatus LAGetRptIdUTCDescA(LAHANDLE handle, const char *path, char *id, int32_t idSize, char *date,
                                  int32_t dateSize, char *desc, int32_t descSize);
LAAPI LAStatus LAGetRptInfo(LAHANDLE handle, LA_RPTINFO *info);
LAAPI LAStatus LAGetUserInfo(LAHANDLE handle, LA_USERINFO *info);
LAAPI LAStatus LAGetDispFormat(LAHANDLE handle, LA_DISPFORMAT *formats);
LAAPI LAStatus LAGetNumSection(LAHANDLE handle, int32_t *count);
LAAPI LAStatus LAGetSection(LAHANDLE handle, int32_t section, LA_SECTION *out);
LAAPI LAStatus LAGetNumLineInSection(LAHANDLE handle, int32_t section, int32_t *count);
LAAPI LAStatus LAGetLine(LAHANDLE handle, int32_t section, int32_t line, LA_LINE *out);
LAAPI LAStatus LAGetNumFieldInLine(LAHANDLE handle, int32_t section, int32_t line, int32_t *count);
LAAPI LAStatus LAGetField(LAHANDLE handle, int32_t section, int32_t line, int32_t field, LA_FIELD *out);
LAAPI LAStatus LAGetNumDBField(LAHANDLE handle, int32_t *count);
LAAPI LAStatus LAGetDBField(LAHANDLE handle, int32_t index, LA_DBFIELD *out);
LAAPI LAStatus LAGetDBFieldByName(LAHANDLE handle, const char *name, int32_t *index, LA_DBFIELD *out);
LAAPI LAStatus LAGetNumDBTable(LAHANDLE handle, int32_t *count);
LAAPI LAStatus LASearchTableID(LAHANDLE handle, const char *name, int32_t *table);
LAAPI LAStatus LASearchLayout(LAHANDLE handle, const char *layoutId, int32_t *section);
LAAPI LAStatus LASearchQVdbFieldName(LAHANDLE handle, const char *sectionName, int32_t *section);
LAAPI LAStatus LASearchRowLayout(LAHANDLE handle, const char *rowId, int32_t *section, int32_t *line);
LAAPI LAStatus LAGetErrorString(LAHANDLE handle, LAStatus code, char *buffer, int32_t size);
LAAPI LAStatus LAGetErrorStringA(LAHANDLE handle, LAStatus code, char *buffer, int32_t size);

// Pointer types for callers that bind the library by name.
typedef LAStatus (*PFN_LAInitConverter)(LAHANDLE *);
typedef LAStatus (*PFN_LACleanUpConverter)(LAHANDLE);
typedef LAStatus (*PFN_LAExtractLayout)(LAHANDLE, const char *);
typedef LAStatus (*PFN_LAGetRptIdUTCDesc)(LAHANDLE, const char *, char *, int32_t, char *, int32_t, char *,
                                          int32_t);
typedef LAStatus (*PFN_LAGetRptInfo)(LAHANDLE, LA_RPTINFO *);
typedef LAStatus (*PFN_LAGetUserInfo)(LAHANDLE, LA_USERINFO *);
typedef LAStatus (*PFN_LAGetDispFormat)(LAHANDLE, LA_DISPFORMAT *);
typedef LAStatus (*PFN_LAGetNumSection)(LAHANDLE, int32_t *);
typedef LAStatus (*PFN_LAGetSection)(LAHANDLE, int32_t, LA_SECTION *);
typedef LAStatus (*PFN_LAGetNumLineInSection)(LAHANDLE, int32_t, int32_t *);
typedef LAStatus (*PFN_LAGetLine)(LAHANDLE, int32_t, int32_t, LA_LINE *);
typedef LAStatus (*PFN_LAGetNumFieldInLine)(LAHANDLE, int32_t, int32_t, int32_t *);
typedef LAStatus (*PFN_LAGetField)(LAHANDLE, int32_t, int32_t, int32_t, LA_FIELD *);
typedef LAStatus (*PFN_LAGetNumDBField)(LAHANDLE, int32_t *);
typedef LAStatus (*PFN_LAGetDBField)(LAHANDLE, int32_t, LA_DBFIELD *);
typedef LAStatus (*PFN_LAGetDBFieldByName)(LAHANDLE, const char *, int32_t *, LA_DBFIELD *);
typedef LAStatus (*PFN_LAGetNumDBTable)(LAHANDLE, int32_t *);
typedef LAStatus (*PFN_LASearchTableID)(LAHANDLE, const char *, int32_t *);
typedef LAStatus (*PFN_LASearchLayout)(LAHANDLE, const char *, int32_t *);
typedef LAStatus (*PFN_LASearchQVdbFieldName)(LAHANDLE, const char *, int32_t *);
typedef LAStatus (*PFN_LASearchRowLayout)(LAHANDLE, const char *, int32_t *, int32_t *);
typedef LAStatus (*PFN_LAGetErrorString)(LAHANDLE, LAStatus, char *, int32_t);
