// What the body extractor does once per process, on first use and never at
// load: start the XML parser, choose the resource module of its texts, read
// its error log settings; and, on the first BDInitConverter, the folder of
// the two libraries it loads. Nothing is undone at unload.
#pragma once

#include "cdloghold.h"
#include "cstrbuf.h"

#include <cstdint>
#include <string>

namespace qk {
class ResourceTable;
}

class CDConverter;

namespace bd {

extern const qk::ResourceTable kOwnResources;

// Starts the library once; false when the XML parser could not be started.
bool startLibrary();
// Reads "Load Path" (else this library's folder) once per process.
void setLibraryPathsOnce();

// A message at level 1 for the error log.
void logPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether messages reach the error log (a logging level is set).
bool logEnabled();
// Messages of the calling thread go to hold instead of the log (nullptr:
// to the log again).
void holdLog(CDLogHold *hold);
// A mark in the calling thread's hold, if it has one.
void logMark(CDLogHold::Kind kind);
// A message written to the log whatever the thread holds.
void logWrite(const std::string &text);
// While one lives, what is written to the log is flushed once, at its end.
struct LogBatch {
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch &) = delete;
    LogBatch &operator=(const LogBatch &) = delete;
};

// A text of the library's string table ("" when missing); 0 when out of memory.
int loadText(unsigned int id, CStrBuf &out);

// Converter handles: ids in a process-wide table.
uint32_t addConverter(CDConverter *converter);
CDConverter *findConverter(uint32_t id);
CDConverter *removeConverter(uint32_t id);

} // namespace bd
