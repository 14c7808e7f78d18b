// CEntUserGroups: the session's part that creates and finds users and user
// groups, sets passwords and memberships and gives a user's groups.
#pragma once

#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"

#include <cstdint>

class CEntUserGroups {
  public:
    template <class I> using Ptr = qk::com::ComPtr<I>;

    // Keeps the session; fetches the object store service and the user and
    // group kinds with their type numbers (once).
    ESStatus connect(const Ptr<ent::IEntSession> &session, CStrBuf &error);

    ESStatus addGroup(const char *name, const char *description, int32_t &id);
    ESStatus findGroup(const char *name, int32_t &id);
    ESStatus setUserPassword(const char *user, const char *password);
    ESStatus addUser(const char *name, const char *password, const char *description, const char *furtherText,
                     int32_t &id);
    ESStatus findUser(const char *name, int32_t &id);
    ESStatus addUserToGroup(const char *user, const char *group);
    ESStatus findUserInGroup(const char *user, const char *group, int32_t &id);
    // The group collection of a user.
    ESStatus userGroups(const char *name, Ptr<ent::IEntIdCollection> &groups);

  private:
    // The objects of a kind ("QuorvelEnterprise.User", ...).
    ESStatus queryKind(const char *kind, Ptr<ent::IEntObjects> &objects);
    // The objects of a kind and the one named name (if any).
    ESStatus objectByName(const char *kind, const char *name, Ptr<ent::IEntObjects> &objects,
                          Ptr<ent::IEntObject> &object);
    // The id of an object of a kind by name through its side (user, group);
    // -1 when there is none, unreadable when its id cannot be read.
    template <class Side>
    ESStatus findId(const char *kind, REFIID iid, const char *name, ESStatus unreadable, int32_t &id);
    // A user by name and its user side; none (or no user side) gives missing with the name.
    ESStatus findUserObject(const char *name, ESStatus missing, Ptr<ent::IEntObjects> &users,
                            Ptr<ent::IEntUser> &user);

    Ptr<ent::IEntSession> session_;
    Ptr<ent::IEntObjectStore> store_;
    Ptr<ent::IEntKind> userKind_, groupKind_;
    int16_t groupType_ = -1, userType_ = -1;
    CStrBuf *error_ = nullptr;
};
