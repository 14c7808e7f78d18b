// The object library against golden frames: a peer on loopback expects the
// library's requests byte for byte and answers with golden replies.
#include "entclient.h"
#include "entproxy.h"
#include "entsocket.h"
#include "entwire.h"
#include "golden.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ent;
using entwire::Value;

// Answers one connection: each scripted request must arrive as given and
// gets its reply; later requests get an empty S_OK.
class GoldenPeer {
  public:
    // Binds a loopback listener on port 0 so the kernel picks a free port, which getsockname reads
    // back for server(). The peer thread starts at once and waits in accept.
    explicit GoldenPeer(std::vector<std::pair<std::string, std::string>> script)
        : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Joins only if finish has not already done so, so a test that ends early still waits for the
    // peer before closing the listener.
    ~GoldenPeer() {
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Waits for the client to close; the requests that differed from the script.
    std::vector<std::string> finish() {
        // Returns only after the client side closes and readFrame stops returning ok. Call it
        // once, after the proxies and the connection are gone.
        thread_.join();
        return mismatches_;
    }

  private:
    // Serves one accepted connection; each read waits up to twenty seconds, and the loop ends at
    // the first read that is not ok.
    void run() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string payload;
        for (size_t step = 0; entwire::readFrame(fd, payload, std::chrono::seconds(20),
                                                 std::chrono::seconds(20)) == entwire::ReadResult::ok;
             ++step) {
            std::string reply;
            if (step < script_.size()) {
                // A mismatch is recorded by step number, but the scripted reply is still sent so
                // that later steps go on.
                if (payload != enttest::payloadOf(script_[step].first))
                    mismatches_.push_back("request " + std::to_string(step));
                reply = script_[step].second;
            } else {
                // Beyond the script, the request is decoded only for its call id, which the empty
                // reply echoes; the default hresult of 0 is S_OK.
                entwire::Request r;
                entwire::decodeRequest(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), r);
                entwire::Reply ok;
                ok.callId = r.callId;
                reply = entwire::encodeReply(ok);
            }
            entwire::writeAll(fd, reply, std::chrono::seconds(20));
        }
        ::close(fd);
    }

    std::vector<std::pair<std::string, std::string>> script_;
    std::vector<std::string> mismatches_;
    int listener_ = -1, port_ = 0;
    std::thread thread_;
};

// Wraps a handle in a proxy, asks it for I, and drops the proxy's first reference, leaving the
// caller holding the reference QueryInterface added.
template <class I>
I *proxy(const std::shared_ptr<entobj::CEntConnection> &c, uint32_t handle, uint16_t iface, REFIID iid) {
    IUnknown *p = entobj::makeProxy(c, handle, iface);
    I *out = nullptr;
    EXPECT_EQ(p->QueryInterface(iid, reinterpret_cast<void **>(&out)), S_OK);
    p->Release();
    return out;
}

// The four scripted steps must arrive in this order: Query, one Next, get_Property, and the
// release of the fetched object.
TEST(EntObjects, RequestsAndRepliesMatchTheGoldenFrames) {
    using enttest::goldenFrame;
    GoldenPeer peer({{goldenFrame("query_request"), goldenFrame("query_reply")},
                     {goldenFrame("next_request"), goldenFrame("next_reply")},
                     {goldenFrame("property_request"), goldenFrame("property_reply")},
                     {goldenFrame("release_request"), goldenFrame("release_reply")}});
    {
        // The scope destroys the proxies and the connection before finish, which closes the socket
        // and ends the peer's loop.
        std::shared_ptr<entobj::CEntConnection> connection;
        ASSERT_EQ(entobj::CEntConnection::open(peer.server(), connection), S_OK);
        // Handle 5 must equal the handle inside the golden query request, since the bytes are
        // compared exactly.
        auto *store = proxy<IEntObjectStore>(connection, 5, entwire::kIfObjectStore, IID_IEntObjectStore);
        BSTR query = SysAllocString(u"SELECT * FROM QI_OBJECTS WHERE PI_ID = 42");
        IEntObjects *objects = nullptr;
        ASSERT_EQ(store->Query(query, &objects), S_OK);
        SysFreeString(query);
        ASSERT_NE(objects, nullptr);
        IEntObject *object = nullptr;
        LONG fetched = 0;
        ASSERT_EQ(objects->Next(1, &object, &fetched), S_OK);
        EXPECT_EQ(fetched, 1);
        ASSERT_NE(object, nullptr);
        VARIANT v;
        VariantInit(&v);
        BSTR name = SysAllocString(u"PI_UPDATE_TS");
        ASSERT_EQ(object->get_Property(name, &v), S_OK);
        SysFreeString(name);
        EXPECT_EQ(v.vt, VT_DATE);
        // An exact double comparison holds because a DATE travels as its raw bits.
        EXPECT_EQ(v.date, 45351.5);
        EXPECT_EQ(object->Release(), 0u); // sends the release
        objects->Release();
        store->Release();
    }
    // An empty list means every scripted request matched byte for byte.
    EXPECT_EQ(peer.finish(), std::vector<std::string>{});
}

// The call id stays 0, because takeOutputs is tested on the HRESULT and the values alone.
entwire::Reply reply(int32_t hr, std::vector<Value> values) {
    entwire::Reply r;
    r.hresult = hr;
    r.values = std::move(values);
    return r;
}

TEST(EntObjects, RepliesThatDoNotFitTheOutputsAreRefused) {
    auto none = entobj::CEntConnection::disconnected();
    // The outputs start as non-null markers, so each case shows that a refusal resets all three
    // outputs, not only the one at fault.
    BSTR text = reinterpret_cast<BSTR>(1);
    LONG number = 7;
    IEntObject *object = reinterpret_cast<IEntObject *>(1);
    // The expected shape is a text, a number, and an object that must carry kIfObject.
    std::vector<entobj::Out> outs = {{entobj::Out::kText, &text},
                                     {entobj::Out::kNumber, &number},
                                     {entobj::Out::kObject, &object, entwire::kIfObject, &IID_IEntObject}};
    // Each case breaks one rule of that shape. A failed HRESULT is returned as it is, and the
    // outputs are still cleared.
    struct Case {
        const char *what;
        entwire::Reply r;
        HRESULT expected;
    } cases[] = {
        {"too few values", reply(S_OK, {Value::bstr(u"a"), Value::i4(1)}), RPC_E_INVALID_DATA},
        {"a number for a text", reply(S_OK, {Value::i4(1), Value::i4(1), Value()}), RPC_E_INVALID_DATA},
        {"a short number", reply(S_OK, {Value::bstr(u"a"), Value::i2(1), Value()}), RPC_E_INVALID_DATA},
        {"an object of another interface",
         reply(S_OK, {Value::bstr(u"a"), Value::i4(1), Value::object(3, entwire::kIfFile)}),
         RPC_E_INVALID_DATA},
        {"an unknown interface", reply(S_OK, {Value::bstr(u"a"), Value::i4(1), Value::object(3, 999)}),
         RPC_E_INVALID_DATA},
        {"a failure with values", reply(E_ACCESSDENIED, {Value::bstr(u"a")}), E_ACCESSDENIED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(entobj::takeOutputs(none, c.r, outs), c.expected) << c.what;
        EXPECT_EQ(text, nullptr) << c.what;
        EXPECT_EQ(number, 0) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    // A good reply; EMPTY stands for a NULL object, S_FALSE passes.
    EXPECT_EQ(entobj::takeOutputs(none, reply(S_FALSE, {Value::bstr(u"ab"), Value::i4(-4), Value()}), outs),
              S_FALSE);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"ab");
    EXPECT_EQ(number, -4);
    EXPECT_EQ(object, nullptr);
    SysFreeString(text);

    VARIANT items[2];
    ULONG fetched = 9;
    // Three items against a request for two is refused, and fetched is reset from 9 to 0.
    EXPECT_EQ(entobj::takeEnumerated(none, reply(S_OK, {Value::i4(3), Value(), Value(), Value()}), 2, items,
                                     &fetched),
              RPC_E_INVALID_DATA);
    EXPECT_EQ(fetched, 0u);
    // A one-item reply is refused as well when that item is an I4.
    EXPECT_EQ(entobj::takeEnumerated(none, reply(S_OK, {Value::i4(1), Value::i4(5)}), 2, items, &fetched),
              RPC_E_INVALID_DATA);
}

TEST(EntObjects, LostServerEndsEveryCall) {
    std::shared_ptr<entobj::CEntConnection> connection;
    // Neither address parses as a host and numeric port, so open returns E_INVALIDARG.
    EXPECT_EQ(entobj::CEntConnection::open("no-port", connection), E_INVALIDARG);
    EXPECT_EQ(entobj::CEntConnection::open("127.0.0.1:x1", connection), E_INVALIDARG);
    auto none = entobj::CEntConnection::disconnected();
    // A proxy over the disconnected connection fails every call with RPC_E_DISCONNECTED and leaves
    // its output null.
    auto *store = proxy<IEntObjectStore>(none, 5, entwire::kIfObjectStore, IID_IEntObjectStore);
    BSTR name = nullptr;
    EXPECT_EQ(store->get_RepositoryName(&name), RPC_E_DISCONNECTED);
    EXPECT_EQ(name, nullptr);
    // Another interface is asked of the server: not reachable either.
    IEntObject *object = nullptr;
    EXPECT_EQ(store->QueryInterface(IID_IEntObject, reinterpret_cast<void **>(&object)), RPC_E_DISCONNECTED);
    store->Release();
}

} // namespace
