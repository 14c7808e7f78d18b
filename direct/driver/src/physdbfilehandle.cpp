/*
 * Implements the open-table handle. The open method checks that the session permits the table in
 * every company, reads the table's description, and only then stores the name, description and
 * alias. Status 200 from the session means success; any other status is turned into a result and
 * into errorText by mapBridgeStatus. The destructor calls reset, which deletes the engine and
 * clears the read information.
 */
#include "physdbfilehandle.h"

#include "ckpsession.h"
#include "ckpsqlengine.h"

PhysDbFileHandle::~PhysDbFileHandle() { reset(); }

KPResult PhysDbFileHandle::setAlias(const char *name) {
    if (!name || !alias.isEmpty() || effectiveAlias() == name)
        return KP_OK;
    try {
        alias = name;
    } catch (const SBadAlloc &) {
        return KP_NO_MEMORY;
    }
    return KP_OK;
}

void PhysDbFileHandle::reset() {
    delete engine;
    engine = nullptr;
    readInfo.clear();
}

KPResult PhysDbFileHandle::open(const char *table, const char *aliasName, char *errorText) {
    if (!table)
        return KP_FAILED;
    // A session without companies skips the check, so the table counts as permitted.
    for (int c = 0; c < session->getCompanyCount(); ++c) {
        bool allowed = false;
        int32_t company = session->getCompanyNumber(c);
        uint32_t status = session->checkTablePermission(table, company, allowed);
        if (status != 200)
            return session->mapBridgeStatus(status, errorText);
        if (!allowed) {
            // The refused company number is passed to the message as text.
            SAnsiString number(static_cast<long>(company));
            return session->mapDriverStatus(KP_TABLE_NOT_PERMITTED, errorText, table, number.c_str());
        }
    }
    SAnsiString text;
    uint32_t status = session->getTableDescription(table, text);
    if (status != 200)
        return session->mapBridgeStatus(status, errorText);
    try {
        tableName = table;
        description = text;
        alias = aliasName;
    } catch (const SBadAlloc &) {
        return KP_NO_MEMORY;
    }
    return KP_OK;
}
