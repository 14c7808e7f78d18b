// The enterprise server stand-in's side of the wire: each connection keeps a
// table of handles to the objects it was given and answers the operations of
// their interfaces (README.md lists what each does). State lives in the
// store; the copies a query gives belong to the connection until released.
#pragma once

#include "entstore.h"
#include "entwire.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace entserv {

// Logon tokens, kept by the digest of their text: the user, the end of their
// validity on the platform clock and the logons left.
class CTokens {
  public:
    // A new token "<server>/<random hex>".
    std::string create(const std::string &server, int32_t user, int32_t minutes, int32_t logons);
    // The token's user when it is known, valid and has a logon left (one is
    // used); 0 otherwise.
    int32_t redeem(const std::string &token);

  private:
    struct Entry {
        int32_t user;
        uint64_t expires;
        int32_t logonsLeft;
    };
    std::mutex lock_;
    std::map<std::string, Entry> tokens_;
};

// Injected failures: "--fail <iface>.<op>[:<n>]" fails the n-th call (from 1)
// of that operation with E_FAIL.
class CFaults {
  public:
    bool add(const std::string &spec);
    // Counts a call; true when it is to fail.
    bool fails(uint16_t iface, uint16_t op);

  private:
    struct Fault {
        uint16_t iface, op;
        uint64_t nth, seen = 0;
    };
    std::mutex lock_;
    std::vector<Fault> faults_;
};

struct ServerContext {
    CEntStore &store;
    CTokens &tokens;
    CFaults &faults;
    std::string address;                             // "127.0.0.1:<port>"
    std::function<void(int32_t instance)> scheduled; // a new instance to run
};

class SObject;

// One client connection.
class CConnection {
  public:
    explicit CConnection(ServerContext &context) : context_(context) {}
    ~CConnection();
    CConnection(const CConnection &) = delete;
    CConnection &operator=(const CConnection &) = delete;

    entwire::Reply handle(const entwire::Request &request);

    ServerContext &context() { return context_; }
    int32_t user() const { return user_; }
    // A new handle to an object with one of its interfaces.
    entwire::Value add(std::shared_ptr<SObject> object, uint16_t iface);
    // The object of an input value; null when the value is no handle of this
    // connection with that interface.
    std::shared_ptr<SObject> objectOf(const entwire::Value &value, uint16_t iface);

  private:
    HRESULT logon(uint16_t op, const std::vector<entwire::Value> &in, std::vector<entwire::Value> &out);

    struct Entry {
        std::shared_ptr<SObject> object;
        uint16_t iface;
    };
    ServerContext &context_;
    std::map<uint32_t, Entry> handles_;
    uint32_t next_ = 1;
    int32_t user_ = 0;
};

} // namespace entserv
