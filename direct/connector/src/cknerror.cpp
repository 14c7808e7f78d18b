/*
 * Keeps the most recent failure status with up to five argument texts, maps ERP error numbers to
 * connector statuses, and copies the record out for callers.
 */
#include "cknerror.h"

uint32_t CKnError::set(uint32_t status, const char *a1, const char *a2, const char *a3, const char *a4,
                       const char *a5) {
    if (m_status != DS_OK)
        for (SAnsiString &a : m_args)
            a = SAnsiString();
    m_status = status;
    if (status != DS_OK) {
        const char *texts[5] = {a1, a2, a3, a4, a5};
        for (int i = 0; i < 5; i++)
            if (texts[i])
                m_args[i] = texts[i];
    }
    return status;
}

// The sum is formed in long so a very large error number cannot overflow the int addition;
// negative numbers fall below the base and, like sums from 21999 up, give the general ERP status,
// e.g. 5 gives base + 5.
uint32_t CKnError::erpStatus(int erpError) {
    long sum = DS_ERP_BASE + static_cast<long>(erpError);
    return sum < 21999 && sum >= DS_ERP_BASE ? static_cast<uint32_t>(sum) : DS_ERP_GENERAL;
}

uint32_t CKnError::setErp(int erpError) { return set(erpStatus(erpError)); }

void CKnError::fill(KnErrorRecord &record) const {
    record.status = m_status;
    for (int i = 0; i < 5; i++)
        record.args[i] = m_args[i].isEmpty() ? nullptr : m_args[i].c_str();
}
