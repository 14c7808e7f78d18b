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
    // The encoded bytes so far. u16 and u32 append the most significant byte first, so
    // u32(0x01020304) appends 01 02 03 04, and u8 keeps only the low byte of its argument.
    std::string b;
    Msg &u8(unsigned v) {
        b += static_cast<char>(v & 0xff);
        return *this;
    }
    Msg &u16(unsigned v) { return u8(v >> 8).u8(v); }
    Msg &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    // Appends the text followed by a NUL terminator, unlike raw, which appends the bytes alone.
    Msg &text(const std::string &t) {
        b += t;
        b += '\0';
        return *this;
    }
    Msg &raw(const std::string &t) {
        b += t;
        return *this;
    }
    // Pads with NULs or truncates to exactly eight bytes: "tdsls041" fills the field, and "ab"
    // gets six NULs.
    Msg &name8(const std::string &t) {
        std::string n = t;
        n.resize(8, '\0');
        return raw(n);
    }
};

class DbServ : public qk::test::RootFixture {
  protected:
    // Copies the fixtures into the test's own root and loads database erp there, so each test
    // starts from the same data; a failing load stops the test and shows the loader's output.
    void SetUp() override {
        RootFixture::SetUp();
        root_ = path("kse");
        std::filesystem::copy(QK_STANDIN_FIXTURES, root_, std::filesystem::copy_options::recursive);
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", root_, "erp"}, &out), 0) << out;
    }
    void TearDown() override {
        // fd_ is -1 when no connection was accepted or a test closed it already, which prevents a
        // double close.
        if (fd_ >= 0)
            close(fd_);
        RootFixture::TearDown();
    }
    // Starts the server as a local start over TCP and accepts its connection.
    void start(const std::string &config = "") {
        // Written before the server is started; GoldenViewRules calls start twice, each time with
        // a different config.
        writeFile("kse/etc/qkdbserv.conf", config);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 in the zeroed addr makes the kernel choose a free port, which getsockname reads
        // back.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        const auto *b = reinterpret_cast<const unsigned char *>(&addr.sin_port);
        std::string port = std::to_string(b[0] | (b[1] << 8));
        // The server is told the address and port to connect back to; it dials the test rather
        // than the other way round.
        ASSERT_TRUE(
            server_.start("qkdbserv", {"--root", root_, std::to_string(getpid()), "289", "127.0.0.1", port}));
        pollfd pfd{listener, POLLIN, 0};
        // Waits up to 20000 ms for the server's connection, so that the accept that follows does
        // not block forever if the server never connects.
        ASSERT_EQ(poll(&pfd, 1, 20000), 1);
        fd_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Only the one connection is expected, so the listener is closed once it is accepted.
        close(listener);
        ASSERT_GE(fd_, 0);
    }
    std::string receive(size_t n) { return receiveBytes(fd_, n); }
    void send(const std::string &bytes) {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed return, which the assertion
        // reports, instead of a SIGPIPE that would end the test process.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Plays a golden conversation; 4242 in the replies stands for the server's process id.
    void play(const std::string &name) {
        std::vector<GoldenExchange> conv = loadConversation(std::string(QK_STANDIN_DATA) + "/" + name);
        ASSERT_FALSE(conv.empty()) << name;
        // The four big-endian bytes of 4242, in the same form that Msg::u32 gives the real process
        // id.
        const std::string stand_in("\x00\x00\x10\x92", 4);
        std::string pid = Msg().u32(static_cast<uint32_t>(server_.pid())).b;
        for (size_t i = 0; i < conv.size(); ++i) {
            std::string expected = conv[i].reply;
            // The search resumes four bytes past each replacement, so the pid bytes just written
            // are never scanned again, even if they contain the pattern.
            for (size_t at = expected.find(stand_in); at != std::string::npos;
                 at = expected.find(stand_in, at + 4))
                expected.replace(at, 4, pid);
            send(conv[i].request);
            // Reads exactly the expected length, so a reply that is too long shows up as a
            // mismatch in the next exchange or in the end-of-connection check.
            EXPECT_EQ(receive(expected.size()), expected) << name << " exchange " << i;
        }
        // After the last exchange, the server must close the connection (a one-byte read yields
        // nothing) and exit with status 0.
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
    // Each line is passed through unchanged as server configuration; the golden replies in
    // db_dd_info.hex depend on these exact permissions.
    start("permission tdsls041 7 2 1 qty qty < 100\n"
          "permission tdsls041 7 2 2 - orno > 0\n"
          "permission tdsls041 -1 1 3 item\n");
    play("db_dd_info.hex");
}

TEST_F(DbServ, GoldenViews) {
    start("block_size 30\ntranscript transcript.txt\n");
    play("db_view.hex");
    // Read after play has waited for the server to exit, so the transcript is complete when it is
    // searched.
    std::string t = readFile(path("kse/transcript.txt"));
    for (const char *line : {"ATT_SESSION name PWKNSes -> 1", "  DBV_RCV_DD_MISSING tdsls041",
                             "  DBV_SEND_BREAK 2", "  DBV_SEND_CLOSE 1", "DET_SESSION 1", "DET_SERVER"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
}

TEST_F(DbServ, GoldenViewRules) {
    for (const char *config : {"", "evaluator_only\n"}) {
        // The same golden conversation must hold under both configurations; the connection is
        // closed and fd_ is reset between rounds, so start can accept a new one and TearDown does
        // not close it twice.
        start(config);
        play("db_view_rules.hex");
        close(fd_);
        fd_ = -1;
    }
}

TEST_F(DbServ, LoaderRefusesNamesThatAreNoPlainNames) {
    std::string out;
    // A database name with a path part must make the loader exit with 2. The database loaded in
    // SetUp must stay in place, and no file with ".sqlite." in its name may be left in dbdata.
    EXPECT_EQ(qk::test::runProgram("qkdbserv", {"--load", root_, "../x"}, &out), 2);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/dbdata/erp.sqlite"));
    for (const auto &e : std::filesystem::directory_iterator(root_ + "/dbdata"))
        EXPECT_EQ(e.path().filename().string().find(".sqlite."), std::string::npos)
            << "no temporary file left";
}

// ---- Views built here ----

struct Col {
    std::string field;
    // offset is the sum of the lengths of the columns before it: in kOrders, orno takes 4 bytes at
    // 0, cuno 6 at 4, and amnt 8 at 10.
    uint16_t length, offset;
    uint8_t type, depth;
    uint8_t diga = 0; // decimals of a double column
};

// The DD_INFO_TABLE request of a table (the columns that the test's views use, key 1 by its
// leaves, and the mapping's entries {data company, reading companies}).
std::string ddInfo(const std::string &name, const std::vector<Col> &cols, const std::vector<uint16_t> &key1,
                   const std::vector<std::pair<uint16_t, std::vector<uint16_t>>> &mapping = {}) {
    // Layout: a fixed header with the column count, then the mapping entries, each written as data
    // company, reader count and reader companies, then one record per column, then key 1 as a
    // count and leaf indexes. For {{100, {200}}}, the mapping writes 00 64 00 01 00 C8.
    Msg m;
    m.u8(8).u32(1).name8(name).u8(0);
    m.u16(static_cast<unsigned>(cols.size())).u16(0).u16(1).u16(0).u16(100);
    m.u16(static_cast<unsigned>(mapping.size()));
    for (const auto &[data, readers] : mapping) {
        m.u16(data).u16(static_cast<unsigned>(readers.size()));
        for (uint16_t r : readers)
            m.u16(r);
    }
    m.u16(0).u16(0).u16(0);
    for (const Col &c : cols)
        m.text(c.field).u16(c.length).u16(c.offset).u8(c.type).u8(0).u8(c.depth).u8(0).u8(c.diga);
    m.u8(1).u8(1).u8(0).u16(static_cast<unsigned>(key1.size()));
    for (uint16_t k : key1)
        m.u16(k);
    return m.b;
}

// The columns of the three tables used by the views. Their types select how ask decodes a value:
// type 2 is 2 bytes, type 3 is 4 bytes, and the others take size times depth bytes.
const std::vector<Col> kOrders = {{"orno", 4, 0, 3, 1}, {"cuno", 6, 4, 6, 1}, {"amnt", 8, 10, 5, 1, 2}};
const std::vector<Col> kLines = {
    {"orno", 4, 0, 3, 1}, {"pono", 2, 4, 2, 1}, {"item", 8, 6, 6, 1}, {"qty", 4, 14, 3, 1}};
const std::vector<Col> kCustomers = {{"cuno", 6, 0, 6, 1}, {"nama", 20, 6, 6, 1}, {"phon", 12, 26, 6, 3}};

struct Out {
    // table is the index of the table in the view's table list, 0 for the first. func 0 with a
    // field name selects a plain column.
    uint8_t func, table;
    std::string field;
    uint8_t type;
    uint16_t size, depth;
};

// A new view's message: query block with the given WHERE (already encoded, with its EndExpr)
// and extra selection items, then parameters, then the fetch.
std::string viewMessage(uint16_t company, const std::vector<std::string> &tables, const std::vector<Out> &out,
                        const std::string &where, const std::string &selection = "",
                        const std::string &params = "", const std::string &incols = "") {
    Msg m;
    // Each output is numbered i + 1. ORDER BY and GROUP BY refer to outputs by these numbers, and
    // a number beyond the outputs is an error (see
    // AggregatesOverNoRowsAndResultColumnsBeyondTheOutputs).
    m.u8(10).u32(0).u32(1).u8(200).u8(170).u16(company).u8(static_cast<unsigned>(tables.size()));
    for (size_t i = 0; i < tables.size(); i++)
        m.name8(tables[i]).u8(static_cast<unsigned>(i + 1)); // placed one after the other
    m.u8(171).u16(static_cast<unsigned>(out.size()));
    for (size_t i = 0; i < out.size(); i++)
        m.u8(out[i].func)
            .u8(out[i].table)
            .text(out[i].field)
            .u16(static_cast<unsigned>(i + 1))
            .u8(out[i].type)
            .u16(out[i].size)
            .u16(out[i].depth);
    m.raw(incols);
    m.u8(183).u32(1);
    // An empty where writes no condition block at all, so the view has no WHERE.
    if (!where.empty())
        m.u8(173).raw(where);
    m.raw(selection).u8(178).raw(params).u8(203).u8(206);
    return m.b;
}

// Operands and conditions of the expression encoding.
std::string col(uint8_t table, const std::string &field) { return Msg().u8(40).u8(table).text(field).b; }
// Two's complement written big-endian: num(-1) appends FF FF FF FF after the operand tag.
std::string num(int32_t v) { return Msg().u8(34).u32(static_cast<uint32_t>(v)).b; }
std::string dbl(double v, uint8_t digits) {
    // Unlike num, the double's bytes are copied in host order and not converted to big-endian.
    std::string bytes(reinterpret_cast<const char *>(&v), sizeof v);
    return Msg().u8(35).raw(bytes).u8(digits).u8(1).b;
}
std::string str(const std::string &v) { return Msg().u8(33).text(v).b; }
std::string cond(uint8_t op, const std::string &a, const std::string &b) {
    return Msg().u8(op).raw(a).raw(b).b;
}
// A single condition followed by the closing byte. all prefixes every condition except the last
// with \xA1 and closes with \xA6\xA4, so three conditions give A1 c1 A1 c2 c3 A6 A4. It needs at
// least one condition.
std::string one(const std::string &c) { return c + "\xA4"; }
std::string all(const std::vector<std::string> &conds) {
    std::string m;
    for (size_t i = 0; i + 1 < conds.size(); i++)
        m += "\xA1" + conds[i];
    return m + conds.back() + "\xA6\xA4";
}

// The rows of a reply block decoded into texts ("-" for a column without a value), per row.
struct Reply {
    // Stays 0 when no tag byte arrived. rows, number and error are filled only for the tags ask
    // decodes.
    uint8_t tag = 0;
    std::vector<std::vector<std::string>> rows;
    uint32_t number = 0;
    std::string error;
};

// Every view runs as SQLite statements and again with the evaluator alone: both give its rows.
class DbServViews : public DbServ, public testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        DbServ::SetUp();
        // GetParam appends either nothing or "evaluator_only\n", so each view test runs once per
        // engine.
        start(std::string("block_size 4096\ntranscript transcript.txt\n") + GetParam());
        send(Msg().u8(7).u32(6).u16(12).u8(5).raw("kisamdb=erp").b);
        ASSERT_EQ(receive(6).size(), 6u);
        send(Msg().u8(2).text("PWKNSes").b);
        ASSERT_EQ(receive(8).size(), 8u);
        // Every table is announced through DD_INFO_TABLE and must get the same 10-byte reply. Only
        // tcmcs010 has a mapping entry: data company 100, read by company 200.
        for (const std::string &dd : {ddInfo("tdsls040", kOrders, {0}), ddInfo("tdsls041", kLines, {0, 1}),
                                      ddInfo("tcmcs010", kCustomers, {0}, {{100, {200}}})}) {
            send(dd);
            ASSERT_EQ(receive(10), std::string("\xFF\xFE\xFF\xFF\xFF\xFD\0\0\0\0", 10));
        }
    }
    // Sends a view message and decodes its one reply item.
    Reply ask(const std::string &message, const std::vector<Out> &out) {
        send(message);
        Reply r;
        // Four leading bytes are skipped before the tag byte.
        receive(4);
        std::string tag = receive(1);
        r.tag = tag.empty() ? 0 : static_cast<uint8_t>(tag[0]);
        // An error item carries a four-byte big-endian number and then a NUL-terminated text,
        // which is read a byte at a time so nothing after it is consumed.
        if (r.tag == 229) {
            std::string number = receive(4);
            for (unsigned char ch : number)
                r.number = r.number << 8 | ch;
            for (std::string c = receive(1); !c.empty() && c[0]; c = receive(1))
                r.error += c;
            return r;
        }
        if (r.tag != 221 && r.tag != 222)
            return r;
        // Only the last two of the four bytes count as the block length n; a length of 0 means the
        // reply has no rows.
        std::string total = receive(4);
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(total[2]) << 8 |
                                           static_cast<unsigned char>(total[3]));
        if (!n)
            return r;
        receive(4);
        std::string b = receive(n);
        size_t at = 0;
        auto u8 = [&]() { return static_cast<unsigned char>(b[at++]); };
        auto u16 = [&]() {
            unsigned v = u8() << 8;
            return v | u8();
        };
        // A row lists only the columns it sends, so a column that is not sent keeps the previous
        // row's value. The "-" default therefore marks a column that no row has sent yet.
        std::vector<std::string> prev(out.size(), "-");
        while (at < b.size()) {
            // Each row starts with four skipped bytes and then the 1-based output number of its
            // first column, matching viewMessage's numbering.
            at += 4;
            unsigned c = u16();
            for (;;) {
                uint8_t st = u8();
                const Out &o = out[c - 1];
                if (st & 1) {
                    // Type 7 carries its own u16 length. For other types the length follows from
                    // the Out entry: nama with size 20 and depth 1 takes 20 bytes.
                    size_t len = o.type == 7 ? u16() : o.type == 2 ? 2 : o.type == 3 ? 4 : o.size * o.depth;
                    std::string v = b.substr(at, len);
                    at += len;
                    // Integers are big-endian. For type 2 the value goes through int16_t, so FF FE
                    // decodes as -2 and not as 65534.
                    if (o.type == 2 || o.type == 3) {
                        int32_t x = 0;
                        for (unsigned char ch : v)
                            x = (x << 8) | ch;
                        v = std::to_string(o.type == 2 ? static_cast<int16_t>(x) : x);
                    }
                    prev[c - 1] = v;
                } else if (st & 70) {
                    prev[c - 1] = "state " + std::to_string(st & 70);
                }
                // Bit 16 ends the row; without it, another u16 column number follows.
                if (st & 16)
                    break;
                c = u16();
            }
            r.rows.push_back(prev);
        }
        return r;
    }
    using Rows = std::vector<std::vector<std::string>>;
};

TEST_P(DbServViews, ACompanyReadsItsMappedDataCompany) {
    std::vector<Out> out = {{0, 0, "cuno", 6, 6, 1}, {8, 0, "_compnr", 3, 4, 1}};
    Reply r = ask(viewMessage(200, {"tcmcs010"}, out, ""), out);
    EXPECT_EQ(r.tag, 222);
    EXPECT_EQ(r.rows, (Rows{{"C001  ", "200"}, {"C002  ", "200"}, {"C003  ", "200"}}));
    // Company 500 has no mapping entry, so it sees only its own row.
    r = ask(viewMessage(500, {"tcmcs010"}, out, ""), out);
    EXPECT_EQ(r.rows, (Rows{{"C900  ", "500"}}));
}

TEST_P(DbServViews, ReferencesSkipOrClearTheRowsWithoutPartner) {
    std::vector<Out> out = {{0, 0, "orno", 3, 4, 1}, {0, 1, "nama", 7, 20, 1}};
    std::string ref = one(cond(23, col(0, "cuno"), col(1, "cuno")));
    Reply r = ask(viewMessage(100, {"tdsls040", "tcmcs010"}, out, ref), out);
    EXPECT_EQ(r.rows, (Rows{{"1", "Acme Tools"}, {"2", "Bolt & Nut"}}))
        << "order 3's customer C009 is missing";
    ref = one(cond(24, col(0, "cuno"), col(1, "cuno")));
    r = ask(viewMessage(100, {"tdsls040", "tcmcs010"}, out, ref), out);
    EXPECT_EQ(r.rows, (Rows{{"1", "Acme Tools"}, {"2", "Bolt & Nut"}, {"3", "state 2"}}));
    ref = one(cond(26, col(0, "cuno"), col(1, "cuno")));
    r = ask(viewMessage(100, {"tdsls040", "tcmcs010"}, out, ref), out);
    EXPECT_EQ(r.rows.back(), (std::vector<std::string>{"3", "state 66"}));
    // A condition on the missing partner's columns: only "<>" holds for a value that is not there.
    std::string clear = cond(24, col(0, "cuno"), col(1, "cuno"));
    r = ask(viewMessage(100, {"tdsls040", "tcmcs010"}, out,
                        all({clear, cond(2, col(1, "nama"), str("Acme Tools"))})),
            out);
    EXPECT_EQ(r.rows, (Rows{{"2", "Bolt & Nut"}, {"3", "state 2"}}));
    r = ask(viewMessage(100, {"tdsls040", "tcmcs010"}, out, all({clear, cond(5, col(1, "nama"), str("Z"))})),
            out);
    EXPECT_EQ(r.rows, (Rows{{"1", "Acme Tools"}, {"2", "Bolt & Nut"}}));
    // An empty parameter means the SQLite run. There the transcript must show a SELECT and no
    // evaluator line, which shows that the reference condition went to SQL.
    if (!*GetParam()) {
        std::string t = readFile(path("kse/transcript.txt"));
        EXPECT_NE(t.find("  sql SELECT"), std::string::npos) << t;
        EXPECT_EQ(t.find("  evaluated:"), std::string::npos) << "SQLite joins them\n" << t;
    }
}

TEST_P(DbServViews, ConditionsOfEveryKind) {
    std::vector<Out> out = {{0, 0, "orno", 3, 4, 1}, {0, 0, "pono", 2, 2, 1}};
    std::string set = Msg().u8(36).u8(3).u16(4).u32(2).u32(8).u32(2).u32(7).u32(1).b;
    std::string range = Msg().u8(156).raw(num(2)).raw(num(5)).b;
    std::string sub = Msg().u8(158).raw(col(0, "item")).raw(num(2)).u8(163).raw(num(1)).b;
    struct Case {
        std::string where;
        Rows rows;
    } cases[] = {
        {one(cond(11, col(0, "item"), str("A.*"))), {{"1", "1"}, {"1", "2"}}},
        {one(cond(1, col(0, "item"), str("B22"))), {{"1", "3"}}}, // trailing blanks do not count
        {one(cond(13, col(0, "qty"), set)), {{"1", "3"}, {"2", "1"}}},
        {one(cond(17, col(0, "qty"), range)), {{"1", "1"}, {"1", "2"}}},
        {one(cond(20, col(0, "qty"), range)), {{"1", "3"}, {"2", "1"}}},
        {one(cond(1, sub, str("3"))), {{"2", "1"}}}, // "C333"(2;1)
        {all({cond(1, col(0, "orno"), num(1)), cond(3, col(0, "pono"), num(1))}), {{"1", "2"}, {"1", "3"}}},
        {one(Msg()
                 .u8(160)
                 .raw(cond(1, col(0, "pono"), num(3)))
                 .raw(cond(1, col(0, "orno"), num(2)))
                 .u8(166)
                 .b),
         {{"1", "3"}, {"2", "1"}}},
        {one(cond(21, Msg().u8(50).u8(2).raw(col(0, "orno")).raw(col(0, "pono")).b,
                  Msg()
                      .u8(156)
                      .raw(Msg().u8(50).u8(2).raw(num(1)).raw(num(2)).b)
                      .raw(Msg().u8(50).u8(2).raw(num(2)).raw(num(2)).b)
                      .b)),
         {{"1", "2"}}}, // every component in its range
    };
    for (const Case &c : cases) {
        // Both outputs come from tdsls041 for every case, so each expected row is an {orno, pono}
        // pair.
        Reply r = ask(viewMessage(100, {"tdsls041"}, out, c.where), out);
        EXPECT_EQ(r.rows, c.rows) << testing::PrintToString(c.where);
    }
}

TEST_P(DbServViews, GroupsHavingOrderAndLimit) {
    std::vector<Out> out = {{0, 0, "orno", 3, 4, 1}, {7, 0, "", 3, 4, 1}, {3, 0, "qty", 3, 4, 1}};
    // Groups by output 1. In desc, the trailing 1 gives the descending order that the expected
    // rows show, with orno 2 before orno 1.
    std::string byOrno = Msg().u8(177).u8(1).u16(1).b;
    std::string desc = Msg().u8(176).u8(1).u16(1).u8(1).b;
    Reply r = ask(viewMessage(100, {"tdsls041"}, out, "", byOrno + desc), out);
    EXPECT_EQ(r.rows, (Rows{{"2", "1", "1"}, {"1", "3", "17"}}));
    // The HAVING block leaves only the orno 1 group, the one with three lines.
    std::string having = Msg().u8(174).raw(one(cond(3, Msg().u8(42).u8(0).text("").u8(7).b, num(1)))).b;
    r = ask(viewMessage(100, {"tdsls041"}, out, "", byOrno + having), out);
    EXPECT_EQ(r.rows, (Rows{{"1", "3", "17"}}));
    // The row limit travels in the parameter section, after the \xB2 byte that viewMessage writes.
    std::string limit = Msg().u8(208).u32(1).b;
    std::vector<Out> plain = {{0, 0, "pono", 2, 2, 1}};
    r = ask(viewMessage(100, {"tdsls041"}, plain, "", "", limit), plain);
    EXPECT_EQ(r.rows, (Rows{{"1"}}));
    std::vector<Out> count = {{7, 0, "", 3, 4, 1}};
    // Company 999 has no rows, yet the count without GROUP BY still returns one row with 0.
    r = ask(viewMessage(999, {"tdsls041"}, count, ""), count);
    EXPECT_EQ(r.rows, (Rows{{"0"}})) << "no rows and no GROUP BY: one group";
}

TEST_P(DbServViews, OneRunPerInputRow) {
    std::vector<Out> out = {{0, 0, "pono", 2, 2, 1}, {9, 0, "", 3, 4, 1}};
    std::string incols = Msg().u8(172).u16(1).u16(1).u8(3).u16(4).u16(1).u8(181).u16(1).u16(1).u16(1).b;
    std::string rows = Msg().u32(1).u16(1).u8(0x11).u32(2).u32(2).u16(1).u8(0x11).u32(1).b;
    // The parameter block gives the byte length of the row data, then the count of input rows (2),
    // then the rows.
    std::string params = Msg().u8(202).u32(static_cast<uint32_t>(rows.size())).u32(2).raw(rows).b;
    // The WHERE compares orno with input column 1, so each input row selects its own order's
    // lines.
    std::string where = one(cond(1, col(0, "orno"), Msg().u8(165).u16(1).b));
    Reply r = ask(viewMessage(100, {"tdsls041"}, out, where, "", params, incols), out);
    EXPECT_EQ(r.rows, (Rows{{"1", "1"}, {"1", "2"}, {"2", "2"}, {"3", "2"}}));
}

TEST_P(DbServViews, ADoubleComparesWithTheColumnsDecimals) {
    std::vector<Out> out = {{0, 0, "orno", 3, 4, 1}};
    struct Case {
        std::string where;
        Rows rows;
    } cases[] = {
        {one(cond(1, col(0, "amnt"), dbl(99.9851, 4))), {{"2"}}}, // 99.99 at two decimals
        {one(cond(3, col(0, "amnt"), dbl(120.4951, 4))), {}},
        {one(cond(1, col(0, "amnt"), dbl(99.9851, 255))), {{"2"}}}, // a value without decimals: six
        {one(cond(4, col(0, "amnt"), num(100))), {{"1"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(viewMessage(100, {"tdsls040"}, out, c.where), out).rows, c.rows)
            << testing::PrintToString(c.where);
}

TEST_P(DbServViews, AggregatesOverNoRowsAndResultColumnsBeyondTheOutputs) {
    std::string none = one(cond(3, col(0, "qty"), num(100)));
    std::vector<Out> max = {{2, 0, "qty", 3, 4, 1}};
    std::vector<Out> count = {{7, 0, "", 3, 4, 1}};
    std::vector<Out> both = {{7, 0, "", 3, 4, 1}, {2, 0, "qty", 3, 4, 1}};
    // A non-empty where that matches nothing; MAX then gives no row, while a count alone still
    // gives one.
    EXPECT_EQ(ask(viewMessage(100, {"tdsls041"}, max, none), max).rows, Rows{}) << "MAX of nothing: no row";
    EXPECT_EQ(ask(viewMessage(100, {"tdsls041"}, count, none), count).rows, (Rows{{"0"}}));
    EXPECT_EQ(ask(viewMessage(100, {"tdsls041"}, both, none), both).rows, Rows{});
    std::vector<Out> avg = {{0, 0, "orno", 3, 4, 1}, {5, 0, "qty", 3, 4, 1}};
    EXPECT_EQ(ask(viewMessage(100, {"tdsls041"}, avg, "", Msg().u8(177).u8(1).u16(1).b), avg).rows,
              (Rows{{"1", "5"}, {"2", "1"}}))
        << "integer averages divide as integers: 17 / 3";
    std::vector<Out> two = {{0, 0, "orno", 3, 4, 1}, {0, 0, "pono", 2, 2, 1}};
    // Only two outputs exist, so an ORDER BY on output 9 must return error 304 with its text, not
    // rows.
    Reply r = ask(viewMessage(100, {"tdsls041"}, two, "", Msg().u8(176).u8(1).u16(9).u8(1).b), two);
    EXPECT_EQ(r.tag, 229);
    EXPECT_EQ(r.number, 304u);
    EXPECT_EQ(r.error, "ORDER BY column 9 is no output column");
    r = ask(viewMessage(100, {"tdsls041"}, two, "", Msg().u8(177).u8(1).u16(3).b), two);
    EXPECT_EQ(r.error, "GROUP BY column 3 is no output column");
}

TEST_P(DbServViews, ErrorsAndFaults) {
    std::vector<Out> out = {{0, 0, "pono", 2, 2, 1}};
    Reply r = ask(viewMessage(100, {"tdsls041"}, out, one(cond(13, col(0, "pono"), str("x")))), out);
    EXPECT_EQ(r.tag, 229) << "IN needs a set";
    std::string zero = Msg().u8(153).raw(num(1)).raw(num(0)).b;
    r = ask(viewMessage(100, {"tdsls041"}, out, one(cond(1, col(0, "pono"), zero))), out);
    EXPECT_EQ(r.error, "Divide by 0 in expression");
    // View 77 was never opened. The reply's fifth byte, \xE5, is 229, the error tag that ask
    // checks, and \x4d is 77.
    send(Msg().u8(10).u32(77).u32(1).u8(203).u8(206).b);
    EXPECT_EQ(receive(5), std::string("\0\0\0\x4d\xE5", 5)) << "an unknown view";
}

// Customers whose names are in another order by the ERP's sort values than by their bytes: an
// accented capital follows its letter, before every small letter.
class DbServOrder : public DbServViews {
  protected:
    void SetUp() override {
        // Writes a TSV for database coll, loads it, and switches the session to it; the tables
        // announced in DbServViews::SetUp stay known.
        DbServViews::SetUp();
        writeFile("kse/dbdata/coll/tcmcs010.tsv", "cuno\tnama\t_compnr\n"
                                                  "C1\tzulu\t100\nC2\t\xC4rger\t100\nC3\t_under\t100\n"
                                                  "C4\tapfel\t100\nC5\tZebra\t100\n");
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", root_, "coll"}, &out), 0) << out;
        send(Msg().u8(7).u32(6).u16(13).u8(5).raw("kisamdb=coll").b);
        ASSERT_EQ(receive(6).size(), 6u);
    }
    // Pads to the 20-byte width of nama. The name must not be longer than 20 bytes.
    static std::string name(const std::string &n) { return n + std::string(20 - n.size(), ' '); }
};

TEST_P(DbServOrder, StringsCompareSortAndGroupByTheirSortValues) {
    std::vector<Out> nama = {{0, 0, "nama", 6, 20, 1}};
    std::vector<Out> minmax = {{1, 0, "nama", 6, 20, 1}, {2, 0, "nama", 6, 20, 1}};
    std::vector<Out> counted = {{0, 0, "nama", 6, 20, 1}, {7, 0, "", 3, 4, 1}};
    std::string byName = Msg().u8(176).u8(1).u16(1).u8(0).b;
    std::string groupByName = Msg().u8(177).u8(1).u16(1).b;
    const std::string ae = name("\xC4rger"), zebra = name("Zebra"), apfel = name("apfel"),
                      zulu = name("zulu"), under = name("_under");
    struct Case {
        const char *what;
        const std::vector<Out> &out;
        std::string where, selection;
        Rows rows;
    } cases[] = {
        {"after apfel", nama, one(cond(3, col(0, "nama"), str("apfel"))), "", {{zulu}}},
        {"before Zebra", nama, one(cond(5, col(0, "nama"), str("Zebra"))), "", {{ae}}},
        {"ordered", nama, "", byName, {{ae}, {zebra}, {under}, {apfel}, {zulu}}},
        {"MIN and MAX", minmax, "", "", {{ae, zulu}}},
        {"groups in the order of their keys",
         counted,
         "",
         groupByName,
         {{ae, "1"}, {zebra, "1"}, {under, "1"}, {apfel, "1"}, {zulu, "1"}}},
        {"LIKE sees the padded width", nama, one(cond(11, col(0, "nama"), str("^zulu$"))), "", {}},
        {"LIKE with the blanks", nama, one(cond(11, col(0, "nama"), str("^zulu *$"))), "", {{zulu}}},
    };
    for (const Case &c : cases) {
        Reply r = ask(viewMessage(100, {"tcmcs010"}, c.out, c.where, c.selection), c.out);
        EXPECT_EQ(r.tag, 222) << c.what;
        EXPECT_EQ(r.rows, c.rows) << c.what;
    }
}

// A float column (DD type 4, two decimals) whose cells hold values that a 4-byte float narrows:
// 2.675 is 2.6749999523 there, the same float as 2.6749999.
class DbServFloat : public DbServViews {
  protected:
    void SetUp() override {
        DbServViews::SetUp();
        // C1 and C2 narrow to the same float, while C3 is distinct, so grouping and sorting can
        // tell the stored value from the text.
        writeFile("kse/dbdata/flt/tdflt001.tsv", "cuno\tfval\t_compnr\n"
                                                 "C1\t2.675\t100\nC2\t2.6749999\t100\nC3\t1\t100\n");
        std::string out;
        ASSERT_EQ(qk::test::runProgram("qkdbserv", {"--load", root_, "flt"}, &out), 0) << out;
        send(Msg().u8(7).u32(6).u16(12).u8(5).raw("kisamdb=flt").b);
        ASSERT_EQ(receive(6).size(), 6u);
        // fval is announced as type 4, 4 bytes, with 2 decimals. ask reads it as size times depth
        // bytes, because only types 2, 3 and 7 are special there.
        send(ddInfo("tdflt001", {{"cuno", 6, 0, 6, 1}, {"fval", 4, 6, 4, 1, 2}}, {0}));
        ASSERT_EQ(receive(10), std::string("\xFF\xFE\xFF\xFF\xFF\xFD\0\0\0\0", 10));
    }
    // The given output column of each row.
    static std::vector<std::string> column(const Reply &r, size_t at) {
        std::vector<std::string> values;
        for (const auto &row : r.rows)
            values.push_back(row.at(at));
        return values;
    }
};

TEST_P(DbServFloat, CompareGroupAndSortOnTheStoredFloat) {
    using Texts = std::vector<std::string>;
    std::vector<Out> cuno = {{0, 0, "cuno", 6, 6, 1}};
    auto ask1 = [&](const std::string &where, const std::string &selection, const std::vector<Out> &out,
                    size_t at) {
        return column(ask(viewMessage(100, {"tdflt001"}, out, where, selection), out), at);
    };
    // At two digits, 2.67 matches both stored values, while 2.68 matches none.
    EXPECT_EQ(ask1(one(cond(1, col(0, "fval"), dbl(2.67, 2))), "", cuno, 0), (Texts{"C1    ", "C2    "}));
    EXPECT_EQ(ask1(one(cond(1, col(0, "fval"), dbl(2.68, 2))), "", cuno, 0), Texts{});
    std::vector<Out> counted = {{0, 0, "fval", 4, 4, 1}, {7, 0, "", 3, 4, 1}};
    std::string byFval = Msg().u8(177).u8(1).u16(1).b;
    // Groups come in key order: 1 (C3) with one row first, then the shared float with two.
    EXPECT_EQ(ask1("", byFval, counted, 1), (Texts{"1", "2"})) << "2.675 and 2.6749999 are one group";
    std::vector<Out> sorted = {{0, 0, "fval", 4, 4, 1}, {0, 0, "cuno", 6, 6, 1}};
    std::string ascending = Msg().u8(176).u8(1).u16(1).u8(0).b;
    // C3's 1 sorts first; C1 and C2 compare equal and keep their load order.
    EXPECT_EQ(ask1("", ascending, sorted, 1), (Texts{"C3    ", "C1    ", "C2    "}))
        << "equal floats keep their natural order";
}

// Each suite runs twice: with the default config, and with "evaluator_only" appended to it.
INSTANTIATE_TEST_SUITE_P(Engines, DbServViews, testing::Values("", "evaluator_only\n"));
INSTANTIATE_TEST_SUITE_P(Engines, DbServOrder, testing::Values("", "evaluator_only\n"));
INSTANTIATE_TEST_SUITE_P(Engines, DbServFloat, testing::Values("", "evaluator_only\n"));

TEST_F(DbServ, AnUnknownReplyTag) {
    // The configured fault makes the server send byte 99 (\x63) as the reply tag, with nothing
    // after it.
    start("fault_reply_tag 99\n");
    send(Msg().u8(7).u32(6).u16(12).u8(5).raw("kisamdb=erp").b);
    receive(6);
    send(ddInfo("tdsls041", kLines, {0, 1}));
    receive(10);
    std::vector<Out> out = {{0, 0, "pono", 2, 2, 1}};
    send(viewMessage(100, {"tdsls041"}, out, ""));
    EXPECT_EQ(receive(5), std::string("\0\0\0\x01\x63", 5)) << "the tag alone";
}

} // namespace
