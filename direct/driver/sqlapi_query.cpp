// The engine's entries for queries, reading, memos, server functions and
// link paths: each checks its arguments, calls the driver's classes and
// turns the outcome into the engine's result code.
#include "ckpentry.h"
#include "ckplinkpaths.h"
#include "ckpreading.h"
#include "ckpserversession.h"
#include "ckpsqlexprparser.h"
#include "ckpsqlgenerator.h"
#include "cwaitcursor.h"
#include "physdbfilehandle.h"
#include "qkengine/sqldriver.h"

#include <cstdlib>
#include <new>

namespace {

// Turns the engine's opaque table handle back into the driver's file handle. The value must be one
// stored by SQLOpenDataFileIfRecognizedVer19 and not yet passed to SQLCloseDataFile.
PhysDbFileHandle *tableOf(SQLTableHandle table) { return reinterpret_cast<PhysDbFileHandle *>(table); }

// The lambda captures the session pointer by value, so the session must outlive every call of the
// returned loader. Each (id, text) request goes straight to session->loadText.
CKPDefinitionLoader loaderOf(CKPSession *session) {
    return [session](uint32_t id, SAnsiString &text) { return session->loadText(id, text); };
}

} // namespace

// Fails with SQL_FAILED, without touching errorText, when tables, tables[0], tableRecords or
// linkFields is null or tableCount is zero. Otherwise it packs the arguments and runs
// CKPReading::buildAndExecute through guardedOn. The server and reserved arguments are ignored.
SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer70(SQLDRIVER_QUERY_ARGS_70) {
    (void)server, (void)reserved1, (void)reserved2, (void)reserved3, (void)reserved4, (void)reserved5,
        (void)reserved6;
    logEntry("SQLBuildAndExecSQLQueryVer70");
    // The wait object lives until the entry returns, so it spans both the argument packing and the
    // whole build and execution.
    CWaitCursor wait;
    if (!tables || !tables[0] || !tableRecords || !linkFields || tableCount == 0)
        return SQL_FAILED;
    // The engine of the set works on the first table's view of the session.
    CKPSession *session = tableOf(tables[0])->session;
    return guardedOn(session, errorText, [&] {
        CKPBuildInput in;
        in.tables = reinterpret_cast<PhysDbFileHandle **>(tables);
        in.tableRecords = tableRecords;
        in.linkFields = linkFields;
        in.tableCount = tableCount;
        in.sort = sort;
        in.ranges = ranges;
        // A null ranges array forces the count to zero, so a nonzero rangeCount is never paired
        // with a missing array. For example, ranges null and rangeCount 3 gives 0.
        in.rangeCount = ranges ? rangeCount : 0;
        in.links = links;
        // The same rule holds for links: with no array the count is 0, whatever linkCount says.
        in.linkCount = links ? linkCount : 0;
        in.overrides = overrides;
        // Expression fields and definitions travel as pointer and count pairs. The Ver20 entry
        // passes null and zero for both pairs.
        CKPExpressions expressions{expressionFields, expressionFieldCount, expressionDefinitions,
                                   expressionDefinitionCount};
        // Any nonzero textOnly becomes true. queryText and errorText go through unchanged, so the
        // generated text lands in the caller's record.
        return CKPReading::buildAndExecute(session, in, options, expressions, textOnly != 0, queryText,
                                           errorText);
    });
}

// Older entry: forwards to Ver70 and fills each argument Ver70 adds with a null pointer or a zero
// count. Both entries share one code path.
SQLDRIVER_API SQLResult SQLBuildAndExecSQLQueryVer20(SQLDRIVER_QUERY_ARGS, char *errorText) {
    logEntry("SQLBuildAndExecSQLQueryVer20");
    return SQLBuildAndExecSQLQueryVer70(server, reserved1, tables, tableRecords, nullptr, sort, reserved3,
                                        linkFields, tableCount, ranges, rangeCount, links, linkCount,
                                        reserved4, textOnly, overrides, queryText, nullptr, nullptr, 0,
                                        nullptr, nullptr, 0, nullptr, errorText);
}

// A null record is ignored. The call returns SQL_OK whether or not there were texts to free.
SQLDRIVER_API SQLResult SQLFreeSQLQueryVer70(SQLQueryTextRecord *queryText, void *) {
    logEntry("SQLFreeSQLQueryVer70");
    if (queryText)
        CKPSQLGenerator::freeDisplayTexts(*queryText);
    return SQL_OK;
}

// Ver110 behaves exactly like Ver70, with the same arguments.
SQLDRIVER_API SQLResult SQLFreeSQLQueryVer110(SQLQueryTextRecord *queryText, void *reserved) {
    logEntry("SQLFreeSQLQueryVer110");
    return SQLFreeSQLQueryVer70(queryText, reserved);
}

// Only resets the file handle; it stays allocated until SQLCloseDataFile deletes it. A null table
// is ignored.
SQLDRIVER_API SQLResult SQLTermDataFileForReading(SQLTableHandle table, void *) {
    logEntry("SQLTermDataFileForReading");
    if (table)
        tableOf(table)->reset();
    return SQL_OK;
}

// Reports one recurring record to read for every table, whatever the handle. A null count is
// ignored.
SQLDRIVER_API SQLResult SQLNRecurringRecordsToRead(SQLTableHandle, uint32_t *count, void *) {
    logEntry("SQLNRecurringRecordsToRead");
    if (count)
        *count = 1;
    return SQL_OK;
}

// Flat reading is not offered; rows come only through the recurring-record entries.
SQLDRIVER_API SQLResult SQLReadFlatRecord(SQLServerHandle, SQLTableHandle, void *, uint16_t *, void *,
                                          uint16_t *, uint16_t *, char *) {
    logEntry("SQLReadFlatRecord");
    return SQL_NOT_SUPPORTED;
}

SQLDRIVER_API SQLResult SQLReadNextRecurringRecord20(SQLDRIVER_READ20_ARGS) {
    (void)server;
    CWaitCursor wait;
    // *value is cleared before the argument checks, so it reads zero even when the call fails with
    // SQL_FAILED.
    if (value)
        *value = 0;
    if (!table || !recordRead)
        return SQL_FAILED;
    PhysDbFileHandle *handle = tableOf(table);
    return guardedOn(handle->session, errorText, [&] {
        // The four buffers are bundled as data, data nulls, index, index nulls. *recordRead is
        // passed by reference, so readNext reports through it whether a record was read.
        return CKPReading::readNext(handle, {readBuffer, readNulls, indexBuffer, indexNulls}, *recordRead,
                                    expressionFields, expressionFieldCount, options, errorText);
    });
}

// Older entry: forwards to Ver20 with null, zero and null for the expression fields, their count
// and the options.
SQLDRIVER_API SQLResult SQLReadNextRecurringRecord(SQLServerHandle server, SQLTableHandle table,
                                                   void *readBuffer, uint16_t *readNulls, void *indexBuffer,
                                                   uint16_t *indexNulls, uint16_t *recordRead,
                                                   uint32_t *value, char *errorText) {
    return SQLReadNextRecurringRecord20(server, table, readBuffer, readNulls, indexBuffer, indexNulls,
                                        recordRead, value, nullptr, 0, nullptr, errorText);
}

// The engine's value type is its first link field's; the values are read
// under each field's own type, so keys of several types mix.
SQLDRIVER_API SQLResult SQLLookupMatchingRecurringRecord(
    SQLServerHandle, SQLTableHandle table, const void *lookupValues, const uint16_t *lookupNulls,
    uint16_t /*lookupType*/, uint16_t lookUp, void *readBuffer, uint16_t *readNulls, void *indexBuffer,
    uint16_t *indexNulls, uint16_t *recordRead, char *errorText) {
    // The lookupType argument is ignored, and the server handle too. Any nonzero lookUp becomes
    // true before it reaches lookupMatching.
    CWaitCursor wait;
    if (!table || !recordRead)
        return SQL_FAILED;
    PhysDbFileHandle *handle = tableOf(table);
    return guardedOn(handle->session, errorText, [&] {
        return CKPReading::lookupMatching(handle, lookupValues, lookupNulls, lookUp != 0,
                                          {readBuffer, readNulls, indexBuffer, indexNulls}, *recordRead,
                                          errorText);
    });
}

// The plain memo entries are not offered; memo text comes only through
// SQLFetchPersistentMemoField.
SQLDRIVER_API SQLResult SQLFetchMemoField(void *, void *, char **) {
    logEntry("SQLFetchMemoField");
    return SQL_NOT_SUPPORTED;
}
SQLDRIVER_API SQLResult SQLFreeMemoField(char **, void *) {
    logEntry("SQLFreeMemoField");
    return SQL_NOT_SUPPORTED;
}

// *text is nulled once text is known to be non-null and before the table and cell checks. A caller
// therefore sees null after any later failure.
SQLDRIVER_API SQLResult SQLFetchPersistentMemoField(SQLTableHandle table, const SQLMemoCell *cell,
                                                    char **text, char *errorText) {
    CWaitCursor wait;
    if (!text)
        return SQL_FAILED;
    *text = nullptr;
    if (!table || !cell)
        return SQL_FAILED;
    PhysDbFileHandle *handle = tableOf(table);
    return guardedOn(handle->session, errorText,
                     [&] { return CKPReading::fetchMemo(handle, *cell, text, errorText); });
}

// Releases with std::free, so the text fetchMemo hands out must come from the C allocator. Nulling
// the pointer afterwards makes a second call free null, which std::free ignores.
SQLDRIVER_API SQLResult SQLFreePersistentMemoField(void *, char **text, void *) {
    if (text) {
        std::free(*text);
        *text = nullptr;
    }
    return SQL_OK;
}

// Neither locking choice is offered; both answer SQL_NOT_SUPPORTED whatever flag is passed.
SQLDRIVER_API SQLResult SQLUseRecordLocking(SQLTableHandle, uint16_t) {
    logEntry("SQLUseRecordLocking");
    return SQL_NOT_SUPPORTED;
}
SQLDRIVER_API SQLResult SQLUseFileLocking(SQLTableHandle, uint16_t) {
    logEntry("SQLUseFileLocking");
    return SQL_NOT_SUPPORTED;
}
// Returns SQL_OK without writing any output, and the matching free call does the same, so the pair
// reports success while handing out nothing.
SQLDRIVER_API SQLResult SQLFetchStdProcParamInfo(SQLTableHandle, void *, void **, void *) {
    logEntry("SQLFetchStdProcParamInfo");
    return SQL_OK;
}
SQLDRIVER_API SQLResult SQLFreeStdProcParamInfo(void **, void *) {
    logEntry("SQLFreeStdProcParamInfo");
    return SQL_OK;
}
// Table parameters and prompting for them are not offered.
SQLDRIVER_API SQLResult SQLFetchTableParamInfo(SQLTableHandle, void **, void *) {
    logEntry("SQLFetchTableParamInfo");
    return SQL_NOT_SUPPORTED;
}
SQLDRIVER_API SQLResult SQLFreeTableParamInfo(void **, void *) {
    logEntry("SQLFreeTableParamInfo");
    return SQL_NOT_SUPPORTED;
}
SQLDRIVER_API SQLResult SQLPromptForTableParams(void *, void *, void *) {
    logEntry("SQLPromptForTableParams");
    return SQL_NOT_SUPPORTED;
}

// Fails with SQL_FAILED on a null table or field. value, nativeValue and valueType go to
// convertToNative unchecked, together with the table's session.
SQLDRIVER_API SQLResult ConvertVorlan2Native(SQLTableHandle table, const void *value, uint32_t valueType,
                                             void *, const SQLFieldRecord *field, void *nativeValue,
                                             char *errorText) {
    logEntry("ConvertVorlan2Native");
    if (!table || !field)
        return SQL_FAILED;
    PhysDbFileHandle *handle = tableOf(table);
    return guardedOn(handle->session, errorText, [&] {
        return CKPReading::convertToNative(handle, value, valueType, *field, nativeValue, errorText);
    });
}

// onServer receives info and errorText and supplies the session to the lambda. The loader built
// from that session lets getFunctionInfo fetch definition texts for the selector.
SQLDRIVER_API SQLResult SQLGetFunctionInfoFromServer(SQLServerHandle server, SQLFunctionInfoRecord **info,
                                                     uint16_t selector, char *errorText) {
    logEntry("SQLGetFunctionInfoFromServer");
    return onServer(server, info, errorText, [&](CKPSession *session) {
        return CKPSQLExprParser::getFunctionInfo(selector, info, loaderOf(session));
    });
}

SQLDRIVER_API SQLResult SQLFreeFunctionInfoFromServer(SQLFunctionInfoRecord *info, void *) {
    logEntry("SQLFreeFunctionInfoFromServer");
    // Returns SQL_OK whatever freeFunctionInfo does with info, including a null one.
    CKPSQLExprParser::freeFunctionInfo(info);
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLParseSQLExpressionOnServer(SQLServerHandle server, const char *expression, void *,
                                                      void *, void *, uint16_t *type, uint16_t *length,
                                                      char *errorText) {
    logEntry("SQLParseSQLExpressionOnServer");
    if (!server || !type || !length)
        return SQL_FAILED;
    // The view wraps the server handle on the stack for this call only, and session points at it,
    // so nothing in the lambda may keep the session after return.
    CKPServerSession view(reinterpret_cast<PhysDbServerHandle *>(server));
    CKPSession *session = &view;
    return guardedOn(session, errorText, [&] {
        CKPServerValues values;
        // Company names are collected in index order. A count of zero or less leaves the list
        // empty.
        for (int c = 0; c < session->getCompanyCount(); ++c)
            values.companyNames.push_back(session->getCompanyName(c));
        values.languageCode = session->getLanguageCode();
        values.languageName = session->getLanguageName();
        KPResult r = CKPSQLExprParser::parseExpression(expression, values, loaderOf(session), *type, *length);
        // Only an expression that is unknown to the parser and that identify also cannot name
        // (KP_FN_NONE) is logged. A null expression is logged as empty text.
        if (r == KP_UNKNOWN_EXPRESSION && CKPSQLExprParser::identify(expression) == KP_FN_NONE) {
            SAnsiString line("########## SQLParseSQLExpressionOnServer: unable to interpret expression ");
            line.append(expression ? expression : "");
            line.append(".");
            session->log(line.c_str());
        }
        // The parser's KPResult goes back to guardedOn unchanged; type and length have already
        // been written through the references.
        return r;
    });
}

// Gets the link paths between the two tables through onServer; the result is released with
// SQLFreeTableLinkPathInfo.
SQLDRIVER_API SQLResult SQLGetTableLinkPathInfo(SQLServerHandle server, const char *firstTable,
                                                const char *secondTable, void *, void *,
                                                SQLLinkPathRecord **paths, char *errorText) {
    logEntry("SQLGetTableLinkPathInfo");
    CWaitCursor wait;
    return onServer(server, paths, errorText, [&](CKPSession *session) {
        return CKPLinkPaths::get(session, firstTable, secondTable, paths, errorText);
    });
}

SQLDRIVER_API SQLResult SQLFreeTableLinkPathInfo(SQLLinkPathRecord **paths, void *) {
    logEntry("SQLFreeTableLinkPathInfo");
    CKPLinkPaths::free(paths);
    return SQL_OK;
}

// Takes no arguments and does nothing.
SQLDRIVER_API void TestFcn(void) {}
