// The host's last error: a status (200 while no failure was kept) and up to
// five message arguments. Only a recorded status changes it.
#pragma once

#include "knapi.h"
#include "sstring.h"

class CErrorInfo {
  public:
    CErrorInfo() = default;
    virtual ~CErrorInfo() = default;

    // Records a status with its texts (null: the slot stays empty) and writes
    // its status line, and a line with its texts when it has any, to the log. A log that cannot be written
    // does not change the status (it is reported on standard error). Returns the status.
    DirectStatus set(DirectStatus status, const char *t1 = nullptr, const char *t2 = nullptr,
                     const char *t3 = nullptr, const char *t4 = nullptr, const char *t5 = nullptr);

    DirectStatus getStatus() const noexcept { return m_status; }
    const SAnsiString &getArg(int i) const { return m_args[i]; }

  private:
    DirectStatus m_status = DS_OK;
    SAnsiString m_args[5];
};
