// The forwarding driver TLXOdbc: the engine driver that reads the XML report
// driver's text tables (a folder of tab-separated ".csv" tables described by
// its schema.ini, and their memo files). The XML report driver binds its 72
// entries by name and forwards most engine calls to it; besides the engine's
// entries (sqldriver.h) it has four of its own, declared here.
//
// - TLXInitPhysicalDatabase starts it, TLXTermPhysicalDatabase ends it.
// - TLXLogonSQLServerWithConnectString logs on with a connect text
//   "FILEDSN=<path of a data-source file>" and gives the connection that every
//   later call of the XML report driver hands on.
// - TLXLogoffSQLServer ends that connection.
#pragma once

#include "qkengine/sqldriver.h"

SQLDRIVER_API SQLResult TLXInitPhysicalDatabase(char *errorText);
SQLDRIVER_API SQLResult TLXTermPhysicalDatabase(void *reserved);
SQLDRIVER_API SQLResult TLXLogonSQLServerWithConnectString(SQLServerHandle *connection,
                                                           const char *connectText, void *reserved,
                                                           char *errorText);
SQLDRIVER_API SQLResult TLXLogoffSQLServer(SQLServerHandle connection, char *errorText);

// The connect text's prefix before the data-source file's path.
inline constexpr const char TLX_FILEDSN_PREFIX[] = "FILEDSN=";

// The 72 entries of TLXOdbc, in the order in which the XML report driver binds
// them: X(name) for each.
#define TLXODBC_ENTRIES(X)                                                                                   \
    X(PhysSQLVersionNumber)                                                                                  \
    X(SQLInitPhysicalDatabase)                                                                               \
    X(SQLTermPhysicalDatabase)                                                                               \
    X(SQLCanRecognizeDataFile)                                                                               \
    X(SQLCanFetchDataFileInfo)                                                                               \
    X(SQLCanFetchDataFileIndexInfo)                                                                          \
    X(SQLCanBuildIndex)                                                                                      \
    X(SQLCanFetchNRecurringRecords)                                                                          \
    X(SQLServerCompatible)                                                                                   \
    X(SQLCanReadSortedOrder)                                                                                 \
    X(SQLCanReadRangeOfValues)                                                                               \
    X(SQLCanUseRecordLocking)                                                                                \
    X(SQLCanUseFileLocking)                                                                                  \
    X(SQLFetchDatabaseNameVer17)                                                                             \
    X(SQLFreeDatabaseNameVer17)                                                                              \
    X(SQLFetchJoinOptionInfo)                                                                                \
    X(SQLFreeJoinOptionInfo)                                                                                 \
    X(SQLLogOnSQLServerVer16)                                                                                \
    X(SQLLogOnSQLServerWithExtendableOptions)                                                                \
    X(SQLLogOnSQLServerWithPrivateInfo)                                                                      \
    X(SQLLogOffSQLServer)                                                                                    \
    X(SQLChooseSQLTable)                                                                                     \
    X(SQLFetchTableNameListVer19)                                                                            \
    X(SQLFreeTableNameList)                                                                                  \
    X(SQLOpenDataFileIfRecognizedVer19)                                                                      \
    X(SQLOpenDataAndIndexFileIfRecog)                                                                        \
    X(SQLOpenDataFileAndIndexChoice)                                                                         \
    X(SQLCloseDataFile)                                                                                      \
    X(SQLFetchDataFileInfo)                                                                                  \
    X(SQLFreeDataFileInfo)                                                                                   \
    X(SQLFetchDataFileIndexInfo)                                                                             \
    X(SQLFreeDataFileIndexInfo)                                                                              \
    X(SQLBuildAndExecSQLQueryVer20)                                                                          \
    X(SQLBuildAndExecSQLQueryVer60)                                                                          \
    X(SQLFreeSQLQueryVer110)                                                                                 \
    X(SQLTermDataFileForReading)                                                                             \
    X(SQLNRecurringRecordsToRead)                                                                            \
    X(SQLReadFlatRecord)                                                                                     \
    X(SQLReadFlatRecord20)                                                                                   \
    X(SQLFetchConnectInfo)                                                                                   \
    X(SQLReadNextRecurringRecord)                                                                            \
    X(SQLReadNextRecurringRecord20)                                                                          \
    X(SQLLookupMatchingRecurringRecord)                                                                      \
    X(SQLFetchMemoField)                                                                                     \
    X(SQLFreeMemoField)                                                                                      \
    X(SQLFetchPersistentMemoField)                                                                           \
    X(SQLFreePersistentMemoField)                                                                            \
    X(SQLUseRecordLocking)                                                                                   \
    X(SQLUseFileLocking)                                                                                     \
    X(SQLPromptForTableParams)                                                                               \
    X(SQLFetchTableParamInfo)                                                                                \
    X(SQLFreeTableParamInfo)                                                                                 \
    X(SQLCanDoServerSideProcess)                                                                             \
    X(SQLCanProcessSelection)                                                                                \
    X(SQLCanProcessSorting)                                                                                  \
    X(SQLGetQuoteCharInfoFromServer)                                                                         \
    X(SQLFreeQuoteCharInfoFromServer)                                                                        \
    X(SQLGetFunctionInfoFromServer)                                                                          \
    X(SQLFreeFunctionInfoFromServer)                                                                         \
    X(SQLCancelExecution)                                                                                    \
    X(SQLOpenTableEx)                                                                                        \
    X(SQLFetchStdProcParamInfo)                                                                              \
    X(SQLFreeStdProcParamInfo)                                                                               \
    X(SQLBuildAndExecSQLQueryVer70)                                                                          \
    X(SQLFetchDataFileInfoVer70)                                                                             \
    X(SQLCheckThreadSafeModeForDriver)                                                                       \
    X(SQLSetThreadSafeModeForDriver)                                                                         \
    X(SQLGetThreadSafeModeForDriver)                                                                         \
    X(TLXInitPhysicalDatabase)                                                                               \
    X(TLXTermPhysicalDatabase)                                                                               \
    X(TLXLogonSQLServerWithConnectString)                                                                    \
    X(TLXLogoffSQLServer)
