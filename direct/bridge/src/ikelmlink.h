// The remote calls of one host process in the bridge's own types: the ORB
// stub in the library, a scripted link in the tests. A failure of the call
// itself (the ORB's exception, a timeout, a host that has gone) raises
// KelmCallFailed; a text that cannot cross raises KelmTextFailed. Otherwise
// every call answers the host's status.
#pragma once

#include "knapi.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct KelmCallFailed : std::runtime_error {
    KelmCallFailed() : std::runtime_error("remote call failed") {}
};
struct KelmTextFailed : std::runtime_error {
    KelmTextFailed() : std::runtime_error("text conversion failed") {}
};

struct KelmRemoteError {
    uint32_t status = 0;
    std::array<std::string, 5> args;
};

struct KelmRemoteUser {
    std::string packComb, userName, userLocale, userZone;
    char userType = 0;
    char userLang = 0;
};

// A query in the interface's field order: select, from, where, groupBy, orderBy, misc.
struct KelmRemoteQuery {
    std::array<std::string, 6> texts;
};

struct KelmRemoteValue {
    uint32_t size = 0;
    uint16_t type = 0;
    std::vector<uint8_t> octets;
};

struct KelmRemoteLink {
    std::string fromField, toField;
};

class IKelmLink {
  public:
    virtual ~IKelmLink() = default;
    virtual uint32_t getError(KelmRemoteError &error) = 0;
    virtual uint32_t login(const KnLogonRecord &logon, KelmRemoteUser &user) = 0;
    virtual uint32_t logout() = 0;
    virtual uint32_t beginQuery(uint32_t &remoteId, const KelmRemoteQuery &query, int32_t company) = 0;
    virtual uint32_t fetchQuery(uint32_t remoteId) = 0;
    virtual void endQuery(uint32_t remoteId) = 0;
    virtual uint32_t getFieldValue(uint32_t remoteId, const std::string &name, uint32_t element,
                                   uint16_t trim, KelmRemoteValue &value) = 0;
    virtual uint32_t getMemoText(int32_t company, uint32_t number, uint16_t trim, KelmRemoteValue &value) = 0;
    virtual uint32_t getTableLinks(const std::string &from, const std::string &to,
                                   std::vector<KelmRemoteLink> &links) = 0;
    virtual uint32_t dateTimeLocalToUTC(uint32_t year, uint32_t month, uint32_t day, uint32_t hour,
                                        uint32_t minute, uint32_t second, int32_t &utc) = 0;
    virtual uint32_t getKelmVersion(uint32_t &version) = 0;
    // Asks the host to end; a host that has already gone raises KelmCallFailed.
    virtual void terminate() = 0;
};
