/*
 * Keeps the body extractor's process-wide state in one heap Runtime: once flags for startup and
 * for finding the library folder, the started extractor with its error log, and a mutex-guarded
 * table from numeric ids to converters. Log messages go straight to that log, or, per thread, into
 * a hold that holdLog installs and clears with nullptr.
 */
#include "bdruntime.h"

#include "bdbindings.h"
#include "clogfile.h"
#include "extractorstart.h"
#include "fileutil.h"
#include "resdll.h"
#include "textutil.h"
#include "xmldom.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace bd {

namespace {

struct Runtime {
    std::once_flag once;
    std::once_flag pathsOnce;
    ExtractorStart base;
    std::mutex handleLock;
    std::map<uint32_t, CDConverter *> converters;
    uint32_t nextId = 0;
};

// Never destroyed, so no code runs when the library is unloaded.
Runtime &runtime() {
    static Runtime *r = new Runtime;
    return *r;
}

void start(Runtime &r) { startExtractor(r.base, &kOwnResources, "qkbodyreaderres", "qkbodyreader"); }

// The folder of both libraries; bare names when it cannot be found.
void setPaths() {
    CStrBuf folder;
    if (getLoadPathFolder(folder))
        setLibraryFolder(folder.getText());
}

} // namespace

bool startLibrary() {
    Runtime &r = runtime();
    // call_once runs the start a single time even when threads race. Later calls only report
    // whether it succeeded, so a failed start is never retried.
    std::call_once(r.once, [&r] { start(r); });
    return r.base.started;
}

void setLibraryPathsOnce() { std::call_once(runtime().pathsOnce, setPaths); }

namespace {
thread_local CDLogHold *heldBy = nullptr;
} // namespace

void logPrint(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Without a hold the message goes straight to the log. With one, it is formatted only while
    // logging is on, and a text that fails to format is dropped.
    if (heldBy == nullptr) {
        extractorLog(runtime().base, fmt, args);
    } else if (logEnabled()) {
        CStrBuf text;
        if (text.vformat(fmt, args))
            heldBy->add(CDLogHold::kText, std::string_view(text.getText(), text.length()));
    }
    va_end(args);
}

void holdLog(CDLogHold *hold) { heldBy = hold; }

void logMark(CDLogHold::Kind kind) {
    if (heldBy != nullptr)
        heldBy->add(kind);
}

void logWrite(const std::string &text) {
    CErrorLog *log = runtime().base.log;
    if (log != nullptr && log->level() != 0)
        log->print("%s", text.c_str());
}

LogBatch::LogBatch() {
    if (CErrorLog *log = runtime().base.log)
        log->batch(true);
}

LogBatch::~LogBatch() {
    if (CErrorLog *log = runtime().base.log)
        log->batch(false);
}

bool logEnabled() {
    CErrorLog *log = runtime().base.log;
    return log != nullptr && log->level() != 0;
}

int loadText(unsigned int id, CStrBuf &out) { return loadModuleStringTo(id, out); }

// Ids rise from 1 and skip 0 and any id still in the table. After wrapping past the largest
// uint32_t, a freed id can come back, but never 0.
uint32_t addConverter(CDConverter *converter) {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.handleLock);
    do
        ++r.nextId;
    while (r.nextId == 0 || r.converters.count(r.nextId) != 0);
    r.converters[r.nextId] = converter;
    return r.nextId;
}

CDConverter *findConverter(uint32_t id) {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.handleLock);
    auto it = r.converters.find(id);
    return it == r.converters.end() ? nullptr : it->second;
}

// Takes the entry out of the table and hands the converter back without deleting it; an unknown id
// gives nullptr.
CDConverter *removeConverter(uint32_t id) {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.handleLock);
    auto it = r.converters.find(id);
    if (it == r.converters.end())
        return nullptr;
    CDConverter *c = it->second;
    r.converters.erase(it);
    return c;
}

} // namespace bd
