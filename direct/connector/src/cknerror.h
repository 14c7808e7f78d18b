// The connector's error record: the most recent failure with up to five
// argument texts. Successes are never recorded, so a failure stays until the
// next one replaces it.
#pragma once

#include "knapi.h"
#include "sstring.h"

class CKnError {
  public:
    // Records a status with its texts (null: none) and answers the status.
    uint32_t set(uint32_t status, const char *a1 = nullptr, const char *a2 = nullptr,
                 const char *a3 = nullptr, const char *a4 = nullptr, const char *a5 = nullptr);
    // Records 20000 + the ERP error number, or 500 from 1999 on.
    uint32_t setErp(int erpError);
    // The status and a pointer to each non-empty text.
    void fill(KnErrorRecord &record) const;
    uint32_t status() const noexcept { return m_status; }

    // The status that an ERP error number stands for.
    static uint32_t erpStatus(int erpError);

  private:
    uint32_t m_status = DS_OK;
    SAnsiString m_args[5];
};
