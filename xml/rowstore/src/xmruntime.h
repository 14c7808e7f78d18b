// What the row store keeps per process: its message texts (the language
// resource library "qkrowstoreres" when one is accepted, else the module's own
// texts), chosen once on first use, and the table of database handles.
#pragma once

#include "cstrbuf.h"
#include "qkwin/guarded.h"
#include "xmapi.h"

#include <new>

class CTableDatabase;

namespace qk {
class ResourceTable;
}

namespace rowstore {

// The module's own English texts (compiled in).
extern const qk::ResourceTable kOwnResources;

} // namespace rowstore

enum : unsigned int {
    kTextOutOfMemory = 10000,
    kTextInvalidHandle = 10001,
    kTextNoError = 10002,
    kTextErrorPrefix = 10003,
    kTextNoRecord = 10012,
    kTextUndefinedType = 10022,
    kTextUnknownError = 10023,
    kTextValueRefused = 10032,
    kTextWriteFailed = 10033,
    kTextRecordsKept = 10034,
    kTextRecordRefused = 10035,
};

// Chooses the resource module once.
void startRowStore();
// The text of id into target (replaced); 0 when it does not fit.
int loadText(unsigned int id, CStrBuf &target);

// A new id for the database (the table owns it from now on); 0 when the
// table cannot take it.
XMHANDLE addDatabase(CTableDatabase *db);
// The database of an id; null for 0 and unknown ids.
CTableDatabase *findDatabase(XMHANDLE handle);
// Removes the id and hands the database back (null when unknown).
CTableDatabase *removeDatabase(XMHANDLE handle);

// The statuses an entry returns for an exception: 153 for out of memory, 154
// for any other.
inline constexpr qk::Thrown<XMStatus> kXmThrown{XM_FAILED, XM_NO_MEMORY};
