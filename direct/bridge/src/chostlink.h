// CHostLink: the bridge's side of one host process. start runs the host
// program and takes its object reference from the file the host writes;
// every wrapper makes one remote call, maps its failure onto a DirectStatus
// and records it in the owning object's error record (after a remote
// failure, the host's own error).
#pragma once

#include "cbridgeerror.h"
#include "ikelmlink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBridgeQuery;
class CBridgeValue;
class CPIProcess;
struct CUserProfile;

class CHostLink {
  public:
    explicit CHostLink(CBridgeError &error) : m_error(&error) {}
    virtual ~CHostLink() = default;
    CHostLink(const CHostLink &) = delete;
    CHostLink &operator=(const CHostLink &) = delete;

    // Starts the host from the settings' folders and takes its reference:
    // 200, 2020 (not started), 203, 209 (no reference file; the host is
    // ended), 2011 (no usable reference, or no ORB; the host is ended).
    uint32_t start();
    // Uses the link given instead of a host process (the tests' scripted link).
    void attach(std::unique_ptr<IKelmLink> link) { m_link = std::move(link); }
    // Asks the host to end and drops the link; a host that has gone is ignored.
    void terminate();

    // Starts the program with the bridge's process id as its parent id: 200 or 2020.
    uint32_t startProcess(const std::string &program, CPIProcess &process);
    // Polls for the file's first line: 200 with the text, or 209.
    uint32_t waitForReferenceFile(const std::string &path, std::string &text);

    uint32_t fetchRemoteError(uint32_t status);
    uint32_t login(const KnLogonRecord &logon, CUserProfile &profile);
    uint32_t logout();
    uint32_t beginQuery(uint32_t &remoteId, const CBridgeQuery &query, int32_t company);
    uint32_t fetchQuery(uint32_t remoteId);
    void endQuery(uint32_t remoteId);
    uint32_t getFieldValue(uint32_t remoteId, const std::string &name, uint32_t element, uint16_t trim,
                           CBridgeValue &value);
    uint32_t getMemoText(int32_t company, uint32_t number, uint16_t trim, CBridgeValue &value);
    uint32_t getTableLinks(const char *from, const char *to, std::vector<KelmRemoteLink> &links);
    uint32_t dateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second, int32_t &utc);
    uint32_t getKelmVersion(uint32_t &version);

    bool isLoggedOn() const noexcept { return m_loggedOn; }
    bool hasReference() const noexcept { return m_link != nullptr; }

  private:
    // Runs one remote call: a failed call is 206, a text that cannot cross
    // 203, a status other than 200 the host's error.
    template <class F> uint32_t remote(F &&f);
    uint32_t fail(uint32_t status) { return m_error ? m_error->set(status) : status; }
    // Ends a host that was started but gave no usable reference.
    void endProcess(CPIProcess &process);

    std::unique_ptr<IKelmLink> m_link;
    bool m_loggedOn = false;
    CBridgeError *m_error;
};
