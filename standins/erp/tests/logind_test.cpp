// The login daemon stand-in against the golden request and response blocks, over loopback.
#include "golden.h"
#include "netclient.h"
#include "qktest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const std::string kData = QK_STANDIN_DATA;

class Logind : public qk::test::RootFixture {
  protected:
    int start(const std::string &accounts, const std::string &kse, const std::vector<std::string> &env = {}) {
        writeFile("accounts", accounts);
        writeFile("boot.sh", "#!/bin/sh\nprintf 'booted as %s' \"$KELM_LOGIN_USER\"\n");
        chmod(path("boot.sh").c_str(), 0755);
        EXPECT_TRUE(daemon_.start(QK_LOGIND,
                                  {"--root", root(), "--port", "0", "--accounts", path("accounts"), "--boot",
                                   path("boot.sh"), "--kse", kse},
                                  env));
        return daemon_.readPort();
    }

    // Sends the bytes and returns everything the peer sends until it closes.
    static std::vector<unsigned char> exchange(int port, const std::vector<unsigned char> &request) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<unsigned char> reply;
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            unsigned char buf[256];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                reply.insert(reply.end(), buf, buf + n);
        }
        close(fd);
        return reply;
    }

    qk::test::Child daemon_;
};

TEST_F(Logind, GoldenRequestStartsTheBootProgram) {
    int port = start("# accounts\nother:x\nerp:secret12\n", "/kse");
    ASSERT_GT(port, 0);
    auto reply = exchange(port, readGolden(kData + "/logind_request.hex"));
    auto ok = readGolden(kData + "/logind_response_ok.hex");
    ASSERT_GE(reply.size(), ok.size());
    EXPECT_EQ(std::vector<unsigned char>(reply.begin(), reply.begin() + ok.size()), ok);
    EXPECT_EQ(std::string(reply.begin() + ok.size(), reply.end()), "booted as erp");
}

TEST_F(Logind, RefusalsAnswerWithStatusAndMessage) {
    int port = start("erp:secret13\n", "/kse");
    ASSERT_GT(port, 0);
    EXPECT_EQ(exchange(port, readGolden(kData + "/logind_request.hex")),
              readGolden(kData + "/logind_response_refused.hex"));

    // Another command than the configured boot program is not run.
    daemon_.stop();
    port = start("erp:secret12\n", "/elsewhere");
    auto reply = exchange(port, readGolden(kData + "/logind_request.hex"));
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[4] << 8 | reply[5], 4);

    // A block of another protocol version or a length past the bound is a bad request.
    auto request = readGolden(kData + "/logind_request.hex");
    request[11] = 2;
    reply = exchange(port, request);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[4] << 8 | reply[5], 1);
    request = readGolden(kData + "/logind_request.hex");
    request[12] = 0x7f;
    reply = exchange(port, request);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[4] << 8 | reply[5], 1);
}

TEST_F(Logind, ASlowClientDelaysNoOtherLogin) {
    int port = start("erp:secret12\n", "/kse");
    ASSERT_GT(port, 0);
    auto request = readGolden(kData + "/logind_request.hex");
    // A byte every half second: the whole request would take 53 s.
    Trickler slow(connectLoopback(port), std::string(request.begin(), request.end()),
                  std::chrono::milliseconds(500));
    auto reply = exchange(port, request);
    auto ok = readGolden(kData + "/logind_response_ok.hex");
    ASSERT_GE(reply.size(), ok.size()) << "the second login waited for the slow one";
    EXPECT_EQ(std::vector<unsigned char>(reply.begin(), reply.begin() + ok.size()), ok);
    EXPECT_TRUE(slow.stillOpen()) << "the slow client is still being served";
}

TEST_F(Logind, ARequestMustArriveWithinOneDeadline) {
    // 30 s of system time are 300 ms here; a byte every 20 ms (2 s of system time) keeps no
    // per-byte wait from expiring, and the announced 2048 bytes would take 41 s.
    int port = start("erp:secret12\n", "/kse", {"QK_TIME_SCALE=0.01"});
    ASSERT_GT(port, 0);
    std::string head("KelMLogin\0\0\1\x08\0", 14);
    Trickler slow(connectLoopback(port), head + std::string(2048, 'x'), std::chrono::milliseconds(20));
    std::string answer;
    EXPECT_TRUE(slow.endedWithin(std::chrono::seconds(10), &answer));
    EXPECT_EQ(answer, "") << "a request cut off by the deadline gets no answer";
}

} // namespace
