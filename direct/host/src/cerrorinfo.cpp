#include "cerrorinfo.h"

#include "cworkerlog.h"

DirectStatus CErrorInfo::set(DirectStatus status, const char *t1, const char *t2, const char *t3,
                             const char *t4, const char *t5) {
    if (m_status != DS_OK)
        for (SAnsiString &a : m_args)
            a = SAnsiString();
    m_status = status;
    if (status != DS_OK) {
        const char *texts[5] = {t1, t2, t3, t4, t5};
        for (int i = 0; i < 5; i++)
            m_args[i] = texts[i];
    }
    DirectStatus logged = getWorkerLog().writeStatus(status);
    if (logged != DS_OK)
        getWorkerLog().reportFailure(logged);
    return m_status;
}
