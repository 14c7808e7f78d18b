// Test support of the enterprise server client: qkpublisher bound by name, as
// the worker binds it, and the server stand-in started under the test's root.
#pragma once

#include "enterpriseclientbinding.h"

#include "qktest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace estest {

// The process's binding of qkpublisher from the output folder.
EnterpriseClientBinding &es();

// A text handed out by qkpublisher, given back at the end.
struct Text {
    Text() = default;
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() { es().ESFreeString(&p); }
    std::string str() const { return p ? p : "(null)"; }
    char *p = nullptr;
};

inline constexpr const char *kAdmin = "admin";
inline constexpr const char *kAdminPassword = "s3cret words";

class EsTest : public qk::test::RootFixture {
  protected:
    void TearDown() override;

    // Starts qkentserv with the test accounts (admin in Administrators, viewer
    // with server right 5 through the group Viewers, the server group Night).
    void startServer(const std::vector<std::string> &extra = {});
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    // A session; 0 (with a test failure) when the logon fails.
    ESHANDLE logon(const char *user = kAdmin, const char *password = kAdminPassword);
    // The server's text of the session's last failure.
    std::string errorText(ESHANDLE h, ESStatus code);
    // A file below the root with the content; its path.
    std::string localFile(const std::string &name, const std::string &content);
    // One column of a query on the server's state (read only).
    std::vector<std::string> stateColumn(const std::string &sql);
    // Polls the instance's status until it is one of the given ones (bounded).
    int32_t waitForStatus(ESHANDLE h, int32_t instance, std::vector<int32_t> until,
                          std::vector<int32_t> *seen = nullptr);
    // A folder and a report in it from the test data's report file.
    int32_t addSampleReport(ESHANDLE h, const char *title, int32_t *folder = nullptr);
    void stopServer() { server_.stop(); }

    std::vector<ESHANDLE> sessions_;

  private:
    qk::test::Child server_;
    int port_ = -1;
};

std::string sampleReport();

} // namespace estest
