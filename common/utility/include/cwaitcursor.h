// Shows the system wait cursor for a scope and puts the previous cursor back
// when the scope ends, also when an exception passes.
#pragma once

#include "qkwin/cursor.h"

class CWaitCursor {
  public:
    CWaitCursor() : m_previous(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
    ~CWaitCursor() { SetCursor(m_previous); }
    CWaitCursor(const CWaitCursor &) = delete;
    CWaitCursor &operator=(const CWaitCursor &) = delete;

  private:
    HCURSOR m_previous;
};
