// Expression evaluation: comparisons of numbers and strings, missing values, element-wise and
// range operators, arithmetic with division and remainder by zero, sets, company texts; the
// conversions of stored values; and the dumps of fetch times and call headers.
#include "al_isutl.h"
#include "qp_fixture.h"

#include <climits>
#include <memory>

namespace {

QpOperand lng(int32_t v) {
    QpOperand o{};
    o.kind = QpLong;
    o.v.l = v;
    return o;
}

// A double operand points at its QpDoubleVal, so each one is kept in a static vector for the rest
// of the run. digits is the number of decimals the value counts with.
QpOperand dbl(double v, int digits) {
    static std::vector<std::unique_ptr<QpDoubleVal>> keep;
    keep.push_back(std::make_unique<QpDoubleVal>(QpDoubleVal{static_cast<uint8_t>(digits), 1, v}));
    QpOperand o{};
    o.kind = QpDouble;
    o.v.d = keep.back().get();
    return o;
}

// The operand borrows s without copying it, so s must outlive the operand.
QpOperand str(const char *s) {
    QpOperand o{};
    o.kind = QpString;
    o.v.s = s;
    return o;
}

QpOperand null() {
    QpOperand o{};
    o.kind = QpNullValue;
    return o;
}

// A combined value of numbers (its cells kept alive by the caller's vector).
QpOperand combined(std::vector<QpCombCell> &cells, std::initializer_list<int32_t> values) {
    cells.clear();
    // Reserving first keeps the cells from moving while each next pointer is set into the vector;
    // the last cell keeps its null next. Calling again with the same vector clears it, so operands
    // used in one comparison need separate vectors.
    cells.reserve(values.size());
    for (int32_t v : values)
        cells.push_back({nullptr, lng(v)});
    for (size_t i = 0; i + 1 < cells.size(); i++)
        cells[i].next = &cells[i + 1];
    QpOperand o{};
    o.kind = QpcCombined;
    o.v.cells = cells.data();
    return o;
}

class Eval : public CurrentQueryFixture {
  protected:
    // 1 satisfied, 0 not, -1 error.
    int compare(QpOperand a, QpOperand b, uint32_t oper) { return qp_compare(&a, &b, oper, 0); }
    // The value of an arithmetic sub-expression, as text.
    std::string arith(QpOperand a, QpOperand b, int oper) {
        // The result lands in r, with buffer passed alongside. On failure the last message raised
        // is returned after "error: ".
        QpArith x{};
        x.oper = static_cast<uint8_t>(oper);
        x.left = a;
        x.right = b;
        QpOperand r{};
        QpValueBuf buffer;
        if (qp_eval_subexpr(&x, &r, &buffer) != 0)
            return "error: " + (messages().empty() ? std::string() : messages().back());
        char out[64];
        if (r.kind == QpLong)
            snprintf(out, sizeof out, "long %d", r.v.l);
        else if (r.kind == QpDouble)
            snprintf(out, sizeof out, "double %g", r.v.d->value);
        else
            snprintf(out, sizeof out, "string %s", r.v.s);
        return out;
    }
    // A range condition evaluated: 0 holds, 1 does not.
    int range(QpOperand a, QpOperand low, QpOperand high, uint32_t oper) {
        // The range low..high becomes an ArRange subexpression used as the second operand of a
        // single AND leaf, so eval_expression judges a against it with the given operator.
        QpArith rng{};
        rng.oper = ArRange;
        rng.left = low;
        rng.right = high;
        QpCond c{};
        c.op1 = a;
        c.op2.kind = QpSubexpr;
        c.op2.v.arith = &rng;
        c.oper = oper;
        QpExprNode n{};
        n.flags = QPN_LEAF | QPN_AND;
        n.child.cond = &c;
        return eval_expression(&n);
    }
};

TEST_F(Eval, ComparisonsOfValues) {
    struct Case {
        const char *what;
        QpOperand a, b;
        uint32_t oper;
        int result;
    };
    // A missing value satisfies only OpNe. At 2 decimals 1.004 and 1.001 both round to 1.00 and
    // are equal, while at 3 decimals the first is greater. A long counts with six decimals, so
    // 2.0000001 becomes 2.000000 and equals 2.
    const Case cases[] = {
        {"a missing value only differs", null(), lng(1), OpNe, 1},
        {"a missing value is not equal", null(), lng(1), OpEq, 0},
        {"a missing value is not less", lng(1), null(), OpLt, 0},
        {"trailing blanks do not count", str("ab"), str("ab  "), OpEq, 1},
        {"a longer string is greater", str("ab"), str("abc"), OpLt, 1},
        {"four-byte characters by their codes", str("\x9b\x21\x21\x21"), str("\x9b\x21\x21\x22"), OpLt, 1},
        {"a four-byte character, then more", str("\x9b\x21\x21\x21\x62"), str("\x9b\x21\x21\x21\x61"), OpGt,
         1},
        {"signed integers", lng(-5), lng(3), OpLt, 1},
        {"decimals that count: 2 of 1.004 and 1.001", dbl(1.004, 2), dbl(1.001, 3), OpEq, 1},
        {"three decimals tell them apart", dbl(1.004, 3), dbl(1.001, 3), OpGt, 1},
        {"an integer counts with six decimals", lng(2), dbl(2.0000001, 9), OpEq, 1},
        {"#> on single values is >", lng(2), lng(1), OpEGt, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compare(c.a, c.b, c.oper), c.result) << c.what;
}

TEST_F(Eval, CombinedValuesElementWiseAndLexicographic) {
    std::vector<QpCombCell> x, y, lo, hi;
    // Element-wise #> needs every pair to be greater: 2 > 1 and 5 > 4 hold, but 3 > 4 fails. Plain
    // > is lexicographic and is decided by 2 > 1.
    EXPECT_EQ(compare(combined(x, {2, 5}), combined(y, {1, 4}), OpEGt), 1);
    EXPECT_EQ(compare(combined(x, {2, 3}), combined(y, {1, 4}), OpEGt), 0) << "every element must be greater";
    EXPECT_EQ(compare(combined(x, {2, 3}), combined(y, {1, 4}), OpGt), 1)
        << "the first unequal element decides";
    // In range works element by element: 2 lies in 1..3 and 5 in 4..6. Between compares whole
    // values lexicographically, so {2, 7} fails only the element-wise test. Not between on single
    // values holds for 5 outside 1..4 and fails for 3 inside it.
    EXPECT_EQ(range(combined(x, {2, 5}), combined(lo, {1, 4}), combined(hi, {3, 6}), OpInrange), 0);
    EXPECT_EQ(range(combined(x, {2, 5}), combined(lo, {1, 4}), combined(hi, {3, 6}), OpBetween), 0);
    EXPECT_EQ(range(combined(x, {2, 7}), combined(lo, {1, 4}), combined(hi, {3, 6}), OpInrange), 1)
        << "7 is outside 4 to 6";
    EXPECT_EQ(range(combined(x, {2, 7}), combined(lo, {1, 4}), combined(hi, {3, 6}), OpBetween), 0)
        << "lexicographic: 2 lies between 1 and 3";
    EXPECT_EQ(range(combined(x, {2, 7}), combined(lo, {1, 4}), combined(hi, {3, 6}), OpNotInrange), 0);
    EXPECT_EQ(range(lng(5), lng(1), lng(4), OpNotBetween), 0);
    EXPECT_EQ(range(lng(3), lng(1), lng(4), OpNotBetween), 1);
}

TEST_F(Eval, Arithmetic) {
    // Dividing two longs yields a double, while a remainder of longs stays a long.
    EXPECT_EQ(arith(lng(7), lng(2), ArDiv), "double 3.5");
    EXPECT_EQ(arith(lng(7), lng(2), ArMod), "long 1");
    EXPECT_EQ(arith(lng(7), lng(0), ArMod), "error: Modulo 0 in expression");
    EXPECT_EQ(arith(lng(7), lng(0), ArDiv), "error: Divide by 0 in expression");
    // INT_MIN % -1 gives 0 without trapping. Overflowing sums and products wrap in 32 bits, so
    // INT_MAX + 1 and INT_MIN * -1 both give INT_MIN.
    EXPECT_EQ(arith(lng(INT_MIN), lng(-1), ArMod), "long 0");
    EXPECT_EQ(arith(lng(INT_MAX), lng(1), ArAdd), "long -2147483648") << "32-bit integers wrap";
    EXPECT_EQ(arith(lng(INT_MIN), lng(-1), ArMul), "long -2147483648");
    // A double remainder truncates both sides, so 7.9 % 2 is computed as 7 % 2 = 1, but the result
    // keeps the double kind.
    EXPECT_EQ(arith(dbl(7.9, 1), lng(2), ArMod), "double 1") << "truncated to integers";
    EXPECT_EQ(arith(str("ab"), str("cd"), ArConcat), "string abcd");
    // Concatenating a long fails and writes its complaint to stderr, which is captured here to
    // check it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(arith(str("ab"), lng(1), ArConcat).rfind("error", 0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Expected string type\n");
}

TEST_F(Eval, SetsAndCompanyTexts) {
    rds_col c{};
    c.type = RT_STRING;
    c.size = 3;
    c.depth = 1;
    rds *set = rds_create(3, 3, 1, &c, 0, RDS_PLAIN);
    rds_append(set, reinterpret_cast<const unsigned char *>("ab "));
    rds_append(set, reinterpret_cast<const unsigned char *>("xyz"));
    QpOperand v = str("ab");
    EXPECT_EQ(qp_set_member(set, &v), 1) << "the rest of the element is blanks";
    v = str("x");
    EXPECT_EQ(qp_set_member(set, &v), 0);
    v = str("abcd");
    EXPECT_EQ(qp_set_member(set, &v), 0) << "longer than the set's column";
    rds_free(set);
    c.type = RT_LONG;
    c.size = 4;
    // A set of one 4-byte long column, whose element holds 7 with the most significant byte first.
    set = rds_create(4, 4, 1, &c, 0, RDS_PLAIN);
    unsigned char seven[4] = {0, 0, 0, 7};
    rds_append(set, seven);
    v = lng(7);
    EXPECT_EQ(qp_set_member(set, &v), 1);
    // 7.0004 at three decimals rounds to 7.000, which matches the stored 7.
    v = dbl(7.0004, 3);
    EXPECT_EQ(qp_set_member(set, &v), 1) << "rounded to the value's decimals";
    rds_free(set);

    QpCompnrTerm term{};
    // "100,200" parses into a set of company numbers, read back in order. A semicolon separator is
    // refused with a format message.
    ASSERT_EQ(qp_parse_compnr_text(&term, "100,200", 0), 0);
    std::vector<int32_t> companies;
    unsigned char row[4];
    rds_rewind(term.set);
    while (rds_next(term.set, row) == 0)
        companies.push_back(rds_get_long(&term.set->cols[0], row));
    EXPECT_EQ(companies, (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(qp_parse_compnr_text(&term, "100;200", 0), -1);
    EXPECT_EQ(messages().back(), "Incorrect format for companynr specification");
    EXPECT_EQ(qp_compnr_in_text(200, "100,200"), 0);
    EXPECT_EQ(qp_compnr_in_text(300, "100,200"), 1);
    EXPECT_EQ(qp_compnr_in_text(100, "10,200"), -1);
}

TEST_F(Eval, StoredValuesToQueryValues) {
    struct Case {
        std::vector<unsigned char> bytes;
        int type, size;
        uint32_t wanted;
        const char *result;
    };
    unsigned char f[4], d[8];
    al_store_float(2.5, f);
    al_store_double(-2.7, d);
    // Stored numbers are read most significant byte first, so FF FE is -2 and 00 00 01 00 is 256,
    // and a single byte is signed. For numbers, size gives the decimals of a double result; wanted
    // 0 keeps the type's own kind, and another kind converts or fails, as an enum to a double
    // does. The double -2.7 becomes the long -2. For strings size is the length: 3 keeps the
    // blank, 2 drops it, and 0 fails.
    const Case cases[] = {
        {{0xFF}, DD_BYTE, 0, 0, "long -1"},
        {{0xFF}, DD_ENUM, 0, QpDouble, "error"},
        {{0xFF, 0xFE}, DD_INT, 0, 0, "long -2"},
        {{0xFF, 0xFE}, DD_INT, 2, QpDouble, "double -2 digits 2"},
        {{0, 0, 1, 0}, DD_LONG, 0, 0, "long 256"},
        {{0, 0x0B, 0x43, 0x90}, DD_DATE, 0, 0, "long 738192"},
        {{0, 0, 0, 9}, DD_SET, 3, QpDouble, "double 9 digits 3"},
        {std::vector<unsigned char>(f, f + 4), DD_FLOAT, 1, 0, "double 2.5 digits 1"},
        {std::vector<unsigned char>(d, d + 8), DD_DOUBLE, 2, QpLong, "long -2"},
        {{'a', 'b', ' '}, DD_STRING, 3, 0, "string ab "},
        {{'a', 'b', ' '}, DD_MBSTRING, 2, QpString, "string ab"},
        {{'a'}, DD_STRING, 0, 0, "error"},
        {{'a'}, DD_STRING, 1, QpLong, "error"},
        {{0}, DD_COMPOSITE, 0, 0, "error"},
    };
    for (const Case &c : cases) {
        QpOperand out{};
        char text[64];
        QpDoubleVal dv{};
        // Strings are converted into a char buffer, and other types into a QpDoubleVal that a
        // double result can point at.
        void *target = c.type == DD_STRING || c.type == DD_MBSTRING ? static_cast<void *>(text) : &dv;
        // Anything written to stderr by failing conversions is captured and dropped.
        testing::internal::CaptureStderr();
        int r = kdbcol_to_iqcol(c.bytes.data(), c.type, c.size, target, c.wanted, &out);
        testing::internal::GetCapturedStderr();
        std::string got = "error";
        char b[96];
        if (r == 0 && out.kind == QpLong) {
            snprintf(b, sizeof b, "long %d", out.v.l);
            got = b;
        } else if (r == 0 && out.kind == QpDouble) {
            snprintf(b, sizeof b, "double %g digits %d", out.v.d->value, out.v.d->digits);
            got = b;
        } else if (r == 0 && out.kind == QpString) {
            got = std::string("string ") + out.v.s;
        }
        EXPECT_EQ(got, c.result) << c.type << " wanted " << c.wanted;
    }
    // get_long_value truncates toward zero, so -2.7 gives -2. qp_cmp_rounded compares at the given
    // decimals, and at 2 decimals 1.004 and 1.001 are equal.
    QpOperand d2 = dbl(-2.7, 1);
    EXPECT_EQ(get_long_value(&d2), -2);
    EXPECT_EQ(qp_cmp_rounded(2, 1.004, 1.001), 0);
    EXPECT_EQ(qp_cmp_rounded(-1, 1.0000004, 1.0000001), 0) << "six decimals when none are given";
}

TEST_F(Eval, DumpsOfFetchTimesAndHeaders) {
    QpQuery *q = qp_query_of(id_);
    QpFetchTimes t{};
    q->stats = &t;
    // Times are in milliseconds: 1500 prints as 1.500 sec. With a single row no maximum line is
    // printed.
    t = {1500, 0, 1500, 1};
    testing::internal::CaptureStderr();
    qp_print_fetch_times(q, "SqlClose");
    std::string one = testing::internal::GetCapturedStderr();
    EXPECT_NE(one.find("Fetch times of Query (QID : 1) Trans 0 (< unknown >) in SqlClose :\n\nselect qty "
                       "from tdsls041\n"),
              std::string::npos)
        << one;
    EXPECT_NE(
        one.find("Nr Rows Fetched                 :     1\nFetch Time for 1st Row          :  1.500 sec\n"
                 "Total Time                      :  1.500 sec\n"),
        std::string::npos)
        << one;
    EXPECT_EQ(one.find("Max Fetch Time"), std::string::npos);
    EXPECT_EQ(t.rows, 0u) << "reset after the report";
    // With 3 rows, a maximum of 2000 ms and a total of 2400 ms, the average is 2400 / 3 = 0.800
    // sec. Without the maximum it is (2400 - 2000) / 2 = 0.200 sec.
    t = {100, 2000, 2400, 3};
    testing::internal::CaptureStderr();
    qp_print_fetch_times(q, "SqlBreak");
    std::string many = testing::internal::GetCapturedStderr();
    EXPECT_NE(many.find("Max Fetch Time                  :  2.000 sec\n"
                        "Average Fetch Time              :  0.800 sec\n"
                        "Average Fetch Time (except Max) :  0.200 sec\n"),
              std::string::npos)
        << many;
    q->stats = nullptr;

    testing::internal::CaptureStderr();
    // qp_printf indents three spaces per level: level 2 gives six spaces, and level 50 is held to
    // 129.
    qp_printf(50, "x\n");
    qp_printf(2, "y\n");
    std::string indent = testing::internal::GetCapturedStderr();
    EXPECT_EQ(indent, std::string(129, ' ') + "x\n      y\n");

    // Tracing is switched on only around the header and cleared before any check can fail, so
    // later tests run untraced.
    tt_sql_trace = TT_CALLS | TT_STAMP;
    testing::internal::CaptureStderr();
    qp_call_header("SqlExec", q);
    std::string header = testing::internal::GetCapturedStderr();
    tt_sql_trace = 0;
    EXPECT_EQ(header.rfind("Q:", 0), 0u) << header;
    EXPECT_NE(header.find("[SqlExec] SqlId : 1 - QID : 1 - Status : 2\n"), std::string::npos) << header;
}

TEST_F(Eval, CallbackSlots) {
    testing::internal::CaptureStderr();
    // Code 2 names no callback slot: null is returned and the complaint goes to stderr.
    EXPECT_EQ(sql_init_func(2, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown function code 2 in sql_init_func\n");
    // sql_init_func returns what the slot held before. Installing null restores the default, so
    // putting previous back returns the default, which is previous.
    sql_func previous = sql_init_func(SQL_PUT_EXTVAR, nullptr);
    EXPECT_NE(previous, nullptr);
    EXPECT_EQ(sql_init_func(SQL_PUT_EXTVAR, previous), previous) << "a null function puts the default back";

    // Binding the same value again does not mark the variable as changed.
    QpHostVar h{};
    h.name = "x";
    h.cls = QP_UNKNOWN;
    int32_t five = 5;
    // A variable of unknown class accepts a long binding and is marked changed.
    EXPECT_EQ(fill_where_var(&h, &five, SQL_TYPE_LONG, 4), 0);
    EXPECT_TRUE(h.flags & QPH_CHANGED);
    h.flags = 0;
    EXPECT_EQ(fill_where_var(&h, &five, SQL_TYPE_LONG, 4), 0);
    EXPECT_FALSE(h.flags & QPH_CHANGED);
    const char *text = "abc";
    // Once bound as a long, the variable refuses a string; type code 9 is refused with its own
    // message.
    EXPECT_EQ(fill_where_var(&h, &text, SQL_TYPE_STRING, 3), -1);
    EXPECT_EQ(messages().back(), "Illegal type assigned to x, expected [STRING]");
    EXPECT_EQ(fill_where_var(&h, &five, 9, 4), -1);
    EXPECT_EQ(messages().back(), "Type 9 not implemented in fill_where_var");
}

} // namespace
