// The logon information of the interface as the connector's logon record:
// seven multibyte texts, the protocol and the port.
#pragma once

#include "KelmInterface.hh"
#include "knapi.h"
#include "sstring.h"

class CLogonConverter {
  public:
    // Converts the wide texts; false when one has a character without a
    // multibyte form.
    bool convert(const KelmLogonInfo &info);
    // The record over this object's texts (never a null text).
    const KnLogonRecord &record();

    SAnsiString ver, srv, kse, usr, pwd, impName, dbpName;
    uint16_t proto = 0;
    int32_t port = -1;

  private:
    KnLogonRecord m_record{};
};
