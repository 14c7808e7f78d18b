// The database-server stand-in: the hand-written golden conversations in tests/data, the
// database loader, and the semantics of its views (company mapping, references, grouping,
// ordering, input rows) through view messages built here.
#include "qktest.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "golden.h"

namespace {

// Bytes of a request or a view message, written field by field.
struct Msg {
    std::string b;
    Msg &u8(unsigned v) {
        b += static_cast<char>(v & 0xff);
        return *this;
    }
    Msg &u16(unsigned v) { return u8(v >> 8).u8(v); }
    Msg &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Msg &text(const std::string &t) {
        b += t;
        b += '\0';
        return *this;
    }
    Msg &raw(const std::string &t) {
        b += t;
        return *this;
    }
    Msg &name8(const std::string &t) {
        std::string n = t;
        n.resize(8, '\0');
        return raw(n);
    }
};

class DbServ : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        root_ = path("kse");
        std::filesystem::copy(QK_STANDIN_FIXTURES, root_, std::filesystem::copy_options::recursive);
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", root_, "erp"}, &out), 0) << out;
    }
    void TearDown() override {
        if (fd_ >= 0)
            close(fd_);
        RootFixture::TearDown();
    }
    // Starts the server as a local start over TCP and accepts its connection.
    void start(const std::string &config = "") {
        writeFile("kse/etc/qkdbserv.conf", config);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        const auto *b = reinterpret_cast<const unsigned char *>(&addr.sin_port);
        std::string port = std::to_string(b[0] | (b[1] << 8));
        ASSERT_TRUE(
            server_.start("qkdbserv", {"--root", root_, std::to_string(getpid()), "289", "127.0.0.1", port}));
        pollfd pfd{listener, POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 20000), 1);
        fd_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        ASSERT_GE(fd_, 0);
    }
    std::string receive(size_t n) { return receiveBytes(fd_, n); }
    void send(const std::string &bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Plays a golden conversation; 4242 in the replies stands for the server's process id.
    void play(const std::string &name) {
        std::vector<GoldenExchange> conv = loadConversation(std::string(QK_STANDIN_DATA) + "/" + name);
        ASSERT_FALSE(conv.empty()) << name;
        const std::string stand_in("\x00\x00\x10\x92", 4);
        std::string pid = Msg().u32(static_cast<uint32_t>(server_.pid())).b;
        for (size_t i = 0; i < conv.size(); ++i) {
            std::string expected = conv[i].reply;
            for (size_t at = expected.find(stand_in); at != std::string::npos;
                 at = expected.find(stand_in, at + 4))
                expected.replace(at, 4, pid);
            send(conv[i].request);
            EXPECT_EQ(receive(expected.size()), expected) << name << " exchange " << i;
        }
        EXPECT_EQ(receive(1), "") << "DET_SERVER ends the connection";
        EXPECT_EQ(server_.wait(), 0);
    }

    std::string root_;
    qk::test::Child server_;
    int fd_ = -1;
};

TEST_F(DbServ, GoldenAttachIn61c) {
    start();
    play("db_attach_61c.hex");
}

TEST_F(DbServ, GoldenAttachIn61b) {
    start();
    play("db_attach_61b.hex");
}

TEST_F(DbServ, GoldenRequestTypesNobodySends) {
    start();
    play("db_unsent_types.hex");
}

TEST_F(DbServ, GoldenDictionaryAndPermissions) {
    start("permission tdsls041 7 2 1 qty qty < 100\n"
          "permission tdsls041 7 2 2 - orno > 0\n"
          "permission tdsls041 -1 1 3 item\n");
    play("db_dd_info.hex");
}

TEST_F(DbServ, GoldenViews) {
    start("block_size 30\ntranscript transcript.txt\n");
    play("db_view.hex");
    std::string t = readFile(path("kse/transcript.txt"));
    for (const char *line : {"ATT_SESSION name PWKNSes -> 1", "  DBV_RCV_DD_MISSING tdsls041",
                             "  DBV_SEND_BREAK 2", "  DBV_SEND_CLOSE 1", "DET_SESSION 1", "DET_SERVER"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
}

TEST_F(DbServ, LoaderRefusesNamesThatAreNoPlainNames) {
    std::string out;
    EXPECT_EQ(qk::test::runProgram("qkdbserv", {"--load", root_, "../x"}, &out), 2);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/dbdata/erp.sqlite"));
    for (const auto &e : std::filesystem::directory_iterator(root_ + "/dbdata"))
        EXPECT_EQ(e.path().filename().string().find(".sqlite."), std::string::npos)
            << "no temporary file left";
}

} // namespace
