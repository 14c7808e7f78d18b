// CEntSession: one logged-on session of the enterprise server client, behind
// an ES handle. It holds the session manager, the enterprise session and the
// four parts, each with its own reference to the session and the session's
// last error text.
#pragma once

#include "centcurrentuser.h"
#include "centfilerepository.h"
#include "centobjectstore.h"
#include "centusergroups.h"
#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"

class CEntSession {
  public:
    CEntSession() = default;
    CEntSession(const CEntSession &) = delete;
    CEntSession &operator=(const CEntSession &) = delete;
    // Releases the enterprise session and the session manager, then the parts
    // (in the reverse of their order), then the error text.
    virtual ~CEntSession();

    // Logs on with a password or a token, then connects the parts.
    ESStatus logon(const char *user, const char *password, const char *server, const char *authType);
    ESStatus logonWithToken(const char *token);
    // A new logon token of the session's user.
    ESStatus logonToken(int32_t first, int32_t second, CStrBuf &token);

    CStrBuf lastError{32};
    // Why the last logon failed, as an errno value (see ESInitServer); 0 after success.
    int logonCause = 0;
    qk::com::ComPtr<ent::IEntSessionMgr> manager;
    qk::com::ComPtr<ent::IEntSession> session;
    CEntCurrentUser currentUser;
    CEntUserGroups userGroups;
    CEntObjectStore objectStore;
    CEntFileRepository fileRepository;

  private:
    ESStatus ensureManager();
    ESStatus connectParts();
};
