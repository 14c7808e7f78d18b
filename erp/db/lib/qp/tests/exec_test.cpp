// Queries end to end through the database server stand-in: host variables, joins across
// databases with input columns, client-side groups and sorts, sub-queries, references without a
// row, company numbers over several databases, row limits, missing dictionaries, breaks and
// executions again, logoff, and the traces of the view messages and fetched values.
#include "exec_fixture.h"

#include <filesystem>

namespace {

using Rows = std::vector<std::string>;

class Exec : public ServerFixture {
  protected:
    // The customers in a database of their own.
    void splitCustomers() {
        // Copies the customer rows into a database named cust and loads it. The new tabledef sends
        // tcmcs tables to cust and every other table to erp, so a join of orders and customers
        // then spans two databases.
        writeKse("dbdata/cust/tcmcs010.tsv", readFile(kse("dbdata/erp/tcmcs010.tsv")));
        load("cust");
        writeKse("lib/tabledef6.1", "tcmcs:*:kisam(db=cust)\n*:*:kisam(db=erp)\n");
    }
    size_t count(const std::string &text, const std::string &what) {
        // Overlapping hits count, because each search restarts one past the previous hit: "aa"
        // occurs twice in "aaa".
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(Exec, HostVariableAndOrderByDesc) {
    qptest::bindings().longs["low"] = 1;
    // With :low at 1 all three lines of order 1 qualify, with qty 7, 5 and 5, newest pono first.
    Rows r = rows("select orno, pono, qty from tdsls041 where qty > :low order by pono desc");
    EXPECT_EQ(r, (Rows{"1|3|7", "1|2|5", "1|1|5"})) << transcript();
    EXPECT_EQ(last_errno_, 110) << "after rows: end of file";
    // At 100 no line qualifies, so the first fetch already fails, with a different code from the
    // end of rows.
    qptest::bindings().longs["low"] = 100;
    r = rows("select orno from tdsls041 where qty > :low");
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(last_errno_, 111) << "no row at the first fetch";
    // The first view of a fresh server lacks its dictionary: it is sent, then the rows come.
    std::string t = transcript();
    size_t missing = t.find("DBV_RCV_DD_MISSING tdsls041");
    ASSERT_NE(missing, std::string::npos) << t;
    // Each search starts at the previous hit, so the test also checks the order: missing
    // dictionary, then the dictionary, then the rows.
    size_t dd = t.find("DD_INFO_TABLE session 1 table tdsls041", missing);
    ASSERT_NE(dd, std::string::npos) << t;
    EXPECT_NE(t.find("DBV_RCV_FETCH_END rows 3", dd), std::string::npos) << t;
    EXPECT_NE(t.find("DBV_TABLES company 100 tables tdsls041 order 1"), std::string::npos)
        << "a single table's place in the join order\n"
        << t;
}

TEST_F(Exec, AJoinAcrossTwoDatabasesWithInputColumns) {
    splitCustomers();
    // Each database is started by its own EXE_SYSTEM. The customer side receives each outer
    // order's cuno as an input row, so the two orders over 50 give at least two such sends.
    Rows r = rows(
        "select tdsls040.orno, tcmcs010.nama from tdsls040, tcmcs010 where tdsls040.cuno = tcmcs010.cuno "
        "and tdsls040.amnt > 50 order by tcmcs010.nama");
    EXPECT_EQ(r, (Rows{"1|Acme Tools", "2|Bolt & Nut"})) << transcript();
    std::string t = transcript();
    EXPECT_NE(t.find("EXE_SYSTEM code 6 kisam db cust"), std::string::npos) << t;
    EXPECT_NE(t.find("EXE_SYSTEM code 6 kisam db erp"), std::string::npos) << t;
    EXPECT_GE(count(t, "DBV_SEND_INCOLS rows 1"), 2u) << "one input row per outer row\n" << t;
}

TEST_F(Exec, GroupsOnTheClientWithAvgCountHavingAndCountOfNothing) {
    splitCustomers();
    // The tables sit in two databases, so grouping, AVG and HAVING run on the client. A COUNT that
    // matches no row still yields one row, with 0.
    Rows r = rows(
        "select tcmcs010.city, count(*) :n, avg(tdsls040.amnt) from tdsls040, tcmcs010 where tdsls040.cuno = "
        "tcmcs010.cuno group by tcmcs010.city");
    EXPECT_EQ(r, (Rows{"Berlin|1|120.5", "Hamburg|1|99.99"}));
    r = rows(
        "select tcmcs010.city, count(*) :n, avg(tdsls040.amnt) from tdsls040, tcmcs010 where tdsls040.cuno = "
        "tcmcs010.cuno group by tcmcs010.city having avg(tdsls040.amnt) > 100");
    EXPECT_EQ(r, (Rows{"Berlin|1|120.5"}));
    r = rows(
        "select count(*) :n from tdsls040, tcmcs010 where tdsls040.cuno = tcmcs010.cuno and tcmcs010.city = "
        "'Nowhere'");
    EXPECT_EQ(r, (Rows{"0"})) << "COUNT of nothing is 0";
}

TEST_F(Exec, GroupsOnTheServerOfOneDatabase) {
    // Order 1 has three lines with qty 5, 5 and 7, so the count is 3 and the sum 17. The whole
    // group runs on the server, which is sent three output columns.
    Rows r = rows("select orno, count(*) :n, sum(qty) from tdsls041 group by orno having sum(qty) > 2");
    EXPECT_EQ(r, (Rows{"1|3|17"}));
    EXPECT_NE(transcript().find("DBV_OUTCOLS 3"), std::string::npos);
}

TEST_F(Exec, SubqueriesOnTheServer) {
    EXPECT_EQ(rows("select orno from tdsls040 where orno in (select orno from tdsls041 where qty > 5)"),
              (Rows{"1"}));
    EXPECT_EQ(rows("select cuno from tcmcs010 where exists (select orno from tdsls040 where tdsls040.cuno = "
                   "tcmcs010.cuno)"),
              (Rows{"C001", "C002"}));
    EXPECT_EQ(rows("select orno from tdsls040 where amnt > (select amnt from tdsls040 where orno = 2)"),
              (Rows{"1"}));
    // This query yields no rows, not "exec failed": execution succeeds and the first fetch fails,
    // so the error comes from the server with the query already running.
    EXPECT_EQ(rows("select orno from tdsls040 where amnt > (select amnt from tdsls040)"), Rows{});
    EXPECT_EQ(last_errno_, 304) << "two rows of a scalar sub-query fail on the server";
}

TEST_F(Exec, SubqueriesOfAnotherDatabaseAsViewsOfTheirOwn) {
    splitCustomers();
    EXPECT_EQ(
        rows("select orno from tdsls040 where cuno in (select cuno from tcmcs010 where city = 'Berlin')"),
        (Rows{"1"}));
    // Order 3 has a customer number with no customer row, so it alone passes NOT IN.
    EXPECT_EQ(rows("select orno from tdsls040 where cuno not in (select cuno from tcmcs010)"), (Rows{"3"}));
    EXPECT_EQ(rows("select cuno from tcmcs010 where exists (select orno from tdsls040 where tdsls040.cuno = "
                   "tcmcs010.cuno)"),
              (Rows{"C001", "C002"}));
    EXPECT_EQ(rows("select cuno from tcmcs010 where crlm > (select amnt from tdsls040 where orno = 2)"),
              (Rows{"C001", "C002"}));
    // Across databases the scalar sub-query fails on the client, and the result is a message
    // instead of a server error code.
    EXPECT_EQ(rows("select cuno from tcmcs010 where crlm > (select amnt from tdsls040)"), Rows{});
    EXPECT_EQ(messages().back(), "Subquery should return just 1 result");
}

TEST_F(Exec, AMissingReferencedRowIsFilledAndNamed) {
    Rows r =
        rows("select tdsls040.orno, tcmcs010.nama, tcmcs010.lval from tdsls040, tcmcs010 where tdsls040.cuno "
             "refers to tcmcs010");
    ASSERT_EQ(r.size(), 3u) << transcript();
    EXPECT_EQ(r[0], "1|Acme Tools|70000");
    // Order 3 has no customer: its string column is filled with noref_ch and its numeric column
    // with zero bytes.
    EXPECT_EQ(r[2], "3|********************|0") << "noref_ch for strings, zero bytes for numbers";
    SqlId id = 0;
    // Kept open so that it can run again and be fetched step by step; in descending order the
    // order without a customer comes first.
    rows("select tdsls040.orno, tcmcs010.nama from tdsls040, tcmcs010 where tdsls040.cuno refers to tcmcs010 "
         "order by tdsls040.orno desc",
         100, &id);
    ASSERT_NE(id, 0u);
    SqlExec(id, 100);
    EXPECT_EQ(SqlFetch(id), 0);
    // SqlFetch still succeeds for that row; kdb_errno 303 and the query's message name the
    // referring column.
    EXPECT_EQ(kdb_errno, 303) << "the row without its reference";
    EXPECT_STREQ(query(id)->message, "tdsls040.cuno");
    EXPECT_EQ(SqlFetch(id), 0);
    EXPECT_EQ(kdb_errno, 0);
    SqlClose(id);
}

TEST_F(Exec, CompanyNumbersOverSeveralDatabasesAndTheMapping) {
    // A second database holds the rows of company 200, and the tabledef maps tdsls040 by company,
    // so one query reads from both databases and delivers each row with its own company number.
    writeKse("dbdata/other/tdsls040.tsv",
             "orno\tcuno\todat\tamnt\tRefcntd\t_"
             "compnr\n20\tC001\t738000\t1\t0\t200\n21\tC002\t738000\t2\t0\t200\n");
    load("other");
    writeKse("lib/tabledef6.1",
             "tdsls040:100:kisam(db=erp)\ntdsls040:200:kisam(db=other)\n*:*:kisam(db=erp)\n");
    Rows r = rows("select orno, _compnr from tdsls040 where _compnr in (100, 200)");
    EXPECT_EQ(r, (Rows{"1|100", "2|100", "3|100", "20|200", "21|200"})) << transcript();
    EXPECT_NE(transcript().find("AllowedCompnrs 1"), std::string::npos);
    EXPECT_NE(transcript().find("EXE_SYSTEM code 6 kisam db other"), std::string::npos);
    // Company 300 reads the customers of company 100, delivered as its own.
    r = rows("select cuno, _compnr from tcmcs010", 300);
    EXPECT_EQ(r, (Rows{"C001|300", "C002|300", "C003|300"}));
    // A text with a list of companies reads all of them: C900 is a row that company 100 does not
    // hold.
    r = rows("select cuno from tcmcs010 where _compnr = '100,500'", 300);
    EXPECT_EQ(r, (Rows{"C001", "C002", "C003", "C900"}));
}

TEST_F(Exec, AsSetWithRows) {
    EXPECT_EQ(rows("select orno, pono from tdsls041 as set with 2 rows"), (Rows{"1|1", "1|2"}));
    qptest::bindings().longs["n"] = 3;
    // The limit can also come from a host variable; the transcript check covers the earlier
    // constant limit of 2.
    EXPECT_EQ(rows("select orno, pono from tdsls041 order by pono desc as set with :n rows").size(), 3u);
    EXPECT_NE(transcript().find("DBV_SEND_NR_ROWS 2"), std::string::npos) << transcript();
}

TEST_F(Exec, AClientSortPastSixtyFourKilobytesUsesAFileItRemovesAtClose) {
    std::string lines = "orno\tpono\titem\tqty\t_compnr\n";
    // 6000 rows with unique keys (orno 10 to 69, pono 0 to 99). 7919 shares no factor with 6000,
    // so the item numbers are a permutation of 0 to 5999. Sorted as text in descending order,
    // "I999" comes before "I5999".
    for (int i = 0; i < 6000; i++)
        lines += std::to_string(i / 100 + 10) + "\t" + std::to_string(i % 100) + "\tI" +
                 std::to_string(i * 7919 % 6000) + "\t" + std::to_string(i) + "\t100\n";
    writeKse("dbdata/big/tdsls041.tsv", lines);
    load("big");
    writeKse("lib/tabledef6.1", "*:*:kisam(db=big)\n");
    SqlId id = 0;
    logon();
    id = SqlParse("select item, qty from tdsls041 where _compnr = 100 order by item desc", trans_, 0);
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(SqlExec(id, 100), 0) << qptest::joined(messages());
    ASSERT_EQ(SqlFetch(id), 0);
    auto files = [&] {
        int n = 0;
        for (auto &e : std::filesystem::directory_iterator(kse("tmp")))
            n += e.path().filename().string().rfind("qp", 0) == 0;
        return n;
    };
    EXPECT_EQ(files(), 1) << "the sorted rows went past 64 KB";
    EXPECT_EQ(qptest::bindings().row.at(0), "I999");
    std::string previous = qptest::bindings().row[0];
    int n = 1;
    // This loop does not clear row, so every fetch appends its item and qty: the item of the nth
    // row sits at n*2.
    for (; SqlFetch(id) == 0; n++) {
        EXPECT_GE(previous, qptest::bindings().row[n * 2]) << n;
        previous = qptest::bindings().row[n * 2];
    }
    // n ends at 6000, because the failing fetch after the last row stops the loop before it is
    // counted.
    EXPECT_EQ(n, 6000);
    EXPECT_EQ(SqlClose(id), 0);
    EXPECT_EQ(files(), 0);
}

TEST_F(Exec, BreakAndExecuteAgainWithTheSameAndAnotherCompany) {
    SqlId id = 0;
    // rows executes the query and fetches it to the end; the kept id is then executed again, and
    // the first row is fetched.
    rows("select orno from tdsls040", 100, &id);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(SqlExec(id, 100), 0);
    ASSERT_EQ(SqlFetch(id), 0);
    EXPECT_EQ(SqlBreak(id), 0);
    EXPECT_EQ(query(id)->status, static_cast<uint32_t>(QPQ_BROKEN));
    // Executing again after a break with the same company sets QPM_SAME_COMPANY; a different
    // company clears it and sends the new company number to the server.
    ASSERT_EQ(SqlExec(id, 100), 0);
    EXPECT_TRUE(query(id)->mode & QPM_SAME_COMPANY);
    Rows r;
    fetch_all(id, r);
    EXPECT_EQ(r, (Rows{"1", "2", "3"}));
    ASSERT_EQ(SqlExec(id, 200), 0);
    EXPECT_FALSE(query(id)->mode & QPM_SAME_COMPANY);
    r.clear();
    fetch_all(id, r);
    EXPECT_EQ(r, (Rows{"4", "5"}));
    std::string t = transcript();
    EXPECT_NE(t.find("DBV_SEND_BREAK"), std::string::npos) << t;
    EXPECT_NE(t.find("DBV_SEND_COMPNR 200"), std::string::npos) << t;
    EXPECT_EQ(SqlClose(id), 0);
    // After SqlClose the id is unknown: fetching fails with a message that names it, and id 0
    // fails at once.
    EXPECT_EQ(SqlFetch(id), -1);
    EXPECT_EQ(messages().back(), "Undefined SqlId (" + std::to_string(id) + ") .. can't continue");
    EXPECT_EQ(SqlExec(0, 100), -1);
}

TEST_F(Exec, LogoffSendsTheQueuedCloses) {
    SqlId id = 0;
    rows("select orno from tdsls040", 100, &id);
    ASSERT_EQ(SqlClose(id), 0);
    // SqlClose only queues the close; the logoff sends it, and the test checks that it comes
    // before the session is detached.
    EXPECT_EQ(transcript().find("DBV_SEND_CLOSE"), std::string::npos) << "queued";
    ASSERT_EQ(kdb_logoff(), 0);
    logged_on_ = false;
    std::string t = transcript();
    size_t close = t.find("DBV_SEND_CLOSE 1");
    ASSERT_NE(close, std::string::npos) << t;
    EXPECT_LT(close, t.find("DET_SESSION")) << t;
}

// A query left open over a logoff: the ended session's records leave every database entry and
// no view keeps a pointer to them.
TEST_F(Exec, AQueryOpenOverALogoffKeepsNoRecordOfTheEndedSession) {
    SqlId id = 0;
    EXPECT_EQ(rows("select orno from tdsls040", 100, &id), (Rows{"1", "2", "3"}));
    ASSERT_NE(id, 0u);
    ASSERT_EQ(kdb_logoff(), 0);
    logged_on_ = false;
    // Every database entry lost its list of records at the logoff.
    for (qp_database *db = qp_database_list(); db; db = db->next)
        EXPECT_EQ(db->records, nullptr);
    for (QpDbView *v : views(id)) {
        EXPECT_EQ(v->sdr, nullptr);
        EXPECT_EQ(v->server_id, 0u);
    }
    // Its transaction ended with the logoff: executing it again fails and closing it sends nothing.
    EXPECT_EQ(SqlExec(id, 100), -1);
    EXPECT_EQ(kdb_errno, 518);
    EXPECT_EQ(messages().back(), "No session for the database of table 'tdsls040'");
    EXPECT_EQ(SqlClose(id), 0);
    EXPECT_EQ(transcript().find("DBV_SEND_CLOSE"), std::string::npos);
}

TEST_F(Exec, CallbacksValuesAndModes) {
    // Unknown host variables and bad bindings fail the execution.
    logon();
    // crt returns 0 for "nosuch", which makes the execution fail; a fetch after a failed execution
    // is refused as well.
    SqlId id = SqlParse("select orno from tdsls040 where orno = :nosuch", trans_, 0);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(SqlExec(id, 100), -1);
    EXPECT_EQ(messages().back(), "Extern var 'nosuch' not found");
    EXPECT_EQ(SqlFetch(id), -1);
    EXPECT_EQ(messages().back(), "Query should be in Exec Status or Eval Status");
    SqlClose(id);
    // 3072 bytes is one past the largest size allowed for a bind variable; a string of 3 bytes
    // then succeeds on the same parsed query.
    qptest::bindings().strings["item"] = std::string(3072, 'x');
    id = SqlParse("select orno from tdsls041 where item = :item", trans_, 0);
    EXPECT_EQ(SqlExec(id, 100), -1);
    EXPECT_EQ(messages().back(), "Size of bind variable 'item' too large, size 3072, max. 3071");
    qptest::bindings().strings["item"] = "B22";
    ASSERT_EQ(SqlExec(id, 100), 0) << qptest::joined(messages());
    Rows r;
    fetch_all(id, r);
    EXPECT_EQ(r, (Rows{"1"}));
    SqlClose(id);
    // Mode 2 delivers no column values; whole records still come, the update word in _dlock.
    id = SqlParse("select tdsls041.* from tdsls041 for update where pono = 3", trans_, SQL_MODE_NO_VALUES);
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(SqlExec(id, 100), 0) << qptest::joined(messages());
    r.clear();
    fetch_all(id, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], "<record " + std::to_string(srdd("tdsls041")->reclen) + ">");
    EXPECT_NE(std::find(qptest::bindings().kinds.begin(), qptest::bindings().kinds.end(), "record"),
              qptest::bindings().kinds.end());
    EXPECT_EQ(query(id)->selects->tables->update_word, 4243u) << "the caller's word came back";
    SqlClose(id);
    // COUNT without a host variable fails at execution, so rows returns its single "exec failed"
    // line.
    EXPECT_EQ(rows("select count(*) from tdsls041"), (Rows{"exec failed"}));
    EXPECT_EQ(messages().back(), "COUNT() field must be bound explicitly");
}

TEST_F(Exec, TracesOfMessagesAndValues) {
    // The first query of a fresh server also carries the dictionaries; running it untraced keeps
    // them out of the trace that is compared.
    rows("select orno from tdsls040"); // dictionaries sent: the traced query's messages are plain
    tt_sql_trace = TT_MESSAGES | TT_CALLS;
    testing::internal::CaptureStderr();
    Rows r = rows("select orno, amnt from tdsls040 where orno < 3");
    std::string trace = testing::internal::GetCapturedStderr();
    tt_sql_trace = 0;
    EXPECT_EQ(r, (Rows{"1|120.5", "2|99.99"}));
    // The captured stderr must match the reference file byte for byte.
    std::string want = readFile(std::string(QK_SOURCE_DIR) + "/tests/data/trace.txt");
    EXPECT_EQ(trace, want);
}

} // namespace
