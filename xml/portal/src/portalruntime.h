// What the portal keeps for the life of its process, made on first use and
// never torn down: its message texts (the language data file "qkportalres"
// when one is accepted, else its own) and the connections of secure URLs.
#pragma once

#include "chandletable.h"
#include "cjobportal.h"

class CStrBuf;

namespace qk {
class ResourceTable;
}

namespace portal {

// The portal's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

// The text of a status code (string code + KG_TEXT_OFFSET) into target; ""
// when there is none.
void loadStatusText(unsigned int code, CStrBuf &target);

// The connections held by secure-URL handles.
CHandleTable<WorkerConnection> &secureConnections();

} // namespace portal
