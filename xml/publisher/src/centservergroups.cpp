/*
 * Looks up a server group's id by its name. connect keeps the caller's error buffer and the
 * session and fetches the object store service; it must run before find, which uses both. find
 * queries every server-group object in name order, picks the first whose title matches through
 * CEntObjectStore::findByTitle, then switches to the server-group interface to read its id.
 */
#include "centservergroups.h"

#include "centobjectstore.h"
#include "esruntime.h"

using namespace ent;

ESStatus CEntServerGroups::connect(const qk::com::ComPtr<IEntSession> &session, CStrBuf &error) {
    error_ = &error;
    if (!session)
        return setError(error, ES_COM_FAILED);
    session_ = session;
    if (!objectStoreService(session_.get(), store_))
        return setError(error, ES_COM_FAILED);
    return ES_SUCCESS;
}

ESStatus CEntServerGroups::find(const char *name, int32_t &id) {
    id = -1;
    CBstr query("SELECT * FROM QI_SYSTEM WHERE PI_PROGID = 'QuorvelEnterprise.ServerGroup' ORDER BY PI_NAME");
    qk::com::ComPtr<IEntObjects> groups;
    qk::com::ComPtr<IEntObject> object;
    // A call that succeeds but hands back no collection is treated as a failure too.
    if (FAILED(store_->Query(query, groups.put())) || !groups)
        return setError(*error_, ES_COM_FAILED);
    if (ESStatus status = CEntObjectStore::findByTitle(groups.get(), name, object, *error_);
        status != ES_SUCCESS)
        return status;
    if (!object)
        return ES_SUCCESS;
    qk::com::ComPtr<IEntServerGroup> group;
    LONG groupId = -1;
    if (FAILED(object.queryInterface(IID_IEntServerGroup, group)) || !group ||
        FAILED(group->get_ID(&groupId)))
        return setError(*error_, ES_SERVER_GROUP_NOT_FOUND, {name});
    id = groupId;
    return ES_SUCCESS;
}
