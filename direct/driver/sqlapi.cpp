// The engine's entry points of qkdirectdriver that frame every session:
// version and capabilities, initialisation and termination, the database
// name and bitmap, logon and logoff, join options and the quote character,
// and the database-profile dialog. Each checks its arguments, writes its log
// line and turns the outcome into the engine's result code.
#include "ckpdriver.h"
#include "ckpentry.h"
#include "ckpentryframe.h"
#include "cwaitcursor.h"

#include "qkwin/guarded.h"

#include <cstring>
#include <new>

namespace {

// A one-answer capability call.
template <class T> SQLResult answer(const char *name, T *out, T value) {
    // The log line comes before the null check, so a failing call is logged too. A null out gives
    // SQL_FAILED and writes nothing.
    logEntry(name);
    if (!out)
        return SQL_FAILED;
    *out = value;
    return SQL_OK;
}

// The array is a mutable char array with static storage, so the char * that SQLFetchDatabasebitmap
// hands out stays valid after the call, and nothing has to be freed for it.
char kBitmapName[] = "KNLOGO";

} // namespace

// Unlike the other entry points here, this one writes no log line.
SQLDRIVER_API SQLResult PhysSQLVersionNumber(uint16_t *major, uint16_t *minor, void *) {
    if (!major || !minor)
        return SQL_FAILED;
    *major = SQL_VERSION_MAJOR;
    *minor = SQL_VERSION_MINOR;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLCanRecognizeDataFile(uint16_t *out, void *) {
    return answer<uint16_t>("SQLCanRecognizeDataFile", out, 1);
}

SQLDRIVER_API SQLResult SQLCanFetchDataFileInfo(uint16_t *out, void *) {
    return answer<uint16_t>("SQLCanFetchDataFileInfo", out, 1);
}

SQLDRIVER_API SQLResult SQLCanFetchDataFileIndexInfo(uint32_t *out, void *) {
    return answer<uint32_t>("SQLCanFetchDataFileIndexInfo", out, 3);
}

SQLDRIVER_API SQLResult SQLCanBuildIndex(uint32_t *out, void *) {
    return answer<uint32_t>("SQLCanBuildIndex", out, 0);
}

SQLDRIVER_API SQLResult SQLCanFetchNRecurringRecords(uint16_t *out, void *) {
    return answer<uint16_t>("SQLCanFetchNRecurringRecords", out, 0);
}

// The three answers are fixed at 1, 1 and 0, and only after all three pointers are checked.
SQLDRIVER_API SQLResult SQLServerCompatible(uint16_t *answer1, uint16_t *answer2, uint16_t *answer3, void *) {
    logEntry("SQLServerCompatible");
    if (!answer1 || !answer2 || !answer3)
        return SQL_FAILED;
    *answer1 = 1;
    *answer2 = 1;
    *answer3 = 0;
    return SQL_OK;
}

// The answer is the inverse of the setting: with client-side sorting on, the engine is told 0.
// SQLCanReadRangeOfValues does the same with client-side filtering.
SQLDRIVER_API SQLResult SQLCanReadSortedOrder(uint16_t *out, void *) {
    return answer<uint16_t>("SQLCanReadSortedOrder", out, getSettings().clientSideSorting ? 0 : 1);
}

SQLDRIVER_API SQLResult SQLCanReadRangeOfValues(uint16_t *out, void *) {
    return answer<uint16_t>("SQLCanReadRangeOfValues", out, getSettings().clientSideFiltering ? 0 : 1);
}

// Both locking answers are 0, and SQLCanUseFileLocking answers the same way.
SQLDRIVER_API SQLResult SQLCanUseRecordLocking(uint16_t *answer1, uint16_t *answer2, void *) {
    logEntry("SQLCanUseRecordLocking");
    if (!answer1 || !answer2)
        return SQL_FAILED;
    *answer1 = *answer2 = 0;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLCanUseFileLocking(uint16_t *answer1, uint16_t *answer2, void *) {
    logEntry("SQLCanUseFileLocking");
    if (!answer1 || !answer2)
        return SQL_FAILED;
    *answer1 = *answer2 = 0;
    return SQL_OK;
}

// The answer comes from capabilityAnswer for the capability number alone, and the two leading
// pointers are ignored.
SQLDRIVER_API SQLResult SQLGetCapability(void *, void *, uint32_t capability, uint32_t *out, void *) {
    return answer<uint32_t>("SQLGetCapability", out, capabilityAnswer(capability));
}

SQLDRIVER_API SQLResult SQLInitPhysicalDatabase(char *errorText) {
    // The wait cursor lives only as long as the lambda, so it covers initDriver and the log line.
    return qk::guarded(kEntryThrown, [&] {
        CWaitCursor wait;
        SQLResult result = initDriver(errorText);
        // After the initialisation, so that the first line follows the settings.
        logEntry("SQLInitPhysicalDatabase");
        return result;
    });
}

SQLDRIVER_API SQLResult SQLTermPhysicalDatabase(void *) {
    // The log line is written before termDriver runs, the reverse of the order in initialisation.
    logEntry("SQLTermPhysicalDatabase");
    return qk::guarded(kEntryThrown, [] {
        termDriver();
        return SQL_OK;
    });
}

SQLDRIVER_API SQLResult SQLFetchDatabaseNameVer17(char **names, void *, uint16_t *count, void *, void *) {
    // *count is set to 0 before the guarded call, so the caller sees no names unless
    // fetchDatabaseName reports some.
    logEntry("SQLFetchDatabaseNameVer17");
    if (!names || !count)
        return SQL_FAILED;
    *count = 0;
    return qk::guarded(kEntryThrown, [&] { return fetchDatabaseName(names, count); });
}

// A null list is accepted and nothing is freed, and the answer is SQL_OK in every case.
SQLDRIVER_API SQLResult SQLFreeDatabaseNameVer17(char **names, uint16_t count, void *) {
    logEntry("SQLFreeDatabaseNameVer17");
    if (names)
        freeDatabaseName(names, count);
    return SQL_OK;
}

// Nothing is allocated here: the module is the resource manager's instance cast to HMODULE and the
// name is the static array, so the matching free call only clears *module.
SQLDRIVER_API SQLResult SQLFetchDatabasebitmap(HMODULE *module, char **bitmapName, void *) {
    logEntry("SQLFetchDatabasebitmap");
    if (!module || !bitmapName)
        return SQL_FAILED;
    *module = reinterpret_cast<HMODULE>(const_cast<qk::ResourceTable *>(getResMgr().getInstance()));
    *bitmapName = kBitmapName;
    return SQL_OK;
}

SQLDRIVER_API SQLResult SQLFreeDatabasebitmap(HMODULE *module, void *) {
    logEntry("SQLFreeDatabasebitmap");
    if (module)
        *module = nullptr;
    return SQL_OK;
}

// Both logon entry points forward to logOnServer, and SQLLogOnSQLServerVer16 passes nullptr for
// the options. A null logon record or server handle gives SQL_FAILED before any work is done.
SQLDRIVER_API SQLResult SQLLogOnSQLServerWithExtendableOptions(SQLLogonRecord *logon, SQLServerHandle *server,
                                                               char *password, uint16_t noPrompt,
                                                               const SQLLogonOptions *options,
                                                               char *errorText) {
    logEntry("SQLLogOnSQLServerWithExtendableOptions");
    if (!logon || !server)
        return SQL_FAILED;
    return qk::guarded(kEntryThrown,
                       [&] { return logOnServer(logon, server, password, noPrompt, options, errorText); });
}

SQLDRIVER_API SQLResult SQLLogOnSQLServerVer16(SQLLogonRecord *logon, SQLServerHandle *server, char *password,
                                               uint16_t noPrompt, char *errorText) {
    logEntry("SQLLogOnSQLServerVer16");
    if (!logon || !server)
        return SQL_FAILED;
    return qk::guarded(kEntryThrown,
                       [&] { return logOnServer(logon, server, password, noPrompt, nullptr, errorText); });
}

SQLDRIVER_API SQLResult SQLLogOnSQLServerWithPrivateInfo(SQLLogonRecord *, SQLServerHandle *, const char *,
                                                         char *) {
    logEntry("SQLLogOnSQLServerWithPrivateInfo");
    return SQL_NOT_SUPPORTED;
}

// The result of the guarded call is discarded, so logoff answers SQL_OK whatever logOffServer
// does.
SQLDRIVER_API SQLResult SQLLogOffSQLServer(SQLServerHandle server, char *) {
    logEntry("SQLLogOffSQLServerVer16");
    qk::guarded(kEntryThrown, [&] {
        logOffServer(server);
        return SQL_OK;
    });
    return SQL_OK;
}

// The count is zeroed before the work, and a wait cursor is shown while fetchJoinOptions fills at
// most capacity records.
SQLDRIVER_API SQLResult SQLFetchJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t capacity,
                                               uint16_t *count, void *) {
    logEntry("SQLFetchJoinOptionInfo");
    if (!options || !count)
        return SQL_FAILED;
    *count = 0;
    return qk::guarded(kEntryThrown, [&] {
        CWaitCursor wait;
        return fetchJoinOptions(options, capacity, count);
    });
}

SQLDRIVER_API SQLResult SQLFreeJoinOptionInfo(SQLJoinOptionRecord **options, uint16_t count, void *) {
    logEntry("SQLFreeJoinOptionInfo");
    if (options)
        freeJoinOptions(options, count);
    return SQL_OK;
}

// The server handle is ignored and the answer is always a double quote in a two-byte string
// allocated with new[]. If the allocation fails, *quote is null and the answer is SQL_NO_MEMORY.
SQLDRIVER_API SQLResult SQLGetQuoteCharInfoFromServer(SQLServerHandle, char **quote, void *) {
    logEntry("SQLGetQuoteCharInfoFromServer");
    if (!quote)
        return SQL_FAILED;
    *quote = new (std::nothrow) char[2]{'"', '\0'};
    return *quote ? SQL_OK : SQL_NO_MEMORY;
}

SQLDRIVER_API SQLResult SQLFreeQuoteCharInfoFromServer(char *quote, void *) {
    logEntry("SQLFreeQuoteCharInfoFromServer");
    // The string is released with delete[] to match its new[] in SQLGetQuoteCharInfoFromServer,
    // and delete[] on null does nothing.
    delete[] quote;
    return SQL_OK;
}

// The dialog's result comes through qk::guardedOr, with -1 as its fallback value.
SQLDRIVER_API int KelmShowDBPDlg(void) { return qk::guardedOr(-1, showProfileDialog); }
