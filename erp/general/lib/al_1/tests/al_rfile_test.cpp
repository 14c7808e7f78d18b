// Remote files: the client's bytes against the hand-written golden conversations of the file
// server (played by a scripted peer on a socket pair), finding and sharing file servers, and
// reading a file through the file-server stand-in on loopback.
#include "al_fixture.h"
#include "al_loopback.h"
#include "al_rfile.h"
#include "al_testhooks_rfile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "golden.h"

namespace {

using Exchange = GoldenExchange;

// Drives the remote-file client through a replaceable attach hook. socketPairAttach gives the
// client one end of a Unix socket pair and keeps the other in g_peers. On that end scriptedPeer
// replays a golden conversation that loadConversation reads from QK_STANDIN_DATA, comparing each
// request byte for byte and stopping at the first difference. loopbackAttach instead connects to a
// qkfileserv child on g_port. g_servers records every server name the client asked to attach, and
// the tests count it to show one file server per host and logon name.
std::vector<Exchange> loadConversation(const std::string &name) {
    return ::loadConversation(std::string(QK_STANDIN_DATA) + "/" + name);
}

// Asked for the length of an expected request, or with n of 1 to see that the client has closed
// its end.
std::string receive(int fd, size_t n) { return receiveBytes(fd, n); }

// The attach seam's state: the servers asked for and the peer end of each connection.
std::vector<std::string> g_servers;
// Peer ends in attach order, so g_peers[0] belongs to the first node attached. TearDown closes
// them all.
std::vector<int> g_peers;
// Port of the loopback server. Only the loopback test sets it, before it installs loopbackAttach.
int g_port = -1;
// When true, socketPairAttach still records the name but fails, to show that a refused attach
// keeps no node.
bool g_refuse = false;

// Returns -1 if refused, if the pair cannot be made or if streamsOver fails. Otherwise the client
// end is wrapped into streams and the peer end is kept.
int socketPairAttach(const char *server, STRM *streams[2]) {
    g_servers.push_back(server);
    if (g_refuse)
        return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    g_peers.push_back(sv[1]);
    return streamsOver(sv[0], streams) ? 0 : -1;
}

// Records the name like socketPairAttach, but ignores it and connects to the child server.
int loopbackAttach(const char *server, STRM *streams[2]) {
    g_servers.push_back(server);
    return loopbackStreams(g_port, streams);
}

class RemoteFile : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        g_servers.clear();
        g_peers.clear();
        g_refuse = false;
        rfile_set_attach(socketPairAttach);
    }
    void TearDown() override {
        // Nodes are detached while the peer ends are still open, and the peers are closed
        // afterwards.
        host_node_detach_all();
        for (int fd : g_peers)
            close(fd);
        // Restores the default attach so no later test uses this fixture's hook.
        rfile_set_attach(nullptr);
        AlRootFixture::TearDown();
    }
    // A stream with the remote read, write, seek and close functions and nothing open yet. r_open
    // then gives it a node and a remote descriptor.
    static STRM *remoteStream() {
        return stream_new(0, "r", SF_REMOTE, STRM_REMOTE_BUFSIZ, r_read, r_write, r_lseek, r_close, nullptr);
    }
    // A peer that checks each request against the conversation and sends its reply.
    static std::thread scriptedPeer(int fd, std::vector<Exchange> conv, std::vector<std::string> *errors) {
        // conv is moved into the thread so it outlives the caller's vector. On a mismatch the peer
        // records the exchange index and stops replying.
        return std::thread([fd, conv = std::move(conv), errors] {
            for (size_t i = 0; i < conv.size(); ++i) {
                // Reads exactly the expected length, so extra request bytes show up as a
                // difference in the next exchange.
                std::string got = receive(fd, conv[i].request.size());
                if (got != conv[i].request) {
                    errors->push_back("request " + std::to_string(i) + " differs");
                    return;
                }
                // MSG_NOSIGNAL keeps a closed client end from raising SIGPIPE in the test process.
                send(fd, conv[i].reply.data(), conv[i].reply.size(), MSG_NOSIGNAL);
            }
        });
    }
};

TEST_F(RemoteFile, ReadingSendsTheGoldenCommands) {
    STRM *s = remoteStream();
    char expanded[256] = "h!${KSE}/lib/tabledef6.1";
    // The first open attaches; the peer then plays the conversation.
    std::vector<std::string> errors;
    // The first use of host h attaches and creates the peer end, so the script can only start
    // after this.
    ASSERT_NE(host_node("h!x"), nullptr);
    ASSERT_EQ(g_peers.size(), 1u);
    std::thread peer = scriptedPeer(g_peers[0], loadConversation("fs_read.hex"), &errors);

    ASSERT_EQ(r_open(s, "h!${KSE}/lib/tabledef6.1", expanded, AL_O_RDONLY, 0666), 0);
    // A name already under ${KSE} comes back unchanged, while a relative one gains the prefix (see
    // the write test).
    EXPECT_STREQ(expanded, "h!${KSE}/lib/tabledef6.1");
    // The handle passed to r_read and the others is the stream's own address.
    EXPECT_EQ(s->handle, reinterpret_cast<intptr_t>(s));
    char buf[128] = {};
    // The remote file holds four bytes, and the second read gives 0 at the end.
    EXPECT_EQ(r_read(s->handle, buf, 100), 4);
    EXPECT_STREQ(buf, "abc\n");
    EXPECT_EQ(r_read(s->handle, buf, 100), 0);
    // Seeking to 1 and reading 2 bytes gives bc.
    EXPECT_EQ(r_lseek(s->handle, 1, SEEK_SET), 1);
    EXPECT_EQ(r_read(s->handle, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_EQ(r_close(s->handle), 0);
    // A successful close drops the node from the stream.
    EXPECT_EQ(s->node, nullptr);
    errno = 0;
    EXPECT_EQ(r_read(s->handle, buf, 10), -1) << "a closed remote file sends nothing";
    EXPECT_EQ(errno, EBADF);
    // Access checks go over the same node without a new attach, and a missing file comes back as
    // ENOENT.
    EXPECT_EQ(r_path_cmd(RF_ACCESS, "h!lib/tabledef6.1", 4), 0);
    EXPECT_EQ(r_path_cmd(RF_ACCESS, "h!lib/none", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // Detaching before the join lets the peer thread finish, and the final receive then sees the
    // end of the stream.
    host_node_detach_all();
    peer.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(receive(g_peers[0], 1), "") << "the end command and the close follow";
    EXPECT_EQ(g_servers.size(), 1u);
    sclose(s);
}

TEST_F(RemoteFile, WritingSendsThePermissionOnlyWhenCreating) {
    ASSERT_NE(host_node("h!x"), nullptr);
    std::vector<std::string> errors;
    std::thread peer = scriptedPeer(g_peers[0], loadConversation("fs_write.hex"), &errors);
    STRM *s = remoteStream();
    char expanded[256] = "h!lib/out.txt";
    // With the create flags the open carries the permission 0644, and the relative name comes back
    // with the ${KSE} prefix.
    ASSERT_EQ(r_open(s, "h!lib/out.txt", expanded, AL_O_WRONLY | AL_O_CREAT | AL_O_TRUNC, 0644), 0);
    EXPECT_STREQ(expanded, "h!${KSE}/lib/out.txt");
    EXPECT_EQ(r_write(s->handle, "hello", 5), 5);
    // After 5 bytes written, seeking to the end gives 5.
    EXPECT_EQ(r_lseek(s->handle, 0, SEEK_END), 5);
    EXPECT_EQ(r_close(s->handle), 0);
    STRM *again = remoteStream();
    // An exclusive create of an existing file fails with EEXIST and leaves no node on the stream.
    EXPECT_EQ(r_open(again, "h!lib/out.txt", expanded, AL_O_WRONLY | AL_O_EXCL | AL_O_CREAT, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(again->node, nullptr);
    host_node_detach_all();
    peer.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    sclose(s);
    sclose(again);
}

TEST_F(RemoteFile, AFailedCloseKeepsTheNodeAndAStatusBecomesErrno) {
    ASSERT_NE(host_node("h!x"), nullptr);
    // Three exchanges in the golden format for open, read and close. The read and close replies
    // carry statuses that the client turns into errno.
    std::vector<Exchange> conv = {
        {std::string("\x00\x64x\x00\x00\x04", 6), std::string("${KSE}/x\x00\x00\x00\x00\x03", 13)},
        {std::string("\x00\x66\x00\x03\x00\x00\x00\x08", 8), std::string("\x00\x02", 2)},
        {std::string("\x00\x65\x00\x03", 4), std::string("\x00\x05", 2)},
    };
    std::vector<std::string> errors;
    std::thread peer = scriptedPeer(g_peers[0], conv, &errors);
    STRM *s = remoteStream();
    char expanded[256] = "h!x";
    ASSERT_EQ(r_open(s, "h!x", expanded, AL_O_RDONLY, 0), 0);
    EXPECT_EQ(s->rfd, 3);
    char buf[8];
    EXPECT_EQ(r_read(s->handle, buf, 8), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(r_close(s->handle), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(s->node, nullptr);
    peer.join();
    EXPECT_TRUE(errors.empty()) << errors.front();
    // Cleared by hand before sclose, since the failed close left the node on the stream.
    s->node = nullptr;
    sclose(s);
}

TEST_F(RemoteFile, NamesFindOrAttachOneFileServerPerHostAndLogonName) {
    const std::string pw(32, 'P');
    // Each case gives a name, whether a node is expected, the host and logon name when checked,
    // and the server name if a new attach is expected.
    struct Case {
        std::string name;
        bool found;
        const char *host, *logon, *server;
    } cases[] = {
        {"lib/local", false, "", "", nullptr},
        {"alpha!lib/x", true, "alpha", "", "alpha!fs6.1"},
        {"{nolog}alpha!lib/y", true, "alpha", "", nullptr}, // the same node: no new attach
        {":erp:" + pw + ":/kse@alpha!lib/x", true, "alpha", "erp", nullptr},
        {":erp:short@beta!x", false, "", "", nullptr},
        {":erp:" + pw + ":/kse@beta", false, "", "", nullptr},
        {std::string(32, 'h') + "!x", false, "", "", nullptr},
        {std::string(31, 'h') + "!x", true, nullptr, "", nullptr},
    };
    for (const Case &c : cases) {
        size_t before = g_servers.size();
        struct host_node *n = host_node(c.name.c_str());
        EXPECT_EQ(n != nullptr, c.found) << c.name;
        // A null expected host means the host is not compared.
        if (n && c.host) {
            EXPECT_STREQ(n->host, c.host) << c.name;
        }
        if (n) {
            EXPECT_STREQ(n->logon_name, c.logon) << c.name;
        }
        if (c.server) {
            ASSERT_EQ(g_servers.size(), before + 1) << c.name;
            EXPECT_EQ(g_servers.back(), c.server);
        }
    }
    // The second attach is a separate node for logon name erp on alpha, and its server name keeps
    // the logon prefix.
    EXPECT_EQ(g_servers[1], ":erp:" + pw + ":/kse@alpha!fs6.1");
    // Three attaches in all: plain alpha, erp on alpha and the 31-character host. The refused
    // names, among them the 32-character host, attach nothing.
    EXPECT_EQ(g_servers.size(), 3u);
    struct host_node *first = host_node("alpha!other");
    EXPECT_EQ(first, host_node("alpha!again"));

    // A refused attach gives null and keeps nothing; after detaching, the next use attaches anew.
    g_refuse = true;
    EXPECT_EQ(host_node("gamma!x"), nullptr);
    EXPECT_EQ(host_node("gamma!x"), nullptr);
    // Both refused calls tried again, so nothing was kept from the first refusal: 3 + 2 = 5.
    EXPECT_EQ(g_servers.size(), 5u);
    g_refuse = false;
    host_node_detach_all();
    EXPECT_EQ(rfile_node_list(), nullptr);
    EXPECT_NE(host_node("alpha!x"), nullptr);
    // After the detach the node list is empty and alpha attaches anew, the sixth name recorded.
    EXPECT_EQ(g_servers.size(), 6u);
}

// The runtime reads ${KSE}/lib/tabledef6.1 of another root through the file-server stand-in.
TEST_F(RemoteFile, ReadsThroughTheFileServerOnLoopback) {
    writeFile("remote/lib/tabledef6.1", "table one\ntable two\n");
    qk::test::Child server;
    // The child serves the directory remote, and readPort gets the port it listens on.
    ASSERT_TRUE(server.start("qkfileserv", {path("remote"), "0"}));
    g_port = server.readPort();
    ASSERT_GT(g_port, 0);
    rfile_set_attach(loopbackAttach);

    // sopen sees the host prefix and goes through the attach hook, which is now loopbackAttach.
    STRM *s = sopen("erphost!${KSE}/lib/tabledef6.1", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(sopen_last_path(), "erphost!${KSE}/lib/tabledef6.1");
    char line[64];
    ASSERT_NE(sgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "table one");
    ASSERT_NE(sgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "table two");
    EXPECT_EQ(sgets(line, sizeof line, s), nullptr);
    struct stat st {};
    EXPECT_EQ(stream_fstat(s, &st), 0);
    // The size is that of the 20 bytes written, as the server reports it.
    EXPECT_EQ(st.st_size, 20);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(sclose(s), 0);

    EXPECT_EQ(al_access("erphost!lib/tabledef6.1", 4), 0);
    // A path that climbs out of the server's root is refused with EACCES.
    EXPECT_EQ(al_access("erphost!lib/../../etc/passwd", 0), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(sopen("erphost!lib/none", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(g_servers.size(), 1u) << "one file server for every file of the host";
    EXPECT_EQ(g_servers[0], "erphost!fs6.1");
    host_node_detach_all();
}

} // namespace
