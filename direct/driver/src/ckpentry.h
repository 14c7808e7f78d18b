// Helpers of the driver's entry files: the log line of an entry, the guard
// that keeps exceptions inside, and the mapping of a driver status to the
// engine's code and message.
#pragma once

#include "ckpdriver.h"
#include "ckpresult.h"
#include "ckpserversession.h"

#include "qkwin/guarded.h"

#include <new>

inline void logEntry(const char *name) { getLog().write("----- %s", name); }

// What an entry answers when its work throws.
inline constexpr qk::Thrown<SQLResult> kEntryThrown{SQL_FAILED, SQL_NO_MEMORY};

// Runs work that answers a driver result; a driver status becomes the
// engine's code with its message.
template <class F> SQLResult guardedOn(CKPSession *session, char *errorText, F &&work) {
    return qk::guarded(kEntryThrown, [&]() -> SQLResult {
        KPResult r = work();
        if (!isDriverStatus(r))
            return static_cast<SQLResult>(r);
        return session ? static_cast<SQLResult>(session->mapDriverStatus(r, errorText))
                       : mapStatus(r, errorText);
    });
}

// Work on a logon's session that hands out a record through out: out is
// null first, and a missing handle or out fails with 7.
template <class T, class F> SQLResult onServer(SQLServerHandle server, T **out, char *errorText, F &&work) {
    if (!out)
        return SQL_FAILED;
    *out = nullptr;
    if (!server)
        return SQL_FAILED;
    CKPServerSession view(reinterpret_cast<PhysDbServerHandle *>(server));
    return guardedOn(&view, errorText, [&] { return work(static_cast<CKPSession *>(&view)); });
}
