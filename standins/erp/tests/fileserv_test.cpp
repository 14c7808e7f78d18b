// The file-server stand-in against the hand-written golden conversations in tests/data, and its
// confinement of every path to its root.
#include "qktest.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "golden.h"
#include "netclient.h"

namespace {

using Exchange = GoldenExchange;

std::vector<Exchange> loadConversation(const std::string &name) {
    return ::loadConversation(std::string(QK_STANDIN_DATA) + "/" + name);
}

class FileServ : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        writeFile("kse/lib/tabledef6.1", "abc\n");
        writeFile("outside/secret", "not yours");
        ASSERT_EQ(symlink(path("outside").c_str(), path("kse/lib/escape").c_str()), 0);
        ASSERT_TRUE(server_.start("qkfileserv", {path("kse"), "0"}));
        port_ = server_.readPort();
        ASSERT_GT(port_, 0);
    }
    int connectServer() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    }
    // Reads n bytes, or fewer when the server closes or stays silent for 10 s.
    static std::string receive(int fd, size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 10000) != 1)
                break;
            char buf[512];
            ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // Plays a golden conversation; the last request (the end command) gets no reply and the
    // server closes the connection.
    void play(const std::string &name) {
        std::vector<Exchange> conv = loadConversation(name);
        ASSERT_FALSE(conv.empty()) << name;
        int fd = connectServer();
        for (size_t i = 0; i < conv.size(); ++i) {
            ASSERT_EQ(send(fd, conv[i].request.data(), conv[i].request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(conv[i].request.size()));
            EXPECT_EQ(receive(fd, conv[i].reply.size()), conv[i].reply) << name << " exchange " << i;
        }
        EXPECT_TRUE(conv.back().reply.empty());
        EXPECT_EQ(receive(fd, 1), "") << "the end command closes the connection";
        close(fd);
    }
    qk::test::Child server_;
    int port_ = -1;
};

TEST_F(FileServ, ReadsFilesAsTheGoldenConversationSays) { play("fs_read.hex"); }

TEST_F(FileServ, CreatesAndWritesFilesAsTheGoldenConversationSays) {
    play("fs_write.hex");
    EXPECT_EQ(readFile(path("kse/lib/out.txt")), "hello");
    struct stat st {};
    ASSERT_EQ(stat(path("kse/lib/out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);
}

TEST_F(FileServ, RefusesEveryPathOutsideItsRoot) {
    play("fs_confine.hex");
    EXPECT_EQ(readFile(path("outside/secret")), "not yours");
    EXPECT_NE(access(path("outside/new").c_str(), F_OK), 0);
}

TEST_F(FileServ, ServesAnAbsolutePathInsideItsRootAndTheFileStatus) {
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(path("kse").c_str(), real));
    std::string p = std::string(real) + "/lib/tabledef6.1";
    std::string req("\x00\x64", 2);
    req += p + '\0' + std::string("\x00\x04", 2);
    req += std::string("\x00\x6c\x00\x00", 4); // file status of descriptor 0
    int fd = connectServer();
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string expanded("${KSE}/lib/tabledef6.1");
    expanded += '\0';
    EXPECT_EQ(receive(fd, expanded.size() + 4), expanded + std::string("\x00\x00\x00\x00", 4));
    // status, mode, inode, device, raw device, links, user, group, size, three times
    std::string st = receive(fd, 2 + 2 + 4 + 4 + 4 + 2 + 2 + 2 + 4 + 12);
    ASSERT_EQ(st.size(), 38u);
    auto u16 = [&](size_t at) { return (unsigned char)st[at] << 8 | (unsigned char)st[at + 1]; };
    EXPECT_EQ(u16(0), 0);
    EXPECT_TRUE(S_ISREG(u16(2)));
    EXPECT_EQ(u16(16), 1); // links
    EXPECT_EQ(u16(24), 4); // low half of the size
    close(fd);
}

TEST_F(FileServ, DropsAPeerThatBreaksTheBounds) {
    // A path text longer than the bound, and a write count past it: the server hangs up.
    int fd = connectServer();
    std::string req("\x00\x64", 2);
    req += std::string(5000, 'a');
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    EXPECT_EQ(receive(fd, 1), "");
    close(fd);
    fd = connectServer();
    std::string write("\x00\x67\x00\x00\x7f\xff\xff\xff", 8);
    send(fd, write.data(), write.size(), MSG_NOSIGNAL);
    EXPECT_EQ(receive(fd, 1), "");
    close(fd);
    // The server still serves new connections.
    fd = connectServer();
    std::string access("\x00\x69lib\x00\x00\x00", 8);
    send(fd, access.data(), access.size(), MSG_NOSIGNAL);
    EXPECT_EQ(receive(fd, 2), std::string("\x00\x00", 2));
    close(fd);
}

TEST_F(FileServ, RefusesConnectionsBeyondItsBoundAndServesAgainAfterOneCloses) {
    qk::test::Child bounded;
    ASSERT_TRUE(startLogged(bounded, "qkfileserv", {path("kse"), "0", "--max-children", "2"}));
    port_ = bounded.readPort();
    ASSERT_GT(port_, 0);
    const std::string access("\x00\x69lib\x00\x00\x00", 8), ok("\x00\x00", 2);
    // Served: the answer shows that the connection's child runs.
    auto served = [&](int fd) {
        send(fd, access.data(), access.size(), MSG_NOSIGNAL);
        return receive(fd, 2) == ok;
    };
    int first = connectServer(), second = connectServer();
    EXPECT_TRUE(served(first));
    EXPECT_TRUE(served(second));
    int third = connectServer();
    EXPECT_FALSE(served(third)) << "a third connection is closed at once";
    close(third);
    std::string line;
    ASSERT_TRUE(bounded.readLine(line));
    EXPECT_EQ(line, "qkfileserv: 2 connections in service; connection refused");

    // Once a connection ends, its child goes and a new connection is served; until the server has
    // seen the child end, a new connection may still be refused.
    close(first);
    bool again = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !again && std::chrono::steady_clock::now() < end;) {
        int fd = connectServer();
        again = served(fd);
        close(fd);
        if (!again)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again);
    close(second);
}

} // namespace
