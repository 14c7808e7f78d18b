// The worker's access to the enterprise server client: its binding, and a
// text handed out by the client that is given back at the end of its scope.
#pragma once

#include "enterpriseclientbinding.h"

inline EnterpriseClientBinding &es() { return EnterpriseClientBinding::instance(); }

struct EsText {
    EsText() = default;
    EsText(const EsText &) = delete;
    EsText &operator=(const EsText &) = delete;
    ~EsText() { es().ESFreeString(&p); }
    const char *text() const { return p != nullptr ? p : ""; }
    char *p = nullptr;
};
