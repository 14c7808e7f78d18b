/*
 * Keeps the last status with its texts and writes both to the worker log, reporting the log's own
 * failure when a line cannot be written.
 */
#include "cerrorinfo.h"

#include "cworkerlog.h"

DirectStatus CErrorInfo::set(DirectStatus status, const char *t1, const char *t2, const char *t3,
                             const char *t4, const char *t5) {
    // Texts are only ever kept with a failure, so they need clearing only when one was kept; after
    // a 200 all five slots are already empty.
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
    // The texts say what failed (for a refused ERP logon: why, and where).
    SAnsiString texts;
    for (const SAnsiString &a : m_args)
        if (!a.isEmpty()) {
            texts.append(texts.isEmpty() ? "Error Texts: " : "; ");
            texts.append(a);
        }
    // The texts line is written only when the status line was written.
    if (logged == DS_OK && !texts.isEmpty())
        logged = getWorkerLog().write(texts);
    if (logged != DS_OK)
        getWorkerLog().reportFailure(logged);
    return m_status;
}
