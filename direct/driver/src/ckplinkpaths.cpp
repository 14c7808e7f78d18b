// The bridge's records come with the connector's header, whose trace hook
// shares the driver's export name: only the engine's records are taken here.
#ifndef SQLDRIVER_RECORDS_ONLY
#define SQLDRIVER_RECORDS_ONLY
#endif
#include "ckplinkpaths.h"

#include "ckpsession.h"
#include "dafilehelpers.h"
#include "kbapi.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Frees every string and array of one entry; the name arrays come from calloc, so slots not yet
// copied hold null.
void freeEntry(SQLLinkPathEntry &entry) {
    std::free(entry.firstTable);
    std::free(entry.secondTable);
    std::free(entry.joinTypes);
    for (char **names : {entry.firstFields, entry.secondFields}) {
        if (!names)
            continue;
        for (uint16_t i = 0; i < entry.pairCount; ++i)
            std::free(names[i]);
        std::free(names);
    }
}

bool copyEntry(const KbLink &link, SQLLinkPathEntry &entry) {
    InitLinkPathEntry(&entry);
    entry.size = sizeof(SQLLinkPathEntry);
    // The field count is cut to 16 bits. pairCount is set before any allocation so that freeEntry
    // can walk a partly built entry.
    uint16_t pairs = static_cast<uint16_t>(link.fieldCount);
    entry.pairCount = pairs;
    if (!(entry.firstTable = DuplicateString(link.fromTable)) ||
        !(entry.secondTable = DuplicateString(link.toTable)))
        return false;
    // A link without field pairs keeps its three arrays null.
    if (pairs == 0)
        return true;
    entry.firstFields = static_cast<char **>(std::calloc(pairs, sizeof(char *)));
    entry.secondFields = static_cast<char **>(std::calloc(pairs, sizeof(char *)));
    entry.joinTypes = static_cast<uint16_t *>(std::calloc(pairs, sizeof(uint16_t)));
    if (!entry.firstFields || !entry.secondFields || !entry.joinTypes)
        return false;
    for (uint16_t i = 0; i < pairs; ++i) {
        // Every pair is given SQL_JOIN_EQUAL, whatever the link.
        entry.joinTypes[i] = SQL_JOIN_EQUAL;
        if (!(entry.firstFields[i] = DuplicateString(link.fromFields ? link.fromFields[i] : nullptr)) ||
            !(entry.secondFields[i] = DuplicateString(link.toFields ? link.toFields[i] : nullptr)))
            return false;
    }
    return true;
}

} // namespace

KPResult CKPLinkPaths::get(CKPSession *session, const char *first, const char *second,
                           SQLLinkPathRecord **paths, char *errorText) {
    // *paths is set before any check, so the caller holds the record, or null when calloc fails.
    auto *record = static_cast<SQLLinkPathRecord *>(std::calloc(1, sizeof(SQLLinkPathRecord)));
    *paths = record;
    if (!record)
        return KP_NO_MEMORY;
    record->size = sizeof(SQLLinkPathRecord);
    // Missing names give an empty record and KP_OK without asking the bridge.
    if (!first || !second)
        return KP_OK;
    KbLinkPathInfo *info = nullptr;
    uint32_t status = session->getTableLinkPaths(first, second, info);
    // Any status other than 200 frees the record, which also nulls *paths, and returns the
    // session's mapping of that status.
    if (status != 200) {
        free(paths);
        return session->mapBridgeStatus(status, errorText);
    }
    KPResult result = KP_OK;
    if (info && info->count > 0 && info->links) {
        uint16_t count = static_cast<uint16_t>(info->count);
        record->entries = static_cast<SQLLinkPathEntry *>(std::calloc(count, sizeof(SQLLinkPathEntry)));
        // count is set only when the array exists, so a failed allocation leaves nothing for free
        // to walk.
        if (!record->entries)
            result = KP_NO_MEMORY;
        else
            record->count = count;
        // Copying stops at the first failure; the entries after it are still zero-filled, and free
        // handles them.
        for (uint16_t i = 0; result == KP_OK && i < count; ++i)
            if (!copyEntry(info->links[i], record->entries[i]))
                result = KP_NO_MEMORY;
    }
    // The bridge's answer is released on success and on failure alike.
    session->freeTableLinkPaths(info);
    if (result != KP_OK)
        free(paths);
    return result;
}

void CKPLinkPaths::free(SQLLinkPathRecord **paths) {
    if (!paths)
        return;
    // Walks the chain through next, freeing each record's entries before the record itself.
    for (SQLLinkPathRecord *record = *paths; record;) {
        SQLLinkPathRecord *next = record->next;
        for (uint16_t i = 0; i < record->count && record->entries; ++i)
            freeEntry(record->entries[i]);
        std::free(record->entries);
        std::free(record);
        record = next;
    }
    *paths = nullptr;
}
