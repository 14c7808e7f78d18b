// What the merger keeps per process: its message texts (the language
// resource library "qktemplatemergeres" when one is accepted, else the
// module's own texts), chosen once on first use, and the merger objects.
#pragma once

#include "chandletable.h"
#include "cstrbuf.h"

namespace qk {
class ResourceTable;
}

class CKmReportMerger;

namespace km {

// The module's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

// Text ids of the error codes -1 to -4.
enum : unsigned int { kTextOutOfMemory = 701, kTextInternal = 702 };

void startLibrary();
// The text of id into target (replaced); 0 when it does not fit.
int loadText(unsigned int id, CStrBuf &target);

CHandleTable<CKmReportMerger> &mergers();

} // namespace km
