// The report product's print-engine interface: the PX* functions of the
// print-engine library "QVPE32.dll" (QVPE32.so) that the template generator
// and the report merger call, and the records they exchange.
//
// - A print job is named by a 16-bit job number; 0 means failure. Counts are
//   16-bit; -1 means failure. Every other function answers non-zero for
//   success and 0 for failure; the job's error code and text tell why
//   (PXGetErrorCode, PXGetErrorText; job 0 names the engine's last error).
// - Objects of a job are 32-bit object handles, valid while the job is open.
// - Texts handed out (error texts, object texts, formulas) come as a text
//   handle and a 16-bit length that counts the terminating NUL;
//   PXGetHandleString copies the text into a buffer of that many bytes (at
//   most the given size, always terminated) and frees the handle.
// - Section codes: area a (1 report header, 2 page header, 3 group header,
//   4 details, 5 group footer, 7 page footer, 8 report footer) times 1000,
//   plus 25 times the section's index in its area (0 to 39), plus the group
//   number (0 to 24) for areas 3 and 5. The code of an area is that of its
//   first section.
// - Every record starts with its size in a 16-bit word. Records without a
//   pointer are packed and keep their documented size; the export options
//   and the disk destination hold pointers and carry sizeof.
// - Values in twips (1/1440 inch). An option or a 16-bit value of -1 (a
//   32-bit colour of -2) in a record that sets options leaves the engine's
//   value unchanged.
#pragma once

#include "qkwin/print.h"
#include "qkwin/types.h"

#include <cstddef>
#include <cstdint>

#if defined(QK_BUILDING_PRINTENGINE)
#define PXAPI extern "C" __attribute__((visibility("default")))
#else
#define PXAPI extern "C"
#endif

// A text handed out by the engine (an id in the engine's table).
typedef uint32_t PXHANDLE;
// An object of a print job.
typedef uint32_t PXOBJECT;

// Areas.
enum : int16_t {
    PX_AREA_REPORT_HEADER = 1,
    PX_AREA_PAGE_HEADER = 2,
    PX_AREA_GROUP_HEADER = 3,
    PX_AREA_DETAILS = 4,
    PX_AREA_GROUP_FOOTER = 5,
    PX_AREA_PAGE_FOOTER = 7,
    PX_AREA_REPORT_FOOTER = 8,
};
inline constexpr int PX_MAX_SECTIONS_PER_AREA = 40;
inline constexpr int PX_MAX_GROUPS = 25;

// Object kinds (PXObjectInfo::objectKind).
enum : int16_t {
    PX_OBJ_FIELD = 1,
    PX_OBJ_TEXT = 2,
    PX_OBJ_LINE = 3,
    PX_OBJ_BOX = 4,
    PX_OBJ_OLE = 6,
};

// Field kinds (PXFieldObjectInfo::fieldType, PXFieldDefinitionInfo::fieldType).
enum : int16_t {
    PX_FIELD_DATABASE = 1,
    PX_FIELD_SUMMARY = 3,
    PX_FIELD_SPECIAL = 4,
};

// Special fields (PXNewSpecialVarFieldObject).
enum : int16_t {
    PX_SPECIAL_PRINT_DATE = 0,
    PX_SPECIAL_PRINT_TIME = 1,
    PX_SPECIAL_RECORD_NUMBER = 6,
    PX_SPECIAL_PAGE_NUMBER = 7,
    PX_SPECIAL_TOTAL_PAGES = 9,
};

// Embedded objects (PXOleObjectInfo::oleObjectKind).
enum : int16_t { PX_OLE_PICTURE = 1 };

// Value types of PXValueInfo.
enum : int16_t {
    PX_VALUE_LONG = 2,  // longValue
    PX_VALUE_TEXT = 4,  // text, at most 255 characters
    PX_VALUE_SHORT = 7, // shortValue
};

// Format options of objects and embedded fields (1 to 99), as this system
// sets them.
enum : int16_t {
    PX_FMT_ALIGNMENT = 2,
    PX_FMT_SUPPRESS_IF_DUPLICATED = 16,
    PX_FMT_USE_SYSTEM_DEFAULTS = 17,
    PX_FMT_SUPPRESS_IF_ZERO = 18,
    PX_FMT_NEGATIVE_TYPE = 19,
    PX_FMT_USE_THOUSANDS_SEPARATOR = 20,
    PX_FMT_USE_LEADING_ZERO = 21,
    PX_FMT_DECIMAL_PLACES = 22,
    PX_FMT_ROUNDING = 23,
    PX_FMT_THOUSANDS_SYMBOL = 27,
    PX_FMT_DECIMAL_SYMBOL = 28,
    PX_FMT_DATE_ORDER = 33,
    PX_FMT_YEAR_TYPE = 34,
    PX_FMT_MONTH_TYPE = 35,
    PX_FMT_DAY_TYPE = 36,
    PX_FMT_DAY_OF_WEEK_TYPE = 37,
    PX_FMT_DATE_FIRST_SEPARATOR = 38,
    PX_FMT_DATE_SECOND_SEPARATOR = 39,
    PX_FMT_DAY_OF_WEEK_SEPARATOR = 40,
    PX_FMT_TIME_BASE = 41,
    PX_FMT_AM_PM_TYPE = 43,
    PX_FMT_HOUR_TYPE = 44,
    PX_FMT_MINUTE_TYPE = 45,
    PX_FMT_HOUR_MINUTE_SEPARATOR = 48,
    PX_FMT_MINUTE_SECOND_SEPARATOR = 49,
    PX_FMT_DATE_WINDOWS_DEFAULT = 50,
    PX_FMT_DAY_OF_WEEK_POSITION = 57,
    PX_FMT_DATE_PREFIX = 60,
    PX_FMT_DATE_SUFFIX = 61,
};

// Formula options: of objects and embedded fields, of sections.
enum : int16_t {
    PX_FORMULA_SUPPRESS_IF_DUPLICATED = 52,
    PX_FORMULA_SUPPRESS_SECTION = 58,
    PX_FORMULA_NEW_PAGE_BEFORE = 60,
    PX_FORMULA_DISPLAY_STRING = 77,
};

#pragma pack(push, 1)

// PXOpenEngineEx.
struct PXEngineOptions {
    uint16_t structSize; // 16
    uint16_t engineMode;
    uint32_t reserved;
    uint32_t locale;
    uint32_t shareEngine;
};

// The database server of a table: the driver file and five logon texts.
struct PXServerInfo {
    uint16_t structSize; // 770
    char dllName[128];
    char serverName[128];
    char databaseName[128];
    char userId[128];
    char password[128];
    char extra[128];
};

struct PXTableInfo {
    uint16_t structSize; // 1028
    int16_t tableType;   // 1: a table of the server
    char tableName[256];
    char descriptiveName[256];
    char dllName[256];
    char reserved[256];
};

// A link from one table of the job to another.
struct PXTableLinkInfo {
    uint16_t structSize; // 146
    int16_t sourceTableIndex;
    int16_t destinationTableIndex;
    int16_t joinType;
    int16_t lookupType;
    int16_t partialMatch;
    char sourceFieldNames[64];
    char destinationFieldNames[64];
    int16_t indexInUse;
    int16_t enforceJoin;
    int16_t reserved;
};

struct PXReportSummaryInfo {
    uint16_t structSize; // 1284
    char author[128];
    char keywords[128];
    char comments[512];
    char title[128];
    char subject[128];
    char templateName[128];
    char category[128];
    int16_t savePreviewPicture;
};

// Placement of an object (PXGetObjectInfo, PXSetObjectInfo). Setting it may
// move the object into another section of the job.
struct PXObjectInfo {
    uint16_t structSize; // 22
    int16_t objectKind;
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int16_t sectionCode;
};

struct PXFontColorInfo {
    uint16_t structSize; // 88
    char faceName[64];
    int16_t fontFamily;
    int16_t fontPitch;
    int16_t charSet;
    int16_t pointSize;
    int16_t isItalic;
    int16_t isUnderlined;
    int16_t isStruckOut;
    int16_t weight;
    int32_t color; // 0x00BBGGRR
    int16_t reserved;
};

// One option value of an object or an embedded field.
struct PXValueInfo {
    uint16_t structSize; // 316
    int16_t valueType;
    union {
        int32_t longValue;
        int16_t shortValue;
        char text[256];
        char raw[312];
    };
};

struct PXLineObjectInfo {
    uint16_t structSize; // 34
    int16_t sectionCode;
    int16_t endSectionCode;
    int16_t lineStyle;
    int32_t left;
    int32_t top;
    int32_t lineWidth;
    int32_t right;
    int32_t bottom;
    int32_t color;
    int16_t expandToNextSection;
};

struct PXBoxObjectInfo {
    uint16_t structSize; // 50
    int16_t topSectionCode;
    int32_t left;
    int32_t top;
    int16_t bottomSectionCode;
    int16_t lineStyle;
    int32_t right;
    int32_t bottom;
    int32_t lineWidth;
    int32_t lineColor;
    int32_t fillColor;
    int16_t dropShadow;
    int16_t extendToBottom;
    int16_t closeAtPageBreak;
    int32_t cornerEllipseWidth;
    int32_t cornerEllipseHeight;
};

struct PXSectionOptions {
    uint16_t structSize; // 28
    int16_t visible;
    int16_t newPageBefore;
    int16_t newPageAfter;
    int16_t keepTogether;
    int16_t suppressBlankSection;
    int16_t resetPageNumberAfter;
    int16_t printAtBottomOfPage;
    int16_t underlaySection;
    int16_t freeFormPlacement;
    int16_t reserveMinimumPageFooter;
    int16_t keepWithNextSection;
    int16_t backgroundColorIndex;
    int16_t cssClassIndex;
};

struct PXGroupOptions {
    uint16_t structSize; // 2586
    int16_t condition;
    int16_t sortDirection;
    int16_t repeatGroupHeader;
    int16_t keepGroupTogether;
    int16_t groupSortOrder; // 2: every group, in the order of the group field
    int16_t topOrBottomNGroups;
    int16_t discardOtherGroups;
    int16_t hierarchicalSorting;
    int16_t indentUnits;
    int16_t customizeGroupName;
    int16_t groupNameSource;
    int16_t reserved;
    char fieldName[512];
    char sortFieldName[512];
    char parentFieldName[512];
    char otherGroupsName[512];
    char groupNameFieldName[512];
};

// An embedded field of a text object: its name occupies the bytes
// startPosition to endPosition - 1 of the object's text.
struct PXEmbeddedFieldInfo {
    uint16_t structSize; // 524
    int16_t fieldType;
    int32_t startPosition;
    int32_t endPosition;
    char fieldName[512];
};

struct PXFieldObjectInfo {
    uint16_t structSize; // 520
    int16_t fieldType;
    int16_t valueType;
    int16_t nBytes;
    char fieldName[512];
};

struct PXFieldDefinitionInfo {
    uint16_t structSize; // 4246
    int16_t fieldType;
    int16_t valueType;
    int16_t nBytes;
    int16_t specialVarType; // for PX_FIELD_SPECIAL
    int16_t summaryOperation;
    int16_t groupNumber;
    int16_t reserved[4];
    char fieldName[512];
    char tableAlias[128];
    char formulaText[3584];
};

struct PXOleObjectInfo {
    uint16_t structSize; // 262
    int16_t oleObjectKind;
    int16_t linked;
    char fileName[256];
};

// The enterprise server logon record (little-endian, packed).
struct ZPS_INFO {
    uint16_t size; // 1430
    char serverName[132];
    char userName[132];
    char password[132];
    uint32_t groupIds[256];
    uint32_t groupCount; // at most 256
    uint32_t flags;      // 7
};

#pragma pack(pop)

// Export destinations: the report-file format and the disk file.
struct PXDiskOptions {
    uint16_t structSize; // sizeof(PXDiskOptions)
    char *fileName;
};

struct PXExportOptions {
    uint16_t structSize; // sizeof(PXExportOptions)
    char formatDLLName[64];
    uint32_t formatType;
    void *formatOptions;
    char destinationDLLName[64];
    uint32_t destinationType;
    void *destinationOptions;
    uint16_t nFormatOptionsBytes;
    uint16_t nDestinationOptionsBytes;
};

inline constexpr uint16_t PX_ZPS_INFO_SIZE = 1430;
inline constexpr uint32_t PX_ZPS_MAX_GROUPS = 256;

static_assert(sizeof(PXEngineOptions) == 16);
static_assert(sizeof(PXServerInfo) == 770);
static_assert(sizeof(PXTableInfo) == 1028);
static_assert(sizeof(PXTableLinkInfo) == 146);
static_assert(sizeof(PXReportSummaryInfo) == 1284 && offsetof(PXReportSummaryInfo, comments) == 258 &&
              offsetof(PXReportSummaryInfo, title) == 770);
static_assert(sizeof(PXObjectInfo) == 22);
static_assert(sizeof(PXFontColorInfo) == 88);
static_assert(sizeof(PXValueInfo) == 316);
static_assert(sizeof(PXLineObjectInfo) == 34);
static_assert(sizeof(PXBoxObjectInfo) == 50);
static_assert(sizeof(PXSectionOptions) == 28);
static_assert(sizeof(PXGroupOptions) == 2586);
static_assert(sizeof(PXEmbeddedFieldInfo) == 524);
static_assert(sizeof(PXFieldObjectInfo) == 520);
static_assert(sizeof(PXFieldDefinitionInfo) == 4246);
static_assert(sizeof(PXOleObjectInfo) == 262);
static_assert(sizeof(ZPS_INFO) == 1430 && offsetof(ZPS_INFO, userName) == 134 &&
              offsetof(ZPS_INFO, password) == 266 && offsetof(ZPS_INFO, groupIds) == 398 &&
              offsetof(ZPS_INFO, groupCount) == 1422 && offsetof(ZPS_INFO, flags) == 1426);

// The engine.
PXAPI BOOL PXOpenEngineEx(const PXEngineOptions *options);
PXAPI void PXCloseEngine(void);
PXAPI BOOL PXSetZPSInfo(const ZPS_INFO *info);
PXAPI BOOL PXGetErrorText(int16_t job, PXHANDLE *textHandle, int16_t *textLength);
PXAPI int16_t PXGetErrorCode(int16_t job);
PXAPI BOOL PXGetHandleString(PXHANDLE textHandle, char *buffer, int16_t bufferSize);

// Print jobs.
PXAPI int16_t PXCreatePrintJob(const PXServerInfo *server, const PXTableInfo *tables, int16_t nTables,
                               int32_t options);
PXAPI int16_t PXOpenPrintJob(const char *reportFile);
PXAPI BOOL PXSavePrintJob(int16_t job, const char *reportFile);
PXAPI BOOL PXClosePrintJob(int16_t job);
PXAPI BOOL PXStartPrintJob(int16_t job, BOOL waitUntilDone);
PXAPI BOOL PXExportTo(int16_t job, const PXExportOptions *options);
PXAPI BOOL PXSelectPrinter(int16_t job, const char *driverName, const char *printerName, const char *portName,
                           const DEVMODEA *mode);
PXAPI BOOL PXSetMargins(int16_t job, int16_t left, int16_t right, int16_t top, int16_t bottom);
PXAPI BOOL PXGetReportSummaryInfo(int16_t job, PXReportSummaryInfo *info);
PXAPI BOOL PXSetReportSummaryInfo(int16_t job, const PXReportSummaryInfo *info);

// Tables.
PXAPI BOOL PXAddDatabaseTable(int16_t job, const PXServerInfo *server, const PXTableInfo *table);
PXAPI BOOL PXSetNthTableAliasName(int16_t job, int16_t table, const char *alias);
PXAPI BOOL PXSetDatabaseLinkInfo(int16_t job, const PXTableLinkInfo *link);
PXAPI BOOL PXCloseDatabaseConnections(int16_t job);

// Sections and groups.
PXAPI int16_t PXGetNSectionsInArea(int16_t job, int16_t areaCode);
PXAPI BOOL PXAddSection(int16_t job, int16_t areaCode, int16_t index);
PXAPI BOOL PXGetSectionHeight(int16_t job, int16_t sectionCode, int16_t *height);
PXAPI BOOL PXSetSectionHeight(int16_t job, int16_t sectionCode, int16_t height);
PXAPI BOOL PXGetSectionFormat(int16_t job, int16_t sectionCode, PXSectionOptions *options);
PXAPI BOOL PXSetSectionFormat(int16_t job, int16_t sectionCode, const PXSectionOptions *options);
PXAPI BOOL PXSetSectionFormatFormula(int16_t job, int16_t sectionCode, int16_t formulaName, const char *text);
PXAPI BOOL PXAddGroup(int16_t job, int16_t group, const char *fieldName, int16_t condition,
                      int16_t sortDirection);
PXAPI BOOL PXSetGroupOptions(int16_t job, int16_t group, const PXGroupOptions *options);

// Objects.
PXAPI int16_t PXGetNObjectsInSection(int16_t job, int16_t sectionCode);
PXAPI PXOBJECT PXGetNthObjectInSection(int16_t job, int16_t sectionCode, int16_t n);
PXAPI PXOBJECT PXNewTextObject(int16_t job, int16_t sectionCode, const char *text);
PXAPI PXOBJECT PXNewTextObjectEx(int16_t job, int16_t sectionCode, const char *text, int16_t textKind);
PXAPI PXOBJECT PXNewDatabaseFieldObject(int16_t job, int16_t sectionCode, const char *fieldName);
PXAPI PXOBJECT PXNewSpecialVarFieldObject(int16_t job, int16_t sectionCode, int16_t specialVarType);
PXAPI PXOBJECT PXNewSummaryFieldObject(int16_t job, const char *fieldName, int16_t sectionCode,
                                       int16_t summaryOperation);
PXAPI PXOBJECT PXNewLineObject(int16_t job, const PXLineObjectInfo *line);
PXAPI BOOL PXSetLineObjectInfo(int16_t job, PXOBJECT object, const PXLineObjectInfo *line);
PXAPI PXOBJECT PXNewBoxObject(int16_t job, const PXBoxObjectInfo *box);
PXAPI BOOL PXSetBoxObjectInfo(int16_t job, PXOBJECT object, const PXBoxObjectInfo *box);
PXAPI PXOBJECT PXNewPictureObject(int16_t job, int16_t sectionCode, const char *fileName);
PXAPI BOOL PXGetObjectInfo(int16_t job, PXOBJECT object, PXObjectInfo *info);
PXAPI BOOL PXSetObjectInfo(int16_t job, PXOBJECT object, const PXObjectInfo *info);
PXAPI BOOL PXGetObjectFontColor(int16_t job, PXOBJECT object, PXFontColorInfo *font);
PXAPI BOOL PXSetObjectFontColor(int16_t job, PXOBJECT object, const PXFontColorInfo *font);
PXAPI BOOL PXGetObjectFormat(int16_t job, PXOBJECT object, int16_t option, PXValueInfo *value);
PXAPI BOOL PXSetObjectFormat(int16_t job, PXOBJECT object, int16_t option, const PXValueInfo *value);
PXAPI BOOL PXGetObjectFormatFormula(int16_t job, PXOBJECT object, int16_t option, PXHANDLE *textHandle,
                                    int16_t *textLength);
PXAPI BOOL PXSetObjectFormatFormula(int16_t job, PXOBJECT object, int16_t option, const char *text);
PXAPI BOOL PXGetFieldObjectInfo(int16_t job, PXOBJECT object, PXFieldObjectInfo *info);
PXAPI BOOL PXGetFieldDefinitionInfo(int16_t job, const char *fieldName, PXFieldDefinitionInfo *info);
PXAPI BOOL PXGetOleObjectInfo(int16_t job, PXOBJECT object, PXOleObjectInfo *info);

// Texts and their embedded fields.
PXAPI BOOL PXGetText(int16_t job, PXOBJECT object, PXHANDLE *textHandle, int16_t *textLength);
PXAPI int16_t PXGetNEmbeddedFields(int16_t job, PXOBJECT object);
PXAPI BOOL PXGetNthEmbeddedFieldInfo(int16_t job, PXOBJECT object, int16_t n, PXEmbeddedFieldInfo *info);
PXAPI BOOL PXInsertEmbeddedField(int16_t job, PXOBJECT object, int16_t position, const char *fieldName);
PXAPI BOOL PXGetNthEmbeddedFieldFormat(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                       PXValueInfo *value);
PXAPI BOOL PXSetNthEmbeddedFieldFormat(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                       const PXValueInfo *value);
PXAPI BOOL PXGetNthEmbeddedFieldFormatFormula(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                              PXHANDLE *textHandle, int16_t *textLength);
PXAPI BOOL PXSetNthEmbeddedFieldFormatFormula(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                              const char *text);
