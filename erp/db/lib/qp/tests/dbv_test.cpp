// Database-view messages: the writer against hand-written golden messages (first message,
// execution again, queued breaks and closes, the 128th close at once), and the reply reader
// against the database server stand-in's golden replies.
#include "qp_fixture.h"

#include "al_loopback.h"
#include "golden.h"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads a golden file from the source tree's tests/data directory and returns its bytes as a
// string, so messages can be compared as hex text.
std::string golden(const std::string &name) {
    std::vector<unsigned char> b = readGolden(std::string(QK_SOURCE_DIR) + "/tests/data/" + name);
    return std::string(b.begin(), b.end());
}

class Messages : public QpFixture {
  protected:
    // The view of "select item, qty from tdsls041 where qty > :low" for company 100, :low 5.
    QpDbView *view() {
        id_ = parse("select item, qty from tdsls041 where qty > :low");
        EXPECT_NE(id_, 0u) << qptest::joined(messages());
        EXPECT_EQ(plan(id_), 0);
        QpDbView *v = views(id_).at(0);
        // The query's only host variable is :low. Marking it QPH_CHANGED makes the writer include
        // its value in the next message.
        low_ = query(id_)->host_vars;
        low_->value.kind = QpLong;
        low_->value.v.l = 5;
        low_->flags |= QPH_CHANGED;
        return v;
    }
    // Writes one message into a memory stream and closes the stream before taking the bytes, so
    // buffered output is included.
    std::string message(QpDbView *v, dbv_sdr *record = nullptr) {
        qptest::Memory m;
        STRM *out = qptest::memory_stream(m, "w");
        EXPECT_EQ(dbv_write_message(v, record, out), 0);
        qptest::close_memory(out);
        return m.bytes;
    }
    SqlId id_ = 0;
    QpHostVar *low_ = nullptr;
};

TEST_F(Messages, FirstMessageAndExecutionsAgain) {
    QpDbView *v = view();
    qp_current = query(id_);
    EXPECT_EQ(qptest::hex(message(v)), qptest::hex(golden("view_first.hex")));
    // After the first message the view sits in send state 4, and further messages carry only the
    // fetch bytes.
    EXPECT_EQ(v->send_state, 4);
    EXPECT_EQ(qptest::hex(message(v)), "CB CE ") << "later messages only fetch";

    // Executed again: parameters, then the fetch.
    std::string again;
    // Send state 2 makes the view execute again. :low is still marked changed, now with 7, so this
    // message carries the parameter.
    v->send_state = 2;
    low_->value.v.l = 7;
    again += message(v);
    // The second execution has an unchanged parameter, while QPW_SEND_COMPNR asks for company 200
    // instead. The two messages together must equal one golden file.
    low_->flags &= ~QPH_CHANGED;
    v->send_state = 2;
    v->company = 200;
    v->flags |= QPW_SEND_COMPNR;
    again += message(v);
    EXPECT_EQ(qptest::hex(again), qptest::hex(golden("view_again.hex")));
    qp_current = nullptr;
}

TEST_F(Messages, QueuedBreaksAndClosesGoWithTheNextMessageOfTheSession) {
    QpDbView *v = view();
    qp_current = query(id_);
    message(v);
    dbv_sdr record{};
    v->sdr = &record;
    v->server_id = 1;
    // The other two views share v's session record. Breaking and closing them only queues them
    // there, in send states 5 and 6, and v's next message carries both queues.
    QpDbView other{}, third{};
    other.sdr = third.sdr = &record;
    other.server_id = 2;
    third.server_id = 3;
    EXPECT_EQ(dbv_break_view(&other, 0), 0);
    EXPECT_EQ(dbv_close_view(&third, nullptr, 0), 0);
    EXPECT_EQ(other.send_state, 5);
    EXPECT_EQ(third.send_state, 6);
    EXPECT_EQ(qptest::hex(message(v)), qptest::hex(golden("view_queued.hex")));
    EXPECT_EQ(record.nbreak + record.nclose, 0) << "the queues are emptied";
    // A view being broken sends the queue and nothing of its own.
    dbv_break_view(v, 0);
    EXPECT_EQ(qptest::hex(message(v)), "CC 00 00 00 01 00 00 00 01 CE ");
    // A view that the server never saw queues nothing.
    QpDbView fresh{};
    fresh.sdr = &record;
    dbv_close_view(&fresh, nullptr, 0);
    EXPECT_EQ(record.nclose, 0);
    // The record lives on this test's stack, so the view lets go of it before the test ends.
    v->sdr = nullptr;
    qp_current = nullptr;
}

// A database served by two sessions of one transaction: a view that is forgotten (it moves to
// another database) is closed in the session that knows it, not in the entry's first one.
TEST_F(Messages, AForgottenViewIsClosedInItsOwnSession) {
    qp_database db{};
    dbc_session first{}, second{};
    dbc_server server{};
    // Two records for one database and server, one per session; own is the record v is attached
    // to.
    dbv_sdr *own = dbv_session_record(&db, &first, &server);
    dbv_sdr *other = dbv_session_record(&db, &second, &server);
    ASSERT_EQ(db.records, other) << "the newer record comes first in the entry";
    QpDbView v{};
    v.sdr = own;
    v.server_id = 9;
    v.send_state = 4;
    v.fetch_state = 7;
    // Forgetting queues v's server id for closing in v's own record rather than in the entry's
    // head record. It then detaches v and sets send state 1 and fetch state 2.
    dbv_forget_view(&v);
    EXPECT_EQ(own->nclose, 1);
    EXPECT_EQ(own->close_queue[0], 9u);
    EXPECT_EQ(other->nclose, 0);
    EXPECT_EQ(v.sdr, nullptr);
    EXPECT_EQ(v.server_id, 0u);
    EXPECT_EQ(v.send_state, 1);
    EXPECT_EQ(v.fetch_state, 2);
    // A view the server never saw is left as it is.
    dbv_forget_view(&v);
    EXPECT_EQ(own->nclose, 1);
    // The test owns the records once they are made and releases them with free.
    free(own);
    free(other);
}

TEST_F(Messages, TheHundredTwentyEighthCloseIsSentAtOnce) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    STRM *streams[2];
    ASSERT_TRUE(streamsOver(sv[0], streams));
    dbc_server server{};
    server.in = streams[0];
    server.out = streams[1];
    server.number = 1;
    dbc_session session{};
    session.server = &server;
    session.s_id = 1;
    dbv_sdr record{};
    record.server = &server;
    record.session = &session;
    std::vector<QpDbView> closed(128);
    // The first 127 views get server ids 1 to 127, and each close waits in the record's queue.
    for (int i = 0; i < 127; i++) {
        closed[i].sdr = &record;
        closed[i].server_id = static_cast<uint32_t>(i + 1);
        ASSERT_EQ(dbv_close_view(&closed[i], nullptr, 0), 0);
    }
    EXPECT_EQ(record.nclose, 127) << "up to 127 wait for the next message";
    pollfd pfd{sv[1], POLLIN, 0};
    // A zero-timeout poll on the peer end shows that the queued closes wrote nothing to the
    // socket.
    EXPECT_EQ(poll(&pfd, 1, 0), 0) << "nothing sent yet";
    std::string want = golden("view_close128.hex");
    std::string got;
    // The peer reads exactly as many bytes as the golden message holds, then writes a four-byte
    // answer back.
    std::thread peer([&] {
        got = receiveBytes(sv[1], want.size());
        send(sv[1], "\0\0\0\1", 4, MSG_NOSIGNAL);
    });
    closed[127].sdr = &record;
    closed[127].server_id = 128;
    // The 128th close is sent together with the queued ones in one message, and the record's queue
    // is left empty.
    EXPECT_EQ(dbv_close_view(&closed[127], nullptr, 0), 0);
    peer.join();
    EXPECT_EQ(qptest::hex(got), qptest::hex(want));
    EXPECT_EQ(record.nclose, 0);
    sclose(streams[0]);
    sclose(streams[1]);
    close(sv[1]);
}

// The stand-in's golden replies of db_view.hex, read into a view of item (type 7) and qty.
class Replies : public QpFixture {
  protected:
    void SetUp() override {
        QpFixture::SetUp();
        conv_ = loadConversation(std::string(QK_STANDIN_DATA) + "/db_view.hex");
        id_ = parse("select item, qty from tdsls041");
        view_.query = query(id_);
        view_.send_state = 4;
        view_.fetch_state = 2;
        qp_current = query(id_);
        rds_col cols[2] = {};
        cols[0] = {RT_LSTRING, 1, 1, 8, 0, 1};
        cols[1] = {RT_LONG, 1, 1, 4, 8, 1};
        view_.out_rds = rds_create(12, 12, 2, cols, 0, RDS_SEQ);
    }
    void TearDown() override {
        rds_free(view_.out_rds);
        qp_current = nullptr;
        QpFixture::TearDown();
    }
    // Reads the reply items of an exchange (after the view id, which the request layer reads).
    int read(size_t exchange, dbv_missing *area = nullptr) {
        // The first four bytes of a reply are the view id, which dbv_read_reply does not read, so
        // they are cut off.
        qptest::Memory m{conv_.at(exchange).reply.substr(4), 0};
        STRM *in = qptest::memory_stream(m, "r");
        int r = dbv_read_reply(&view_, area, in);
        // Counts the bytes still unread: what memory holds past the stream's read position plus
        // what the stream buffered but did not consume, with rcnt counted only when positive.
        left_ = m.bytes.size() - m.at + static_cast<size_t>(std::max(in->rcnt, 0));
        qptest::close_memory(in);
        return r;
    }
    // Drains the view's output rows, pairing each row's 8-byte item with its qty.
    std::vector<std::pair<std::string, int>> rows() {
        std::vector<std::pair<std::string, int>> out;
        unsigned char row[12];
        while (rds_next(view_.out_rds, row) == 0)
            out.emplace_back(std::string(reinterpret_cast<char *>(row), 8),
                             rds_get_long(&view_.out_rds->cols[1], row));
        return out;
    }
    std::vector<GoldenExchange> conv_;
    QpDbView view_{};
    SqlId id_ = 0;
    size_t left_ = 0;
};

TEST_F(Replies, MissingDictionariesRowsAndErrors) {
    dbv_missing area{};
    // Each entry of the missing area takes 10 bytes; exchange 4 names the one table of the query.
    ASSERT_EQ(read(4, &area), 0);
    EXPECT_EQ(area.count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(area.entries), 10), std::string("tdsls041\0d", 10));

    ASSERT_EQ(read(6), 0);
    EXPECT_EQ(view_.fetch_state, 3);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"A1      ", 5}, {"A1      ", 5}}))
        << "the repeated row 00 01 30";
    ASSERT_EQ(read(7), 0);
    EXPECT_EQ(view_.fetch_state, 7);
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, int>>{{"B22     ", 7}}));

    // Exchange 9 is an error reply: its number and text go to the query, not to the view.
    ASSERT_EQ(read(9), 0);
    EXPECT_EQ(view_.fetch_state, 8);
    EXPECT_EQ(query(id_)->error, 304u);
    EXPECT_STREQ(query(id_)->message, "no column nope in tdsls041");
}

TEST_F(Replies, UnknownTagsAndListsBeyondTheArea) {
    // Tag 0x55 is one the reader does not know. It returns 0 at once, and the next byte read is
    // the one right after the tag.
    qptest::Memory m{std::string("\x55\1\2\3", 4), 0};
    STRM *in = qptest::memory_stream(m, "r");
    EXPECT_EQ(dbv_read_reply(&view_, nullptr, in), 0);
    EXPECT_EQ(sgetc(in), 1) << "nothing after an unknown tag is read";
    qptest::close_memory(in);

    // A list header announcing 65 entries of 10 bytes each, followed by 650 bytes of entries; the
    // area passed in has room for 64.
    std::string many("\xDC\0\0\0\x41", 5);
    many += std::string(65 * 10, 'x');
    qptest::Memory big{many, 0};
    in = qptest::memory_stream(big, "r");
    dbv_missing area{};
    EXPECT_EQ(dbv_read_reply(&view_, &area, in), -1) << "65 entries do not fit the area of 64";
    qptest::close_memory(in);

    // An error text is kept to the message buffer.
    std::string error("\xE5\0\0\1\x30", 5);
    error += std::string(5000, 'e');
    error += '\0';
    qptest::Memory e{error, 0};
    in = qptest::memory_stream(e, "r");
    EXPECT_EQ(dbv_read_reply(&view_, nullptr, in), 0);
    qptest::close_memory(in);
    // Of the 5000 characters only 3 * 1024 - 1 are kept, leaving room for the terminating zero.
    EXPECT_EQ(strlen(query(id_)->message), 3u * 1024 - 1);
}

} // namespace
