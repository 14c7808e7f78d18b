// The lookups behind the ODBC and data-source actions.
#pragma once

#include "qkwin/msi.h"

#include <string>

// The packaged data source's database file (its DBQ attribute, a file
// reference) and the component that installs it: 0, 13 when the attribute
// is no file reference, 259 without one, 6 without a database, or the
// failing installer result.
UINT GetODBCDatabaseName(MSIHANDLE h, const char *dataSource, std::string &longName, std::string &shortName,
                         std::string &component);
UINT SetComponentDirectory(MSIHANDLE h, const char *component, const char *folder);
// The designer's driver library for a recorded server type ("" when none is known).
void FindServerTypeDriver(const char *type, std::string &driver);
