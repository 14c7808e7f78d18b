/*
 * Finds, creates and links users and groups in the object store. connect keeps the session and the
 * error buffer, and fetches the store service and the user and group kinds with their type
 * numbers. Every lookup queries all objects of one kind in name order and picks a title match
 * through CEntObjectStore::findByTitle. It then switches to the user or group interface to read
 * ids, members or group lists. New objects are added to the queried collection, and that
 * collection is committed. A name that matches nothing gives id -1 with success, and membership is
 * written through the user's collection of group ids.
 */
#include "centusergroups.h"

#include "centobjectstore.h"
#include "esruntime.h"

using namespace ent;

namespace {

constexpr const char *kUserKind = "QuorvelEnterprise.User";
constexpr const char *kGroupKind = "QuorvelEnterprise.UserGroup";

// Counts a call as good only when its HRESULT succeeded and the pointer it filled is non-null.
template <class I> bool got(HRESULT hr, const qk::com::ComPtr<I> &p) { return SUCCEEDED(hr) && p; }

// Another side of an object (user, group); empty when it has none.
template <class I> qk::com::ComPtr<I> sideOf(const qk::com::ComPtr<IEntObject> &object, REFIID iid) {
    qk::com::ComPtr<I> side;
    // An empty object and a failed interface query both leave the result empty, so callers only
    // test the pointer.
    if (object)
        object.queryInterface(iid, side);
    return side;
}

// A kind by identifier and its type number.
bool kindOf(IEntPluginMgr *plugins, const char *progId, qk::com::ComPtr<IEntKind> &kind, int16_t &type) {
    VARIANT id = textVariant(progId);
    bool ok =
        id.vt == VT_BSTR && got(plugins->get_Kind(id, kind.put()), kind) && SUCCEEDED(kind->get_Type(&type));
    // The variant is cleared whether or not the lookup worked, which frees the identifier text on
    // every path.
    VariantClear(&id);
    return ok;
}

} // namespace

ESStatus CEntUserGroups::connect(const Ptr<IEntSession> &session, CStrBuf &error) {
    error_ = &error;
    if (!session)
        return setError(error, ES_COM_FAILED);
    session_ = session;
    // The store and the kinds are fetched only when they are missing, so later connects reuse
    // them.
    if (!store_) {
        if (!objectStoreService(session_.get(), store_))
            return setError(error, ES_COM_FAILED);
    }
    if (!userKind_ || !groupKind_) {
        Ptr<IEntPluginMgr> plugins;
        if (!got(session_->get_PluginMgr(plugins.put()), plugins))
            return setError(error, ES_PLUGIN_FAILED, {"Plugin Manager"});
        if (!kindOf(plugins.get(), kUserKind, userKind_, userType_))
            return setError(error, ES_PLUGIN_FAILED, {"User"});
        if (!kindOf(plugins.get(), kGroupKind, groupKind_, groupType_))
            return setError(error, ES_PLUGIN_FAILED, {"UserGroup"});
    }
    return ES_SUCCESS;
}

ESStatus CEntUserGroups::queryKind(const char *kind, Ptr<IEntObjects> &objects) {
    // The kind is pasted into the query text as it is; in this file it is always one of the two
    // constants above.
    CBstr query(
        (std::string("SELECT * FROM QI_SYSTEM WHERE PI_PROGID = '") + kind + "' ORDER BY PI_NAME").c_str());
    if (!query.valid())
        return setError(*error_, ES_OUT_OF_MEMORY);
    if (!got(store_->Query(query, objects.put()), objects))
        return setError(*error_, ES_COM_FAILED);
    return ES_SUCCESS;
}

template <class Side>
ESStatus CEntUserGroups::findId(const char *kind, REFIID iid, const char *name, ESStatus unreadable,
                                int32_t &id) {
    // Setting -1 first means every early return, including a name that is not found, leaves id at
    // -1.
    id = -1;
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectByName(kind, name, objects, object); status != ES_SUCCESS)
        return status;
    if (!object)
        return ES_SUCCESS;
    Ptr<Side> side = sideOf<Side>(object, iid);
    LONG found = -1;
    // If an object with the name exists but lacks the interface or its id can't be read, the
    // caller's code is used, for example ES_GROUP_NOT_FOUND for findGroup.
    if (!side || FAILED(side->get_ID(&found)))
        return setError(*error_, unreadable, {name});
    id = found;
    return ES_SUCCESS;
}

ESStatus CEntUserGroups::objectByName(const char *kind, const char *name, Ptr<IEntObjects> &objects,
                                      Ptr<IEntObject> &object) {
    if (ESStatus status = queryKind(kind, objects); status != ES_SUCCESS)
        return status;
    return CEntObjectStore::findByTitle(objects.get(), name, object, *error_);
}

ESStatus CEntUserGroups::findUserObject(const char *name, ESStatus missing, Ptr<IEntObjects> &users,
                                        Ptr<IEntUser> &user) {
    // Clearing user first means every failure leaves it empty.
    user.reset();
    Ptr<IEntObject> object;
    if (ESStatus status = objectByName(kUserKind, name, users, object); status != ES_SUCCESS)
        return status;
    // If no object has the name, the result is empty and the caller's missing code follows. For
    // example, setUserPassword reports ES_PASSWORD_FAILED for an unknown name.
    user = sideOf<IEntUser>(object, IID_IEntUser);
    if (!user)
        return setError(*error_, missing, {name});
    return ES_SUCCESS;
}

// ---- Groups -----------------------------------------------------------------

ESStatus CEntUserGroups::addGroup(const char *name, const char *description, int32_t &id) {
    Ptr<IEntObjects> groups;
    Ptr<IEntObject> object;
    if (ESStatus status = objectByName(kGroupKind, name, groups, object); status != ES_SUCCESS)
        return status;
    auto failed = [&] { return setError(*error_, ES_GROUP_CREATE_FAILED, {name}); };
    // If a group with this name already exists, nothing is added or committed, and its id is
    // returned with success.
    if (!object) {
        CBstr title(name), text(description);
        // Add, title, description and commit run in order and stop at the first failure, and every
        // failure becomes ES_GROUP_CREATE_FAILED.
        if (!got(groups->Add(groupKind_.get(), object.put()), object) || FAILED(object->put_Title(title)) ||
            FAILED(object->put_Description(text)) || FAILED(store_->Commit(groups.get())))
            return failed();
    }
    Ptr<IEntUserGroup> group = sideOf<IEntUserGroup>(object, IID_IEntUserGroup);
    LONG groupId = -1;
    if (!group || FAILED(group->get_ID(&groupId)))
        return failed();
    id = groupId;
    return ES_SUCCESS;
}

ESStatus CEntUserGroups::findGroup(const char *name, int32_t &id) {
    return findId<IEntUserGroup>(kGroupKind, IID_IEntUserGroup, name, ES_GROUP_NOT_FOUND, id);
}

// ---- Users ------------------------------------------------------------------

ESStatus CEntUserGroups::addUser(const char *name, const char *password, const char *description,
                                 const char *furtherText, int32_t &id) {
    Ptr<IEntObjects> users;
    Ptr<IEntObject> object;
    if (ESStatus status = objectByName(kUserKind, name, users, object); status != ES_SUCCESS)
        return status;
    auto failed = [&] { return setError(*error_, ES_USER_CREATE_FAILED, {name}); };
    LONG userId = -1;
    // A user that already exists still has its id written to id, but the status is
    // ES_ALREADY_EXISTS rather than success.
    if (object) {
        Ptr<IEntUser> user = sideOf<IEntUser>(object, IID_IEntUser);
        if (!user || FAILED(user->get_ID(&userId)))
            return failed();
        id = userId;
        return setError(*error_, ES_ALREADY_EXISTS, {name});
    }
    CBstr title(name), text(description), secret(password), further(furtherText);
    if (!got(users->Add(userKind_.get(), object.put()), object) || FAILED(object->put_Title(title)) ||
        FAILED(object->put_Description(text)))
        return failed();
    Ptr<IEntUser> user = sideOf<IEntUser>(object, IID_IEntUser);
    // The new user gets the password and may change it, and furtherText becomes the full name. The
    // password does not expire and no change is forced. The id is read only after the commit.
    if (!user || FAILED(user->put_NewPassword(secret)) || FAILED(user->put_AllowPasswordChange(1)) ||
        FAILED(user->put_FullName(further)) || FAILED(user->put_PasswordExpires(0)) ||
        FAILED(user->put_MustChangePassword(0)) || FAILED(store_->Commit(users.get())) ||
        FAILED(user->get_ID(&userId)))
        return failed();
    id = userId;
    return ES_SUCCESS;
}

ESStatus CEntUserGroups::findUser(const char *name, int32_t &id) {
    return findId<IEntUser>(kUserKind, IID_IEntUser, name, ES_USER_NOT_FOUND, id);
}

ESStatus CEntUserGroups::setUserPassword(const char *name, const char *password) {
    Ptr<IEntObjects> users;
    Ptr<IEntUser> user;
    if (ESStatus status = findUserObject(name, ES_PASSWORD_FAILED, users, user); status != ES_SUCCESS)
        return status;
    CBstr secret(password);
    if (FAILED(user->put_NewPassword(secret)) || FAILED(store_->Commit(users.get())))
        return setError(*error_, ES_PASSWORD_FAILED, {name});
    return ES_SUCCESS;
}

ESStatus CEntUserGroups::addUserToGroup(const char *name, const char *group) {
    Ptr<IEntObjects> users;
    Ptr<IEntUser> user;
    if (ESStatus status = findUserObject(name, ES_NOT_A_USER, users, user); status != ES_SUCCESS)
        return status;
    int32_t groupId = -1, memberId = -1;
    if (ESStatus status = findGroup(group, groupId); status != ES_SUCCESS)
        return status;
    // findGroup succeeds with -1 for an unknown name, so an unknown group is turned into
    // ES_NOT_A_GROUP here.
    if (groupId == -1)
        return setError(*error_, ES_NOT_A_GROUP, {group});
    if (ESStatus status = findUserInGroup(name, group, memberId); status != ES_SUCCESS)
        return status;
    // findUserInGroup looks up both names again; a non-negative id means the user is already a
    // member.
    if (memberId != -1)
        return ES_SUCCESS; // already a member: nothing to commit
    Ptr<IEntIdCollection> groups;
    // Membership is added on the user's side as a group id, and it is saved by committing the
    // users collection.
    if (!got(user->get_Groups(groups.put()), groups) || FAILED(groups->Add(groupId)) ||
        FAILED(store_->Commit(users.get())))
        return setError(*error_, ES_ADD_TO_GROUP_FAILED, {name, group});
    return ES_SUCCESS;
}

ESStatus CEntUserGroups::findUserInGroup(const char *name, const char *group, int32_t &id) {
    id = -1;
    int32_t userId = -1;
    // An unknown user returns success with id still -1.
    if (ESStatus status = findUser(name, userId); status != ES_SUCCESS || userId == -1)
        return status;
    Ptr<IEntObjects> groups;
    Ptr<IEntObject> object;
    if (ESStatus status = objectByName(kGroupKind, group, groups, object); status != ES_SUCCESS)
        return status;
    Ptr<IEntUserGroup> side = sideOf<IEntUserGroup>(object, IID_IEntUserGroup);
    if (!side)
        return setError(*error_, ES_NOT_A_GROUP, {group});
    auto failed = [&] { return setError(*error_, ES_FIND_IN_GROUP_FAILED, {name, group}); };
    Ptr<IEntIdCollection> members;
    // Reset rewinds the member enumeration so the scan starts from the first id.
    if (!got(side->get_Members(members.put()), members) || FAILED(members->Reset()))
        return failed();
    for (;;) {
        LONG member = 0;
        // Ids are read one at a time, and S_FALSE marks the end, so a user who is not a member
        // gives success with id -1. For example, with members 5 and 9 and userId 9, the second
        // Next matches and id becomes 9.
        HRESULT hr = members->Next(1, &member);
        if (hr == S_FALSE)
            return ES_SUCCESS;
        if (FAILED(hr))
            return failed();
        if (member == userId) {
            id = userId;
            return ES_SUCCESS;
        }
    }
}

ESStatus CEntUserGroups::userGroups(const char *name, Ptr<IEntIdCollection> &groups) {
    Ptr<IEntObjects> users;
    Ptr<IEntUser> user;
    if (ESStatus status = findUserObject(name, ES_NOT_A_USER, users, user); status != ES_SUCCESS)
        return status;
    // The caller receives the user's collection of group ids, not group names.
    if (!got(user->get_Groups(groups.put()), groups))
        return setError(*error_, ES_USER_GROUPS_FAILED, {name});
    return ES_SUCCESS;
}
