// What the library does once per process: start the XML parser, choose the
// resource module for its message texts and read its error log settings. It
// runs on first use, never while the library is loaded. Nothing is undone at
// unload: the XML parser may still serve other libraries of the process, the
// log is flushed after every message, and the texts stay valid to the end.
#pragma once

#include "clogfile.h"
#include "cstrbuf.h"

namespace qk {
class ResourceTable;
}

namespace lay {

// The module's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

// Starts the library once; false when the XML parser could not be started.
bool startLibrary();

// The extractor's error log (null before startLibrary).
CErrorLog *errorLog();
// A message for the error log (nothing before startLibrary).
void logPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace lay
