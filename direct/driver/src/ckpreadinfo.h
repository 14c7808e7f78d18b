// What the SQL engine prepares for reading one open table: how each field
// reaches the engine's buffers, the memo stores of memo fields, the link
// fields of record lookups and the server-function expressions.
#pragma once

#include "sstring.h"

#include <cstdint>

// A store of long texts of a running query: the text goes to the store and
// the row hands the engine a memo cell {index, length, offset}.
class CKPMemoStore {
  public:
    virtual ~CKPMemoStore() = default;
    // Appends a text; its length and offset in the store.
    virtual bool add(const char *text, uint32_t length, uint32_t &outLength, uint32_t &outOffset) = 0;
    // Reads a text back; true when the whole length was read.
    virtual bool fetch(char *buffer, uint32_t length, uint32_t offset, uint32_t &read) = 0;
};

// The texts of one enumeration domain, by value.
class CKPEnumTexts {
  public:
    virtual ~CKPEnumTexts() = default;
    // The text of a value, or null when the domain has none.
    virtual const char *text(int32_t value) const = 0;
};

// One field copied into a buffer of the engine.
class CKPFieldReadInfo {
  public:
    virtual ~CKPFieldReadInfo() = default;
    uint16_t kelmType = 0;
    uint32_t kelmLength = 0;
    uint32_t queryPos = 0xFFFFFFFFu;    // the query that delivers the field
    uint32_t columnIndex = 0xFFFFFFFFu; // its column in that query
    const CKPEnumTexts *enumMap = nullptr;
    uint16_t vorlanType = 255;
    uint16_t vorlanLength = 0;
    uint16_t bufferOffset = 0;
};

// One link field of a table, for record lookups.
class CKPFieldLinkInfo {
  public:
    virtual ~CKPFieldLinkInfo() = default;
    SAnsiString column; // qualified
    uint16_t kelmType = 0;
    uint32_t kelmLength = 0;
};

// One expression field of a build: the server function it is, if any.
class CKPSQLExprInfo {
  public:
    virtual ~CKPSQLExprInfo() = default;
    uint32_t functionId = 0xFFFFFFFFu;
};

class CKPReadInfo {
  public:
    CKPReadInfo() = default;
    CKPReadInfo(const CKPReadInfo &) = delete;
    CKPReadInfo &operator=(const CKPReadInfo &) = delete;
    virtual ~CKPReadInfo() { clear(); }

    // Deletes every owned array and object and zeroes the counts.
    void clear();

    uint32_t readCount = 0;
    CKPFieldReadInfo *readFields = nullptr;
    CKPMemoStore **memos = nullptr; // one per read field, null for a field that is not a memo
    uint32_t indexCount = 0;
    CKPFieldReadInfo *indexFields = nullptr;
    uint32_t linkCount = 0;
    CKPFieldLinkInfo *linkFields = nullptr;
    uint32_t exprCount = 0;
    CKPSQLExprInfo *exprs = nullptr;
};

// Names of the derived fields: the text form of an enumerated column
// ("_STR") and the number form of an ERP-text column ("_IDX"). An element
// suffix "[n]" stays at the end. False when the name cannot be split.
bool addStrSuffix(SAnsiString &out, const char *column);
bool addIdxSuffix(SAnsiString &out, const char *column);
// The name with the first "_STR" (or "_IDX") removed; unchanged without one.
bool removeStrSuffix(SAnsiString &out, const char *field);
bool removeIdxSuffix(SAnsiString &out, const char *field);
// "name[n]" becomes "name(n+1)", the ERP's element notation; other names
// stay. False when the name cannot be split.
bool elementDisplayName(SAnsiString &out, const char *name);
// Splits "name[n]": the base name and the element, or -1 for a plain name.
bool splitElement(const char *name, SAnsiString &base, int64_t &element);
