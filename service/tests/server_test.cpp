// The service's parts in process: processor affinity, the listening port,
// the socket module, the reply callback and the small utilities.
#include "connection.h"
#include "sockutil.h"
#include "vhreg.h"
#include "vhserver.h"
#include "vhutil.h"

#include "qktest.h"
#include "vhclient.h"
#include "vhharness.h"

#include "qkwin/process.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using vhtest::n;
using vhtest::t;

class Server : public qk::test::RootFixture {
  protected:
    // Collects the first string of every event with id 0x1003 in the Application log, in log
    // order; the expected list in TheListeningPort depends on that order.
    static std::vector<std::string> errorEvents() {
        std::vector<std::string> out;
        for (const qk::EventRecord &r : qk::readEventLog("Application"))
            if (r.eventId == 0x1003)
                out.push_back(r.strings.at(0));
        return out;
    }
    // Asks the kernel which local port the socket is bound to and converts it from network byte
    // order.
    static int portOf(int socket) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        ::getsockname(socket, reinterpret_cast<sockaddr *>(&a), &length);
        return ntohs(a.sin_port);
    }
};

TEST_F(Server, AffinityComesFromTheServicesValueOrTheDefault) {
    DWORD_PTR original = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &original, &system));
    // Isolates the lowest set bit: for original 0b1100, ~original + 1 ends in 0b0100, so lowest is
    // one processor the process may already use.
    DWORD_PTR lowest = original & (~original + 1);
    auto current = [] {
        DWORD_PTR mask = 0, sys = 0;
        GetProcessAffinityMask(GetCurrentProcess(), &mask, &sys);
        return mask;
    };
    // A subkey without values: both are written as 0 and nothing changes.
    EXPECT_TRUE(Win32ProcessAffinity("svc"));
    // The -1 start shows that RegIntGet really wrote the 0.
    int value = -1;
    EXPECT_EQ(RegIntGet("ProcessAffinity", "svc", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(RegIntGet("ProcessAffinity", "default", &value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(current(), original);
    // A mask that shares no processor with the system changes nothing.
    DWORD_PTR outside = ~system & 0xFFFFFFFFu;
    if (outside) {
        RegIntSet("ProcessAffinity", "svc", static_cast<int>(outside));
        EXPECT_FALSE(Win32ProcessAffinity("svc"));
        EXPECT_EQ(current(), original);
    }
    // The default serves while the service's own value is 0; the own value wins.
    RegIntSet("ProcessAffinity", "svc", 0);
    // The registry holds an int, so only masks within 32 bits can be stored here.
    RegIntSet("ProcessAffinity", "default", static_cast<int>(lowest));
    EXPECT_TRUE(Win32ProcessAffinity("svc"));
    EXPECT_EQ(current(), lowest);
    // A nonzero own value is used instead of the default.
    RegIntSet("ProcessAffinity", "svc", static_cast<int>(original & 0xFFFFFFFFu));
    EXPECT_TRUE(Win32ProcessAffinity("svc"));
    EXPECT_EQ(current(), original & 0xFFFFFFFFu);
    // Restores the original mask so later tests run on all the processors they started with.
    SetProcessAffinityMask(GetCurrentProcess(), original);
}

TEST_F(Server, TheListeningPort) {
    int fromServices = vhtest::freePort();
    // A services file under the fixture root that maps the service name to a free port.
    writeFile("etc/services", "InfoKelmService " + std::to_string(fromServices) + "/tcp\n");
    // A services entry overrides a configured port...
    int s = SockTcpListen("InfoKelmService", 7688, kSockLinger);
    ASSERT_GE(s, 0);
    EXPECT_EQ(portOf(s), fromServices);
    linger l{};
    socklen_t size = sizeof l;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &size), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 5);
    SockClose(s);
    // ...but a negative one is used as it stands, without the look-up.
    int configured = vhtest::freePort();
    // A negative port is bound as -port directly.
    s = SockTcpListen("InfoKelmService", -configured, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(portOf(s), configured);
    // The port is taken now.
    EXPECT_EQ(SockTcpListen("InfoKelmService", -configured, 0), -1);
    SockClose(s);
    // No entry and no port.
    writeFile("etc/services", "# nothing\n");
    // With no services entry and port 0 there is nothing to bind; a null name is reported as
    // "<NULL>".
    EXPECT_EQ(SockTcpListen("InfoKelmService", 0, 0), -1);
    EXPECT_EQ(SockTcpListen(nullptr, 0, 0), -1);
    EXPECT_EQ(errorEvents(),
              (std::vector<std::string>{"TCP bind() to port " + std::to_string(configured) +
                                            " failed: Address already in use (98)",
                                        "Unknown service \"InfoKelmService\" and port not specified",
                                        "Unknown service \"<NULL>\" and port not specified"}));
}

TEST_F(Server, TheListenerQueuesABurstOfConnectionsBeforeAcceptingAny) {
    int listening = SockTcpListen(nullptr, -vhtest::freePort(), 0);
    ASSERT_GE(listening, 0);
    // A hundred clients connect at once; none is accepted yet.
    std::vector<int> clients;
    std::vector<pollfd> pending;
    // Non-blocking connects let all 100 start before any accept, so EINPROGRESS is as good as 0.
    for (int i = 0; i < 100; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(portOf(listening)));
        int r = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << i;
        clients.push_back(fd);
        pending.push_back({fd, POLLOUT, 0});
    }
    // Each connection is made (bounded wait: one that the queue dropped would only come again
    // after the client's retransmissions)...
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t made = 0;
    // revents is rewritten by every poll, so made is recounted on each pass until all are writable
    // or 20 seconds pass.
    while (made < pending.size() && std::chrono::steady_clock::now() < end) {
        ::poll(pending.data(), pending.size(), 100);
        made = 0;
        for (pollfd &p : pending)
            made += (p.revents & POLLOUT) != 0;
    }
    EXPECT_EQ(made, clients.size());
    // ...and waits in the queue for the service.
    size_t accepted = 0;
    // Stops at the first poll that finds no waiting connection, so accepted counts only
    // connections already queued.
    for (size_t i = 0; i < clients.size(); ++i) {
        pollfd p{listening, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            break;
        int fd = SockAccept(listening, 0);
        accepted += fd >= 0;
        SockClose(fd);
    }
    EXPECT_EQ(accepted, clients.size());
    for (int fd : clients)
        ::close(fd);
    SockClose(listening);
}

TEST_F(Server, TheSocketModuleConnectsSendsAndReceivesWithinItsBounds) {
    char host[256] = "";
    unsigned short port = 0;
    // SockListenUnique picks the port itself and fills in host and port.
    int listening = SockListenUnique(host, sizeof host, &port);
    ASSERT_GE(listening, 0);
    EXPECT_GT(port, 0);
    EXPECT_NE(std::string(host), "");
    char loopback[] = "127.0.0.1";
    char *name = loopback;
    // SockTcpConnect takes the address of the name pointer.
    int client = SockTcpConnect(&name, nullptr, port, kSockNoDelay, 5);
    ASSERT_GE(client, 0);
    int served = SockAccept(listening, kSockBlocking);
    ASSERT_GE(served, 0);
    EXPECT_EQ(SockSend(client, "hello", 5, 5, nullptr), 5);
    char buffer[16] = "";
    bool timedOut = true;
    // timedOut starts true, so false proves the call cleared it.
    EXPECT_EQ(SockRecv(served, buffer, 5, 5, &timedOut), 5);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Nothing more comes: the wait ends after its (scaled) bound.
    setenv("QK_TIME_SCALE", "0.01", 1);
    // -1 with timedOut set marks a timeout, unlike the peer's close below, which gives 0.
    EXPECT_EQ(SockRecv(served, buffer, 1, 2, &timedOut), -1);
    EXPECT_TRUE(timedOut);
    unsetenv("QK_TIME_SCALE");
    SockCloseNoFlush(client);
    EXPECT_EQ(SockRecv(served, buffer, 4, 5, &timedOut), 0); // the peer closed
    SockClose(served);
    // With the listener still open, a plain connect with flags 0 succeeds.
    int other = SockConnectUnique("127.0.0.1", port, 0, -1);
    EXPECT_GE(other, 0);
    SockClose(other);
    SockClose(listening);
    // Nobody listens any more: refused, also after the retries.
    int refused = SockConnectUnique("127.0.0.1", port, kSockRetryRefused, -1);
    EXPECT_EQ(refused, -1);
    // The failure's cause is read through nw_geterror.
    EXPECT_EQ(nw_geterror(), ECONNREFUSED);
    char nowhere[] = "no-such-host.invalid";
    name = nowhere;
    // Names under .invalid never resolve, so the connect fails with -1.
    EXPECT_EQ(SockTcpConnect(&name, nullptr, port, 0, 5), -1);
    EXPECT_EQ(SockInherit(-1, true), -1);
}

TEST_F(Server, TheReplyBlockAndItsEvents) {
    int pair[2];
    // The socket pair stands in for the client's connection; pair[1] reads what ReturnResponse
    // sends.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    WorkerData connection(pair[0]);
    VHWorkerData context(connection);
    // list[1] stays a default Param and is sent as n(0) in the expected bytes.
    ParamP list(3);
    list[0] = Param("first");
    list[2] = Param(12);
    std::string file = writeFile("reply.bin", std::string("\0\1\2", 3));
    EXPECT_EQ(ReturnResponse(context, file.c_str(), list, 7, ret_error_reply), 0);
    // The expected bytes, in order: the "Reply" tag, the file's length and its three bytes, the
    // code 7, the parameter count 3, then each parameter.
    std::string expected = t("Reply") + n(3) + std::string("\0\1\2", 3) + n(7) + n(3) +
                           vhtest::textParam("first") + n(0) + vhtest::textParam("12");
    std::string got(expected.size(), '\0');
    // MSG_WAITALL lets a single recv collect the whole reply.
    ASSERT_EQ(::recv(pair[1], got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(got, expected);
    // The client has gone: -1 and the no-response event.
    ::close(pair[1]);
    // With the peer closed the send fails, so ReturnResponse returns -1 and logs 0x1004.
    EXPECT_EQ(ReturnResponse(context, nullptr, list, 0, ret_normal_reply), -1);
    std::vector<std::pair<DWORD, std::string>> written;
    for (const qk::EventRecord &r : qk::readEventLog("Application"))
        written.emplace_back(r.eventId, r.strings.at(0));
    ASSERT_GE(written.size(), 2u);
    // The first event lists the parameters, each followed by '|': "first", the empty middle one,
    // "12", giving "first||12|".
    EXPECT_EQ(written.front(), std::make_pair(DWORD(0x1005), std::string("first||12|")));
    EXPECT_EQ(written.back(),
              std::make_pair(DWORD(0x1004), std::string("ReturnResponse() to client failed")));
    ::close(pair[0]);
}

TEST(Utilities, PathsResourceTextsAndErrorTexts) {
    char path[] = "C:/dir/sub\\file";
    // Both calls edit the same buffer, so unixname turns every backslash that win32name left back
    // into a slash.
    EXPECT_STREQ(win32name(path), "C:\\dir\\sub\\file");
    EXPECT_STREQ(unixname(path), "C:/dir/sub/file");
    // FindFirstSlash finds a slash of either kind and returns null when there is none.
    EXPECT_STREQ(FindFirstSlash("abc\\d/e"), "\\d/e");
    EXPECT_EQ(FindFirstSlash("plain"), nullptr);

    auto table = qk::ResourceFile::fromSource("version 1\nstring 5 \"%2 before %1, 100%%\"\n");
    ASSERT_TRUE(table);
    char buffer[64];
    // 20 is the length of "two before one, 100%": %2 and %1 are swapped in and %% becomes a single
    // %.
    EXPECT_EQ(LoadStringFormat(*table, 5, buffer, sizeof buffer, "one", "two"), 20);
    EXPECT_STREQ(buffer, "two before one, 100%");
    // A missing id returns 0 and leaves a fallback text in the buffer.
    EXPECT_EQ(LoadStringFormat(*table, 6, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "RC string id 6 not found");

    char text[256];
    EXPECT_STREQ(GetErrorText(1060, text, sizeof text),
                 "The specified service does not exist as an installed service.");
    // An unknown code still yields "error 99999", even without a caller's buffer.
    EXPECT_STREQ(GetErrorText(99999, nullptr, 0), "error 99999");
}

} // namespace
