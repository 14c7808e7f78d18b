// The ORB stub of a host process behind IKelmLink: texts cross as the
// interface's wide strings, every ORB exception becomes KelmCallFailed.
#pragma once

#include "ikelmlink.h"
#include "orbcompat.h"

// Owns the reference given to its constructor for its whole life and releases it once, when
// destroyed.
class COrbKelmLink : public IKelmLink {
  public:
    // Takes the narrowed reference.
    explicit COrbKelmLink(KelmInterface_ptr object) : m_object(object) {}
    // Releases the reference and drops any ORB exception raised while doing so.
    ~COrbKelmLink() override;

    uint32_t getError(KelmRemoteError &error) override;
    uint32_t login(const KnLogonRecord &logon, KelmRemoteUser &user) override;
    uint32_t logout() override;
    uint32_t beginQuery(uint32_t &remoteId, const KelmRemoteQuery &query, int32_t company) override;
    uint32_t fetchQuery(uint32_t remoteId) override;
    void endQuery(uint32_t remoteId) override;
    uint32_t getFieldValue(uint32_t remoteId, const std::string &name, uint32_t element, uint16_t trim,
                           KelmRemoteValue &value) override;
    uint32_t getMemoText(int32_t company, uint32_t number, uint16_t trim, KelmRemoteValue &value) override;
    uint32_t getTableLinks(const std::string &from, const std::string &to,
                           std::vector<KelmRemoteLink> &links) override;
    uint32_t dateTimeLocalToUTC(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                uint32_t second, int32_t &utc) override;
    uint32_t getKelmVersion(uint32_t &version) override;
    void terminate() override;

  private:
    // Used by every method without a nil check, so it must stay a valid narrowed reference until
    // the destructor releases it.
    KelmInterface_ptr m_object;
};
