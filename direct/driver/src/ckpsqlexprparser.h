// The four server functions (company number and name, the user's language
// code and description): recognising them in the engine's expression texts,
// their definitions, and the function-information records for the engine.
#pragma once

#include "ckpresult.h"
#include "qkengine/sqldriver.h"
#include "sstring.h"

#include <functional>
#include <vector>

enum : uint32_t {
    KP_FN_COMPANY_NUMBER = 13370,
    KP_FN_COMPANY_NAME = 13371,
    KP_FN_LANGUAGE_CODE = 13372,
    KP_FN_LANGUAGE_NAME = 13373,
    KP_FN_NONE = 0xFFFFFFFFu,
};

// The definition text of a function by its text id; false when there is none.
using CKPDefinitionLoader = std::function<bool(uint32_t id, SAnsiString &text)>;

// What the logon knows for the server functions.
struct CKPServerValues {
    std::vector<SAnsiString> companyNames;
    SAnsiString languageCode, languageName;
};

class CKPSQLExprParser {
  public:
    // The server-function id of an expression text, or KP_FN_NONE.
    static uint32_t identify(const char *expression);
    // 0 to 3, or all ones.
    static uint32_t indexOfId(uint32_t id);
    // The engine type code of a type name (255 for an unknown one).
    static uint16_t typeCode(const char *name);

    // count entries from the definitions of ids 13370 + offset + i. On
    // failure nothing is left allocated and *entries is null.
    static KPResult formFunctionInfo(SQLFunctionInfoEntry ***entries, uint16_t count, uint32_t firstIdOffset,
                                     bool skipTrailer, const CKPDefinitionLoader &load);
    static void freeEntries(SQLFunctionInfoEntry **entries, uint16_t count);

    // The function-information record of a selector (0: lists one to five,
    // 1: the sixth, 2: all six); the third list holds the four functions.
    static KPResult getFunctionInfo(uint16_t selector, SQLFunctionInfoRecord **record,
                                    const CKPDefinitionLoader &load);
    static void freeFunctionInfo(SQLFunctionInfoRecord *record);

    // Type and length of a server-function expression.
    static KPResult parseExpression(const char *expression, const CKPServerValues &values,
                                    const CKPDefinitionLoader &load, uint16_t &type, uint16_t &length);

    // The built-in definition texts of the four functions.
    static bool builtinDefinition(uint32_t id, SAnsiString &text);
};
