#include "laruntime.h"

#include "extractorstart.h"
#include "resdll.h"
#include "xmldom.h"

#include <cstdarg>
#include <mutex>

namespace lay {

namespace {

struct Runtime {
    std::once_flag once;
    ExtractorStart base;
};

// Plain storage without a constructor that does work; never destroyed, so no
// code runs when the library is unloaded.
Runtime &runtime() {
    static Runtime *r = new Runtime;
    return *r;
}

void start(Runtime &r) { startExtractor(r.base, &kOwnResources, "qklayoutreaderres", "qklayoutreader"); }

} // namespace

bool startLibrary() {
    Runtime &r = runtime();
    std::call_once(r.once, [&r] { start(r); });
    return r.base.started;
}

CErrorLog *errorLog() { return runtime().base.log; }

void logPrint(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    extractorLog(runtime().base, fmt, args);
    va_end(args);
}

} // namespace lay
