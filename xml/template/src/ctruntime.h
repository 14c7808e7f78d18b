// What the template generator keeps per process: its message texts (the
// language resource library "qktemplategenres" when one is accepted, else
// the module's own texts), chosen once on first use; the folder of the
// layout extractor, set on the first CTInitConverter; and the converters.
#pragma once

#include "chandletable.h"
#include "cstrbuf.h"

namespace qk {
class ResourceTable;
}

class CCvtQVConverter;

namespace tg {

// The module's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

// Text ids of the string table.
enum : unsigned int {
    kTextNoError = 20000,
    kTextEnginePrefix = 20003,
    kTextEngineNotLoaded = 20004,
    kTextEngineFailed = 20005,
    kTextConverterPrefix = 20006,
    kTextZpsNotSet = 20045,
    kTextUnknownError = 20119,
};

// Chooses the resource module once.
void startLibrary();
// The text of id into target (replaced); 0 when it does not fit.
int loadText(unsigned int id, CStrBuf &target);
// The text of id appended to target.
int appendText(unsigned int id, CStrBuf &target);
// "Load Path" (else this library's folder) becomes the layout extractor's
// folder, once per process.
void setLayoutFolderOnce();

CHandleTable<CCvtQVConverter> &converters();

} // namespace tg
