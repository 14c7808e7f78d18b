// The login client: crypt methods, the request block against the golden file, the response
// handling against a scripted daemon, and the client against the daemon stand-in.
#include "ipc.h"
#include "kelmlogin.h"

#include "al_date.h"
#include "qktest.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "golden.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The golden files live with the stand-ins: <source>/standins/erp/tests/data.
const std::string kData = QK_STANDIN_DATA;

Bytes goldenBytes(const std::string &name) { return readGolden(kData + "/" + name); }

// A daemon for one connection: records the request block and answers with the given bytes.
class ScriptedDaemon {
  public:
    // Binds to loopback with port 0 so the kernel picks a free port, then reads that port back
    // with getsockname; the thread accepts a single connection.
    explicit ScriptedDaemon(Bytes answer) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread captures answer by value so the bytes outlive the constructor; request_ is
        // written only here and read by request() after join, and the join is what orders the two.
        thread_ = std::thread([this, answer] {
            int fd = accept(listener_, nullptr, nullptr);
            unsigned char head[14];
            // The header is 14 bytes and its last two give the body length big-endian, e.g.
            // head[12]=1 and head[13]=2 give 258 body bytes; on a short header nothing is answered
            // and request_ stays empty, which LocalFailures relies on.
            if (recv(fd, head, sizeof head, MSG_WAITALL) == sizeof head) {
                request_.assign(head, head + sizeof head);
                size_t length = head[12] << 8 | head[13];
                Bytes body(length);
                if (recv(fd, body.data(), length, MSG_WAITALL) == static_cast<ssize_t>(length))
                    request_.insert(request_.end(), body.begin(), body.end());
                // The answer is sent even if the body came up short; MSG_NOSIGNAL keeps a client
                // that has already closed from raising SIGPIPE in the test.
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            // Half-closing the write side lets the client see end of stream right after the
            // answer, which the truncated answers need, while the loop below holds the socket
            // until the client closes its end.
            shutdown(fd, SHUT_WR);
            // Wait for the client to close its end.
            char c;
            while (recv(fd, &c, 1, 0) > 0) {
            }
            close(fd);
        });
    }
    // Joins before closing the listener so the thread never calls accept on a closed descriptor;
    // request() may already have joined, hence the joinable check.
    ~ScriptedDaemon() {
        if (thread_.joinable())
            thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // Blocks until the connection thread ends, which happens only after the client has closed its
    // socket, so callers close first; call it at most once, since it joins unconditionally.
    const Bytes &request() {
        thread_.join();
        return request_;
    }

  private:
    int listener_, port_;
    std::thread thread_;
    Bytes request_;
};

class KelmLogin : public qk::test::RootFixture {};

// Copies n bytes from offset at, with no bounds check, so the block must be long enough; here it
// cuts the 32-character scrambled fields at offsets 16 and 49.
std::string field(const Bytes &b, size_t at, size_t n) {
    return std::string(b.begin() + at, b.begin() + at + n);
}

} // namespace

TEST_F(KelmLogin, CryptMethods) {
    char out[256], back[256];
    // Method 1: 32 scrambled characters; more than 31 characters fail.
    ASSERT_NE(kl_encrypt("pass word\\", out, sizeof out, 1), 0);
    EXPECT_EQ(strlen(out), 32u);
    ASSERT_NE(GetCryptMethod(1)->decrypt(out, back, sizeof back), 0);
    EXPECT_STREQ(back, "pass word\\");
    EXPECT_EQ(kl_encrypt(std::string(32, 'x').c_str(), out, sizeof out, 1), 0);
    // Method 2 shifts by one and respects the out size.
    ASSERT_NE(kl_encrypt("abc", out, sizeof out, 2), 0);
    EXPECT_STREQ(out, "bcd");
    ASSERT_NE(GetCryptMethod(2)->decrypt(out, back, sizeof back), 0);
    EXPECT_STREQ(back, "abc");
    // With an out size of 3 there is no room for "bcd" and its terminator, so the call fails; 4
    // fits exactly.
    EXPECT_EQ(kl_encrypt("abc", out, 3, 2), 0);
    EXPECT_NE(kl_encrypt("abc", out, 4, 2), 0);
    // Method 3 is the string cipher with the method's key.
    ASSERT_NE(kl_encrypt("abc", out, sizeof out, 3), 0);
    EXPECT_EQ(strlen(out), 32u);
    ASSERT_NE(GetCryptMethod(3)->decrypt(out, back, sizeof back), 0);
    EXPECT_STREQ(back, "abc");
    // Method 3 yields 32 characters, which need 33 bytes with the terminator, so a 32-byte buffer
    // fails.
    EXPECT_EQ(kl_encrypt("abc", out, 32, 3), 0);
    // Unknown methods.
    EXPECT_EQ(GetCryptMethod(0), nullptr);
    EXPECT_EQ(GetCryptMethod(4), nullptr);
    EXPECT_EQ(kl_encrypt("abc", out, sizeof out, 4), 0);
}

TEST_F(KelmLogin, UnscramblerDropsPaddingAndDecodesEscapes) {
    // A scrambled text made from its format: seed 1, shifts from the generator.
    char out[64];
    auto golden = goldenBytes("logind_request.hex");
    // ipc_unscramble_password returns 0 on success, the opposite of kl_encrypt's convention.
    ASSERT_EQ(ipc_unscramble_password(field(golden, 16, 32).c_str(), out), 0);
    EXPECT_STREQ(out, "erp");
    ASSERT_EQ(ipc_unscramble_password(field(golden, 49, 32).c_str(), out), 0);
    EXPECT_STREQ(out, "secret12");
    // Escapes: "><65}" is A; a control character round-trips through the scrambler.
    char scrambled[40];
    ASSERT_EQ(al_scramble_password("x><65}y\t", scrambled), 0);
    ASSERT_EQ(ipc_unscramble_password(scrambled, out), 0);
    EXPECT_STREQ(out, "xAy\t");
}

TEST_F(KelmLogin, LoginPort) {
    // A positive port comes back unchanged; 0 and negative values fall back to the services entry,
    // or 7150 when there is none.
    EXPECT_EQ(kl_login_port(5), 5);
    // The services lookup is cached per process: ask in children.
    auto portIn = [](const char *services) {
        // Each probe forks so the per-process cache starts empty; the exit code carries the
        // outcome: 1 for the default 7150, 2 for the services entry 7777, 3 for anything else.
        pid_t pid = fork();
        if (pid == 0) {
            if (services) {
                // The services file goes under QK_ROOT/etc, so the fixture must have set QK_ROOT.
                mkdir((std::string(getenv("QK_ROOT")) + "/etc").c_str(), 0755);
                std::ofstream(std::string(getenv("QK_ROOT")) + "/etc/services") << services;
            }
            _exit(kl_login_port(0) == 7150 ? 1 : kl_login_port(-3) == 7777 ? 2 : 3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(portIn(nullptr), 1);
    EXPECT_EQ(portIn("KelmLogin 7777/tcp\n"), 2);
}

TEST_F(KelmLogin, RequestBlockMatchesGolden) {
    ScriptedDaemon daemon(goldenBytes("logind_response_ok.hex"));
    int status = -1;
    char message[256] = "junk";
    int sock = kelmlogin_start("127.0.0.1", daemon.port(), "erp", "secret12", 1, "/kse/bin/ipc_boot", &status,
                               message, sizeof message);
    ASSERT_GT(sock, 0);
    EXPECT_EQ(status, 0);
    // With action 1 and the ok answer the call returns the connected socket and overwrites both
    // the "junk" message and the -1 status.
    EXPECT_STREQ(message, "");
    close(sock);
    Bytes request = daemon.request();
    Bytes golden = goldenBytes("logind_request.hex");
    ASSERT_EQ(request.size(), golden.size());
    // The scrambled fields depend on the seed of the moment: compare the rest and decode them.
    char decoded[64];
    ASSERT_EQ(ipc_unscramble_password(field(request, 16, 32).c_str(), decoded), 0);
    EXPECT_STREQ(decoded, "erp");
    ASSERT_EQ(ipc_unscramble_password(field(request, 49, 32).c_str(), decoded), 0);
    EXPECT_STREQ(decoded, "secret12");
    // Copying the golden's scrambled fields over the request's makes the final comparison check
    // every other byte exactly.
    for (size_t i : {size_t(16), size_t(49)})
        std::copy(golden.begin() + i, golden.begin() + i + 32, request.begin() + i);
    EXPECT_EQ(request, golden);
}

TEST_F(KelmLogin, ResponseHandling) {
    // Each row gives the bytes the daemon sends, the action requested, and the expected return
    // value, status, ipc errno and message.
    struct {
        Bytes answer;
        int action, result, status, ipcErrno;
        const char *message;
    } cases[] = {
        // Another protocol version: its length is skipped and the call fails.
        {{0, 2, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, -1, 7, 3, "Could not recv response block"},
        {goldenBytes("logind_response_refused.hex"), 1, -1, 3, 2, "Login incorrect"},
        {{0, 1, 0, 7, 0, 1, 'b', 'a', 'd', '!', 0}, 1, -1, 1, 3, "bad!"},
        {goldenBytes("logind_response_ok.hex"), 0, 0, 0, 0, ""},
        {{0, 1, 0, 8}, 1, -1, 7, 3, "Could not recv response block"}, // closed before the status
    };
    // Each case gets a fresh daemon; errno is reset so a value left by the previous case cannot
    // pass the check, and status and message start as junk to prove the call writes them.
    for (auto &c : cases) {
        ScriptedDaemon daemon(c.answer);
        ipc_set_errno(0);
        int status = -1;
        char message[256] = "junk";
        int rc = kelmlogin_start("127.0.0.1", daemon.port(), "erp", "pw", c.action, "/kse/bin/ipc_boot",
                                 &status, message, sizeof message);
        EXPECT_EQ(rc, c.result) << c.message;
        EXPECT_EQ(status, c.status) << c.message;
        EXPECT_EQ(ipc_get_errno(), c.ipcErrno) << c.message;
        EXPECT_STREQ(message, c.message);
    }
    // The message is cut to the caller's buffer.
    ScriptedDaemon daemon(goldenBytes("logind_response_refused.hex"));
    int status;
    char small[6];
    // small holds 6 bytes, so "Login incorrect" is cut to five characters plus the terminator,
    // leaving "Login".
    EXPECT_EQ(kelmlogin_start("127.0.0.1", daemon.port(), "erp", "pw", 1, "x", &status, small, sizeof small),
              -1);
    EXPECT_STREQ(small, "Login");
}

TEST_F(KelmLogin, LocalFailures) {
    int status = 0;
    char message[64];
    // Action 2 fails with a message of its own, distinct from the send and receive errors.
    EXPECT_EQ(kelmlogin_start("127.0.0.1", 1, "u", "p", 2, "c", &status, message, sizeof message), -1);
    EXPECT_STREQ(message, "Illegal action code");
    // A password the scrambler cannot take: nothing is sent.
    ScriptedDaemon daemon(goldenBytes("logind_response_ok.hex"));
    // 40 characters are more than the scrambler takes, so the call fails with status 7 and the
    // daemon receives no header, leaving its request empty.
    EXPECT_EQ(kelmlogin_start("127.0.0.1", daemon.port(), "u", std::string(40, 'p').c_str(), 1, "c", &status,
                              message, sizeof message),
              -1);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(ipc_get_errno(), 3);
    EXPECT_STREQ(message, "Could not send request block");
    EXPECT_TRUE(daemon.request().empty());
}

TEST_F(KelmLogin, AgainstTheDaemonStandIn) {
    writeFile("accounts", "erp:secret12\n");
    // The boot script stands in for the started program: its output is what the client reads from
    // the returned socket.
    writeFile("boot.sh", "#!/bin/sh\nprintf 'ipc_boot oke'\n");
    chmod(path("boot.sh").c_str(), 0755);
    qk::test::Child daemon;
    ASSERT_TRUE(daemon.start("qklogind", {"--root", root(), "--port", "0", "--accounts", path("accounts"),
                                          "--boot", path("boot.sh"), "--kse", "/kse"}));
    int port = daemon.readPort();
    ASSERT_GT(port, 0);

    int status = -1;
    char message[256];
    int sock = kelmlogin_start("127.0.0.1", port, "erp", "secret12", 1, "/kse/bin/ipc_boot", &status, message,
                               sizeof message);
    ASSERT_GT(sock, 0);
    char text[32] = {};
    // Expects end of stream after the 12 characters of the script's output, well short of the 31
    // asked for.
    EXPECT_EQ(recv(sock, text, sizeof text - 1, MSG_WAITALL), 12);
    EXPECT_STREQ(text, "ipc_boot oke");
    close(sock);

    // Action 0 returns 0 rather than a socket, so there is nothing to close.
    EXPECT_EQ(kelmlogin_start("127.0.0.1", port, "erp", "secret12", 0, "", &status, message, sizeof message),
              0);
    ipc_set_errno(0);
    EXPECT_EQ(kelmlogin_start("127.0.0.1", port, "erp", "wrong", 1, "/kse/bin/ipc_boot", &status, message,
                              sizeof message),
              -1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(ipc_get_errno(), IPC_E_REFUSED);
    EXPECT_STREQ(message, "Login incorrect");
}
