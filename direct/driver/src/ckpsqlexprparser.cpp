/*
 * Recognises the four server-function expressions and builds function-information records from
 * their definition texts. A definition is a series of lines, each ended by a line feed: the
 * display text, the result type name, the parameter count, one type name per parameter and, unless
 * skipped, a trailer number and a flag. parseEntry reads one such text into a calloc'd entry.
 * formFunctionInfo asks the loader for each id in turn and frees everything on the first failure,
 * so a caller owns either a full array or nothing. parseExpression reuses formFunctionInfo to
 * check the declared result type before it reports a type and buffer length from the logon values.
 */
#include "ckpsqlexprparser.h"

#include "ckptrace.h"
#include "qkwin/heap.h"
#include "sbadalloc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Compared case-insensitively with an expression stripped of blanks and brackets; position i maps
// to id KP_FN_COMPANY_NUMBER + i, so the order here must follow the enum.
const char *const kRecognised[4] = {"fnGetCompanyNumber", "fnGetCompanyName", "fnGetReportLanguageCode",
                                    "fnGetReportLanguageName"};

// Code 12 has no name here; typeCode returns 255 for any name that is not listed.
const struct {
    const char *name;
    uint16_t code;
} kTypeNames[] = {{"Int8s", 0},      {"Int8u", 1},    {"Int16s", 2},    {"Int16u", 3},  {"Int32s", 4},
                  {"Int32u", 5},     {"Number", 6},   {"Currency", 7},  {"Boolean", 8}, {"Date", 9},
                  {"Time", 10},      {"String", 11},  {"PersMemo", 13}, {"Blob", 14},   {"DateTime", 15},
                  {"SameInpt", 250}, {"Unknown", 255}};

// Reads the next line (it must end with a line feed) of a definition.
bool nextLine(const char *&p, std::string &line) {
    // A last line without a line feed is not read, so a definition missing its final newline fails
    // with KP_FUNCTION_DEFINITION.
    const char *end = std::strchr(p, '\n');
    if (!end)
        return false;
    line.assign(p, end);
    p = end + 1;
    return true;
}

// Accepts only a whole line that strtol reads as a base-10 number; trailing text or overflow
// fails, and an empty line fails before strtol is called.
bool parseNumber(const std::string &line, long &value) {
    if (line.empty())
        return false;
    char *end = nullptr;
    // strtol sets errno only on overflow, so it must be cleared first or an earlier error would
    // fail this parse.
    errno = 0;
    value = std::strtol(line.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// Frees an entry in any partial state parseEntry leaves: a null text and null parameter slots are
// passed to free, which ignores them.
void freeEntry(SQLFunctionInfoEntry *entry) {
    if (!entry)
        return;
    std::free(entry->text);
    if (entry->params) {
        for (uint16_t i = 0; i < entry->paramCount; ++i)
            std::free(entry->params[i]);
        std::free(entry->params);
    }
    std::free(entry);
}

// One entry from a definition text; a driver status or an engine code.
KPResult parseEntry(const char *definition, bool skipTrailer, SQLFunctionInfoEntry *&out) {
    // Allocated before any check so that, on every failure return, out already points to a zeroed
    // entry the caller frees with freeEntry.
    out = static_cast<SQLFunctionInfoEntry *>(std::calloc(1, sizeof(SQLFunctionInfoEntry)));
    if (!out)
        return KP_NO_MEMORY;
    out->size = sizeof(SQLFunctionInfoEntry);
    // 255 is the code typeCode gives an unknown name, so a definition cut off before its type line
    // leaves the entry marked unknown.
    out->resultType = 255;
    const char *p = definition;
    std::string line;
    long number = 0;
    if (!nextLine(p, line))
        return KP_FUNCTION_DEFINITION;
    if (!(out->text = qk::mallocCopy(line.c_str())))
        return KP_NO_MEMORY;
    if (!nextLine(p, line))
        return KP_FUNCTION_DEFINITION;
    out->resultType = CKPSQLExprParser::typeCode(line.c_str());
    // The count must fit the uint16_t paramCount; a line such as 70000 or -1 is rejected rather
    // than truncated.
    if (!nextLine(p, line) || !parseNumber(line, number) || number < 0 || number > 0xFFFF)
        return KP_FUNCTION_DEFINITION;
    if (number > 0) {
        // calloc leaves every slot null, so freeEntry can walk all paramCount slots even when the
        // loop below stops early.
        out->params =
            static_cast<SQLFunctionParam **>(std::calloc(size_t(number), sizeof(SQLFunctionParam *)));
        if (!out->params)
            return KP_NO_MEMORY;
    }
    // Set only after the array exists; with a zero count params stays null and freeEntry skips it.
    out->paramCount = static_cast<uint16_t>(number);
    for (uint16_t i = 0; i < out->paramCount; ++i) {
        auto *param = static_cast<SQLFunctionParam *>(std::malloc(sizeof(SQLFunctionParam)));
        if (!param)
            return KP_NO_MEMORY;
        *param = {sizeof(SQLFunctionParam), 255};
        out->params[i] = param;
        if (!nextLine(p, line))
            return KP_FUNCTION_DEFINITION;
        param->type = CKPSQLExprParser::typeCode(line.c_str());
    }
    // With skipTrailer the trailer number and flag lines are neither required nor read, and
    // trailer stays 0.
    if (skipTrailer)
        return KP_OK;
    if (!nextLine(p, line) || !parseNumber(line, number))
        return KP_FUNCTION_DEFINITION;
    out->trailer = static_cast<uint32_t>(number);
    if (!nextLine(p, line))
        return KP_FUNCTION_DEFINITION;
    // Any flag other than Y, including the N of the built-in definitions, is accepted silently; Y
    // only adds a trace.
    if (line == "Y")
        KPTrace("######## CKPSQLExprParser::formFunctionInfo - The SQL expression %s needs more info...\n",
                out->text);
    return KP_OK;
}

} // namespace

// Blank and bracket characters are removed anywhere in the text, so "{fn GetCompanyNumber()}"
// becomes "fnGetCompanyNumber" and matches the first name; a null expression gives KP_FN_NONE.
uint32_t CKPSQLExprParser::identify(const char *expression) {
    if (!expression)
        return KP_FN_NONE;
    std::string rest;
    for (const char *p = expression; *p; ++p)
        if (!std::strchr(" \t\r\n\v\f(){}", *p))
            rest += *p;
    for (uint32_t i = 0; i < 4; ++i)
        if (strcasecmp(rest.c_str(), kRecognised[i]) == 0)
            return KP_FN_COMPANY_NUMBER + i;
    return KP_FN_NONE;
}

uint32_t CKPSQLExprParser::indexOfId(uint32_t id) {
    // The four ids are consecutive, so subtraction gives their index: KP_FN_LANGUAGE_CODE gives 2.
    return id >= KP_FN_COMPANY_NUMBER && id <= KP_FN_LANGUAGE_NAME ? id - KP_FN_COMPANY_NUMBER : 0xFFFFFFFFu;
}

uint16_t CKPSQLExprParser::typeCode(const char *name) {
    for (const auto &t : kTypeNames)
        if (strcasecmp(name, t.name) == 0)
            return t.code;
    return 255;
}

void CKPSQLExprParser::freeEntries(SQLFunctionInfoEntry **entries, uint16_t count) {
    if (!entries)
        return;
    for (uint16_t i = 0; i < count; ++i)
        freeEntry(entries[i]);
    std::free(entries);
}

KPResult CKPSQLExprParser::formFunctionInfo(SQLFunctionInfoEntry ***entries, uint16_t count,
                                            uint32_t firstIdOffset, bool skipTrailer,
                                            const CKPDefinitionLoader &load) {
    *entries = nullptr;
    if (count == 0)
        return KP_OK;
    // Zeroed so that freeEntries on a partial array frees only the entries already made.
    auto **made = static_cast<SQLFunctionInfoEntry **>(std::calloc(count, sizeof(SQLFunctionInfoEntry *)));
    if (!made)
        return KP_NO_MEMORY;
    KPResult result = KP_OK;
    try {
        // Ids run upward from KP_FN_COMPANY_NUMBER + firstIdOffset; the loop stops at the first
        // missing definition or failed parse.
        for (uint16_t i = 0; i < count && result == KP_OK; ++i) {
            SAnsiString definition;
            if (!load(KP_FN_COMPANY_NUMBER + firstIdOffset + i, definition)) {
                result = KP_FUNCTION_DEFINITION;
                break;
            }
            // parseEntry stores its entry in made[i] even when it fails, so the cleanup below
            // frees that entry too.
            result = parseEntry(definition.c_str(), skipTrailer, made[i]);
        }
    } catch (const std::bad_alloc &) {
        result = KP_NO_MEMORY;
    }
    if (result != KP_OK) {
        freeEntries(made, count);
        return result;
    }
    *entries = made;
    return KP_OK;
}

KPResult CKPSQLExprParser::getFunctionInfo(uint16_t selector, SQLFunctionInfoRecord **record,
                                           const CKPDefinitionLoader &load) {
    *record = nullptr;
    // Selectors above 2 fail before anything is allocated.
    if (selector > 2)
        return KP_FAILED;
    auto *made = static_cast<SQLFunctionInfoRecord *>(std::calloc(1, sizeof(SQLFunctionInfoRecord)));
    if (!made)
        return KP_NO_MEMORY;
    made->size = sizeof(SQLFunctionInfoRecord);
    // Only the third list has entries, and it is among lists one to five.
    if (selector != 1) {
        // Selector 1 asks only for the sixth list, which holds nothing, so it gets an empty
        // record; selectors 0 and 2 both load the four functions with their trailers.
        KPResult r = formFunctionInfo(&made->lists[2].entries, 4, 0, false, load);
        if (r != KP_OK) {
            // formFunctionInfo has already freed its own entries on failure; only the record
            // itself remains.
            std::free(made);
            return r;
        }
        made->lists[2].count = 4;
    }
    *record = made;
    return KP_OK;
}

void CKPSQLExprParser::freeFunctionInfo(SQLFunctionInfoRecord *record) {
    if (!record)
        return;
    for (auto &list : record->lists)
        freeEntries(list.entries, list.count);
    std::free(record);
}

KPResult CKPSQLExprParser::parseExpression(const char *expression, const CKPServerValues &values,
                                           const CKPDefinitionLoader &load, uint16_t &type,
                                           uint16_t &length) {
    type = 255;
    length = 0;
    // Any expression other than the four functions is KP_UNKNOWN_EXPRESSION before the loader is
    // called.
    uint32_t id = identify(expression);
    if (id == KP_FN_NONE)
        return KP_UNKNOWN_EXPRESSION;
    SQLFunctionInfoEntry **entries = nullptr;
    // All four definitions are loaded on each call only to read the declared result type of this
    // one function, then freed.
    KPResult r = formFunctionInfo(&entries, 4, 0, false, load);
    if (r != KP_OK)
        return r;
    uint16_t resultType = entries[indexOfId(id)]->resultType;
    freeEntries(entries, 4);
    switch (id) {
    case KP_FN_COMPANY_NUMBER:
        // A definition that declares another type for the company number is rejected, so the
        // engine never sees a mismatched type.
        if (resultType != SQL_TYPE_INT32S)
            return KP_UNKNOWN_EXPRESSION;
        type = SQL_TYPE_INT32S;
        length = 4;
        return KP_OK;
    case KP_FN_COMPANY_NAME: {
        // The length is the longest company name plus its terminator: names of 5 and 12 characters
        // give 13, and no names give 0. The declared type is passed through unchecked here.
        size_t longest = 0;
        for (const auto &name : values.companyNames)
            longest = std::max(longest, name.length() + 1);
        type = resultType;
        length = static_cast<uint16_t>(longest);
        return KP_OK;
    }
    default: {
        // Both language functions must be declared String; the length is the chosen text plus one
        // byte for its terminator.
        if (resultType != SQL_TYPE_STRING)
            return KP_UNKNOWN_EXPRESSION;
        const SAnsiString &text = id == KP_FN_LANGUAGE_CODE ? values.languageCode : values.languageName;
        type = SQL_TYPE_STRING;
        length = static_cast<uint16_t>(text.length() + 1);
        return KP_OK;
    }
    }
}

bool CKPSQLExprParser::builtinDefinition(uint32_t id, SAnsiString &text) {
    // Each text has the layout parseEntry reads: display text, result type, zero parameters,
    // trailer 0 and flag N, each line ended by a line feed.
    static const char *const kDefinitions[4] = {
        "{fn GetCompanyNumber()}\nInt32s\n0\n0\nN\n",
        "{fn GetCompanyName()}\nString\n0\n0\nN\n",
        "{fn GetReportLanguageCode()}\nString\n0\n0\nN\n",
        "{fn GetReportLanguageName()}\nString\n0\n0\nN\n",
    };
    // Ids other than the four give false and leave text unchanged.
    uint32_t i = indexOfId(id);
    if (i == 0xFFFFFFFFu)
        return false;
    text = kDefinitions[i];
    return true;
}
