// The client's requests and its reading of the replies against the hand-written golden
// conversations of the database server (tests/data of the stand-ins), played by a scripted peer
// on a socket pair.
#include "al_init.h"
#include "al_loopback.h"
#include "dbc.h"
#include "erpdb_fixture.h"
#include "tabledef.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "golden.h"

namespace {

// The server's side: reads each request, compares it with the golden one and answers.
class Peer {
  public:
    // Loads the golden conversation before the thread starts, so `run` never sees a half-filled
    // `conv_`. The socket pair's first end goes to the client's streams and the second end is
    // served by the thread.
    explicit Peer(const std::string &name) {
        conv_ = loadConversation(std::string(QK_STANDIN_DATA) + "/" + name);
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        client_ = sv[0];
        peer_ = sv[1];
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        // Joins only when `finish` has not already done so, so the peer end is closed only after
        // `run` can no longer read or send on it.
        if (thread_.joinable())
            thread_.join();
        close(peer_);
    }
    int clientFd() const { return client_; }
    const std::vector<GoldenExchange> &conversation() const { return conv_; }
    // The mismatches seen; waits for the peer to finish.
    std::vector<std::string> finish() {
        // `errors_` is written by the peer thread, so it may be read only after this join.
        thread_.join();
        return errors_;
    }

  private:
    void run() {
        // Plays the exchanges in file order, reading exactly as many bytes as the golden request
        // holds. At the first mismatch it records the sizes, for example "exchange 3: request
        // differs (18 of 20 bytes)", and stops without replying or playing later exchanges.
        for (size_t i = 0; i < conv_.size(); i++) {
            std::string got = receiveBytes(peer_, conv_[i].request.size());
            if (got != conv_[i].request) {
                errors_.push_back("exchange " + std::to_string(i) + ": request differs (" +
                                  std::to_string(got.size()) + " of " +
                                  std::to_string(conv_[i].request.size()) + " bytes)");
                return;
            }
            // The reply is sent whole, whatever the client later reads of it.
            send(peer_, conv_[i].reply.data(), conv_[i].reply.size(), MSG_NOSIGNAL);
        }
    }
    std::vector<GoldenExchange> conv_;
    int client_ = -1, peer_ = -1;
    std::thread thread_;
    std::vector<std::string> errors_;
};

// A request of type 4 asking for tdsls040 of company 100.
dbc_request *type4() {
    // Every helper and test fills this same request buffer. Later requests in a test overwrite
    // only the fields they set, and the rest keep the values given here.
    dbc_request *r = dbc_request_buffer();
    r->type = 4;
    r->arg[0] = 7;
    snprintf(r->text1, sizeof r->text1, "tdsls040");
    r->word = 100;
    r->arg[1] = r->arg[2] = 0;
    return r;
}

class Golden : public ErpDbFixture {
  protected:
    void SetUp() override {
        ErpDbFixture::SetUp();
        // The connector and table-definition state is cleared before each test. No view callbacks
        // are installed, so only the view test supplies them.
        dbc_reset_for_test();
        tabledef_reset_for_test();
        dbc_set_view_io(nullptr, nullptr);
    }
    void TearDown() override {
        dbc_set_view_io(nullptr, nullptr);
        dbc_reset_for_test();
        tabledef_reset_for_test();
        ErpDbFixture::TearDown();
    }
    // A server record over the peer, for the fixture's driver kisam(db=erp).
    void connect(Peer &peer) {
        // The logon has to succeed before the driver of `tdsls041` for company 100 is read from
        // the table definitions.
        ASSERT_EQ(kdb_logon("tester"), 0);
        driver_node *d = tabledef_read_driver("tdsls041", 100);
        ASSERT_NE(d, nullptr);
        // The record is rebuilt from zero, so nothing from an earlier connect remains, and it is
        // then tied to the driver's server.
        server_ = dbc_server{};
        server_.driver = d;
        server_.server = d->server;
        server_.number = 1;
        STRM *streams[2];
        // `streams[0]` reads from the socket and `streams[1]` writes to it, both over the client
        // end.
        ASSERT_TRUE(streamsOver(peer.clientFd(), streams));
        server_.in = streams[0];
        server_.out = streams[1];
        trans_ = dbc_transaction{};
        trans_.id = 1;
        snprintf(trans_.name, sizeof trans_.name, "PWKNSes");
        session_ = dbc_session{};
        // The session links the server record with transaction 1. Its session id is filled in
        // later by `dbc_attach_session`.
        session_.server = &server_;
        session_.trans = &trans_;
    }
    void expectClean(Peer &peer) {
        for (const std::string &e : peer.finish())
            ADD_FAILURE() << e;
    }
    dbc_server server_{};
    dbc_transaction trans_{};
    dbc_session session_{};
};

TEST_F(Golden, AttachRenameDetachIn61c) {
    Peer peer("db_attach_61c.hex");
    connect(peer);
    ASSERT_EQ(dbc_server_handshake(&server_), 0);
    // The pid and the session limit are taken from the handshake reply in the golden file.
    EXPECT_EQ(server_.pid, 4242);
    EXPECT_EQ(server_.session_limit, 8);
    ASSERT_EQ(dbc_attach_session(&session_), 0);
    EXPECT_EQ(session_.s_id, 1u);
    const char *msg = "Statement";
    int len = 9;
    // Code 2 with the 9 bytes of "Statement", with `len` counting the characters without the
    // terminator.
    EXPECT_EQ(dbc_exe_session(&session_, 2, &msg, &len), 0);
    EXPECT_EQ(dbc_detach_session(&session_), 0);
    EXPECT_EQ(dbc_detach_server(&server_), 0);
    expectClean(peer);
}

TEST_F(Golden, AttachAndOldRequestTypesIn61b) {
    writeKse("lib/fdb61c.6.1", "ott:${KSE}/application/ttB40_b\nd:${KSE}/dict\n");
    writeKse("application/ttB40_b/ottiex/oiex1287", "6.1b object\n");
    Peer peer("db_attach_61b.hex");
    connect(peer);
    ASSERT_EQ(dbc_server_handshake(&server_), 0);
    dbc_request *r = type4();
    // The type-4 request fails with `kdb_errno` 513. Its reply value and its list of one missing
    // entry are still read back into the request buffer.
    EXPECT_EQ(dbc_request_send(&server_), -1);
    EXPECT_EQ(kdb_errno, 513);
    EXPECT_EQ(r->reply_value, 7u);
    ASSERT_EQ(r->missing_count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r->missing), 10), std::string("tdsls040\0d", 10));
    // The same buffer is resent as type 5. Only the fields set here change, so `text1` and `word`
    // still hold the type-4 values.
    r->type = 5;
    r->arg[0] = 1;
    r->arg[1] = 2;
    EXPECT_EQ(dbc_request_send(&server_), 0);
    EXPECT_EQ(dbc_detach_server(&server_), 0);
    expectClean(peer);
}

TEST_F(Golden, RequestTypesNobodySends) {
    Peer peer("db_unsent_types.hex");
    connect(peer);
    // The four bytes are passed as the message of system call code 5.
    unsigned char value[4] = {0, 0, 0, 156};
    const char *msg = reinterpret_cast<const char *>(value);
    int len = 4;
    ASSERT_EQ(dbc_exe_system(&server_, 5, &msg, &len), 0);
    dbc_request *r = type4();
    r->arg[3] = 1;
    r->arg[4] = 2;
    r->arg[5] = 3;
    snprintf(r->text2, sizeof r->text2, "x");
    EXPECT_EQ(dbc_request_send(&server_), -1);
    EXPECT_EQ(r->missing_count, 1u);
    r->type = 5;
    r->arg[0] = 1;
    r->arg[1] = 2;
    r->arg[2] = 3;
    r->arg[3] = 4;
    snprintf(r->text1, sizeof r->text1, "y");
    EXPECT_EQ(dbc_request_send(&server_), 0);
    r->type = 9;
    r->arg[0] = 5;
    snprintf(r->text1, sizeof r->text1, "note");
    r->word = 1;
    // The golden file holds no reply for this request, so the peer goes straight on to the next
    // request.
    EXPECT_EQ(dbc_request_send(&server_), 0) << "type 9 reads no reply";
    r->type = 12;
    r->arg[0] = 6;
    snprintf(r->text1, sizeof r->text1, "tdsls040");
    r->word = 100;
    r->arg[1] = 0;
    r->msg = "abc";
    r->msglen = 3;
    EXPECT_EQ(dbc_request_send(&server_), -1);
    // A failing type-12 request leaves the caller's message pointer and length as they were.
    EXPECT_EQ(std::string(r->msg, r->msglen), "abc");
    EXPECT_EQ(r->missing_count, 1u);
    EXPECT_EQ(dbc_detach_server(&server_), 0);
    expectClean(peer);
}

TEST_F(Golden, DictionaryWithPermissions) {
    Peer peer("db_dd_info.hex");
    connect(peer);
    unsigned char value[4] = {0, 0, 0, 156};
    const char *msg = reinterpret_cast<const char *>(value);
    int len = 4;
    ASSERT_EQ(dbc_exe_system(&server_, 5, &msg, &len), 0);
    ASSERT_EQ(dbc_attach_session(&session_), 0);
    dd_table *t = srdd("tdsls041");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dbc_dd_info_table(&session_, t, 100), 0);
    EXPECT_EQ(dbc_detach_server(&server_), 0);
    // The peer is checked before the permissions, which `dbc_dd_info_table` left in the dictionary
    // cache.
    expectClean(peer);

    // Newest first: the rule of group -1, then the two of group 7.
    dd_permission *p = dd_cached_entry("tdsls041")->permissions;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->group, -1);
    EXPECT_STREQ(p->column->name, "tdsls041.item");
    EXPECT_STREQ(p->condition, "");
    ASSERT_NE(p = p->next, nullptr);
    EXPECT_EQ(p->column, nullptr);
    EXPECT_EQ(p->rule, 2);
    EXPECT_STREQ(p->condition, "orno > 0");
    ASSERT_NE(p = p->next, nullptr);
    EXPECT_EQ(p->rule_class, 2);
    EXPECT_STREQ(p->condition, "qty < 100");
    EXPECT_EQ(p->next, nullptr);
}

// The view layer's part in the golden views: the message bodies of the conversation, and the
// reply items read whole (their layouts belong to the view layer).
const std::vector<GoldenExchange> *g_conv = nullptr;
size_t g_exchange = 0;
std::string g_items;

int writeBody(void *, void *, STRM *out) {
    const std::string &req = (*g_conv)[g_exchange].request;
    // The first 9 bytes of each golden request are skipped, so a 30-byte request gives a 21-byte
    // body.
    swrite(req.data() + 9, static_cast<int>(req.size()) - 9, out);
    return 0;
}

int readItems(void *, void *, STRM *in) {
    // The first 4 bytes of each reply are not passed on. A 4-byte reply leaves `g_items` empty and
    // reads nothing.
    size_t n = (*g_conv)[g_exchange].reply.size() - 4;
    g_items.assign(n, '\0');
    return n == 0 || sread(g_items.data(), static_cast<int>(n), in) == static_cast<int>(n) ? 0 : -1;
}

TEST_F(Golden, ViewsAnsweredWithMissingDictionariesRowsAndErrors) {
    Peer peer("db_view.hex");
    // Set before any message, because both view callbacks index the conversation through it.
    g_conv = &peer.conversation();
    connect(peer);
    dbc_set_view_io(writeBody, readItems);
    ASSERT_EQ(dbc_server_handshake(&server_), 0);
    ASSERT_EQ(dbc_attach_session(&session_), 0);

    auto message = [&](size_t exchange, uint32_t id) {
        // Set before the call, so both callbacks use the exchange that the peer is playing at that
        // moment.
        g_exchange = exchange;
        EXPECT_EQ(dbc_sql_message(&server_, &session_, nullptr, nullptr, &id, nullptr), 0) << exchange;
        return id;
    };
    // Exchanges 0 to 3 are used up by the handshake and the attach, and exchange 5 by the missing
    // dictionaries sent in between.
    EXPECT_EQ(message(4, 0), 1u) << "a new view takes the server's id";
    ASSERT_EQ(g_items.substr(0, 5), std::string("\xDC\0\0\0\1", 5));
    // The dictionary of the missing list; the current dictionary mode comes back afterwards.
    EXPECT_EQ(
        dbc_send_missing_dds(&session_, 1, reinterpret_cast<const unsigned char *>(g_items.data() + 5), -1),
        0);
    EXPECT_EQ(get_dd_mode(), 1);
    EXPECT_EQ(message(6, 1), 1u);
    EXPECT_EQ(static_cast<unsigned char>(g_items[0]), 221);
    EXPECT_EQ(message(7, 1), 1u);
    EXPECT_EQ(static_cast<unsigned char>(g_items[0]), 222);
    // An id of 0 asks for a new view, and the server numbers views 1, 2 and 3 in turn.
    EXPECT_EQ(message(8, 0), 2u);
    EXPECT_EQ(message(9, 0), 3u);
    EXPECT_EQ(static_cast<unsigned char>(g_items[0]), 229);
    EXPECT_EQ(message(10, 2), 2u) << "a known id stays";
    EXPECT_EQ(dbc_detach_session(&session_), 0);
    EXPECT_EQ(dbc_detach_server(&server_), 0);
    expectClean(peer);
    // Cleared because the peer and its conversation are destroyed when the test ends.
    g_conv = nullptr;
}

} // namespace
