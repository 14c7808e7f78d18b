// CBridgeObject: one ERP session of the bridge: the link to its host process,
// the logged-on user, the error record and the bridge's own transactions,
// each mapped onto a remote query of the host. Every failure is in the error
// record before it is returned; successes leave the record as it was.
#pragma once

#include "cbridgeerror.h"
#include "cbridgequery.h"
#include "cbridgevalue.h"
#include "chostlink.h"
#include "ctransactionidmgr.h"
#include "cuserprofile.h"
#include "kbapi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CTransaction {
    virtual ~CTransaction() = default;
    int32_t company = 0;
    uint32_t id = 0;
    CBridgeQuery query;
};

class CBridgeObject {
  public:
    CBridgeObject();
    virtual ~CBridgeObject() = default;
    CBridgeObject(const CBridgeObject &) = delete;
    CBridgeObject &operator=(const CBridgeObject &) = delete;

    uint32_t startHost() { return m_link.start(); }
    void terminateHost() { m_link.terminate(); }
    CHostLink &getLink() { return m_link; }

    uint32_t setError(uint32_t status, const char *a1 = nullptr, const char *a2 = nullptr,
                      const char *a3 = nullptr, const char *a4 = nullptr, const char *a5 = nullptr) {
        return m_error.set(status, a1, a2, a3, a4, a5);
    }
    const CBridgeError &getError() const { return m_error; }

    uint32_t logon(const KnLogonRecord &logon);
    // Writes a failed logon's status and texts to standard error.
    void reportLogonFailure(uint32_t status) const;
    uint32_t logoff() { return m_link.logout(); }
    void getUserProfile(KnUserRecord &record) const;
    const CUserProfile &getProfile() const { return m_profile; }
    CUserProfile &profile() { return m_profile; }
    const std::string &getLanguageDescription() const { return m_languageDescription; }

    uint32_t beginQuery(uint32_t &id, const CBridgeQuery &query, int32_t company);
    virtual uint32_t endQuery(uint32_t id);
    virtual uint32_t fetchQuery(uint32_t id);
    virtual uint32_t getFieldValues(uint32_t id, uint32_t &count, void **&buffers, uint32_t *&sizes,
                                    uint16_t trim);
    virtual uint32_t getMemoText(int32_t company, uint32_t number, uint16_t trim, CBridgeValue &value);
    virtual uint32_t loadLanguageDescription() = 0;
    virtual uint32_t loadUserRoles() = 0;

    uint32_t getFieldValue(uint32_t id, const std::string &name, uint32_t element, uint16_t trim,
                           CBridgeValue &value);
    uint32_t getIndexedFieldValue(uint32_t id, const std::string &column, uint16_t trim, CBridgeValue &value);
    uint32_t getTableLinkPathInfo(const char *from, const char *to, KbLinkPathInfo *&info);
    uint32_t dateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second, int32_t &value) {
        return m_link.dateTimeLocalToUTC(year, month, day, hour, minute, second, value);
    }
    uint32_t readKelmVersion() { return m_link.getKelmVersion(m_profile.kelmVersion); }

    uint32_t createTransaction(CTransaction *&transaction, int32_t company);
    uint32_t findTransaction(uint32_t id, CTransaction *&transaction);
    uint32_t deleteTransaction(uint32_t id);
    CTransactionIdMgr &getIdMgr() { return m_ids; }
    size_t getTransactionSlots() const { return m_transactions.size(); }

    // Splits "name[n]" into the name and element n; a text of another form is
    // all name, element 0.
    static void splitIndexedColumn(const std::string &column, std::string &name, uint32_t &element);

    // A lookup: runs the query (company 0) and calls row for each row until
    // row answers a status other than 200 (returned; the query is ended) or
    // sets stop. The rows end only at 535 or 536 (200); any other fetch
    // status is returned as the failure it is.
    uint32_t runLookup(const char *select, const char *from, const char *where, const char *orderBy,
                       const std::function<uint32_t(uint32_t id, bool &stop)> &row);
    // The same for a query set up by the caller.
    uint32_t runLookup(const CBridgeQuery &query,
                       const std::function<uint32_t(uint32_t id, bool &stop)> &row);
    // One column of the current row of a lookup as text (trim mode 1 unless
    // given), as a long or as an enumeration value; 2050 with the column name
    // for another type.
    uint32_t readString(uint32_t id, const char *column, std::string &text, uint16_t trim = KN_TRIM_BOTH,
                        uint32_t element = 0);
    uint32_t readLong(uint32_t id, const char *column, int32_t &value);
    uint32_t readEnum(uint32_t id, const char *column, int32_t &value);

  protected:
    CBridgeError m_error;
    CHostLink m_link;
    CUserProfile m_profile;
    std::string m_languageDescription;
    CTransactionIdMgr m_ids;
    std::vector<std::unique_ptr<CTransaction>> m_transactions;
    CBridgeValue m_lookupValue;
};

// A value put into a lookup's query text, by the ERP's string rule: a double
// quote inside is written twice.
std::string kbQuote(const std::string &value);
