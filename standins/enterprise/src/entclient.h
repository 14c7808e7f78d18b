// The object library's connection to the server stand-in: one TCP connection
// per logged-on session, calls serialised on it. Waits are bounded on the
// platform clock: 10 s to connect, 60 s for a reply. A connection that failed
// once (lost, timed out, garbled) stays failed: every later call answers
// RPC_E_DISCONNECTED.
#pragma once

#include "entwire.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace entobj {

class CEntConnection {
  public:
    // A connection to "host:port"; an HRESULT on failure (E_INVALIDARG for a
    // malformed server name).
    static HRESULT open(const std::string &server, std::shared_ptr<CEntConnection> &out);
    // A connection that is already failed (for tests of the reply decoding).
    static std::shared_ptr<CEntConnection> disconnected();

    ~CEntConnection();
    CEntConnection(const CEntConnection &) = delete;
    CEntConnection &operator=(const CEntConnection &) = delete;

    // Sends a request and waits for its reply. The reply's HRESULT is the
    // operation's; a transport failure gives RPC_E_DISCONNECTED, RPC_E_TIMEOUT
    // or RPC_E_INVALID_DATA with no values.
    entwire::Reply call(uint32_t handle, uint16_t iface, uint16_t op, std::vector<entwire::Value> values);
    bool alive();

  private:
    explicit CEntConnection(int fd) : fd_(fd) {}

    std::mutex lock_;
    int fd_;
    uint32_t nextCall_ = 1;
};

} // namespace entobj
