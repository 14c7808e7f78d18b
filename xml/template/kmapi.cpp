// The fnKm entry points: each checks its handle and arguments and calls the
// merger object. Nothing else lives here.
#include "kmapi.h"

#include "ckmreportmerger.h"
#include "kmruntime.h"

#include "qkwin/guarded.h"
#include "qkwin/strcompare.h"

#include <memory>
#include <new>

using namespace km;

KMAPI int32_t fnKmGetObject(KMHANDLE *handle) {
    return qk::guardedOr(0, [&]() -> int32_t {
        if (handle == nullptr)
            return 0;
        *handle = 0;
        auto merger = std::make_unique<CKmReportMerger>();
        merger->openEngine();
        *handle = mergers().add(std::move(merger));
        if (*handle == 0) {
            merger->closeEngine();
            return 0;
        }
        return 1;
    });
}

KMAPI void fnKmFreeObject(KMHANDLE handle) {
    qk::guarded([&] {
        std::unique_ptr<CKmReportMerger> merger = mergers().remove(handle);
        if (merger)
            merger->closeEngine();
    });
}

KMAPI void fnKmGetError(KMHANDLE handle, char *buffer, int32_t size) {
    CKmReportMerger *merger = mergers().find(handle);
    if (merger != nullptr)
        lstrcpynA(buffer, merger->lastErrorText(), size);
}

KMAPI int32_t fnKmCmbRpt(KMHANDLE handle, const char *templateFile, const char *generatedFile,
                         const char *outputFile, const char *title, const char *comments,
                         const char *encoding, int32_t mode, const ZPS_INFO *logon) {
    return qk::guardedOr(0, [&]() -> int32_t {
        CKmReportMerger *merger = mergers().find(handle);
        if (merger == nullptr)
            return 0;
        return merger->merge(templateFile, generatedFile, outputFile, title, comments, mode, logon);
    });
}
