// CEntCurrentUser: the session's part that answers for the logged-on user:
// a server right, its password change, its groups. The user-information
// object, the group collection and the security object are fetched on first
// use and kept.
#pragma once

#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"

#include <cstdint>
#include <string>

class CEntCurrentUser {
  public:
    template <class I> using Ptr = qk::com::ComPtr<I>;

    ESStatus connect(const Ptr<ent::IEntSession> &session, CStrBuf &error);
    ESStatus hasRight(int32_t right, int32_t &granted);
    ESStatus setPassword(const char *first, const char *second);
    ESStatus numUserGroups(int32_t &count);
    // Allocates an array of count ids (malloc'd, handed to *ids before it is
    // filled) and fills it; no array when the count is below 1.
    ESStatus userGroupIds(int32_t &count, int32_t **ids);

  private:
    ESStatus ensureUserInfo();

    std::u16string userId_;
    Ptr<ent::IEntSession> session_;
    Ptr<ent::IEntUserInfo> userInfo_;
    Ptr<ent::IEntIdCollection> groups_;
    Ptr<ent::IEntSecurity> security_;
    CStrBuf userName_;
    CStrBuf *error_ = nullptr;
};
