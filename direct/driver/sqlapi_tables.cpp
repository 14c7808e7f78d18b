// The engine's entries for ERP tables: table lists, table information,
// opening and closing, field, extended and index information. Each checks
// its arguments, writes its log line and turns the outcome into the
// engine's result code.
#include "ckpentry.h"
#include "ckpfetchoptions.h"
#include "ckpserversession.h"
#include "ckptablerecords.h"
#include "cwaitcursor.h"
#include "physdbfilehandle.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Turns the engine's opaque server handle back into the driver's server handle.
PhysDbServerHandle *serverOf(SQLServerHandle server) {
    return reinterpret_cast<PhysDbServerHandle *>(server);
}
PhysDbFileHandle *tableOf(SQLTableHandle table) { return reinterpret_cast<PhysDbFileHandle *>(table); }

// Shared body of both table-list entries. It fails on a null server, names or count before
// touching anything. Otherwise it zeroes *count and nulls the first capacity slots of names (and
// of descriptions when given), so a failing fetch still leaves a defined, empty list.
SQLResult tableList(SQLServerHandle server, char **names, char **descriptions, uint16_t *kinds,
                    uint16_t capacity, uint32_t *count, SQLTableListFilter *filter, char *errorText) {
    CWaitCursor wait;
    PhysDbServerHandle *session = serverOf(server);
    if (!session || !names || !count)
        return SQL_FAILED;
    *count = 0;
    // names must hold at least capacity slots, and so must descriptions when it is not null.
    for (uint16_t i = 0; i < capacity; ++i) {
        names[i] = nullptr;
        if (descriptions)
            descriptions[i] = nullptr;
    }
    // The patterns point into the list, which lives until the bridge is asked.
    PIArray<SAnsiString> list;
    const char **patterns = nullptr;
    uint32_t patternCount = 0;
    if (filter) {
        // The dialog appears when the filter asks for it or the settings demand a re-prompt. Only
        // a dialog result of 1 writes the edited pattern back.
        if (filter->ask || getSettings().repromptFetchOptions) {
            CKPFetchOptionsDialogData data;
            // strnlen is bounded by the array size, so a pattern with no terminator is read for at
            // most that many bytes.
            data.filter = SAnsiString(filter->pattern, strnlen(filter->pattern, sizeof filter->pattern));
            if (runFetchOptionsDialog(data) == 1) {
                // The whole array is cleared and at most one byte less than its size is copied, so
                // the stored pattern always ends in a zero byte. For example, a 40-byte array
                // keeps 39 characters of a 50-character filter.
                std::memset(filter->pattern, 0, sizeof filter->pattern);
                std::memcpy(filter->pattern, data.filter.c_str(),
                            std::min(data.filter.length(), sizeof filter->pattern - 1));
            }
        }
        // A filter that does not translate lists nothing.
        if (!translateTableFilter(filter->pattern, list))
            return SQL_FAILED;
        // patterns is allocated here as pointers into the strings of list and released with
        // delete[] after the fetch. Without a filter, the fetch gets a null array and a count of
        // zero.
        if (!filterListToArray(list, patterns, patternCount))
            return SQL_NO_MEMORY;
    }
    // A server view local to this call; fetchTableList fills names, descriptions, kinds and *count
    // up to capacity.
    CKPServerSession view(session);
    KPResult r =
        view.fetchTableList(patterns, patternCount, names, descriptions, kinds, capacity, count, errorText);
    delete[] patterns;
    // The KPResult is cast directly to SQLResult, with no mapping through the session.
    return static_cast<SQLResult>(r);
}

} // namespace

// Interactive table choice is not offered.
SQLDRIVER_API SQLResult SQLChooseSQLTable(SQLServerHandle, void *, void *, char *) {
    logEntry("SQLChooseSQLTable");
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLFetchTableNameListWithDescriptions(SQLServerHandle server, void *, char **names,
                                                              char **descriptions, uint16_t *kinds,
                                                              uint16_t capacity, uint32_t *count,
                                                              SQLTableListFilter *filter, char *errorText) {
    logEntry("SQLFetchTableNameListWithDescriptions");
    // logEntry runs before qk::guarded, so the entry is logged even when tableList fails.
    return qk::guarded(kEntryThrown, [&] {
        return tableList(server, names, descriptions, kinds, capacity, count, filter, errorText);
    });
}

SQLDRIVER_API SQLResult SQLFetchTableNameListVer19(SQLServerHandle server, void *reserved, char **names,
                                                   uint16_t *kinds, uint16_t capacity, uint32_t *count,
                                                   SQLTableListFilter *filter, char *errorText) {
    // Ver19 has no descriptions argument; passing null makes tableList fill only names and kinds.
    return SQLFetchTableNameListWithDescriptions(server, reserved, names, nullptr, kinds, capacity, count,
                                                 filter, errorText);
}

SQLDRIVER_API SQLResult SQLFreeTableNameListWithDescriptions(char **names, char **descriptions,
                                                             uint32_t count, void *) {
    logEntry("SQLFreeTableNameListWithDescriptions");
    // count should be the count the fetch returned, since freeTableList walks that many slots of
    // both arrays.
    CKPTableRecords::freeTableList(names, descriptions, count);
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeTableNameList(char **names, uint32_t count, char *) {
    // Frees a names-only list; the trailing text argument is ignored.
    CKPTableRecords::freeTableList(names, nullptr, count);
    return SQL_OK;
}

// The server handle is ignored; the information is built from fullTableName alone. A null info
// fails before building.
SQLDRIVER_API SQLResult SQLGetTableInfoFromFullTableName(SQLServerHandle, const char *fullTableName,
                                                         SQLTableInfoRecord **info, void *) {
    logEntry("SQLGetTableInfoFromFullTableName");
    if (!info)
        return SQL_FAILED;
    return qk::guarded(kEntryThrown, [&] {
        return static_cast<SQLResult>(CKPTableRecords::buildTableInfo(fullTableName, info));
    });
}

SQLDRIVER_API SQLResult SQLFreeTableInfo(SQLTableInfoRecord **info, void *) {
    logEntry("SQLFreeTableInfo");
    CKPTableRecords::freeTableInfo(info);
    return SQL_OK;
}

// Logs the table and alias, then clears recognised and *table so every failure leaves "not
// recognised" and a null handle. The new handle owns its own CKPServerSession over the server. On
// success, *table gets the handle and the engine owns it until SQLCloseDataFile.
SQLDRIVER_API SQLResult SQLOpenDataFileIfRecognizedVer19(SQLServerHandle server, SQLOpenTableRecord *record,
                                                         const char *tableName, uint16_t openValue,
                                                         const char *alias, uint16_t *recognised,
                                                         SQLTableHandle *table, char *errorText) {
    CWaitCursor wait;
    getLog().write("----- SQLOpenDataFileIfRecognizedVer19 %s %s", tableName ? tableName : "",
                   alias ? alias : "");
    if (recognised)
        *recognised = 0;
    if (!table)
        return SQL_FAILED;
    *table = nullptr;
    if (!server || !tableName)
        return SQL_FAILED;
    return qk::guarded(kEntryThrown, [&]() -> SQLResult {
        // The nothrow form yields null instead of throwing when the handle cannot be allocated,
        // which becomes SQL_NO_MEMORY.
        auto *handle =
            new (std::nothrow) PhysDbFileHandle(std::make_unique<CKPServerSession>(serverOf(server)));
        if (!handle)
            return SQL_NO_MEMORY;
        // dateTimeMode is copied only when both the record and its pointer are non-null; otherwise
        // the handle keeps its own value.
        if (record && record->dateTimeMode)
            handle->dateTimeMode = *record->dateTimeMode;
        handle->openArgument = openValue;
        KPResult r = handle->open(tableName, alias, errorText);
        if (r != KP_OK) {
            // The status is mapped while the handle still exists, because the session that writes
            // the error text is reached through it. Driver statuses go through mapDriverStatus;
            // any other status is cast as is.
            SQLResult mapped = isDriverStatus(r)
                                   ? static_cast<SQLResult>(handle->session->mapDriverStatus(r, errorText))
                                   : static_cast<SQLResult>(r);
            delete handle;
            return mapped;
        }
        *table = reinterpret_cast<SQLTableHandle>(handle);
        if (recognised)
            *recognised = 1;
        return SQL_OK;
    });
}

// Combined data and index opening is not offered: it reports "not recognised" with SQL_OK and
// never writes the table handle.
SQLDRIVER_API SQLResult SQLOpenDataAndIndexFileIfRecog(SQLServerHandle, SQLOpenTableRecord *, const char *,
                                                       void *, uint16_t *recognised, SQLTableHandle *, void *,
                                                       char *) {
    logEntry("SQLOpenDataAndIndexFileIfRecog");
    if (recognised)
        *recognised = 0;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLOpenDataFileAndIndexChoice(SQLServerHandle server, SQLOpenTableRecord *record,
                                                      const char *tableName, uint16_t *openValue, void *,
                                                      SQLTableHandle *table, char *errorText) {
    logEntry("SQLOpenDataFileAndIndexChoice");
    uint16_t recognised = 0;
    // Forwards with the pointed-to open value (0 when openValue is null) and no alias. The
    // recognised flag is discarded, so only the result code and *table tell the caller the
    // outcome.
    return SQLOpenDataFileIfRecognizedVer19(server, record, tableName, openValue ? *openValue : 0, nullptr,
                                            &recognised, table, errorText);
}

// Deletes the handle and nulls *table. A null table pointer is ignored, and a null *table deletes
// nothing.
SQLDRIVER_API SQLResult SQLCloseDataFile(SQLServerHandle, SQLTableHandle *table, char *) {
    logEntry("SQLCloseDataFile");
    if (table) {
        delete tableOf(*table);
        *table = nullptr;
    }
    return SQL_OK;
}

// A null record fails before any write; *record is then nulled before the table check, so a null
// table still leaves *record null.
SQLDRIVER_API SQLResult SQLFetchDataFileInfoVer70(SQLTableHandle table, void *, SQLTableRecord **record,
                                                  void *, char *errorText) {
    logEntry("SQLFetchDataFileInfoVer70");
    CWaitCursor wait;
    if (!record)
        return SQL_FAILED;
    *record = nullptr;
    if (!table)
        return SQL_FAILED;
    PhysDbFileHandle *handle = tableOf(table);
    // The static_cast requires the session to be a CKPServerSession, as it is for every handle
    // SQLOpenDataFileIfRecognizedVer19 creates.
    auto *session = static_cast<CKPServerSession *>(handle->session);
    return qk::guarded(kEntryThrown, [&] {
        return static_cast<SQLResult>(session->fetchTableRecord(*handle, record, errorText));
    });
}

SQLDRIVER_API SQLResult SQLFetchDataFileInfo(SQLTableHandle table, void *reserved, SQLTableRecord **record,
                                             char *errorText) {
    logEntry("SQLFetchDataFileInfo");
    // Forwards to Ver70 with null for the extra argument Ver70 adds.
    return SQLFetchDataFileInfoVer70(table, reserved, record, nullptr, errorText);
}

SQLDRIVER_API SQLResult SQLFreeDataFileInfo(SQLTableRecord **record, void *) {
    logEntry("SQLFreeDataFileInfo");
    CKPTableRecords::freeTableRecord(record);
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFetchDataFileExtendedInfo(SQLTableHandle table, void *,
                                                     SQLExtendedInfoRecord **record, void *) {
    logEntry("SQLFetchDataFileExtendedInfo");
    if (!table || !record)
        return SQL_FAILED;
    // The extended information is built from the handle's description text alone.
    return qk::guarded(kEntryThrown, [&] {
        return static_cast<SQLResult>(
            CKPTableRecords::buildExtendedInfo(tableOf(table)->description.c_str(), record));
    });
}

SQLDRIVER_API SQLResult SQLFreeDataFileExtendedInfo(SQLExtendedInfoRecord **record, void *) {
    logEntry("SQLFreeDataFileExtendedInfo");
    CKPTableRecords::freeExtendedInfo(record);
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFetchDataFileIndexInfo(SQLTableHandle table, SQLTableRecord *tableRecord,
                                                  SQLIndexInfoRecord **record, void *) {
    logEntry("SQLFetchDataFileIndexInfo");
    if (!table || !tableRecord || !record)
        return SQL_FAILED;
    // Index information comes from the caller's table record, not from the handle; the table is
    // only checked for null.
    return qk::guarded(kEntryThrown, [&] {
        return static_cast<SQLResult>(CKPTableRecords::buildIndexInfo(*tableRecord, record));
    });
}

SQLDRIVER_API SQLResult SQLFreeDataFileIndexInfo(SQLIndexInfoRecord **record, void *) {
    logEntry("SQLFreeDataFileIndexInfo");
    CKPTableRecords::freeIndexInfo(record);
    return SQL_OK;
}
