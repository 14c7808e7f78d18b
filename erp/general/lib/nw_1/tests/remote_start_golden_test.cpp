// The runtime's remote start through rexec against the hand-written golden bytes: a scripted peer
// plays the rexec daemon and the boot program and compares what the client sends byte for byte.
#include "al_strm.h"
#include "ipc.h"
#include "ipc_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "golden.h"

namespace {

const std::string kData = QK_STANDIN_DATA;

// Reads a golden file below kData and returns its bytes as a string, so it compares directly with
// what the peer recorded.
std::string golden(const std::string &name) {
    std::vector<unsigned char> bytes = readGolden(kData + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// One connection on a loopback listener: for each step, receive as many bytes as expected (what
// arrived is recorded) and send the answer.
class ScriptedPeer {
  public:
    struct Step {
        std::string expect, answer;
    };
    // Binding to port 0 lets the kernel pick a free loopback port, read back by getsockname;
    // listen runs before the thread starts, so an early connect queues.
    explicit ScriptedPeer(std::vector<Step> steps) : steps_(std::move(steps)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the listener closes, so the listener outlives its accept.
    ~ScriptedPeer() {
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // What arrived at each step; call after the client is done.
    const std::vector<std::string> &received() {
        // Joining first means received_ is read only after the peer thread has stopped writing it;
        // the joinable check makes repeated calls fine.
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

  private:
    void run() {
        // If accept fails, nothing is recorded and received() is empty.
        int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            return;
        // With a 10-second receive timeout, a client that sends too few bytes gives a short read
        // instead of hanging the test.
        timeval limit{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        for (const Step &step : steps_) {
            std::string got(step.expect.size(), '\0');
            // MSG_WAITALL waits for the full expected length; an empty expectation skips the
            // receive and only sends the answer.
            ssize_t n = step.expect.empty() ? 0 : recv(s, got.data(), got.size(), MSG_WAITALL);
            // A timeout, error or close (n of 0 or -1) records an empty string; a partial read
            // records what came.
            got.resize(n > 0 ? static_cast<size_t>(n) : 0);
            received_.push_back(got);
            // On a mismatch the answer is not sent and the later steps are dropped, so the client
            // sees the connection close.
            if (got != step.expect) {
                ADD_FAILURE() << "peer received " << testing::PrintToString(got) << "\nexpected "
                              << testing::PrintToString(step.expect);
                break;
            }
            // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE in the test
            // process.
            send(s, step.answer.data(), step.answer.size(), MSG_NOSIGNAL);
        }
        close(s);
    }

    std::vector<Step> steps_;
    // One entry per step reached, including a step that failed to match.
    std::vector<std::string> received_;
    int listener_ = -1, port_ = 0;
    std::thread thread_;
};

class RemoteStartGolden : public IpcFixture {
  protected:
    // The remote-information line for host, as remote user "ann" on "/r/kse".
    void listHost(const std::string &host, const char *password) {
        writeKse("lib/user/rtester", host + " /r/kse ann " + scrambled(password) + " no no\n");
    }
    // Maps the service name to the peer's port, so the client's rexec connection reaches the
    // scripted peer.
    void listService(int port) { writeFile("etc/services", "KelmRexec " + std::to_string(port) + "/tcp\n"); }
};

TEST_F(RemoteStartGolden, ClientSendsTheGoldenRequestAndHandshake) {
    std::vector<GoldenExchange> handshake = loadConversation(kData + "/boot_handshake.hex");
    // The two exchanges are indexed directly below.
    ASSERT_EQ(handshake.size(), 2u);
    // The golden conversation's process id and host name stand for this process's own.
    char host[128];
    ASSERT_EQ(al_hostname(host, sizeof host), 0);
    std::string arguments = handshake[0].request;
    replaceAll(arguments, "4242", std::to_string(getpid()));
    replaceAll(arguments, "erphost", host);

    // The last answer, "echo", is the first data the opened stream carries, which shows the
    // handshake finished.
    ScriptedPeer peer({{golden("rexec_request.hex"), golden("rexec_answer_ok.hex")},
                       {arguments, handshake[0].reply},
                       {handshake[1].request, "echo"}});
    listService(peer.port());
    listHost("127.0.0.1", "letmein");
    STRM *s[2];
    ASSERT_EQ(ipc_open_server("127.0.0.1!db", s, 1, 0, nullptr), 0);
    // Five zeroed bytes leave a terminator after the four read, for EXPECT_STREQ.
    char echo[5] = {};
    EXPECT_EQ(sread(echo, 4, s[0]), 4);
    EXPECT_STREQ(echo, "echo");
    // The peer thread is joined here, so got stays fixed afterwards.
    const std::vector<std::string> &got = peer.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], golden("rexec_request.hex"));
    EXPECT_EQ(got[1], arguments);
    EXPECT_EQ(got[2], handshake[1].request);
    sclose(s[0]);
    sclose(s[1]);
}

TEST_F(RemoteStartGolden, RefusalIsTheRemoteSidesError) {
    // The wrong password gives a different request; the peer answers with a refusal, and with no
    // further step it closes the connection.
    ScriptedPeer peer({{golden("rexec_request_badpw.hex"), golden("rexec_answer_refused.hex")}});
    listService(peer.port());
    listHost("127.0.0.1", "wrong");
    STRM *s[2];
    // Clearing the error first means IPC_E_REFUSED can only come from this call.
    ipc_set_errno(0);
    EXPECT_EQ(ipc_open_server("127.0.0.1!db", s, 1, 0, nullptr), -1);
    EXPECT_EQ(ipc_get_errno(), IPC_E_REFUSED);
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(peer.received()[0], golden("rexec_request_badpw.hex"));
    // The remote side's refusal text is expected in the runtime's log.
    std::string log = readFile(kse("log/ipctest.log"));
    EXPECT_NE(log.find("Login incorrect."), std::string::npos);
    // A refused start leaves no connection record behind.
    EXPECT_EQ(ipc_connection_list(), nullptr);
}

} // namespace
