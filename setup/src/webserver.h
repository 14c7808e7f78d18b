// The web-server actions' shared pieces: the web data file's rows, the
// stopping of every detected web server and the deletion of a data file.
#pragma once

#include "actiondatafile.h"

// Stops the detected web servers; with a data file, every service that
// stopped is added to its stop list.
void StopWebServers(MSIHANDLE h, const char *file);
void DeleteWebDataFile(MSIHANDLE h, const char *actionName);

namespace setup {

bool IsRowToAdd(CActionDataRow &row);
bool IsRowToRemove(CActionDataRow &row);

} // namespace setup
