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

// The 72 entries of TLXOdbc: those of the engine's interface that it has
// (SQLDRIVER_ENTRY_KINDS), then its own four. X(name) for each.
#define TLXODBC_ENTRIES(X)                                                                                   \
    SQLDRIVER_ENTRY_KINDS(X, SQLDRIVER_NO_ENTRY, X)                                                          \
    X(TLXInitPhysicalDatabase)                                                                               \
    X(TLXTermPhysicalDatabase)                                                                               \
    X(TLXLogonSQLServerWithConnectString)                                                                    \
    X(TLXLogoffSQLServer)
