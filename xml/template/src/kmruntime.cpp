#include "kmruntime.h"

#include "ckmreportmerger.h"
#include "resdll.h"

namespace km {

void startLibrary() { startModuleTexts(&kOwnResources, "qktemplatemergeres"); }

int loadText(unsigned int id, CStrBuf &target) {
    startLibrary();
    target.assign("");
    return loadModuleStringTo(id, target);
}

// Made on first use and never destroyed: nothing runs at load or unload.
CHandleTable<CKmReportMerger> &mergers() {
    static auto *table = new CHandleTable<CKmReportMerger>;
    return *table;
}

} // namespace km
