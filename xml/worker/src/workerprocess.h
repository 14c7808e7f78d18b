// What the worker keeps per process, set once at start-up: its message texts
// (the language resource library "qkjobrunnerres" when one is accepted, else
// its own), the library folder given to the sibling bindings, the temporary
// and lock folders and the log file.
#pragma once

#include "cstrbuf.h"

namespace qk {
class ResourceTable;
}

namespace wk {

// The worker's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

// Start-up steps 1 to 4: texts, "Load Path" into every binding, "Temp Path"
// and "Lock Path", and the log when "Log Path" and "Logging Level" are set.
void startProcess();
// Closes the log.
void endProcess();

// The configured temporary folder ("Temp Path", ending in a separator), or
// null: temporary files then go to the system's temporary folder.
const char *tempFolder();
// "Lock Path", else "Temp Path", else null.
const char *lockFolder();
// For tests: the folders as if read from the settings (null: not set).
void setFolders(const char *temp, const char *lock);
// Logs a file that could not be made in the temporary folder (or, with lock,
// the lock folder): the path, the system's reason (err, an errno value) and
// the setting that names the folder.
void logUnwritable(bool lock, const char *path, int err);

// The text of a resource id ("" when absent) into target.
void loadText(unsigned int id, CStrBuf &target);

} // namespace wk

// Appends a formatted text to the log; the worker writes every message at level 1.
void logPrint(unsigned short level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The text framed as an error in the log.
void logErrorText(const char *text);
// A line that names the cause of a failure: in the log when the log takes
// the worker's messages, else on standard error.
void logCause(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
