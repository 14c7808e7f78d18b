// The status resource library qkdirectstatus: every message text and dialog
// of the driver, reached through the process's resource manager.
#pragma once

#include "sstring.h"

#include "qkwin/types.h"

namespace qk {
class ResourceTable;
}

class CKPResMgr {
  public:
    CKPResMgr() = default;
    virtual ~CKPResMgr() = default;

    // Starts the resource manager for the library baseName ("qkdirectstatus"
    // when null) in directory; true only when the library was found.
    bool init(const char *directory, const char *baseName = nullptr);
    // Drops the reference that init took.
    void release();
    // The status resource library (texts and dialogs); null when it is not
    // loaded.
    const qk::ResourceTable *getInstance() const;
    // The text of an id; empty when the library is not loaded or lacks it.
    SAnsiString loadString(UINT id) const;

  private:
    bool m_initialised = false;
};
