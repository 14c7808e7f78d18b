// The bridge's column list comes with the connector's header, whose trace
// hook shares the driver's export name: only the engine's records are taken.
#ifndef SQLDRIVER_RECORDS_ONLY
#define SQLDRIVER_RECORDS_ONLY
#endif
#include "ckptablerecords.h"

#include "dafilehelpers.h"
#include "kbapi.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The buildIndexInfo routine gives no index entry to a field whose engine type is 12 through 14.
bool isMemoType(uint16_t type) { return type >= 12 && type <= 14; }

// One field record; false when memory runs out.
bool fillField(SQLFieldRecord &field, const char *name, const std::string &description, uint16_t kelmType,
               uint32_t kelmLength, uint16_t dateTimeMode, const CKPConvertSettings &settings,
               uint32_t &offset) {
    // The caller's offset grows by each field's ERP length, so nativeOffset is the sum of the ERP
    // lengths of all earlier fields. For example, lengths 4, 8 and 2 give offsets 0, 4 and 12.
    CKPVorlanType t;
    CKPConverter::kelm2VorlanType(kelmType, kelmLength, dateTimeMode, settings, t);
    field.type = t.vorlanType;
    field.length = t.vorlanLength;
    field.numeric = t.numeric;
    field.plainValue = t.plainValue;
    field.nativeType = t.kelmType;
    // Both the native length and the native offset are cut to 16 bits.
    field.nativeLength = static_cast<uint16_t>(t.kelmLength);
    field.nativeOffset = static_cast<uint16_t>(offset);
    offset += t.kelmLength;
    // Both texts are copied even when the first copy fails, and the caller's free function
    // releases whichever copies exist.
    field.name = DuplicateString(name);
    field.description = DuplicateString(description.c_str());
    return field.name && field.description;
}

} // namespace

// Every slot up to the capacity is set to null first, so slots beyond the copied ones are null for
// the caller and for freeTableList.
KPResult CKPTableRecords::copyTableList(char *const *bridgeNames, char *const *bridgeDescriptions,
                                        uint32_t bridgeCount, char **names, char **descriptions,
                                        uint16_t *kinds, uint16_t capacity, uint32_t *count) {
    *count = 0;
    for (uint16_t i = 0; i < capacity; ++i) {
        names[i] = nullptr;
        if (descriptions)
            descriptions[i] = nullptr;
    }
    // For example, 10 bridge names with a capacity of 4 copy 4 names, and *count becomes 4.
    uint32_t n = bridgeCount < capacity ? bridgeCount : capacity;
    for (uint32_t i = 0; i < n; ++i) {
        names[i] = DuplicateString(bridgeNames[i]);
        if (descriptions)
            descriptions[i] = DuplicateString(bridgeDescriptions ? bridgeDescriptions[i] : nullptr);
        // The failed slot i is freed together with all earlier slots, so a description copied
        // before a failed name copy is not lost, and *count stays 0.
        if (!names[i] || (descriptions && !descriptions[i])) {
            freeTableList(names, descriptions, i + 1);
            return KP_NO_MEMORY;
        }
        if (kinds)
            kinds[i] = 1;
    }
    *count = n;
    return KP_OK;
}

void CKPTableRecords::freeTableList(char **names, char **descriptions, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (names) {
            std::free(names[i]);
            names[i] = nullptr;
        }
        if (descriptions) {
            std::free(descriptions[i]);
            descriptions[i] = nullptr;
        }
    }
}

KPResult CKPTableRecords::buildTableInfo(const char *name, SQLTableInfoRecord **info) {
    auto *record = static_cast<SQLTableInfoRecord *>(std::calloc(1, sizeof(SQLTableInfoRecord)));
    *info = record;
    if (!record)
        return KP_NO_MEMORY;
    record->size = sizeof(SQLTableInfoRecord);
    // The table info record has kind 100, and its table name and full name are two separate copies
    // of the same name.
    record->kind = 100;
    record->tableName = DuplicateString(name);
    record->fullName = DuplicateString(name);
    // The record came from calloc, so freeTableInfo finds null text fields and a text count of 0,
    // and it frees only what was set.
    if (!record->tableName || !record->fullName) {
        freeTableInfo(info);
        return KP_NO_MEMORY;
    }
    return KP_OK;
}

void CKPTableRecords::freeTableInfo(SQLTableInfoRecord **info) {
    if (!info || !*info)
        return;
    SQLTableInfoRecord *record = *info;
    std::free(record->tableName);
    std::free(record->fullName);
    // The loop also checks texts itself, so a record whose textCount is set but whose text array
    // is null frees nothing in the loop.
    for (uint32_t i = 0; i < record->textCount && record->texts; ++i)
        std::free(record->texts[i]);
    std::free(record->texts);
    std::free(record);
    *info = nullptr;
}

// Works in two passes. The first counts the output fields, and the second fills them, with n as
// the output index, because one column can give two fields.
KPResult CKPTableRecords::buildTableRecord(const KbTableInfo &columns, const char *alias, uint16_t openValue,
                                           uint16_t dateTimeMode, const CKPConvertSettings &settings,
                                           const CKPFieldTexts &texts, SQLTableRecord **out) {
    auto *record = static_cast<SQLTableRecord *>(std::calloc(1, sizeof(SQLTableRecord)));
    *out = record;
    if (!record)
        return KP_NO_MEMORY;
    record->openValue = openValue;
    if (!(record->alias = DuplicateString(alias))) {
        freeTableRecord(out);
        return KP_NO_MEMORY;
    }
    // Enumerated and ERP-text columns give a second, derived field.
    auto first = [](const KbFieldInfo &f) -> const KbFieldInfo & {
        // An element of an array column (elementIndex > 0) takes its kind, size and label from its
        // first element, if the column has one.
        return f.elementIndex > 0 && f.firstElement ? *f.firstElement : f;
    };
    uint32_t count = 0;
    for (uint32_t i = 0; i < columns.fieldCount; ++i) {
        uint8_t kind = first(columns.fields[i]).kind;
        // For example, columns of kinds number, enumerated and ERP-text give 1 + 2 + 2 = 5 fields.
        count += kind == KELM_ENUM || kind == KELM_TEXT_NUMBER ? 2 : 1;
    }
    // Because fieldCount is 16 bits, more than 65535 fields fail with KP_FAILED rather than being
    // cut short.
    if (count > 0xFFFF) {
        freeTableRecord(out);
        return KP_FAILED;
    }
    // At least one element is allocated, so a table without columns still gets a non-null field
    // array.
    record->fields = static_cast<SQLFieldRecord *>(std::calloc(count ? count : 1, sizeof(SQLFieldRecord)));
    if (!record->fields) {
        freeTableRecord(out);
        return KP_NO_MEMORY;
    }
    // After a failure, slots that were never filled keep the unknown type and null texts from
    // calloc. freeTableRecord walks all fieldCount slots, and it is safe on these.
    for (uint32_t i = 0; i < count; ++i)
        record->fields[i].type = SQL_TYPE_UNKNOWN;
    record->fieldCount = static_cast<uint16_t>(count);
    // The offset runs across both the original fields and the derived fields, so a derived field
    // follows its base in the native layout.
    uint32_t offset = 0, n = 0;
    bool ok = true;
    for (uint32_t i = 0; ok && i < columns.fieldCount; ++i) {
        const KbFieldInfo &column = columns.fields[i];
        const KbFieldInfo &base = first(column);
        SAnsiString name, derived;
        // If stripping the qualifier fails, ok becomes false, and the function ends with
        // KP_NO_MEMORY.
        ok = StripTableQualifier(column.name, name);
        std::string description = base.label ? base.label : "";
        // The company-number column is described by the given text, not by its ERP label.
        if (std::strcmp(name.c_str(), "_compnr") == 0)
            description = texts.companyNumber;
        ok = ok && fillField(record->fields[n++], name.c_str(), description, base.kind, base.size,
                             dateTimeMode, settings, offset);
        if (!ok)
            break;
        // The derived field reuses the base size and description. A space and the suffix text are
        // appended to the description, and the offset advances a second time.
        if (base.kind == KELM_ENUM) {
            ok = addStrSuffix(derived, name.c_str()) &&
                 fillField(record->fields[n++], derived.c_str(), description + " " + texts.enumTextSuffix,
                           KELM_ENUM_TEXT, base.size, dateTimeMode, settings, offset);
        } else if (base.kind == KELM_TEXT_NUMBER) {
            ok = addIdxSuffix(derived, name.c_str()) &&
                 fillField(record->fields[n++], derived.c_str(), description + " " + texts.textIndexSuffix,
                           KELM_TEXT_INDEX, base.size, dateTimeMode, settings, offset);
        }
    }
    // Every failure in the filling pass is reported as KP_NO_MEMORY.
    if (!ok) {
        freeTableRecord(out);
        return KP_NO_MEMORY;
    }
    return KP_OK;
}

void CKPTableRecords::freeTableRecord(SQLTableRecord **record) {
    if (!record || !*record)
        return;
    SQLTableRecord *r = *record;
    for (uint16_t i = 0; i < r->fieldCount && r->fields; ++i) {
        std::free(r->fields[i].name);
        std::free(r->fields[i].description);
    }
    std::free(r->fields);
    std::free(r->alias);
    std::free(r);
    *record = nullptr;
}

// Allocates at least 520 bytes. Each non-memo field gets one index entry whose single key is that
// field's position. For example, fields number, memo and text give entries keyed 0 and 2.
KPResult CKPTableRecords::buildIndexInfo(const SQLTableRecord &record, SQLIndexInfoRecord **info) {
    // The engine expects the record in a block of 520 bytes.
    auto *r = static_cast<SQLIndexInfoRecord *>(
        std::calloc(1, sizeof(SQLIndexInfoRecord) > 520 ? sizeof(SQLIndexInfoRecord) : 520));
    *info = r;
    if (!r)
        return KP_NO_MEMORY;
    uint16_t count = 0;
    for (uint16_t i = 0; i < record.fieldCount; ++i)
        count += isMemoType(record.fields[i].type) ? 0 : 1;
    // With no non-memo field, entries stay null and count stays 0, and the call still succeeds.
    if (count == 0)
        return KP_OK;
    r->entries = static_cast<SQLIndexEntry *>(std::calloc(count, sizeof(SQLIndexEntry)));
    if (!r->entries) {
        freeIndexInfo(info);
        return KP_NO_MEMORY;
    }
    for (uint16_t i = 0; i < record.fieldCount; ++i) {
        if (isMemoType(record.fields[i].type))
            continue;
        // r->count goes up only after an entry's key array exists, so freeIndexInfo frees exactly
        // the key arrays that were made.
        SQLIndexEntry &e = r->entries[r->count];
        e.keyCount = 1;
        e.keyFields = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t)));
        if (!e.keyFields) {
            freeIndexInfo(info);
            return KP_NO_MEMORY;
        }
        e.keyFields[0] = i;
        e.flags1[2] = e.flags1[3] = 1;
        e.flags2[0] = e.flags2[1] = 1;
        ++r->count;
    }
    return KP_OK;
}

void CKPTableRecords::freeIndexInfo(SQLIndexInfoRecord **info) {
    if (!info || !*info)
        return;
    for (uint16_t i = 0; i < (*info)->count; ++i)
        std::free((*info)->entries[i].keyFields);
    std::free((*info)->entries);
    std::free(*info);
    *info = nullptr;
}

KPResult CKPTableRecords::buildExtendedInfo(const char *description, SQLExtendedInfoRecord **info) {
    auto *r = static_cast<SQLExtendedInfoRecord *>(std::calloc(1, sizeof(SQLExtendedInfoRecord)));
    *info = r;
    if (!r)
        return KP_NO_MEMORY;
    // The size field records the structure's byte size, as buildTableInfo does.
    r->size = sizeof(SQLExtendedInfoRecord);
    if (!(r->description = DuplicateString(description))) {
        freeExtendedInfo(info);
        return KP_NO_MEMORY;
    }
    return KP_OK;
}

void CKPTableRecords::freeExtendedInfo(SQLExtendedInfoRecord **info) {
    if (!info || !*info)
        return;
    std::free((*info)->description);
    std::free(*info);
    *info = nullptr;
}
