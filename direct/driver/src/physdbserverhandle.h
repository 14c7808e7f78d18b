// A logon session of the engine: the bridge object (one host process with one
// ERP logon), the logon information, the companies the session reads with
// their names, the user's language and the cache of enumeration domains.
#pragma once

#include "ckpenummap.h"
#include "ckplogoninfo.h"
#include "kbapi.h"
#include "piarray.h"
#include "sstring.h"
#include "stime.h"

#include "qkengine/sqldriver.h"

#include <cstdint>

struct CKPCompanyInfo {
    int32_t number = -1;
    SAnsiString name;
};

class PhysDbServerHandle {
  public:
    PhysDbServerHandle() = default;
    virtual ~PhysDbServerHandle();
    PhysDbServerHandle(const PhysDbServerHandle &) = delete;
    PhysDbServerHandle &operator=(const PhysDbServerHandle &) = delete;

    // Logs on with the logon information: the engine result code; on failure
    // the session is closed and the message is in errorText.
    SQLResult connect(char *errorText);
    // Logs off and releases the bridge object; the companies and the
    // language go, the logon information and the cache stay.
    void close();
    bool isConnected() const { return m_bridge != nullptr; }

    // The companies of the company list (3005, 3006 through mapStatus).
    SQLResult parseCompanyList(char *errorText);
    int findCompany(int32_t number) const;
    int getCompanyCount() const { return m_companies.GetSize(); }
    int32_t getCompanyNumber(int index) const;
    SAnsiString getCompanyName(int index) const;

    // The domain of a field ("[n]" and a table qualifier ignored), fetched
    // with the table's information on first use; map null for a field
    // without constants.
    SQLResult getEnumValueMap(const char *table, const char *field, CKPEnumValueMap *&map, char *errorText);
    // Enters the domains of every enumerated field of a table: 0, or 2.
    SQLResult addEnumMaps(const char *table, const KbTableInfo *info);

    KbHandle getBridgeObject() const { return m_bridge; }
    CKPLogonInfo &getLogonInfo() { return m_logonInfo; }
    const SAnsiString &getUserLanguageCode() const { return m_userLanguageCode; }
    const SAnsiString &getUserLanguageDesc() const { return m_userLanguageDesc; }
    // The time zone of the host process, read when it starts.
    const STimeZone &getHostZone() const { return m_hostZone; }

  private:
    void clearCompanies();
    // Logs a failed logon: its status, the engine's text and the bridge's
    // texts (for a refused ERP logon: why, and where).
    void logLogonFailure(uint32_t status, const char *errorText);

    PIArray<CKPCompanyInfo *> m_companies;
    CKPEnumMap m_enumMap;
    KbHandle m_bridge = nullptr;
    CKPLogonInfo m_logonInfo;
    SAnsiString m_userLanguageCode;
    SAnsiString m_userLanguageDesc;
    STimeZone m_hostZone{STimeZone::utc()};
};
