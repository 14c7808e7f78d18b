// The grammar and the semantic checks: queries to their dumped trees, or to the exact messages
// they report.
#include "qp_fixture.h"

#include <sstream>

namespace {

class Parse : public QpFixture {
  protected:
    // The WHERE part of a query's dump, one item a line without indentation and node numbers.
    std::string where(SqlId id, const char *section = "Where Expression") {
        std::istringstream in(dump(id));
        std::string line, out;
        bool inside = false;
        while (std::getline(in, line)) {
            // text is the column of the first non-space character: 0 for an unindented line, npos
            // for a blank one.
            size_t text = line.find_first_not_of(' ');
            std::string t = text == std::string::npos ? "" : line.substr(text);
            if (t == section) {
                inside = true;
                continue;
            }
            if (!inside)
                continue;
            if (text == 0 || t == "Host variables:")
                break;
            if (t.empty() || t[0] == '[')
                continue;
            out += (out.empty() ? "" : " | ") + t;
        }
        return out;
    }
};

// One WHERE condition and the joined tree that the where() helper should return for it.
struct TreeCase {
    const char *where;
    const char *tree;
};

TEST_F(Parse, NegationPrecedenceAndPredicates) {
    // NOT is pushed down into the predicates: = becomes <>, #> becomes #<=, and NOT over OR
    // becomes two negated predicates. A double negation of LIKE cancels, and LIKE 'x' is stored
    // anchored as '^x$'. Subtraction nests to the left, * binds tighter than +, and an index
    // written out as its columns becomes its combined column.
    const TreeCase cases[] = {
        {"not qty = 1 and pono = 2",
         "Operand1: Column tdsls041.qty | Operator: <> | Operand2: '1' | Operand1: Column tdsls041.pono | "
         "Operator: = | Operand2: '2'"},
        {"not (item not like 'x')", "Operand1: Column tdsls041.item | Operator: LIKE | Operand2: '^x$'"},
        {"not (qty in (1))", "Operand1: Column tdsls041.qty | Operator: NOT IN | Operand2: Set"},
        {"not (qty = 1 or pono = 2)",
         "Operand1: Column tdsls041.qty | Operator: <> | Operand2: '1' | Operand1: Column tdsls041.pono | "
         "Operator: <> | Operand2: '2'"},
        {"qty = 1 or pono = 2", "OR (01) | Operand1: Column tdsls041.qty | Operator: = | Operand2: '1' | "
                                "Operand1: Column tdsls041.pono | Operator: = | Operand2: '2'"},
        {"not (qty > 1 and (pono >= 2 or orno #> 3))",
         "OR (01) | Operand1: Column tdsls041.qty | Operator: <= | Operand2: '1' | AND (02) | "
         "Operand1: Column tdsls041.pono | Operator: < | Operand2: '2' | Operand1: Column tdsls041.orno | "
         "Operator: #<= | Operand2: '3'"},
        {"qty - pono - orno = 0",
         "Operand1: Sub expr: (type 3) | Operand1: Sub expr: (type 3) | Operand1: Column tdsls041.qty | "
         "Operator: - | Operand2: Column tdsls041.pono | Operator: - | Operand2: Column tdsls041.orno | "
         "Operator: = | Operand2: '0'"},
        {"qty + pono * orno = 0",
         "Operand1: Sub expr: (type 3) | Operand1: Column tdsls041.qty | Operator: + | Operand2: Sub expr: "
         "(type 3) | "
         "Operand1: Column tdsls041.pono | Operator: * | Operand2: Column tdsls041.orno | Operator: = | "
         "Operand2: '0'"},
        {"(qty + 1) = 2 and (pono = 1)",
         "Operand1: Sub expr: (type 3) | Operand1: Column tdsls041.qty | Operator: + | Operand2: '1' | "
         "Operator: = | Operand2: '2' | Operand1: Column tdsls041.pono | Operator: = | Operand2: '1'"},
        {"qty = -1", "Operand1: Column tdsls041.qty | Operator: = | Operand2: '-1'"},
        {"item like '^a.*$'", "Operand1: Column tdsls041.item | Operator: LIKE | Operand2: '^a.*$'"},
        {"qty inrange 1 and 5",
         "Operand1: Column tdsls041.qty | Operator: BETWEEN | Operand2: Sub expr: (type 3) | Operand1: '1' | "
         "Operator: RNG | Operand2: '5'"},
        {"qty not inrange 1 and 5", "Operand1: Column tdsls041.qty | Operator: NOT_INRANGE | Operand2: Sub "
                                    "expr: (type 3) | Operand1: '1' | "
                                    "Operator: RNG | Operand2: '5'"},
        {"{qty} inrange {1} and {5}",
         "Operand1: Combined { | (0) Column tdsls041.qty | } | Operator: INRANGE | Operand2: Sub expr: (type "
         "5) | "
         "Operand1: Combined { | (0) '1' | } | Operator: RNG | Operand2: Combined { | (0) '5' | }"},
        {"not (exists (select orno from tdsls040 where orno = 1) and qty = 2)",
         "OR (01) | Operand1:  -- | Operator: NOT EXISTS | Operand2: Sub Query: 2 | Select list of 2: | "
         "Name  Col tdsls040.Refcntd [type 3 size 4] EXISTS()  | Table list | tdsls040 (dd: tdsls040) flag 1 "
         "cost 0 | "
         "Columns | tdsls040.orno | tdsls040.Refcntd | Operand1: Column tdsls040.orno | Operator: = | "
         "Operand2: '1' | Operand1: Column tdsls041.qty | Operator: <> | Operand2: '2'"},
        {"{orno, pono} = {1, 2}",
         "Operand1: CombColumn: Column tdsls041._index1 | Combined { | (0) Column tdsls041.orno | "
         "(1) Column tdsls041.pono | } | Operator: = | Operand2: Combined { | (0) '1' | (1) '2' | }"},
        {"okey = {1, 2}",
         "Operand1: CombColumn: Column tdsls041.okey | Combined { | (0) Column tdsls041.orno | "
         "(1) Column tdsls041.pono | } | Operator: = | Operand2: Combined { | (0) '1' | (1) '2' | }"},
        {"qty = date(2000, 2, 29)", "Operand1: Column tdsls041.qty | Operator: = | Operand2: '730179'"},
        {"qty = :amount and item = :amount2",
         "Operand1: Column tdsls041.qty | Operator: = | Operand2: Host var :amount | "
         "Operand1: Column tdsls041.item | Operator: = | Operand2: Host var :amount2"},
    };
    for (const TreeCase &c : cases) {
        SCOPED_TRACE(c.where);
        // Each condition is appended to the same select on tdsls041.
        SqlId id = parse(std::string("select qty from tdsls041 where ") + c.where);
        ASSERT_NE(id, 0u) << qptest::joined(messages());
        EXPECT_EQ(where(id), c.tree);
    }
}

struct MessageCase {
    const char *query;
    std::vector<std::string> messages;
};

TEST_F(Parse, SyntaxErrors) {
    const std::string deep =
        "select qty from tdsls041 where " + std::string(10001, '(') + "qty = 1" + std::string(10001, ')');
    const MessageCase cases[] = {
        {"select qty from tdsls041 where qty in (-1)", {"Syntax error: '-' not expected"}},
        {"select qty from tdsls041 having qty > 1", {"Syntax error: 'having' not expected"}},
        {"select qty from tdsls041 where qty = date(2000, 2)", {"Syntax error: ')' not expected"}},
        {"select qty from tdsls041 where", {"End of Query not expected"}},
        {"select qty from tdsls041 where qty [1] = 2", {"Syntax error: '[' not expected"}},
        {"select qty from tdsls041 where qty = 1 error", {"Syntax error: 'error' not expected"}},
        {deep.c_str(), {"Syntax error: '(' not expected"}},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(std::string(c.query).substr(0, 80));
        EXPECT_EQ(parse(c.query), 0u);
        // Syntax errors set kdb_errno 302, and the message list ends with a summary that counts
        // one error.
        EXPECT_EQ(kdb_errno, 302);
        std::vector<std::string> want = c.messages;
        want.push_back("Found 1 errors during scanning/parsing .. Stopped.");
        EXPECT_EQ(messages(), want);
    }
}

TEST_F(Parse, SemanticRules) {
    // Each case lists every message except the final summary, in the order reported. Some texts
    // end in a newline, and the comparison keeps it.
    const MessageCase cases[] = {
        {"select qty from tdsls041 where qty = date(2000, 2, 30)",
         {"Illegal date format (Y:2000, M:2, D:30)"}},
        {"select qty from tdsls041 where qty = date.to.num(2000, 13, 1)",
         {"Illegal date format (2000, 13, 1)"}},
        {"select qty from nosuch00", {"Unknown table 'nosuch00'", "Unknown column 'qty'"}},
        {"select nope from tdsls041", {"Unknown column 'nope'"}},
        {"select tdsls041.nope from tdsls041", {"Table 'tdsls041' has no column 'nope'"}},
        {"select qty from tdsls041, tdsls040 where orno = 1",
         {"Column 'orno' not uniquely defined ('tdsls040.orno' and 'tdsls041.orno')",
          "Unknown column 'orno'"}},
        {"select qty from tdsls041 where item = 1", {"Type incompatibility: [STRING] and [NUMBER]"}},
        {"select sum(qty) from tdsls041 where sum(qty) > 1", {"Operand QpcHaving not allowed in WHERE"}},
        {"select qty from tdsls041 where sum(qty) > 1", {"Illegal column for HAVING: 'qty'"}},
        {"select orno, count(*) from tdsls041 group by orno having exists (select orno from tdsls040)",
         {"Operator EXISTS not allowed in HAVING"}},
        {"select orno, sum(qty) from tdsls041 group by orno having max(pono) > 1",
         {"Illegal column for HAVING: 'pono'"}},
        {"select orno, sum(qty) from tdsls041 group by orno, orno", {"Duplicate entry 'orno' in GROUP BY"}},
        {"select orno, sum(qty) from tdsls041 group by pono",
         {"Illegal GROUP BY argument: pono", "Column 'orno' is not used as group identifier"}},
        {"select for update orno, sum(qty) from tdsls041 group by orno",
         {"FOR UPDATE not allowed in GROUP BY query."}},
        {"select orno, sum(qty) from tdsls041 for update group by orno",
         {"FOR UPDATE (table tdsls041) not allowed in GROUP BY query."}},
        {"select count(*)", {"COUNT() requires argument or FROM clause"}},
        {"select max(okey) from tdsls041", {"Can not apply aggregate function to combined column 'okey'"}},
        {"select max(phon) from tcmcs010", {"Can not apply aggregate function to array column 'phon'"}},
        {"select sum(item) from tdsls041", {"Type incompatibility for SUM (type 9 expected [NUMBER])"}},
        {"select qty from tdsls041 where qty = (select tdsls040.* from tdsls040)",
         {"Subquery may return only one column for operator '='"}},
        {"select qty from tdsls041 where qty order by 0", {"Syntax error: 'order' not expected"}},
        {"select qty from tdsls041 order by 0", {"Illegal ORDER BY argument: 0\n"}},
        {"select qty, item from tdsls041 order by 3", {"Illegal ORDER BY <nr> argument: 3"}},
        {"select qty from tdsls041 order by item", {"Illegal ORDER BY argument: item"}},
        {"select qty from tdsls041 where qty in ('a')",
         {"Type incompatibility for set (type 6 expected [STRING])"}},
        {"select qty from tdsls041 where qty in (nope)", {"Invalid set element: 'nope'"}},
        {"select cuno from tcmcs010 where actv in (tcopts.red)", {"Invalid enum set elt: 'tcopts.red'"}},
        {"select cuno from tcmcs010 where actv = tcopts.red",
         {"Incompatible domains yesno and opts (column tcopts.red)\n"}},
        {"select qty from tdsls041 where qty(2) = 1",
         {"Subscript for non-array column (tdsls041.qty) not allowed"}},
        {"select qty from tdsls041 where qty(1;2) = 1",
         {"Substring for non-string column not allowed (tdsls041.qty)"}},
        {"select qty from tdsls041 where {qty, pono} = 1", {"Type mismatch: combined and non-combined"}},
        {"select qty from tdsls041 where item & 'x' = 1",
         {"Type incompatibility: [STRING] and [NUMBER]", "Type incompatibility: [STRING] and [NUMBER]"}},
        {"select qty from tdsls041 where qty + 'x' = 1",
         {"Type incompatibility: [NUMBER] and [STRING]", "Type incompatibility: [STRING] and [NUMBER]"}},
        {"select * from tdsls041 group by orno",
         {"Illegal GROUP BY argument: orno", "SELECT * prohibited in GROUP BY query"}},
        {"select tdsls041.* :rec from tdsls041", {"'tdsls041.*' can not be bound to external variable"}},
        // Company numbers.
        {"select qty from tdsls041 where _compnr = 100 and _compnr = 200",
         {"Multiple AND's for tdsls041._compnr not allowed"}},
        {"select qty from tdsls041 where _compnr = 100 or qty = 1",
         {"Incorrect usage of OR for tdsls041._compnr"}},
        {"select qty from tdsls041 where _compnr > 100", {"Illegal operator > for companynr specification"}},
        {"select qty from tdsls041 where _compnr = {1}",
         {"Illegal operand 'combined' for companynr specification"}},
        {"select qty from tdsls041, tdsls040 where tdsls041._compnr = tdsls040._compnr",
         {"Illegal usage of companynr specification"}},
        // References.
        {"select orno from tdsls040 where 5 refers to tdsls041",
         {"Degree mismatch in reference predicate ('tdsls041._index1')"}},
        {"select orno from tdsls040 where 5 refers to tcmcs010.cuno", {"Type incompatibility in REFERENCE"}},
        {"select orno from tdsls040 where 'Berlin' refers to tcmcs010.city",
         {"REFERENCE allowed for (non-duplicate) index only"}},
        {"select orno from tdsls040 where 'x' refers to tcmcs010.nope",
         {"Table 'tcmcs010' has no column 'nope'"}},
        {"select tdsls040.orno from tdsls040, tdsls041 where tdsls040.cuno refers to tcmcs010 and "
         "tdsls041.item refers to tcmcs010.cuno",
         {"Multiple reference not allowed (table 'tcmcs010')"}},
        {"select orno from tdsls040 where cuno refers to tcmcs010 path tdsls040.nope",
         {"Unknown column 'tdsls040.nope' in PATH option"}},
        {"select orno from tdsls040 where tdsls040 from tcmcs010 refers to tdsls041",
         {"Unknown reference from 'tcmcs010' to 'tdsls041'"}},
    };
    for (const MessageCase &c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(parse(c.query), 0u);
        ASSERT_FALSE(messages().empty());
        // Every message except the last, which is the summary.
        std::vector<std::string> got(messages().begin(), messages().end() - 1);
        EXPECT_EQ(got, c.messages);
        // The summary counts the expected messages: two messages give "Found 2 errors during
        // scanning/parsing .. Stopped.".
        EXPECT_EQ(messages().back(), "Found " + std::to_string(c.messages.size()) +
                                         " errors during scanning/parsing .. Stopped.");
        // Both codes occur here, since the list includes one syntax error (the 'order' after a
        // bare WHERE column).
        EXPECT_TRUE(kdb_errno == 301 || kdb_errno == 302) << kdb_errno;
    }
}

TEST_F(Parse, SelectListsAreCompleted) {
    // okey is replaced by orno and pono. The name tcmcs010 becomes a tcmcs010.* item that expands
    // to the table's columns, including _compnr, which sets QPT_COMPNR_SELECTED.
    SqlId id = parse("select okey, tcmcs010 from tdsls041, tcmcs010");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    std::string d = dump(id);
    // Composite items become their components; a table name is a table.* item, expanded.
    EXPECT_NE(d.find("Name tdsls041.orno Col tdsls041.orno [type 3 size 4] \n"), std::string::npos) << d;
    EXPECT_NE(d.find("Name tdsls041.pono Col tdsls041.pono [type 2 size 2] \n"), std::string::npos) << d;
    EXPECT_NE(d.find("Name tcmcs010.*"), std::string::npos) << d;
    EXPECT_NE(d.find("Name tcmcs010.cuno Col tcmcs010.cuno [type 6 size 6] \n"), std::string::npos) << d;
    EXPECT_NE(d.find("Name tcmcs010._compnr Col tcmcs010._compnr [type 2 size 2] \n"), std::string::npos)
        << d;
    QpTable *t = query(id)->selects->tables;
    EXPECT_STREQ(t->name, "tcmcs010");
    EXPECT_TRUE(t->flags & QPT_EXPANDED);
    EXPECT_TRUE(t->flags & QPT_COMPNR_SELECTED);
    ASSERT_NE(t->row, nullptr);

    // COUNT counts with the table's counting column.
    id = parse("select count(*) from tdsls040");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    EXPECT_NE(dump(id).find("Name  Col tdsls040.Refcntd [type 3 size 4] COUNT() \n"), std::string::npos)
        << dump(id);

    // Items in their groups: columns and aggregates, table.*, then _dlock.
    id = parse("select tdsls041.*, qty from tdsls041 for update");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    std::vector<std::string> order;
    for (QpSelItem *i = query(id)->selects->items; i; i = i->next)
        order.push_back(i->name ? i->name : "*");
    EXPECT_EQ(order,
              (std::vector<std::string>{"tdsls041.orno", "tdsls041.pono", "tdsls041.item", "tdsls041.qty",
                                        "tdsls041._compnr", "qty", "tdsls041", "tdsls041._dlock"}));
}

TEST_F(Parse, AvgAddsCountOnce) {
    // Counts the COUNT aggregates of the first table.
    auto counts = [&](SqlId id) {
        int n = 0;
        for (QpAggregate *a = query(id)->selects->tables->aggregates; a; a = a->next)
            n += a->function == AG_COUNT;
        return n;
    };
    // AVG adds a COUNT, and an explicit count(*) next to it does not add a second one.
    SqlId id = parse("select orno, avg(qty) from tdsls041 group by orno");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    EXPECT_EQ(counts(id), 1);
    id = parse("select orno, avg(qty), count(*) from tdsls041 group by orno");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    EXPECT_EQ(counts(id), 1);
}

TEST_F(Parse, CompanyNumbersAndReferencesBuildTheirRecords) {
    // OR between conditions on _compnr alone forms one company specification for several
    // companies; SemanticRules shows that OR with any other column is rejected.
    SqlId id = parse("select qty from tdsls041 where _compnr = 100 or _compnr in (200, 300)");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    QpTable *t = query(id)->selects->tables;
    ASSERT_NE(t->compnr_spec, nullptr);
    EXPECT_TRUE(t->flags & QPT_COMPNR_SPEC);
    EXPECT_TRUE(t->flags & QPT_MULTI_COMPNR);
    EXPECT_NE(where(id).find("Operand1: Compnr of tdsls041 | Operator: Compnr | Operand2: CompnrSpec:'100'"),
              std::string::npos)
        << where(id);

    // The dictionary's reference mode 1rc.. gives REF (clrunref); the reached table gets the column.
    id = parse("select tdsls040.orno from tdsls040, tcmcs010 where tdsls040.cuno refers to tcmcs010");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    EXPECT_EQ(where(id),
              "Operand1: Column tdsls040.cuno | Operator: REF (clrunref) | Operand2: Column tcmcs010.cuno");
    // The referenced table is first in the list and gets the referring column as its ref_column.
    QpTable *customers = query(id)->selects->tables;
    ASSERT_STREQ(customers->name, "tcmcs010");
    ASSERT_NE(customers->ref_column, nullptr);
    EXPECT_STREQ(customers->ref_column->dd->name, "tdsls040.cuno");

    // An explicit action and the key-based form; intermediate tables get aliases of their own.
    id = parse("select qty from tdsls041 where orno refers to tcmcs010 unref skip");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    EXPECT_NE(
        where(id).find("Operand1: Column tdsls041.orno | Operator: REF (skip) | Operand2: Column tdsls040#"),
        std::string::npos)
        << where(id);
    EXPECT_NE(where(id).find("Operand1: Column tdsls040#"), std::string::npos);
    EXPECT_NE(where(id).find(".cuno | Operator: REF (skip) | Operand2: Column tcmcs010.cuno"),
              std::string::npos)
        << where(id);
    // A constant that refers to the customers gives the action setunref.
    id = parse("select orno from tdsls040 where 'C001' refers to tcmcs010");
    ASSERT_NE(id, 0u) << qptest::joined(messages());
    EXPECT_EQ(where(id), "Operand1: 'C001' | Operator: REF (setunref) | Operand2: Column tcmcs010.cuno");
}

TEST_F(Parse, ParsedQueriesAreLiveAndTheQuietModeReportsNothing) {
    // The quiet mode reports no messages but still sets kdb_errno 301.
    EXPECT_EQ(parse("select nope from tdsls041", SQL_MODE_QUIET), 0u);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(kdb_errno, 301);
    SqlId a = parse("select qty from tdsls041");
    SqlId b = parse("select orno from tdsls040");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    // The newest query heads the live list, and the qids of successive queries differ by one.
    EXPECT_EQ(qp_live, query(b)) << "newest first";
    EXPECT_EQ(query(b)->qid, query(a)->qid + 1);
    EXPECT_EQ(query(a)->status, static_cast<uint32_t>(QPQ_PARSED));
    EXPECT_STREQ(query(a)->text, "select qty from tdsls041");
    // An unknown qid yields nullptr.
    EXPECT_EQ(qp_query_of(4711), nullptr);
}

} // namespace
