// Server names, lib/ipc_info and lib/user/r<user>, local start over a named pipe and over TCP,
// remote start through the rexec daemon and the boot program, and the loss of a connection.
#include "al_strm.h"
#include "ipc.h"
#include "ipc_fixture.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test writes its own lib/ipc_info or remote-information file before it opens anything.
class Ipc : public IpcFixture {
  protected:
    // The echo server started by the local-start tests: what roundTrip writes comes back.
    static std::string server() { return qk::test::binDir() + "/qkerpserv"; }

    // Writes through the connection and reads the echo back.
    static std::string roundTrip(STRM *streams[2], const std::string &text) {
        swrite(text.data(), static_cast<int>(text.size()), streams[1]);
        sflush(streams[1]);
        std::string got(text.size(), '\0');
        // A single sread. The result is cut to the bytes it returned and is empty on error or end
        // of file, so a short echo shows as a mismatch.
        int n = sread(got.data(), static_cast<int>(got.size()), streams[0]);
        got.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return got;
    }
};

TEST_F(Ipc, ServerNamesOfTheThreeForms) {
    // Form one is a plain name looked up in lib/ipc_info. "M" gives a local named-pipe server, and
    // ${KSE} expands to the runtime root.
    writeKse("lib/ipc_info", "dbserv M ${KSE}/bin/db\n");
    IpcServerInfo info;
    ASSERT_EQ(ipc_find_server("dbserv", &info), 0);
    EXPECT_EQ(info.flags, unsigned(IPC_F_LOCAL | IPC_F_PIPE));
    EXPECT_STREQ(info.start_path, (kse_ + "/bin/db").c_str());
    EXPECT_STREQ(info.host, "");

    // Form two, host!name, gives a remote TCP server with no user set. Only the first '!' splits,
    // so the name keeps "db!x".
    ASSERT_EQ(ipc_find_server("host1!db!x", &info), 0);
    EXPECT_EQ(info.flags, unsigned(IPC_F_REMOTE | IPC_F_TCP));
    EXPECT_STREQ(info.host, "host1");
    EXPECT_STREQ(info.name, "db!x");
    EXPECT_STREQ(info.user, "");

    // "s3cret ok" scrambled once with seed 20: a fixed text without ':', '@' or '!', so that the
    // malformed names below stay malformed (a fresh scramble may hold a ':').
    const std::string pw = "5gy[l3PkcAQ0#QD0=*KR3vL5v1IQKpE0";
    // Form three, :user:password:kse@host!name, passes the password scrambled; it comes back in
    // clear.
    std::string name = ":bob:" + pw + ":/r/kse@host2!srv";
    ASSERT_EQ(ipc_find_server(name.c_str(), &info), 0);
    EXPECT_EQ(info.flags, unsigned(IPC_F_REMOTE | IPC_F_TCP));
    EXPECT_STREQ(info.user, "bob");
    EXPECT_STREQ(info.password, "s3cret ok");
    EXPECT_STREQ(info.remote_kse, "/r/kse");
    EXPECT_STREQ(info.host, "host2");
    EXPECT_STREQ(info.name, "srv");

    // Rejected in turn: no ':' after the user, '-' in place of '@', a password too short to
    // unscramble, and an empty name.
    for (const std::string &bad : std::vector<std::string>{
             ":bob" + pw + "/r/kse@host2!srv", ":bob:" + pw + ":/r/kse-host2!srv", ":bob:short:/r@h!s", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ipc_find_server(bad.c_str(), &info), -1);
    }
}

// The file mixes a comment, a blank line, leading blanks, tabs, doubled blanks and a CRLF ending;
// lowercase "s" and "p" select TCP and pipe.
TEST_F(Ipc, IpcInfoLines) {
    writeKse("lib/ipc_info", "# servers\n"
                             "\n"
                             "   four a b c\n"
                             "seven 1 2 3 4 5 6 7\n"
                             "six\t1  2 3\tS ${KSE}/bin/six\r\n"
                             "pipe p /x/pipe\n"
                             "four a b S\n"
                             "odd X /x/odd\n"
                             "tcp s /x/${KSE}${KSE}\n");
    // result is what ipc_find_server returns; flags and path are checked only on success.
    struct Case {
        const char *name;
        int result;
        unsigned flags;
        std::string path;
    } cases[] = {
        {"six", 0, IPC_F_LOCAL | IPC_F_TCP, kse_ + "/bin/six"},
        {"pipe", 0, IPC_F_LOCAL | IPC_F_PIPE, "/x/pipe"},
        {"tcp", 0, IPC_F_LOCAL | IPC_F_TCP, "/x/" + kse_ + kse_},
        {"four", -1, 0, ""}, // reported and skipped twice, then not listed
        {"seven", -1, 0, ""},
        {"odd", -1, 0, ""},
        {"Six", -1, 0, ""}, // case counts
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IpcServerInfo info;
        EXPECT_EQ(ipc_find_server(c.name, &info), c.result);
        if (c.result == 0) {
            EXPECT_EQ(info.flags, c.flags);
            EXPECT_EQ(std::string(info.start_path), c.path);
        }
    }
    // Each rejection leaves its own log text: a wrong field count with file, line and tag, an
    // unknown protocol letter, and a name that is not listed.
    std::string log = logText();
    EXPECT_NE(
        log.find("File " + kse_ + "/lib/ipc_info, line 2, tag \"four\" - Unexpected number of entries (4)."),
        std::string::npos);
    EXPECT_NE(log.find("Unknown protocol 'X'."), std::string::npos);
    EXPECT_NE(log.find("Server 'seven' not listed in ipc_info file."), std::string::npos);
}

// With no lib/ipc_info at all, the lookup fails and the log says why.
TEST_F(Ipc, MissingIpcInfoIsReported) {
    IpcServerInfo info;
    EXPECT_EQ(ipc_find_server("db", &info), -1);
    EXPECT_NE(logText().find("cannot open ipc_info"), std::string::npos);
}

TEST_F(Ipc, RemoteInformationLines) {
    std::string pw = scrambled("pw1");
    std::string line31(31, 'x');
    // "ALPHA" finds "alpha", so host matching ignores case. A KELM:port! prefix before the root
    // selects the login daemon and its port, and "np" without a password selects unified logon. A
    // 31-character third field on the first gamma line is logged as an unexpected protocol, so the
    // second gamma line is used. A bare account "dom" gains "\tester".
    writeKse("lib/user/rtester", "# hosts\n"
                                 "alpha  KELM:7150!/k/alpha   bob  " +
                                     pw +
                                     "  yes  YES\n"
                                     "beta /k/beta np\n"
                                     "gamma /k/gamma " +
                                     line31 +
                                     "\n"
                                     "gamma /k/gamma2 " +
                                     pw +
                                     "\n"
                                     "delta /k/delta dom " +
                                     pw +
                                     "\n"
                                     "eps /k/eps dom\\joe " +
                                     pw +
                                     "\n"
                                     "zeta /k/zeta tester " +
                                     pw +
                                     " yes yes\n"
                                     "eta a b c d\n");
    // Expected fields per host; account, port and password are empty where the line leaves them
    // out.
    struct Case {
        const char *host;
        int result;
        const char *kse, *user, *account, *port, *password;
        int daemon, unified, option1, option2;
    } cases[] = {
        {"ALPHA", 0, "/k/alpha", "bob", "", "7150", "pw1", 1, 0, 1, 1},
        {"beta", 0, "/k/beta", "tester", "np", "", "", 0, 1, 0, 0},
        {"gamma", 0, "/k/gamma2", "tester", "", "", "pw1", 0, 0, 0, 0},
        {"delta", 0, "/k/delta", "tester", "dom\\tester", "", "pw1", 0, 0, 0, 0},
        {"eps", 0, "/k/eps", "tester", "dom\\joe", "", "pw1", 0, 0, 0, 0},
        {"zeta", 0, "/k/zeta", "tester", "", "", "pw1", 0, 0, 0, 0}, // same user: options stay 0
        {"eta", -1, "", "", "", "", "", 0, 0, 0, 0},
        {"omega", -1, "", "", "", "", "", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        IpcRemoteEntry e;
        // ASSERT stops the test at the first host whose result differs, since its fields would
        // then mean nothing.
        ASSERT_EQ(ipc_read_remote_entry(&e, c.host), c.result);
        if (c.result != 0)
            continue;
        EXPECT_STREQ(e.remote_kse, c.kse);
        EXPECT_STREQ(e.remote_user, c.user);
        EXPECT_STREQ(e.account, c.account);
        EXPECT_STREQ(e.login_port, c.port);
        EXPECT_STREQ(e.password, c.password);
        EXPECT_EQ(e.use_login_daemon, c.daemon);
        EXPECT_EQ(e.unified_logon, c.unified);
        EXPECT_EQ(e.option1, c.option1);
        EXPECT_EQ(e.option2, c.option2);
    }
    std::string log = logText();
    EXPECT_NE(log.find("line 4: Unexpected protocol '" + line31 + "'."), std::string::npos);
    EXPECT_NE(log.find("tag \"eta\" - Unexpected number of entries (5)."), std::string::npos);
    EXPECT_NE(
        log.find("Host 'omega' not listed (or error in format line) in " + kse_ + "/lib/user/rtester file."),
        std::string::npos);

    // A changed file is read again; an empty one is refused.
    writeKse("lib/user/rtester", "omega /k/omega " + pw + "\n");
    // The access time is left alone and the modification time is set to a fixed earlier value. The
    // rewritten file thus counts as changed even within the same second.
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    utimensat(AT_FDCWD, kse("lib/user/rtester").c_str(), times, 0);
    IpcRemoteEntry e;
    EXPECT_EQ(ipc_read_remote_entry(&e, "omega"), 0);
    writeKse("lib/user/rtester", "");
    // An empty file fails, and the log names it.
    EXPECT_EQ(ipc_read_remote_entry(&e, "omega"), -1);
    EXPECT_NE(logText().find("Error: nothing in '" + kse_ + "/lib/user/rtester'."), std::string::npos);
}

// Each password goes through the scrambler and back: empty, one letter, a space, a trailing
// backslash, non-ASCII bytes and 31 characters.
TEST_F(Ipc, UnscramblesWhatTheScramblerWrites) {
    for (const char *pw : {"", "a", "with space", "back\\", "\xe9t\xe9", "1234567890123456789012345678901"}) {
        SCOPED_TRACE(pw);
        // 33 bytes, the size the unscrambler needs.
        char out[33];
        ASSERT_EQ(ipc_unscramble_password(scrambled(pw).c_str(), out), 0);
        EXPECT_STREQ(out, pw);
    }
    char out[33];
    // A text too short to be a scrambled password is refused.
    EXPECT_EQ(ipc_unscramble_password("short", out), -1);
}

// Two connections to the same listed server, each echoing on its own; the second carries a long
// text.
TEST_F(Ipc, LocalStartOverNamedPipes) {
    writeKse("lib/ipc_info", "db M " + server() + "\n");
    STRM *a[2], *b[2];
    ASSERT_EQ(ipc_open_server("db", a, 1, 0, nullptr), 0);
    ASSERT_EQ(ipc_open_server("db", b, 1, 0, nullptr), 0);
    EXPECT_EQ(roundTrip(a, "hello"), "hello");
    EXPECT_EQ(roundTrip(b, std::string(10000, 'z')), std::string(10000, 'z'));
    EXPECT_NE(a[0]->flags & SF_IPC_PIPE, 0);
    EXPECT_GE(stream_fd(a[0]), 0);
    // The read stream's handle is the connection record. It is checked after sclose(a[0]) because
    // the record is still listed at that point.
    auto *record = reinterpret_cast<IpcConnection *>(a[0]->handle);
    // The newest connection heads the list.
    EXPECT_EQ(ipc_connection_list(), reinterpret_cast<IpcConnection *>(b[0]->handle));
    sclose(a[0]);
    EXPECT_NE(record->flags & IPC_F_CLOSING, 0u); // marked, still listed
    sclose(a[1]);
    sclose(b[0]);
    sclose(b[1]);
    // Only closing both streams of each connection takes it off the list.
    EXPECT_EQ(ipc_connection_list(), nullptr);
}

// "gone" runs /bin/true, which exits without connecting; "nox" names a file that does not exist;
// "unlisted" is not in the file.
TEST_F(Ipc, LocalStartFailures) {
    writeKse("lib/ipc_info", "gone M /bin/true\nnox S " + kse_ + "/nothing\n");
    STRM *s[2];
    EXPECT_EQ(ipc_open_server("gone", s, 1, 0, nullptr), -1);
    EXPECT_EQ(ipc_open_server("nox", s, 1, 0, nullptr), -1);
    EXPECT_EQ(ipc_open_server("unlisted", s, 1, 0, nullptr), -1);
    // The error code is that of the last call, the unlisted name.
    EXPECT_EQ(ipc_get_errno(), IPC_E_GENERAL);
    std::string log = logText();
    EXPECT_NE(log.find("Started process (/bin/true "), std::string::npos);
    EXPECT_NE(log.find("stopped without connecting to Named Pipe"), std::string::npos);
    EXPECT_NE(log.find("nox path '" + kse_ + "/nothing' not executable"), std::string::npos);
    EXPECT_NE(log.find("cannot get the hostname of the server"), std::string::npos);
    // No failed start leaves a connection listed.
    EXPECT_EQ(ipc_connection_list(), nullptr);
}

// The started program receives four arguments: this process id, the connection flags, the host
// name and the port text.
TEST_F(Ipc, LocalStartOverTcpSendsTheByteSwappedPort) {
    // A wrapper records the arguments it was started with.
    std::string args = path("args.txt");
    std::string wrapper =
        writeFile("kse/bin/wrap", "#!/bin/sh\necho \"$@\" > " + args + "\nexec " + server() + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    writeKse("lib/ipc_info", "db S ${KSE}/bin/wrap\n");
    STRM *s[2];
    ASSERT_EQ(ipc_open_server("db", s, 1, 0, nullptr), 0);
    EXPECT_EQ(roundTrip(s, "ping"), "ping");
    EXPECT_NE(s[1]->flags & SF_IPC_TCP, 0);

    sockaddr_in local = {};
    socklen_t len = sizeof local;
    // The expected port text is derived from the local port of the read stream's socket.
    ASSERT_EQ(getsockname(stream_fd(s[0]), reinterpret_cast<sockaddr *>(&local), &len), 0);
    const auto *b = reinterpret_cast<const unsigned char *>(&local.sin_port);
    char host[128];
    al_hostname(host, sizeof host);
    // The port text is the network-order field read as a little-endian number, as in
    // ByteSwappedPortText.
    std::string expected = std::to_string(getpid()) + " " +
                           std::to_string(IPC_F_OURS | IPC_F_LOCAL | IPC_F_TCP) + " " + host + " " +
                           std::to_string(b[0] | (b[1] << 8)) + "\n";
    EXPECT_EQ(readFile(args), expected);
    sclose(s[0]);
    sclose(s[1]);
}

// Worked values: 4660 is 0x1234, which htons stores as bytes 0x12, 0x34 on a little-endian host;
// read back, that is 0x3412 = 13330. 7150 (0x1BEE) gives 0xEE1B = 60955, and 65535 is unchanged.
TEST_F(Ipc, ByteSwappedPortText) {
    // The table of the start's port text: the network-order field read little-endian.
    struct Case {
        uint16_t port;
        const char *text;
    } cases[] = {{4660, "13330"}, {1, "256"}, {256, "1"}, {65535, "65535"}, {7150, "60955"}};
    for (const Case &c : cases) {
        uint16_t field = htons(c.port);
        const auto *b = reinterpret_cast<const unsigned char *>(&field);
        EXPECT_EQ(std::to_string(b[0] | (b[1] << 8)), c.text) << c.port;
    }
}

TEST_F(Ipc, ControlOptions) {
    writeKse("lib/ipc_info", "db M " + server() + "\n");
    writeKse("lib/user/rtester", "far /k/far " + scrambled("x") + "\n");
    STRM *s[2];
    ASSERT_EQ(ipc_open_server("db", s, 1, 0, nullptr), 0);
    int word = 0;
    // A user word set through one stream is read through the other, so both streams share one
    // word.
    EXPECT_EQ(ipc_control(s[0], IPC_CTL_SET_USER_WORD2, reinterpret_cast<void *>(intptr_t{77})), 0);
    EXPECT_EQ(ipc_control(s[1], IPC_CTL_GET_USER_WORD2, &word), 0);
    EXPECT_EQ(word, 77);
    char buf[300] = "far";
    // REMOTE_KSE reads a host name from buf and writes back that host's root from
    // lib/user/rtester; an unlisted host fails.
    EXPECT_EQ(ipc_control(s[0], IPC_CTL_REMOTE_KSE, buf), 0);
    EXPECT_STREQ(buf, "/k/far");
    strcpy(buf, "nowhere");
    EXPECT_EQ(ipc_control(s[0], IPC_CTL_REMOTE_KSE, buf), -1);
    // The given host name is cut at its first dot.
    EXPECT_EQ(ipc_control(s[0], IPC_CTL_SET_HOSTNAME, const_cast<char *>("myhost.example.org")), 0);
    EXPECT_STREQ(ipc_local_hostname(), "myhost");
    // A local connection has no remote host, so the buffer comes back empty.
    EXPECT_EQ(ipc_control(s[0], IPC_CTL_REMOTE_HOST, buf), 0);
    EXPECT_STREQ(buf, "");
    // Code 2 succeeds with no argument. A null stream fails, and so does a plain file stream,
    // which is not an IPC stream.
    EXPECT_EQ(ipc_control(s[0], 2, nullptr), 0);
    EXPECT_EQ(ipc_control(nullptr, 1, nullptr), -1);
    sclose(s[0]);
    sclose(s[1]);
    STRM *file = sopen(writeFile("plain", "x").c_str(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ipc_control(file, 4, nullptr), -1);
    sclose(file);
}

// A rexec daemon child serves the accounts file. Port 0 lets it pick its port, which readPort
// reports and etc/services then names KelmRexec.
TEST_F(Ipc, RemoteStartThroughRexec) {
    writeFile("accounts", "tester goodpw\nbob bobpw\n");
    qk::test::Child rexecd;
    ASSERT_TRUE(rexecd.start("qkrexecd", {kse_, "0", path("accounts")}));
    int port = rexecd.readPort();
    ASSERT_GT(port, 0);
    writeFile("etc/services", "KelmRexec  " + std::to_string(port) + "/tcp\n");
    writeKse("lib/user/rtester", "127.0.0.1 " + kse_ + " " + scrambled("goodpw") + "\n" + "localhost " +
                                     kse_ + " " + scrambled("wrongpw") + "\n");
    STRM *s[2];
    ASSERT_EQ(ipc_open_server("127.0.0.1!db", s, 1, 0, nullptr), 0);
    EXPECT_EQ(roundTrip(s, "remote hello"), "remote hello");
    char host[128];
    // The remote host is reported as the name used to open the connection.
    EXPECT_EQ(ipc_control(s[0], IPC_CTL_REMOTE_HOST, host), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    sclose(s[0]);
    sclose(s[1]);

    // An explicit user and password in the name.
    std::string name = ":bob:" + scrambled("bobpw") + ":" + kse_ + "@127.0.0.1!db";
    ASSERT_EQ(ipc_open_server(name.c_str(), s, 1, 0, nullptr), 0);
    EXPECT_EQ(roundTrip(s, "as bob"), "as bob");
    sclose(s[0]);
    sclose(s[1]);

    // A wrong password is refused with the daemon's text; the password is never logged.
    EXPECT_EQ(ipc_open_server("localhost!db", s, 1, 0, nullptr), -1);
    EXPECT_EQ(ipc_get_errno(), IPC_E_REFUSED);
    std::string log = logText();
    EXPECT_NE(log.find("Login incorrect."), std::string::npos);
    EXPECT_NE(log.find("rexec failed host 'localhost' port " + std::to_string(port) + ", username 'tester'"),
              std::string::npos);
    // Neither the wrong nor the right password may appear anywhere in the log.
    EXPECT_EQ(log.find("wrongpw"), std::string::npos);
    EXPECT_EQ(log.find("goodpw"), std::string::npos);

    // The start handshake must answer its exact texts.
    ipc_set_errno(0);
    // The names badboot and badserver make the handshake fail, at the boot-program step and at the
    // server step, as the log texts below show; each fails with IPC_E_HANDSHAKE.
    EXPECT_EQ(ipc_open_server("127.0.0.1!badboot", s, 1, 0, nullptr), -1);
    EXPECT_EQ(ipc_get_errno(), IPC_E_HANDSHAKE);
    EXPECT_EQ(ipc_open_server("127.0.0.1!badserver", s, 1, 0, nullptr), -1);
    EXPECT_EQ(ipc_get_errno(), IPC_E_HANDSHAKE);
    log = logText();
    EXPECT_NE(log.find("received from ipc_boot: 'ipc_boot ok'"), std::string::npos);
    EXPECT_NE(log.find("received from server: 'no server'"), std::string::npos);
    // Failed remote starts leave no connection listed.
    EXPECT_EQ(ipc_connection_list(), nullptr);
}

// A loopback listener on a system-picked port serves as the connect target.
TEST_F(Ipc, SockConnectPortsAndServices) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    int port = ntohs(addr.sin_port);
    char text[] = "127.0.0.1";
    char *host = text;
    // A negative port is used as given: -port is the listener's port, with no service lookup.
    int s = sock_connect(&host, nullptr, -port, 0, -1);
    EXPECT_GE(s, 0);
    sock_close(s);
    writeFile("etc/services", "mysvc " + std::to_string(port) + "/tcp\n");
    // The service entry wins over port 1. The time limit of 5 takes the non-blocking
    // connect-and-poll path.
    s = sock_connect(&host, "mysvc", 1, 0, 5);
    EXPECT_GE(s, 0);
    sock_close(s);
    // An unknown service and an absent one, both with port 0, leave nothing to connect to; both
    // are logged.
    EXPECT_EQ(sock_connect(&host, "nosuchsvc", 0, 0, -1), -1);
    EXPECT_EQ(sock_connect(&host, nullptr, 0, 0, -1), -1);
    close(listener);
    std::string log = logText();
    EXPECT_NE(log.find("Unknown service \"nosuchsvc\" and port not specified"), std::string::npos);
    EXPECT_NE(log.find("Unknown service \"<NULL>\" and port not specified"), std::string::npos);
}

// Writes to stderr the marker the death test looks for.
void lossHook() { fprintf(stderr, "loss hook ran\n"); }

TEST_F(Ipc, LostConnectionEndsTheProcess) {
    writeKse("lib/ipc_info", "db M " + server() + "\n");
    // The threadsafe style re-executes the test binary for the child, so the child starts from a
    // clean process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expected in the child: the lost connection runs the hook, then ends the process with code 1.
    // Exit codes 3 and 4 mark a failed open and a process that survived the loss.
    EXPECT_EXIT(
        {
            STRM *s[2];
            if (ipc_open_server("db", s, 1, 0, nullptr) != 0)
                _exit(3);
            ipc_control(s[0], IPC_CTL_LOSS_HOOK, reinterpret_cast<void *>(lossHook));
            sputc('Q', s[1]); // the server drops the connection
            sflush(s[1]);
            sgetc(s[0]);
            _exit(4);
        },
        testing::ExitedWithCode(1), "loss hook ran");
}

} // namespace
