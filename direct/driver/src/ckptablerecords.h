// The records the engine receives about ERP tables: table lists, table
// information, the field records of an open table (with the derived text
// and number fields), index information and the extended information.
// Everything made here is released by the matching free function.
#pragma once

#include "ckpconverter.h"
#include "ckpresult.h"
#include "qkengine/sqldriver.h"

struct KbTableInfo;

// The texts that describe derived fields and the company-number column.
struct CKPFieldTexts {
    const char *enumTextSuffix = "";  // appended to an enumerated column's description for its text field
    const char *textIndexSuffix = ""; // appended to an ERP-text column's description for its number field
    const char *companyNumber = "";   // the description of "_compnr"
};

class CKPTableRecords {
  public:
    // The first min(count, capacity) names (and descriptions, when wanted)
    // as new texts, each of kind 1.
    static KPResult copyTableList(char *const *bridgeNames, char *const *bridgeDescriptions,
                                  uint32_t bridgeCount, char **names, char **descriptions, uint16_t *kinds,
                                  uint16_t capacity, uint32_t *count);
    // Frees the first count texts of each array (either may be null).
    static void freeTableList(char **names, char **descriptions, uint32_t count);

    static KPResult buildTableInfo(const char *name, SQLTableInfoRecord **info);
    static void freeTableInfo(SQLTableInfoRecord **info);

    // The table record of an open table from the bridge's column list.
    static KPResult buildTableRecord(const KbTableInfo &columns, const char *alias, uint16_t openValue,
                                     uint16_t dateTimeMode, const CKPConvertSettings &settings,
                                     const CKPFieldTexts &texts, SQLTableRecord **record);
    static void freeTableRecord(SQLTableRecord **record);

    // One single-field index per field that is not a memo.
    static KPResult buildIndexInfo(const SQLTableRecord &record, SQLIndexInfoRecord **info);
    static void freeIndexInfo(SQLIndexInfoRecord **info);

    static KPResult buildExtendedInfo(const char *description, SQLExtendedInfoRecord **info);
    static void freeExtendedInfo(SQLExtendedInfoRecord **info);
};
