// Database-view planning: views cut along the join order and the databases, the conditions each
// view takes, input columns from earlier views, ORDER BY and GROUP BY on the server or the
// client, and the evaluation tree.
#include "qp_fixture.h"

#include <functional>

namespace {

class Plan : public QpFixture {
  protected:
    // Writes a table definition that places tcmcs010 in a database apart from the tdsls tables.
    // Every join of customers with orders in the tests below therefore yields two views, while
    // tdsls tables joined together stay in one.
    void SetUp() override {
        QpFixture::SetUp();
        // The customers in a database of their own.
        writeKse("lib/tabledef6.1", "tcmcs:*:kisam(db=cust)\n*:*:kisam(db=erp)\n");
    }
    // The operators of an evaluation tree, in order.
    std::vector<std::string> steps(QpEvalView *ev) {
        // Walks only the top level of the evaluation tree. A leaf gives the name of its
        // condition's operator, and any other node gives "list". A plan with one view gives
        // {"DBView", "EndQ"}.
        std::vector<std::string> out;
        for (QpExprNode *n = ev->tree->child.list; n; n = n->next)
            out.push_back(n->flags & QPN_LEAF ? qp_code_name(n->child.cond->oper) : "list");
        return out;
    }
    // Sets tt_sql_trace to TT_PARSE so the planner writes its decisions, such as "-> OrderBy done
    // by db_view", to stderr, where the test can search them. An ASSERT failing inside fn returns
    // only from the lambda, so the capture is still ended and the trace level is reset to 0.
    std::string traced(const std::function<void()> &fn) {
        tt_sql_trace = TT_PARSE;
        testing::internal::CaptureStderr();
        fn();
        std::string t = testing::internal::GetCapturedStderr();
        tt_sql_trace = 0;
        return t;
    }
};

// Both tables are tdsls tables in erp. The planner builds one view that holds both tables and both
// conditions. The view needs no input groups, carries QPW_LAST, and returns its rows unchanged
// (QPE_STRAIGHT).
TEST_F(Plan, TablesOfOneDatabaseMakeOneView) {
    SqlId id =
        parse("select item, qty from tdsls041, tdsls040 where tdsls041.orno = tdsls040.orno and qty > 1");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(plan(id), 0) << qptest::joined(messages());
    std::vector<QpDbView *> v = views(id);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->ntables, 2);
    EXPECT_EQ(v[0]->nexpr, 2) << "both conditions go to the server";
    EXPECT_TRUE(v[0]->flags & QPW_LAST);
    EXPECT_EQ(v[0]->in_groups, nullptr);
    QpEvalView *ev = query(id)->selects->ev;
    EXPECT_EQ(steps(ev), (std::vector<std::string>{"DBView", "EndQ"}));
    EXPECT_EQ(ev->flags & QPE_KIND, static_cast<uint32_t>(QPE_STRAIGHT)) << "rows straight from the view";
    // Every select item must map to an output column of that single view's result set. A client
    // step in between would give an item a column of another set.
    for (QpSelItem *i = query(id)->selects->items; i; i = i->next) {
        ASSERT_NE(i->out_column, nullptr) << i->name;
        EXPECT_EQ(i->out_column->set, v[0]->out_rds) << i->name;
    }
}

// The join condition names tables of two databases, so the server of neither database can evaluate
// it alone. It goes to the later view, which reads tcmcs010.cuno from the earlier view as an input
// column (QPW_INPUT, nin 1).
TEST_F(Plan, AConditionAcrossDatabasesGoesToTheSecondViewWithAnInput) {
    SqlId id = parse("select tdsls040.orno, tcmcs010.nama from tdsls040, tcmcs010 where tdsls040.cuno = "
                     "tcmcs010.cuno and tcmcs010.city = 'Berlin'");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(plan(id), 0) << qptest::joined(messages());
    std::vector<QpDbView *> v = views(id);
    ASSERT_EQ(v.size(), 2u);
    // The customers, cheaper with a key and a condition of their own, come first.
    EXPECT_STREQ(v[0]->tables[0]->name, "tcmcs010");
    EXPECT_STREQ(v[1]->tables[0]->name, "tdsls040");
    EXPECT_EQ(v[0]->nexpr, 1) << "the city";
    EXPECT_EQ(v[1]->nexpr, 1) << "the join";
    ASSERT_NE(v[1]->in_groups, nullptr);
    EXPECT_EQ(v[1]->in_groups->source, v[0]);
    EXPECT_EQ(v[1]->nin, 1);
    EXPECT_STREQ(v[1]->in_groups->entries[0].column->dd->name, "tcmcs010.cuno");
    EXPECT_TRUE(v[1]->flags & QPW_INPUT);
    // qp_view_output finds the input column among the first view's outputs. If it returned null,
    // the second view would have no source for its input.
    EXPECT_NE(qp_view_output(v[0], v[1]->in_groups->entries[0].column, 0), nullptr)
        << "the first view delivers the column the second needs";
    // The test expects a FN_ROWNR output as the second view's last output column.
    EXPECT_EQ(v[1]->out[v[1]->nout - 1].function, FN_ROWNR);
    EXPECT_EQ(steps(query(id)->selects->ev), (std::vector<std::string>{"DBView", "DBView", "EndQ"}));
}

TEST_F(Plan, OrderByAndGroupByOnTheServerOrTheClient) {
    SqlId id = parse("select orno, qty from tdsls041 order by qty desc");
    ASSERT_NE(id, 0u);
    // With one table, the ORDER BY goes to the view and is kept in norder.
    std::string t = traced([&] { ASSERT_EQ(plan(id), 0); });
    EXPECT_NE(t.find("-> OrderBy done by db_view\n"), std::string::npos) << t;
    EXPECT_EQ(views(id)[0]->norder, 1);

    // The customers' view comes first (their key): an ORDER BY of the orders stays on the client.
    id = parse(
        "select tdsls040.orno, tcmcs010.nama from tdsls040, tcmcs010 where tdsls040.cuno = tcmcs010.cuno "
        "order by tdsls040.orno");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    t = traced([&] { ASSERT_EQ(plan(id), 0); });
    // When the ordered table's view is not the first, the sort happens on the client. The
    // evaluation collects the rows (QPE_ROWS) and sorts them (QPE_SORT) by 1-based output column
    // numbers. Here tdsls040.orno is item 1, so keys[0] is 1.
    EXPECT_NE(t.find("-> OrderBy at client level\n"), std::string::npos) << t;
    QpEvalView *ev = query(id)->selects->ev;
    EXPECT_EQ(ev->flags & QPE_KIND, static_cast<uint32_t>(QPE_ROWS));
    EXPECT_TRUE(ev->flags & QPE_SORT);
    ASSERT_NE(ev->result, nullptr);
    ASSERT_NE(ev->result->keys, nullptr);
    EXPECT_EQ(ev->result->keys[0], 1) << "the first output column";

    id = parse("select orno, count(*), sum(qty) from tdsls041 group by orno having sum(qty) > 1");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    t = traced([&] { ASSERT_EQ(plan(id), 0); });
    // A single-view GROUP BY runs on the server together with its HAVING. The view is flagged
    // QPW_GROUPS and has one group column.
    EXPECT_NE(t.find("-> GroupBy done by db_view\n"), std::string::npos) << t;
    QpDbView *g = views(id)[0];
    EXPECT_TRUE(g->flags & QPW_GROUPS);
    EXPECT_EQ(g->ngroup, 1);
    EXPECT_NE(g->having, nullptr);

    id = parse(
        "select tcmcs010.city, count(*), avg(tdsls040.amnt) from tdsls040, tcmcs010 where tdsls040.cuno = "
        "tcmcs010.cuno group by tcmcs010.city");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    t = traced([&] { ASSERT_EQ(plan(id), 0); });
    // Grouping over two databases happens on the client. The evaluation gets QPE_GROUP and a
    // group_spec in its result set.
    EXPECT_NE(t.find("-> GroupBy done at client level\n"), std::string::npos) << t;
    ev = query(id)->selects->ev;
    EXPECT_TRUE(ev->flags & QPE_GROUP);
    ASSERT_NE(ev->result->group_spec, nullptr);
    EXPECT_EQ(ev->nout, 3) << "the group column, AVG and the COUNT it needs";
}

// In one database, the EXISTS sub-query's table joins the outer view, so there is one view with
// two tables. Across databases, the sub-query becomes a view of its own.
TEST_F(Plan, SubqueriesOnTheServerOrAsViewsOfTheirOwn) {
    // Same database: the sub-query's table joins the view and the server runs it.
    SqlId id =
        parse("select orno from tdsls041 where exists (select orno from tdsls040 where tdsls040.orno = "
              "tdsls041.orno)");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(plan(id), 0);
    std::vector<QpDbView *> v = views(id);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->ntables, 2);
    // Another database: the sub-query runs as a view of its own on the client.
    id = parse("select orno from tdsls040 where cuno in (select cuno from tcmcs010 where city = 'Berlin')");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(plan(id), 0);
    v = views(id);
    ASSERT_EQ(v.size(), 2u);
    // Finds the orders' view without relying on creation order. If the first view's table belongs
    // to a select with an outer select, that view is the sub-query's, and the orders' view is the
    // other one.
    QpDbView *orders = v[0]->tables[0]->select->outer ? v[1] : v[0];
    EXPECT_EQ(orders->nsubq, 1) << "the uncorrelated IN set goes to the orders' view";
    // selects->next is the sub-query's select. Its evaluation kind QPE_IN marks it as the producer
    // of the IN set.
    QpSelect *sub = query(id)->selects->next;
    ASSERT_NE(sub->ev, nullptr);
    EXPECT_EQ(sub->ev->flags & QPE_KIND, static_cast<uint32_t>(QPE_IN));
}

TEST_F(Plan, TablesOverSeveralDatabasesHaveViewsOfTheirOwn) {
    // Places tdsls040 of company 100 in erp and of company 200 in other. The condition _compnr in
    // (100, 200) then spreads that one table over two databases.
    writeKse("lib/tabledef6.1",
             "tdsls040:100:kisam(db=erp)\ntdsls040:200:kisam(db=other)\n*:*:kisam(db=erp)\n");
    SqlId id =
        parse("select tdsls040.orno, tdsls041.qty from tdsls040, tdsls041 where tdsls040._compnr in (100, "
              "200) and tdsls041.orno = tdsls040.orno");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    ASSERT_EQ(plan(id), 0) << qptest::joined(messages());
    QpTable *orders = nullptr;
    for (QpTable *t = query(id)->selects->tables; t; t = t->next)
        if (strcmp(t->name, "tdsls040") == 0)
            orders = t;
    ASSERT_NE(orders, nullptr);
    // A table over several databases is flagged QPT_SEVERAL_DB. Its database is the shared value
    // from qp_several_databases() rather than a real one.
    EXPECT_TRUE(orders->flags & QPT_SEVERAL_DB);
    EXPECT_EQ(orders->database, qp_several_databases());
    std::vector<QpDbView *> v = views(id);
    ASSERT_EQ(v.size(), 2u);
    // Such a table gets a view holding only itself, flagged QPW_COMPNR_DEP. The tdsls041 part of
    // the join takes the other view.
    ASSERT_NE(orders->view, nullptr);
    EXPECT_EQ(orders->view->tables[0], orders);
    EXPECT_EQ(orders->view->ntables, 1);
    EXPECT_TRUE(orders->view->flags & QPW_COMPNR_DEP);
}

} // namespace
