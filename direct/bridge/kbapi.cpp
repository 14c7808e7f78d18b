// The KB entry points: each checks its handle and arguments, calls into the
// bridge's classes, catches what must not escape and answers a DirectStatus.

#define QK_BUILDING_BRIDGE
#include "kbapi.h"

#include "cbridgequeryobject.h"
#include "kbframework.h"
#include "kbhandles.h"
#include "kbrecords.h"

#include "qkwin/guarded.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Runs an operation on the handle's object: 202 for a NULL or unknown handle
// (nothing recorded), 201 for an exception (recorded).
template <class F> uint32_t withObject(KbHandle handle, F &&operation) {
    // A null handle is never looked up. An unknown id also yields no object, so both answer
    // DS_NOT_POSSIBLE without touching any error record.
    CBridgeObject *object = handle ? getBridgeHandles().find(kbHandleId(handle)) : nullptr;
    if (!object)
        return DS_NOT_POSSIBLE;
    // status holds DS_EXCEPTION unless the operation runs to completion and assigns its own
    // result.
    uint32_t status = DS_EXCEPTION;
    if (qk::guarded([&] { status = operation(*object); }))
        return status;
    // Only this path records DS_EXCEPTION in the object's error record; statuses the operation
    // returns are recorded, or not, by the operation itself.
    return object->setError(DS_EXCEPTION);
}

} // namespace

KBAPI uint32_t KBInitFramework(void) {
    // A failure inside acquire is answered with DS_EXCEPTION rather than escaping through the C
    // interface.
    return qk::guardedOr(DS_EXCEPTION, [] { return getBridgeOrbManager().acquire(); });
}

KBAPI void KBFreeFramework(void) {
    qk::guarded([] { getBridgeOrbManager().release(); });
}

KBAPI void KBKillFramework(void) {
    qk::guarded([] { getBridgeOrbManager().kill(); });
}

KBAPI uint32_t KBGetError(KbHandle handle, KnErrorRecord *record) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        // A null record is not an error: the call answers DS_OK and reads nothing.
        if (!record)
            return DS_OK;
        const CBridgeError &error = object.getError();
        record->status = error.status;
        for (int i = 0; i < 5; i++)
            record->args[i] = error.args[i].empty() ? nullptr : error.args[i].c_str();
        return DS_OK;
    });
}

KBAPI uint32_t KBCreateBridgeObject(KbHandle *handle) {
    // The handle is cleared before any work, so every failure below leaves the caller holding
    // null.
    if (!handle)
        return DS_NOT_POSSIBLE;
    *handle = nullptr;
    return qk::guardedOr(DS_NO_MEMORY, [&]() -> uint32_t {
        // If startHost fails or an exception escapes, the unique_ptr destroys the object and no
        // handle is issued. Because there is no handle yet, nothing is recorded.
        std::unique_ptr<CBridgeObject> object(new (std::nothrow) CBridgeQueryObject);
        if (!object)
            return DS_NO_MEMORY;
        uint32_t status = object->startHost();
        if (status != DS_OK)
            return status;
        *handle = kbHandleOf(getBridgeHandles().add(std::move(object)));
        return DS_OK;
    });
}

KBAPI void KBDestroyBridgeObject(KbHandle *handle) {
    if (!handle || !*handle)
        return;
    qk::guarded([&] {
        // take removes the object from the handle table before logoff and terminateHost run, so
        // other calls with this handle already answer DS_NOT_POSSIBLE during teardown. An unknown
        // handle is left unchanged in the caller's variable.
        std::unique_ptr<CBridgeObject> object = getBridgeHandles().take(kbHandleId(*handle));
        if (!object)
            return;
        *handle = nullptr;
        object->logoff();
        object->terminateHost();
    });
}

KBAPI uint32_t KBLogonKelm(KbHandle handle, const KnLogonRecord *logon) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        KnLogonRecord empty{};
        // A null logon record is replaced by a zeroed record whose port is -1.
        empty.port = -1;
        return object.logon(logon ? *logon : empty);
    });
}

KBAPI uint32_t KBLogoffKelm(KbHandle handle) {
    return withObject(handle, [&](CBridgeObject &object) { return object.logoff(); });
}

KBAPI uint32_t KBGetUserProfile(KbHandle handle, KnUserRecord *record) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        if (record)
            object.getUserProfile(*record);
        return DS_OK;
    });
}

KBAPI uint32_t KBGetUserLangDesc(KbHandle handle, const char **description) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        // Unlike the other text entries, this one hands out the text without kbCopyText, and no
        // KBFree entry exists for it.
        if (description)
            *description = object.getLanguageDescription().c_str();
        return DS_OK;
    });
}

KBAPI uint32_t KBCheckCompNumAndGetDesc(KbHandle handle, int32_t company, char **description) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        std::string name;
        // The cast relies on the object behind the handle being a CBridgeQueryObject, as
        // KBCreateBridgeObject creates it.
        uint32_t status = static_cast<CBridgeQueryObject &>(object).checkCompany(company, name);
        if (status != DS_OK)
            return object.setError(status);
        if (!description)
            return DS_OK;
        *description = kbCopyText(name.c_str());
        return *description ? DS_OK : object.setError(DS_NO_MEMORY);
    });
}

KBAPI uint32_t KBFetchTableList(KbHandle handle, char ***names, char ***descriptions, uint32_t *count,
                                int32_t company, const char *const *patterns, uint32_t patternCount,
                                uint8_t withDescriptions) {
    // The outputs are reset before the handle is checked, so the caller sees null and 0 even when
    // the answer is DS_NOT_POSSIBLE.
    if (names)
        *names = nullptr;
    if (descriptions)
        *descriptions = nullptr;
    if (count)
        *count = 0;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        std::vector<std::string> tableNames, tableDescriptions;
        uint32_t status = static_cast<CBridgeQueryObject &>(object).fetchTableList(
            tableNames, tableDescriptions, company, patterns, patternCount, withDescriptions != 0);
        // If any of the three outputs is missing, the lookup still runs and its status is
        // returned, but nothing is copied out.
        if (status != DS_OK || !names || !descriptions || !count)
            return status;
        uint32_t n = static_cast<uint32_t>(tableNames.size());
        // At least one slot is allocated, so an empty result still hands out non-null arrays with
        // count 0. Zeroed slots keep descriptions null when they are not asked for, and they let
        // kbFreeTableList free a partial fill.
        char **madeNames = static_cast<char **>(std::calloc(n ? n : 1, sizeof(char *)));
        char **madeDescriptions = static_cast<char **>(std::calloc(n ? n : 1, sizeof(char *)));
        bool ok = madeNames && madeDescriptions;
        for (uint32_t i = 0; ok && i < n; i++) {
            ok = (madeNames[i] = kbCopyText(tableNames[i].c_str())) != nullptr;
            // When fewer descriptions than names come back, the remaining names get an empty
            // description.
            if (ok && withDescriptions)
                ok = (madeDescriptions[i] = kbCopyText(
                          i < tableDescriptions.size() ? tableDescriptions[i].c_str() : "")) != nullptr;
        }
        if (!ok) {
            // Everything copied so far is freed, and the outputs keep the null and 0 set above.
            kbFreeTableList(&madeNames, &madeDescriptions, n);
            return object.setError(DS_NO_MEMORY);
        }
        *names = madeNames;
        *descriptions = madeDescriptions;
        *count = n;
        return DS_OK;
    });
}

KBAPI uint32_t KBGetTableDescription(KbHandle handle, const char *table, char **description) {
    if (description)
        *description = nullptr;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        std::string text;
        // A null table name is passed on as an empty name; the lookup decides what that answers.
        uint32_t status =
            static_cast<CBridgeQueryObject &>(object).getTableDescription(table ? table : "", text);
        if (status != DS_OK || !description)
            return status;
        *description = kbCopyText(text.c_str());
        return *description ? DS_OK : object.setError(DS_NO_MEMORY);
    });
}

KBAPI uint32_t KBCheckTablePermissionBySession(KbHandle handle, const char *table, int32_t company,
                                               uint8_t *verdict) {
    if (verdict)
        *verdict = 0;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        uint8_t allowed = 0;
        uint32_t status = static_cast<CBridgeQueryObject &>(object).checkTablePermissionBySession(
            table ? table : "", company, allowed);
        if (verdict)
            *verdict = status == DS_OK ? allowed : 0;
        return status;
    });
}

KBAPI uint32_t KBFetchTableInfo(KbHandle handle, const char *table, KbTableInfo **info, uint8_t expand,
                                uint8_t labels) {
    if (info)
        *info = nullptr;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        KbTableInfo *made = nullptr;
        uint32_t status = static_cast<CBridgeQueryObject &>(object).fetchTableInfo(table ? table : "", made,
                                                                                   expand != 0, labels != 0);
        // Whatever fetchTableInfo left in made is handed to the caller whatever the status. If the
        // caller passed no info pointer, it is freed at once instead.
        if (info)
            *info = made;
        else
            freeTableInfo(&made);
        return status;
    });
}

KBAPI uint32_t KBBeginQuery(KbHandle handle, uint32_t *transaction, const KnQueryRecord *query,
                            int32_t company) {
    if (transaction)
        *transaction = 0;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        KnQueryRecord empty{};
        // A null query is treated as a record with every clause empty.
        const KnQueryRecord &q = query ? *query : empty;
        CBridgeQuery local;
        // The clauses are copied into a local query first; a failed setup is reported as
        // DS_NO_MEMORY.
        if (!local.setup(q.select, q.from, q.where, q.groupBy, q.orderBy, q.misc))
            return object.setError(DS_NO_MEMORY);
        uint32_t id = 0;
        uint32_t status = object.beginQuery(id, local, company);
        // The id is passed out even on failure. beginQuery deletes its transaction on every
        // failure after assigning the id, so such an id names no live transaction.
        if (transaction)
            *transaction = id;
        return status;
    });
}

KBAPI uint32_t KBEndQuery(KbHandle handle, uint32_t transaction) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        // endQuery's status is dropped, so a known handle always answers DS_OK. For an unknown
        // transaction, deleteTransaction still records DS_NOT_POSSIBLE in the error record.
        object.endQuery(transaction);
        return DS_OK;
    });
}

KBAPI uint32_t KBFetchQuery(KbHandle handle, uint32_t transaction) {
    return withObject(handle, [&](CBridgeObject &object) { return object.fetchQuery(transaction); });
}

KBAPI uint32_t KBGetFieldValues(KbHandle handle, uint32_t transaction, uint32_t *count, void ***buffers,
                                uint32_t **sizes, uint32_t trimMode) {
    if (count)
        *count = 0;
    if (buffers)
        *buffers = nullptr;
    if (sizes)
        *sizes = nullptr;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        // All three outputs are required; unlike the table list, a missing one is recorded as an
        // error.
        if (!count || !buffers || !sizes)
            return object.setError(DS_NOT_POSSIBLE);
        // trimMode is narrowed to 16 bits, so only its low half reaches the object.
        return object.getFieldValues(transaction, *count, *buffers, *sizes, static_cast<uint16_t>(trimMode));
    });
}

KBAPI uint32_t KBGetMemoText(KbHandle handle, int32_t company, uint32_t textNumber, uint32_t trimMode,
                             char **text) {
    if (text)
        *text = nullptr;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        CBridgeValue value;
        uint32_t status = object.getMemoText(company, textNumber, static_cast<uint16_t>(trimMode), value);
        if (status != DS_OK)
            return status;
        const char *memo = nullptr;
        // A memo value that is not a string is refused with DS_NOT_POSSIBLE.
        if (!value.getString(memo))
            return object.setError(DS_NOT_POSSIBLE);
        if (!text)
            return DS_OK;
        *text = kbCopyText(memo);
        return *text ? DS_OK : object.setError(DS_NO_MEMORY);
    });
}

KBAPI uint32_t KBGetTableLinkPathInfo(KbHandle handle, const char *fromTable, const char *toTable,
                                      KbLinkPathInfo **info) {
    if (info)
        *info = nullptr;
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        KbLinkPathInfo *made = nullptr;
        // Null table names are passed through, and getTableLinkPathInfo answers them with an empty
        // record.
        uint32_t status = object.getTableLinkPathInfo(fromTable, toTable, made);
        if (info)
            *info = made;
        else
            freeLinkPathInfo(&made);
        return status;
    });
}

KBAPI uint32_t KBDateTimeLocalToUTC(KbHandle handle, uint32_t year, uint32_t month, uint32_t day,
                                    uint32_t hour, uint32_t minute, uint32_t second, int32_t *value) {
    return withObject(handle, [&](CBridgeObject &object) -> uint32_t {
        int32_t utc = 0;
        // Each part is narrowed to uint16_t, so values above 65535 wrap; for example, a year of
        // 65536 arrives as 0.
        uint32_t status = object.dateTimeLocalToUTC(
            static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
            static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second), utc);
        // On failure the caller's value is left untouched.
        if (status == DS_OK && value)
            *value = utc;
        return status;
    });
}

KBAPI void KBFreeCompDesc(char **text) { kbFreeText(text); }

// One function under both names.
extern "C" __attribute__((visibility("default"), alias("KBFreeCompDesc"))) void KBFreeMemoText(char **text);

KBAPI void KBFreeTableList(char ***names, char ***descriptions, uint32_t count) {
    kbFreeTableList(names, descriptions, count);
}

// The address of the by-value parameter is passed, so the caller's own pointer is not cleared.
KBAPI void KBFreeTableDescription(char *description) { kbFreeText(&description); }

KBAPI void KBFreeTableInfo(KbTableInfo **info) { freeTableInfo(info); }

KBAPI void KBFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes) {
    kbFreeFieldValues(count, buffers, sizes);
}

KBAPI void KBFreeTableLinkPathInfo(KbLinkPathInfo **info) { freeLinkPathInfo(info); }

// The trace hook: the bridge hands it diagnostic texts; it records nothing.
KBAPI void KBTest(const char *, ...) {}
