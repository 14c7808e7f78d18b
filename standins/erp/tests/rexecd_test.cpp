// The rexec daemon and the boot program on plain bytes: requests written by hand from the
// protocol, answers compared byte for byte.
#include "golden.h"
#include "netclient.h"
#include "qktest.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

class Rexecd : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // The accounts file holds a comment line and one user with a password separated by spaces;
        // ann with letmein is the only login the tests accept.
        writeFile("accounts", "# users\nann  letmein\n");
        // The daemon's listening port is not fixed; it is read back from the child's output, and
        // every test fails early if none arrives.
        ASSERT_TRUE(daemon_.start("qkrexecd", {"/r/kse", "0", path("accounts")}));
        port_ = daemon_.readPort();
        ASSERT_GT(port_, 0);
    }

    // Sends request and returns everything the daemon answers until it closes or stops talking.
    std::string exchange(const std::string &request, size_t want = 4096) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A 10 s receive timeout ends the read loop when the daemon stops talking without closing:
        // recv then returns -1.
        timeval limit{10, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // MSG_NOSIGNAL keeps a daemon that has already closed from ending the test process with
        // SIGPIPE.
        send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[512];
        ssize_t n;
        // Reading stops once want bytes are in, so a connection the server keeps open (the echo
        // tests) returns without waiting for the timeout; the last recv may add up to 511 bytes
        // beyond want.
        while (got.size() < want && (n = recv(s, buf, sizeof buf, 0)) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(s);
        return got;
    }

    // Each field gets a NUL after it, e.g. {"", "ann"} gives "\0ann\0", five bytes; the empty
    // first field is the one that a non-empty value like "1234" turns into a refusal.
    static std::string bytes(std::initializer_list<std::string> fields) {
        std::string out;
        for (const std::string &f : fields)
            out += f + std::string(1, '\0');
        return out;
    }

    qk::test::Child daemon_;
    int port_ = 0;
};

// Each refusal is a single byte 1 followed by one text line; the cases are a wrong password, an
// unknown user, a command outside the allowed one, the allowed command with extra text appended, a
// non-empty first field and a 300-byte user name.
TEST_F(Rexecd, RefusalsCarryAByteOneAndALine) {
    struct Case {
        std::string request;
        std::string answer;
    } cases[] = {
        {bytes({"", "ann", "wrong", "/r/kse/bin/ipc_boot6.1"}), "\x01Login incorrect.\n"},
        {bytes({"", "bob", "letmein", "/r/kse/bin/ipc_boot"}), "\x01Login incorrect.\n"},
        {bytes({"", "ann", "letmein", "/bin/sh"}), "\x01"
                                                   "Command not allowed.\n"},
        {bytes({"", "ann", "letmein", "/r/kse/bin/ipc_boot; rm -rf /"}), "\x01"
                                                                         "Command not allowed.\n"},
        {bytes({"1234", "ann", "letmein", "/r/kse/bin/ipc_boot"}), "\x01Secondary port not supported.\n"},
        {bytes({"", std::string(300, 'u'), "x", "y"}), "\x01"
                                                       "Bad request.\n"},
    };
    // Every case uses its own connection, so one refusal cannot affect the next.
    for (const Case &c : cases)
        EXPECT_EQ(exchange(c.request), c.answer);
}

// An accepted login answers a single NUL byte, then whatever the boot program sends.
TEST_F(Rexecd, BootHandshakeThenEcho) {
    // Count "2", then the arguments last to first, then the hop path and a payload.
    std::string request = bytes({"", "ann", "letmein", "/r/kse/bin/ipc_boot6.1"}) + bytes({"2", "x", "db"}) +
                          bytes({"h!db"}) + "payload";
    // The NUL, then two NUL-terminated handshake texts, then the payload echoed back unchanged.
    std::string expected = std::string(1, '\0') + bytes({"ipc_boot oke", "server oke"}) + "payload";
    // Passing the expected size makes exchange return as soon as the echo is complete instead of
    // waiting out the timeout.
    EXPECT_EQ(exchange(request, expected.size()), expected);
    // A faulty starter answers a wrong text.
    request = bytes({"", "ann", "letmein", "/r/kse/bin/ipc_boot"}) + bytes({"1", "badboot"});
    // The full answer is compared, so the daemon must pass on the starter's differing text exactly
    // and nothing after it.
    EXPECT_EQ(exchange(request), std::string(1, '\0') + bytes({"ipc_boot ok"}));
}

// Reads a hex fixture from the data folder and returns its bytes as a string.
std::string golden(const std::string &name) {
    std::vector<unsigned char> bytes = readGolden(std::string(QK_STANDIN_DATA) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(Rexecd, GoldenRequestsAnswersAndHandshake) {
    std::vector<GoldenExchange> handshake =
        loadConversation(std::string(QK_STANDIN_DATA) + "/boot_handshake.hex");
    // The handshake fixture must hold exactly two exchanges, the second with no reply.
    ASSERT_EQ(handshake.size(), 2u);
    EXPECT_EQ(handshake[1].reply, "");
    // After the hop path the trivial server echoes.
    std::string request = golden("rexec_request.hex") + handshake[0].request + handshake[1].request + "ping";
    std::string expected = golden("rexec_answer_ok.hex") + handshake[0].reply + "ping";
    EXPECT_EQ(exchange(request, expected.size()), expected);
    EXPECT_EQ(exchange(golden("rexec_request_badpw.hex")), golden("rexec_answer_refused.hex"));
}

// The trickler sends one byte per 500 ms on its own connection; the second request must be refused
// within exchange's 10 s timeout while the first is still arriving.
TEST_F(Rexecd, ASlowClientDelaysNoOtherRequest) {
    // A byte every half second: the whole request would take 20 s.
    Trickler slow(connectLoopback(port_), golden("rexec_request.hex"), std::chrono::milliseconds(500));
    EXPECT_EQ(exchange(golden("rexec_request_badpw.hex")), golden("rexec_answer_refused.hex"))
        << "the second request waited for the slow one";
    EXPECT_TRUE(slow.stillOpen()) << "the slow client is still being served";
}

TEST_F(Rexecd, ARequestMustArriveWithinOneDeadline) {
    // 30 s of system time are 300 ms here; at a byte every 20 ms the fields would take 15 s.
    qk::test::Child scaled;
    // QK_TIME_SCALE=0.01 turns the daemon's 30 s request deadline into 300 ms.
    ASSERT_TRUE(scaled.start("qkrexecd", {"/r/kse", "0", path("accounts")}, {"QK_TIME_SCALE=0.01"}));
    int port = scaled.readPort();
    ASSERT_GT(port, 0);
    // "" + NUL + 255 'u' + NUL + 255 'p' + NUL + 255 'c' is 768 bytes, about 15.4 s at 20 ms a
    // byte, far past the scaled deadline.
    std::string fields = bytes({"", std::string(255, 'u'), std::string(255, 'p')}) + std::string(255, 'c');
    Trickler slow(connectLoopback(port), fields, std::chrono::milliseconds(20));
    std::string answer;
    // The connection must end within 10 s with the bad-request answer, not after all bytes arrive.
    EXPECT_TRUE(slow.endedWithin(std::chrono::seconds(10), &answer));
    EXPECT_EQ(answer, "\x01"
                      "Bad request.\n");
}

TEST_F(Rexecd, LogsUserNamesAndCommandsEscaped) {
    qk::test::Child logged;
    ASSERT_TRUE(startLogged(logged, "qkrexecd", {"/r/kse", "0", path("accounts")}));
    // Overwriting port_ makes exchange talk to the logged daemon instead of the fixture's.
    port_ = logged.readPort();
    ASSERT_GT(port_, 0);
    // A user name that would forge a log line, and a command with a terminal escape.
    exchange(bytes({"", "evil\nqkrexecd: login of 'ann' accepted\\", "x", "/r/kse/bin/ipc_boot"}));
    exchange(bytes({"", "ann", "letmein", "/bin/sh\x1b[2J\r"}));
    std::string line;
    ASSERT_TRUE(logged.readLine(line));
    // Only the control byte and the backslash become \xHH with two lowercase hex digits; quotes
    // and other printable characters stay as they are.
    EXPECT_EQ(line, "qkrexecd: login of 'evil\\x0aqkrexecd: login of 'ann' accepted\\x5c' refused");
    ASSERT_TRUE(logged.readLine(line));
    // ESC becomes \x1b and CR \x0d, while "[2J" is kept.
    EXPECT_EQ(line, "qkrexecd: command '/bin/sh\\x1b[2J\\x0d' refused");
}

// The boot program runs directly on one end of a socket pair that serves as both its stdin and
// stdout.
TEST_F(Rexecd, TheBootProgramBoundsItsHandshake) {
    // The boot program on one end of a socket pair; 30 s of system time are 300 ms here, and the
    // argument list trickled at a byte every 20 ms would take 100 s.
    int sv[2];
    // SOCK_CLOEXEC keeps the child from inheriting sv[0]; the dup2 copies onto 0 and 1 do not
    // carry the flag, so only those reach the child.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 1);
    // The scaled value comes first, and any inherited QK_TIME_SCALE is skipped (14 is the length
    // of "QK_TIME_SCALE="), so the child sees only one.
    std::vector<std::string> env = {"QK_TIME_SCALE=0.01"};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "QK_TIME_SCALE=", 14) != 0)
            env.emplace_back(*e);
    // envp points into the strings of env, which must stay alive until posix_spawn returns.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = qk::test::binDir() + "/qkipcboot";
    char root[] = "/r/kse";
    char *argv[] = {program.data(), root, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's copy of sv[1] lets sv[0] see end of file once the child exits.
    close(sv[1]);
    // "64" plus ten 500-byte fields, each with its NUL, is 3 + 10 × 501 = 5013 bytes, about 100 s
    // at 20 ms a byte.
    std::string arguments = bytes({"64"});
    for (int i = 0; i < 10; i++)
        arguments += bytes({std::string(500, 'a')});
    {
        Trickler slow(sv[0], arguments, std::chrono::milliseconds(20));
        std::string answer;
        EXPECT_TRUE(slow.endedWithin(std::chrono::seconds(10), &answer));
        EXPECT_EQ(answer, "") << "no answer to a handshake cut off";
        // On failure the child is killed so the waitpid below cannot hang.
        if (::testing::Test::HasFailure())
            kill(pid, SIGKILL);
    }
    // The block above has ended the trickler's life before the child is reaped.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A cut-off handshake must end the boot program with exit status 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

} // namespace
