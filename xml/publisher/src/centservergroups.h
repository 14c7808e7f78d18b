// CEntServerGroups: finds a server group's id by name; lives for one look-up.
#pragma once

#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"

#include <cstdint>

class CEntServerGroups {
  public:
    ESStatus connect(const qk::com::ComPtr<ent::IEntSession> &session, CStrBuf &error);
    // The id, or -1 (success) when no server group has the name.
    ESStatus find(const char *name, int32_t &id);

  private:
    qk::com::ComPtr<ent::IEntSession> session_;
    qk::com::ComPtr<ent::IEntObjectStore> store_;
    CStrBuf *error_ = nullptr;
};
