// The enumeration domains of a session: for "table.field" the texts of the
// field's enumeration values, fetched from the ERP once per table.
#pragma once

#include "kbapi.h"
#include "pimap.h"
#include "sstring.h"

#include <cstdint>

// One domain: value to its text (the map owns copies of the texts).
class CKPEnumValueMap : public PIMap<long, char *> {
  public:
    CKPEnumValueMap() = default;
    virtual ~CKPEnumValueMap() { clear(); }
    CKPEnumValueMap(const CKPEnumValueMap &) = delete;
    CKPEnumValueMap &operator=(const CKPEnumValueMap &) = delete;

    // Clears, then enters every constant (a later value replaces an earlier
    // one); false for a missing text or when memory runs out.
    bool fill(const KbEnumConst *constants, uint32_t count);
    // The text of a value, or null.
    bool find(long value, const char *&text) const;
    void clear();
};

// "table.field" to its domain; the map owns the domains.
class CKPEnumMap : public PIMap<SAnsiString, CKPEnumValueMap *> {
  public:
    CKPEnumMap() = default;
    virtual ~CKPEnumMap() { clear(); }
    CKPEnumMap(const CKPEnumMap &) = delete;
    CKPEnumMap &operator=(const CKPEnumMap &) = delete;

    // The cached domain of a field; false when none is cached.
    bool find(const char *table, const char *field, CKPEnumValueMap *&map);
    // Enters a new domain made from the constants (the existing one when the
    // key is cached); false, with map null, when it cannot be made.
    bool add(const char *table, const char *field, const KbEnumConst *constants, uint32_t count,
             CKPEnumValueMap *&map);
    void clear();

    static SAnsiString makeKey(const char *table, const char *field);
};
