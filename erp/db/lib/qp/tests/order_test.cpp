// Table ordering: dependencies, costs and placement passes, cycles, search modes against keys,
// and the databases of tables for a company.
#include "qp_fixture.h"

namespace {

class Order : public QpFixture {
  protected:
    // Searches only the first select's tables and returns nullptr when the name is absent.
    QpTable *table(SqlId id, const char *name) {
        for (QpTable *t = query(id)->selects->tables; t; t = t->next)
            if (strcmp(t->name, name) == 0)
                return t;
        return nullptr;
    }
    // qp_order_tables works on qp_current, so it is set for the call and cleared afterwards, so
    // that no later call sees this query.
    int order(SqlId id) {
        QpQuery *q = query(id);
        qp_current = q;
        int r = qp_order_tables(q->selects, q->matrix);
        qp_current = nullptr;
        return r;
    }
};

TEST_F(Order, JoinDependenciesAndCostsPlaceTheCheaperTableFirst) {
    // A join both ways; the whole unique key of the customers against a constant.
    SqlId id = parse("select tdsls040.orno from tdsls040, tcmcs010 where tdsls040.amnt = tcmcs010.crlm and "
                     "tcmcs010.cuno = 'C001'");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    tt_sql_trace = TT_DEPS;
    testing::internal::CaptureStderr();
    ASSERT_EQ(order(id), 0);
    std::string trace = testing::internal::GetCapturedStderr();
    QpTable *orders = table(id, "tdsls040"), *customers = table(id, "tcmcs010");
    EXPECT_EQ(customers->order, 1) << trace;
    EXPECT_EQ(orders->order, 2);
    // The two-way join makes each table depend on the other, with the value 2 shown in the trace.
    EXPECT_NE(trace.find("Table 'tdsls040' depends on 'tcmcs010' val 2\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Table 'tcmcs010' depends on 'tdsls040' val 2\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("After Calculating Dependencies\n"
                         "Table      Nr Id Cst Dep |  1 |  2 |\n"
                         "---------- -- -- --- --- +----+----+\n"
                         "tcmcs010    1  0   0   0 |  0 |  2 |\n"
                         "tdsls040    2  1   0   0 |  2 |  0 |\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("New Matrix after handling Table: tcmcs010\n"), std::string::npos);
    EXPECT_NE(trace.find("tcmcs010    1  1   3 255 |  0 |  2 |\n"
                         "tdsls040    2  1   8   2 |  0 |  0 |\n"),
              std::string::npos)
        << "in the first pass b costs 3 and a 8\n"
        << trace;

    // Without the key condition both cost 8: the first of the matrix goes first.
    id = parse("select tdsls040.orno from tdsls040, tcmcs010 where tdsls040.amnt = tcmcs010.crlm");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(order(id), 0);
    EXPECT_EQ(table(id, "tcmcs010")->order, 1);
    EXPECT_EQ(table(id, "tdsls040")->order, 2);
    // Without the key both tables cost 8; the tie goes to the first table of the matrix.
    EXPECT_EQ(table(id, "tcmcs010")->cost, 8);
}

TEST_F(Order, TablesThatReferToEachOtherAreACycle) {
    // Each table refers to the other, so ordering fails with errno 301 and three messages, which
    // are also written to the log together with the query text.
    SqlId id =
        parse("select tdsls040.orno from tdsls040, tcmcs010 where tdsls040.cuno refers to tcmcs010 and "
              "tcmcs010.lval refers to tdsls040.orno");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    qptest::messages().clear();
    EXPECT_EQ(order(id), -1);
    EXPECT_EQ(kdb_errno, 301);
    ASSERT_EQ(messages().size(), 3u) << qptest::joined(messages());
    EXPECT_EQ(messages()[0], "Unsupported cross dependency detected in query:");
    EXPECT_EQ(messages()[1], "\nTable tcmcs010 depends on table tdsls040 (Refers to)");
    EXPECT_EQ(messages()[2], "\nTable tdsls040 depends on table tcmcs010 (Refers to)");
    EXPECT_TRUE(logged("Unsupported cross dependency detected in query:")) << logText();
    EXPECT_TRUE(logged("Table tdsls040 depends on table tcmcs010 (Refers to)")) << logText();
    EXPECT_TRUE(logged("select tdsls040.orno from tdsls040, tcmcs010 where")) << logText();
}

TEST_F(Order, SubqueryTablesComeAfterTheTablesTheyUse) {
    SqlId id =
        parse("select orno from tdsls040 where exists (select cuno from tcmcs010 where tcmcs010.cuno = "
              "tdsls040.cuno)");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(order(id), 0);
    // The sub-query is the second select in the list; its table is ordered after the outer table
    // it uses.
    QpSelect *sub = query(id)->selects->next;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(query(id)->selects->tables->order, 1);
    EXPECT_EQ(sub->tables->order, 2);
}

TEST_F(Order, SearchModesAgainstKeys) {
    struct Case {
        const char *table;
        std::vector<const char *> columns;
        int mode, equal, key;
    };
    // Each case gives the columns of a condition and the mode, equal and key expected for them.
    // orno and pono together, okey and _index1 give the same result, so a combined key column
    // counts as its components.
    const Case cases[] = {
        {"tcmcs010", {"cuno"}, 1, 1, 1},        {"tcmcs010", {"city"}, 2, 1, 2},
        {"tcmcs010", {"nama"}, 5, 0, 1},        {"tdsls041", {"orno"}, 3, 1, 1},
        {"tdsls041", {"orno", "qty"}, 4, 1, 1}, {"tdsls041", {"orno", "pono"}, 1, 2, 1},
        {"tdsls041", {"okey"}, 1, 2, 1},        {"tdsls041", {"_index1"}, 1, 2, 1},
        {"tdsls040", {"_index2"}, 2, 1, 2},     {"tdsls040", {"cuno"}, 2, 1, 2},
    };
    for (const Case &c : cases) {
        // The trace names the table and only the first column of the case.
        SCOPED_TRACE(std::string(c.table) + "." + c.columns[0]);
        dd_table *t = srdd(c.table);
        ASSERT_NE(t, nullptr);
        std::vector<dd_column *> cols;
        for (const char *name : c.columns)
            cols.push_back(dd_column_in_table(t, name));
        uint8_t mode = 0, equal = 0;
        int16_t key = 0;
        qp_search_mode(t, cols.data(), static_cast<int>(cols.size()), &mode, &equal, &key);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(equal, c.equal);
        EXPECT_EQ(key, c.key);
    }
}

TEST_F(Order, DatabasesByCompany) {
    // There is no line for company 7, and customers go to cust whatever the company.
    writeKse("lib/tabledef6.1", "tdsls040:100:kisam(db=erp)\ntcmcs:*:kisam(db=cust)\n");
    SqlId id = parse("select orno from tdsls040");
    ASSERT_NE(id, 0u);
    QpQuery *q = query(id);
    qp_current = q;
    QpTable *t = q->selects->tables;
    qp_database *erp = qp_database_of(t, 100);
    ASSERT_NE(erp, nullptr);
    EXPECT_STREQ(erp->driver->server->specs, "db=erp");
    // A second lookup returns the same entry and does not add a new one.
    EXPECT_EQ(qp_database_of(t, 100), erp) << "one entry per database";
    EXPECT_EQ(qp_database_of(t, 7), nullptr);
    // The company number appears padded to three digits, so 7 is shown as "007".
    EXPECT_EQ(messages().back(), "No database specified for 'tdsls040' (company 007)");
    q->company = 7;
    // Assigning fails for company 7 and returns 1 for company 100. With QPM_SAME_COMPANY set it
    // returns 0 and keeps the databases already assigned.
    EXPECT_EQ(qp_assign_databases(q), -1);
    q->company = 100;
    EXPECT_EQ(qp_assign_databases(q), 1);
    EXPECT_EQ(t->database, erp);
    q->mode |= QPM_SAME_COMPANY;
    EXPECT_EQ(qp_assign_databases(q), 0) << "the same company keeps its databases";
    qp_current = nullptr;
}

} // namespace
