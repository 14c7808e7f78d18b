/*
 * Process-wide state made on first use: loadStatusText starts the module texts before each lookup,
 * and secureConnections hands out one heap table that is never deleted.
 */
#include "portalruntime.h"

#include "cstrbuf.h"
#include "resdll.h"

namespace portal {

void loadStatusText(unsigned int code, CStrBuf &target) {
    startModuleTexts(&kOwnResources, "qkportalres");
    target.assign("");
    loadModuleStringTo(code + KG_TEXT_OFFSET, target);
}

CHandleTable<WorkerConnection> &secureConnections() {
    static auto *table = new CHandleTable<WorkerConnection>;
    return *table;
}

} // namespace portal
