// The link paths between two ERP tables as the engine reads them: the
// bridge's answer copied into link-path records, every pair an equal link.
#pragma once

#include "ckpresult.h"
#include "qkengine/sqldriver.h"

class CKPSession;

class CKPLinkPaths {
  public:
    // A new record (empty when either name is missing or no link exists);
    // on failure *paths is null.
    static KPResult get(CKPSession *session, const char *first, const char *second, SQLLinkPathRecord **paths,
                        char *errorText);
    // Frees the chain of records; the pointer becomes null.
    static void free(SQLLinkPathRecord **paths);
};
