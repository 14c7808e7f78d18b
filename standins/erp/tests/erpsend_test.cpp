// qkerpsend against the golden transcripts of the request service: the test
// plays the service's side turn by turn and checks every byte qkerpsend sends.
#include "erpsend.h"
#include "golden.h"
#include "netclient.h"
#include "qktest.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <thread>

namespace {

// Fixture whose SetUp binds a loopback listener before each test, so that play can hand its port
// to qkerpsend and take the service's side of one connection per run.
class ErpSend : public qk::test::RootFixture {
  protected:
    // Listens on an ephemeral loopback port.
    void SetUp() override {
        RootFixture::SetUp();
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero from the value-initialised address, so bind picks a free port;
        // getsockname then reads back the one chosen.
        socklen_t length = sizeof a;
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // A backlog of 1 is enough, since each play accepts exactly one connection.
        ASSERT_EQ(::listen(listener_, 1), 0);
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length), 0);
        port_ = ntohs(a.sin_port);
    }
    void TearDown() override {
        ::close(listener_);
        RootFixture::TearDown();
    }

    // Runs qkerpsend with the arguments while a thread plays the service's side of the
    // transcript; qkerpsend's exit code, its output, and whether every byte it sent matched.
    int play(const std::string &transcript, std::vector<std::string> args, std::string &output,
             bool &matched) {
        // An empty transcript (also what a missing file yields) starts matched as false, so it
        // cannot pass without checking any bytes.
        auto turns = loadTranscript(std::string(QK_STANDIN_DATA) + "/" + transcript);
        matched = !turns.empty();
        // The thread captures turns and matched by reference, so play must join it before
        // returning. For a '<' turn it sends the service's bytes; for a '>' turn it reads exactly
        // that many bytes and compares them.
        std::thread service([&] {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            for (const TranscriptTurn &turn : turns) {
                if (turn.direction == '<') {
                    ::send(fd, turn.bytes.data(), turn.bytes.size(), MSG_NOSIGNAL);
                } else if (receiveBytes(fd, turn.bytes.size()) != turn.bytes) {
                    // receiveBytes returns fewer bytes when the client closes or stays silent for
                    // 10 s, so a short read also counts as a mismatch and ends the play.
                    matched = false;
                    break;
                }
            }
            ::close(fd);
        });
        // The port goes in front of the case's own arguments.
        args.insert(args.begin(), {"--port", std::to_string(port_)});
        int code = qk::test::runProgram("qkerpsend", args, &output);
        service.join();
        return code;
    }

    int listener_ = -1;
    int port_ = 0;
};

// Each case names a transcript, qkerpsend's arguments, and the exit code and full output it must
// give. The unknown-tag case must exit with 1.
TEST_F(ErpSend, SpeaksTheGoldenTranscripts) {
    std::string file = writeFile("hello.bin", "hello");
    struct Case {
        const char *transcript;
        std::vector<std::string> args;
        int code;
        std::string output;
    } cases[] = {
        {"vh_testconnection.hex",
         {"--tag", "TestConnection"},
         0,
         "Connection OK\nProtocol OK \nProtocol OK \nReturning Test Values\n"},
        {"vh_echo.hex",
         {"--class", "vhtestreq", "--function", "Echo", "--param", "alpha", "--param", "beta", "--file",
          file},
         0,
         "Connection OK\nProtocol OK \nClass::Function OK\nParam OK\nStart File Transfer\nFile Transfer OK\n"
         "Reply\nfile: 5 bytes\nstatus: 0\nelements: 2\nelement 0: 6 bytes: alpha\nelement 1: 5 bytes: beta\n"
         "<Disconnect>\n"},
        {"vh_error_reply.hex",
         {"--class", "vhtestreq", "--function", "Fail", "--param", "2001", "--param", "Worker failed",
          "--param", "bad.xml filename:/x"},
         0,
         "Connection OK\nProtocol OK \nClass::Function OK\nParam OK\nFile Transfer OK\nReply\nfile: 0 bytes\n"
         "status: -1\nelements: 3\nelement 0: 5 bytes: 2001\nelement 1: 14 bytes: Worker failed\n"
         "element 2: 20 bytes: bad.xml filename:/x\n<Disconnect>\n"},
        {"vh_unknown_tag.hex",
         {"--tag", "valeharbor1.0"},
         1,
         "Connection OK\nError: <fatal> Unknown Protocol \"valeharbor1.0\" <terminating connection>\n"
         "Error: <fatal> 'Unknown protocol valeharbor1.0'\n"},
    };
    // All cases reuse the one listener; each play accepts a new connection.
    for (const Case &c : cases) {
        std::string output;
        bool matched = false;
        EXPECT_EQ(play(c.transcript, c.args, output, matched), c.code) << c.transcript;
        EXPECT_TRUE(matched) << c.transcript;
        EXPECT_EQ(output, c.output) << c.transcript;
    }
}

// A channel over bytes in memory: the service's stream, and what the client sent.
class Bytes : public erpsend::Channel {
  public:
    explicit Bytes(std::string stream) : stream_(std::move(stream)) {}
    // Nothing is ever refused: every byte the client sends is appended to sent.
    bool send(const std::string &bytes) override {
        sent += bytes;
        return true;
    }
    // Hands out the rest of the stream in pieces of at most max bytes, then 0 forever. For
    // example, with 10 bytes and pos_ at 8, a call with max 4096 returns 2, and the next call
    // returns 0, which converse takes as the end of the connection.
    long receive(char *buffer, size_t max) override {
        size_t n = std::min(max, stream_.size() - pos_);
        std::copy_n(stream_.data() + pos_, n, buffer);
        pos_ += n;
        return static_cast<long>(n);
    }
    std::string sent;

  private:
    std::string stream_;
    size_t pos_ = 0;
};

// Texts in the dialogue end with a NUL, so z("-1") is three bytes.
std::string z(const std::string &s) { return s + std::string(1, '\0'); }

// Every case begins with head, a sound dialogue up to "Reply", and then corrupts one field after
// it, or cuts the stream short earlier.
TEST(ErpSendReplies, BadRepliesEndTheDialogueWithAProblemLine) {
    const std::string head = z("Connection OK") + z("Protocol OK ") + z("Class::Function OK") +
                             z("Param OK") + z("File Transfer OK") + z("Reply");
    struct Case {
        std::string stream;
        std::string lastLine;
    } cases[] = {
        {head + z("-1"), "qkerpsend: a bad file size in the reply"},
        {head + z("5") + "abc", "qkerpsend: the connection ended inside the reply's file"},
        {head + z("0") + z("x1"), "qkerpsend: a bad status in the reply"},
        {head + z("0") + z("0") + z("100001"), "qkerpsend: a bad element count in the reply"},
        {head + z("0") + z("0") + z("1") + z("99999999999"), "qkerpsend: a bad element length in the reply"},
        {head + z("0") + z("0") + z("1") + z("4") + "ab",
         "qkerpsend: the connection ended inside an element"},
        {head + z("0") + z("0") + z("0") + z("<Disconnect>") + "x",
         "qkerpsend: more bytes after the end of the dialogue"},
        {z("Connection OK") + std::string(5000, 'L'), "qkerpsend: a text longer than 4096 bytes"},
        {z("Connection"), "Connection"},
        {"", "qkerpsend: the connection ended before \"Connection OK\""},
    };
    // The request carries only a class and a function, with no parameters and no file.
    erpsend::Request request;
    request.className = "vhtestreq";
    request.function = "Echo";
    for (const Case &c : cases) {
        Bytes channel(c.stream);
        std::ostringstream out;
        // converse returns 1 on each of these broken replies.
        EXPECT_EQ(erpsend::converse(channel, request, out), 1) << c.lastLine;
        std::string text = out.str();
        // Drops the final newline so that rfind finds the break before the last line. This relies
        // on the output ending with a newline.
        text.pop_back();
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.lastLine);
    }
    // Control bytes and NULs become \xNN escapes, while the trailing NUL of the six input bytes
    // leaves nothing in the result.
    EXPECT_EQ(erpsend::printable(std::string("a\x01\x7f\0b\0", 6)), "a\\x01\\x7f\\x00b");
}

} // namespace
