// Query execution through the connector against the database server stand-in
// started locally with the fixture's rows: binding of self-joins, the failures
// of a query's start and what they leave open, the end of the rows, handles.
#include "connector_fixture.h"
#include "exec_fixture.h"

#include <cstring>

namespace {

// SetUp logs on through the server fixture before it builds the connector and starts its query
// processor; TearDown destroys the connector first, so that its queries end while the fixture
// still stands.
class KnExecution : public ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ASSERT_GT(logon(), 0);
        settings_.read();
        connector_ = std::make_unique<CKnConnector>(settings_, kTestBuild);
        connector_->initQueryProcessor();
    }
    void TearDown() override {
        connector_.reset();
        ServerFixture::TearDown();
    }
    // Wraps beginQuery with a query record whose last two texts are empty and company 100 by
    // default; the handle is passed by reference and set by beginQuery.
    uint32_t begin(uint32_t &handle, const char *select, const char *from, const char *where = "",
                   const char *orderBy = "", int32_t company = 100) {
        KnQueryRecord r = {select, from, where, orderBy, "", ""};
        return connector_->beginQuery(handle, r, company);
    }
    // Asks for the value as type 3 and returns type 3 values as their bytes; any other type is
    // read as a 4-byte int32 from the start of the data. A failing status becomes "status N", so
    // failures compare as text, for example "status 541".
    std::string text(uint32_t handle, const char *field, uint32_t element = 0) {
        CKnValue v;
        uint32_t status = connector_->getFieldValue(handle, field, element, 3, v);
        if (status != 200)
            return "status " + std::to_string(status);
        if (v.type() == 3)
            return std::string(reinterpret_cast<char *>(v.data()), v.size());
        int32_t n = 0;
        memcpy(&n, v.data(), 4);
        return std::to_string(n);
    }
    // Copies the connector's last failure, with its status and texts, into a record.
    KnErrorRecord error() {
        KnErrorRecord r;
        connector_->error().fill(r);
        return r;
    }
    // Transactions of the database layer still active (the fixture's own is one).
    static int activeTransactions() {
        // Walks the database layer's list of transactions and counts only the active ones, so that
        // each test can compare against a count taken before.
        int n = 0;
        for (dbc_transaction *t = dbc_transaction_list(); t; t = t->next)
            n += t->active != 0;
        return n;
    }

    CKnSettings settings_;
    std::unique_ptr<CKnConnector> connector_;
};

TEST_F(KnExecution, RowsFieldsAndTheEndOfTheRows) {
    int before = activeTransactions();
    uint32_t h = 0;
    // A join of two tables ordered by o.orno, with an array element in the select list; if the
    // start fails, the second error text is printed.
    ASSERT_EQ(
        begin(h, "o.orno,o.cuno,c.nama,c.phon[1]", "tdsls040 o, tcmcs010 c", "o.cuno = c.cuno", "o.orno"),
        200u)
        << error().args[1];
    EXPECT_NE(h, 0u);
    // An open query holds exactly one transaction of its own.
    EXPECT_EQ(activeTransactions(), before + 1);
    std::vector<std::string> rows;
    uint32_t status;
    // Fetches until the status is not 200; row 2 has no second phone element and gives an empty
    // text.
    while ((status = connector_->fetchQuery(h)) == 200)
        rows.push_back(text(h, "o.orno") + "|" + text(h, "o.cuno") + "|" + text(h, "c.nama") + "|" +
                       text(h, "c.phon", 0) + "|" + text(h, "c.phon", 1));
    EXPECT_EQ(rows, (std::vector<std::string>{"1|C001|Acme Tools|0301|0302", "2|C002|Bolt & Nut|0401|"}));
    // The end of the rows is 536, and the error holds ERP number 110 mapped to 20110.
    EXPECT_EQ(status, 536u);
    EXPECT_EQ(error().status, 20110u);

    // Element 3 is out of range, giving 541 with the field name as the first text.
    EXPECT_EQ(text(h, "c.phon", 3), "status 541");
    EXPECT_STREQ(error().args[0], "c.phon");
    // A column that is unknown in a known table gives 540, while an unknown alias gives 532,
    // naming the alias.
    EXPECT_EQ(text(h, "c.nosuch"), "status 540");
    EXPECT_EQ(text(h, "x.cuno"), "status 532");
    EXPECT_STREQ(error().args[0], "x");
    // After the end of the rows, the last row's values can still be read.
    EXPECT_EQ(text(h, "o.orno"), "2");
    EXPECT_EQ(error().status, 532u) << "a success leaves the last failure";
    EXPECT_STREQ(error().args[0], "x");

    uint32_t ended = h;
    // endQuery zeroes the caller's handle and releases the query's transaction.
    connector_->endQuery(h);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(activeTransactions(), before);
    // Fetching with an ended handle, with 0 or with a handle that was never given out all give
    // 202.
    EXPECT_EQ(connector_->fetchQuery(ended), 202u) << "an ended handle";
    EXPECT_EQ(connector_->fetchQuery(0), 202u);
    EXPECT_EQ(connector_->fetchQuery(4711), 202u);
    EXPECT_EQ(text(ended, "o.orno"), "status 202");
    uint32_t unknown = 4711;
    connector_->endQuery(unknown);
    EXPECT_EQ(unknown, 0u) << "ending an unknown handle only sets it to 0";
}

TEST_F(KnExecution, NoRowsAtAll) {
    uint32_t h = 0;
    ASSERT_EQ(begin(h, "c.cuno", "tcmcs010 c", "c.cuno = \"none\""), 200u);
    uint32_t status = connector_->fetchQuery(h);
    // An empty result may be reported either as 535 with ERP 20111 or as 536 with ERP 20110; the
    // error must agree with whichever status came back.
    EXPECT_TRUE(status == 535u || status == 536u) << status;
    EXPECT_EQ(error().status, status == 535u ? 20111u : 20110u);
    connector_->endQuery(h);
}

// Two aliases of one table are bound to separate rows: the single row joins C001 as a with C002 as
// b, and a.city comes from a's row.
TEST_F(KnExecution, SelfJoinBindsEachAliasToItsOwnTable) {
    uint32_t h = 0;
    ASSERT_EQ(
        begin(h, "a.cuno,b.cuno,a.city", "tcmcs010 a, tcmcs010 b", "a.cuno = \"C001\" and b.cuno = \"C002\""),
        200u)
        << error().args[1];
    ASSERT_EQ(connector_->fetchQuery(h), 200u);
    EXPECT_EQ(text(h, "a.cuno"), "C001");
    EXPECT_EQ(text(h, "b.cuno"), "C002");
    EXPECT_EQ(text(h, "a.city"), "Berlin");
    connector_->endQuery(h);
}

TEST_F(KnExecution, FailuresOfTheStartLeaveNothingOpen) {
    // The count of active transactions before any case, which every failing start must leave
    // unchanged.
    int before = activeTransactions();
    // A dictionary may name a column with up to 20 characters, more than
    // the database layer's column request holds.
    writeKse("dict/dtdsls/dtdsls049", ":H   :tdsls049\n:R  D:Long names\nF\n:N   :tdsls049.orno\n"
                                      ":DO  :tdorno\nF\n:N   :tdsls049.deliverydt\n:DO  :tcdate\n"
                                      "I\n:I   :1\n:DU  :1\n:K  F:tdsls049.orno\n");
    // A status of 0 accepts any failing status; arg, when set, is the expected first error text.
    struct {
        const char *what, *select, *from, *where;
        int32_t company;
        uint32_t status;
        const char *arg;
    } cases[] = {
        {"negative company", "c.cuno", "tcmcs010 c", "", -1, 520, nullptr},
        {"alias twice", "a.cuno", "tcmcs010 a, tdsls040 a", "", 100, 531, "a"},
        {"no table", "c.cuno", "", "", 100, 0, nullptr},
        {"malformed FROM", "c.cuno", "tcmcs010  c", "", 100, 530, nullptr},
        {"parse error", "c.cuno", "tcmcs010 c", "c.cuno = = 1", 100, 0, nullptr},
        {"table without dictionary", "c.cuno", "nosuch99 c", "", 100, 500, nullptr},
        {"select name by the table under an alias", "tcmcs010.cuno", "tcmcs010 c", "", 100, 532, "tcmcs010"},
        {"column name longer than a request holds", "l.orno", "tdsls049 l", "", 100, 542,
         "tdsls049.deliverydt"},
    };
    for (auto &c : cases) {
        // The handle starts at 77, so its check below shows that a failed start sets it to 0.
        uint32_t h = 77;
        uint32_t status = begin(h, c.select, c.from, c.where, "", c.company);
        if (c.status) {
            EXPECT_EQ(status, c.status) << c.what;
        } else
            EXPECT_NE(status, 200u) << c.what;
        // The status that was returned must also be the one kept as the last failure.
        EXPECT_EQ(error().status, status) << c.what;
        if (c.arg) {
            EXPECT_STREQ(error().args[0], c.arg) << c.what;
        }
        EXPECT_EQ(h, 0u) << c.what;
        EXPECT_EQ(activeTransactions(), before) << c.what;
    }
}

} // namespace
