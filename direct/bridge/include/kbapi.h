// The bridge API (qkdirectproxy): the thirty KB entry points, the records they
// hand out and the bridge handle. Statuses are the DirectStatus family of
// knapi.h. Records hold native pointers; everything an entry hands out is
// freed only through the matching KBFree entry.
#pragma once

#include "knapi.h"

#include <cstdint>

#if defined(QK_BUILDING_BRIDGE)
#define KBAPI extern "C" __attribute__((visibility("default")))
#else
#define KBAPI extern "C"
#endif

// A bridge object: an id in the library's checked table, never an address.
// NULL and unknown handles answer 202.
typedef struct KbBridge *KbHandle;

// One enumeration constant of a field.
struct KbEnumConst {
    int32_t value;
    char *text;
};

// One column of a table (an array field gives one entry per element).
struct KbFieldInfo {
    char *name;                // "table.field", "[i]" appended for an element
    char *label;               // null when not asked for and after the first element
    uint8_t kind;              // value kind: KnValueType + 10 for date and time
    uint32_t size;             // bytes
    int32_t digits;            // the domain's digits
    char align;                // 'l', 'r', 'c' or 0
    int32_t elementCount;      // 1 for a plain field
    uint32_t elementIndex;     // 0 for a plain field and the first element
    KbFieldInfo *firstElement; // element 0 of the same field for later elements; not owned
    uint32_t enumCount;
    KbEnumConst *enums;
};

struct KbTableInfo {
    uint32_t fieldCount;
    KbFieldInfo *fields;
};

// The columns of a reference from one table to another: fromFields[i] is
// linked to toFields[i].
struct KbLink {
    char *fromTable;
    char *toTable;
    char **fromFields;
    char **toFields;
    uint32_t fieldCount;
};

struct KbLinkPathInfo {
    KbLink *links;
    uint32_t count; // 0 or 1
};

KBAPI uint32_t KBInitFramework(void);
KBAPI void KBFreeFramework(void);
KBAPI void KBKillFramework(void);
KBAPI uint32_t KBGetError(KbHandle handle, KnErrorRecord *record);
KBAPI uint32_t KBCreateBridgeObject(KbHandle *handle);
KBAPI void KBDestroyBridgeObject(KbHandle *handle);
KBAPI uint32_t KBLogonKelm(KbHandle handle, const KnLogonRecord *logon);
KBAPI uint32_t KBLogoffKelm(KbHandle handle);
KBAPI uint32_t KBGetUserProfile(KbHandle handle, KnUserRecord *record);
KBAPI uint32_t KBGetUserLangDesc(KbHandle handle, const char **description);
KBAPI uint32_t KBCheckCompNumAndGetDesc(KbHandle handle, int32_t company, char **description);
KBAPI void KBFreeCompDesc(char **text);
KBAPI uint32_t KBFetchTableList(KbHandle handle, char ***names, char ***descriptions, uint32_t *count,
                                int32_t company, const char *const *patterns, uint32_t patternCount,
                                uint8_t withDescriptions);
KBAPI void KBFreeTableList(char ***names, char ***descriptions, uint32_t count);
KBAPI uint32_t KBGetTableDescription(KbHandle handle, const char *table, char **description);
KBAPI void KBFreeTableDescription(char *description);
KBAPI uint32_t KBCheckTablePermissionBySession(KbHandle handle, const char *table, int32_t company,
                                               uint8_t *verdict);
KBAPI uint32_t KBFetchTableInfo(KbHandle handle, const char *table, KbTableInfo **info, uint8_t expand,
                                uint8_t labels);
KBAPI void KBFreeTableInfo(KbTableInfo **info);
KBAPI uint32_t KBBeginQuery(KbHandle handle, uint32_t *transaction, const KnQueryRecord *query,
                            int32_t company);
KBAPI uint32_t KBEndQuery(KbHandle handle, uint32_t transaction);
KBAPI uint32_t KBFetchQuery(KbHandle handle, uint32_t transaction);
KBAPI uint32_t KBGetFieldValues(KbHandle handle, uint32_t transaction, uint32_t *count, void ***buffers,
                                uint32_t **sizes, uint32_t trimMode);
KBAPI void KBFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes);
KBAPI uint32_t KBGetMemoText(KbHandle handle, int32_t company, uint32_t textNumber, uint32_t trimMode,
                             char **text);
KBAPI void KBFreeMemoText(char **text); // the same function as KBFreeCompDesc
KBAPI uint32_t KBGetTableLinkPathInfo(KbHandle handle, const char *fromTable, const char *toTable,
                                      KbLinkPathInfo **info);
KBAPI void KBFreeTableLinkPathInfo(KbLinkPathInfo **info);
KBAPI uint32_t KBDateTimeLocalToUTC(KbHandle handle, uint32_t year, uint32_t month, uint32_t day,
                                    uint32_t hour, uint32_t minute, uint32_t second, int32_t *value);
KBAPI void KBTest(const char *format, ...);
