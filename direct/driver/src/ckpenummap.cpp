/*
 * Keeps the enumeration texts of a session in two levels: CKPEnumMap maps a "table.field" key to a
 * CKPEnumValueMap, and that map maps each value to a heap copy of its text. add builds a domain
 * once from the constants, and a later add for the same key returns the cached one. Each level
 * frees what it owns in clear, which the destructors call.
 */
#include "ckpenummap.h"

#include "qkwin/heap.h"

#include <cstdlib>
#include <cstring>
#include <new>

bool CKPEnumValueMap::fill(const KbEnumConst *constants, uint32_t count) {
    clear();
    for (uint32_t i = 0; i < count; i++) {
        // A null array or a constant without text stops the fill with false, and the values
        // entered before it stay in the map.
        if (!constants || !constants[i].text)
            return false;
        char *text = qk::mallocCopy(constants[i].text);
        if (!text)
            return false;
        try {
            char **existing = Find(constants[i].value);
            // For a repeated value the earlier copy is freed and replaced, so each value keeps one
            // text.
            if (existing) {
                std::free(*existing);
                *existing = text;
            } else {
                SetAt(constants[i].value, text);
            }
        } catch (const std::bad_alloc &) {
            // Find or SetAt running out of memory would otherwise leak the copy just made.
            std::free(text);
            return false;
        }
    }
    return true;
}

bool CKPEnumValueMap::find(long value, const char *&text) const {
    char *found = nullptr;
    bool ok = Lookup(value, found);
    text = ok ? found : nullptr;
    return ok;
}

void CKPEnumValueMap::clear() {
    for (const auto &entry : *this)
        std::free(entry.second);
    RemoveAll();
}

SAnsiString CKPEnumMap::makeKey(const char *table, const char *field) {
    SAnsiString key(table);
    key.append(".");
    key.append(field);
    return key;
}

bool CKPEnumMap::find(const char *table, const char *field, CKPEnumValueMap *&map) {
    CKPEnumValueMap **found = Find(makeKey(table, field));
    map = found ? *found : nullptr;
    return map != nullptr;
}

bool CKPEnumMap::add(const char *table, const char *field, const KbEnumConst *constants, uint32_t count,
                     CKPEnumValueMap *&map) {
    map = nullptr;
    try {
        SAnsiString key = makeKey(table, field);
        // A cached domain is returned as it is, and the new constants are not read.
        if (CKPEnumValueMap **found = Find(key); found && *found) {
            map = *found;
            return true;
        }
        auto *values = new CKPEnumValueMap;
        if (!values->fill(constants, count)) {
            delete values;
            return false;
        }
        try {
            SetAt(key, values);
        } catch (...) {
            // The map did not take the domain, so it is deleted here; a bad_alloc then reaches the
            // outer handler and gives false.
            delete values;
            throw;
        }
        map = values;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void CKPEnumMap::clear() {
    for (const auto &entry : *this)
        delete entry.second;
    RemoveAll();
}
