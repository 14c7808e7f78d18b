// Domain expressions: compilation into tokens, evaluation against a value, messages and bounds.
#include "yy_exp.h"

#include <climits>

#include "al_date.h"
#include "al_user.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Compiles and runs an expression; the captured standard error goes to *err.
long run(const char *expr, int type, long value, std::string *err = nullptr) {
    // Stderr is captured before compiling, because compilation also reports errors there, such as
    // a token buffer overflow.
    testing::internal::CaptureStderr();
    // The allocator is passed in. Constant expressions come back as the YY_EXP_TRUE or
    // YY_EXP_FALSE sentinels without any block being allocated, so only other results are freed.
    void *c = yy_exp_compile(expr, malloc);
    long r = yy_exp_run(c, type, value);
    std::string text = testing::internal::GetCapturedStderr();
    if (err)
        *err = text;
    if (c != YY_EXP_FALSE && c != YY_EXP_TRUE)
        free(c);
    return r;
}

long run_long(const char *expr, long v, std::string *err = nullptr) { return run(expr, YY_LONG, v, err); }
// The value under test travels in a long. A double or a text is passed as its address, and v and
// the string stay alive until run returns.
long run_double(const char *expr, double v) { return run(expr, YY_DOUBLE, reinterpret_cast<long>(&v)); }
long run_text(const char *expr, const char *v) { return run(expr, YY_STRING, reinterpret_cast<long>(v)); }

const char kSyntax[] = "Syntax error in expression: value 0 assumed\n";

// "1", "0" and the empty text compile to sentinels with no allocation, so even an allocator that
// always fails still gives YY_EXP_TRUE. Running a null block gives 0.
TEST(YyExp, ConstantsNeedNoBlock) {
    EXPECT_EQ(yy_exp_compile("1", malloc), YY_EXP_TRUE);
    EXPECT_EQ(yy_exp_compile("  0 ", malloc), YY_EXP_FALSE);
    EXPECT_EQ(yy_exp_compile("", malloc), YY_EXP_FALSE);
    EXPECT_EQ(yy_exp_run(YY_EXP_TRUE, YY_LONG, 0), 1);
    EXPECT_EQ(yy_exp_run(YY_EXP_FALSE, YY_LONG, 1), 0);
    EXPECT_EQ(yy_exp_run(nullptr, YY_LONG, 1), 0);
    EXPECT_EQ(yy_exp_compile("1", [](size_t) -> void * { return nullptr; }), YY_EXP_TRUE);
}

// The test checks what the tokenizer produces. 1.5e1 is held as the double 15.0. A doubled quote
// inside a string stands for one quote. Each quoted pattern after "in" is compiled for
// yy_re_match, and names are lowered.
TEST(YyExp, TokensOfTheBlock) {
    void *c = yy_exp_compile("$$ >= 1.5e1 And \"a\"\"b\" in \"^x\" \"y\" <> Foo_1.$", malloc);
    ASSERT_NE(c, YY_EXP_FALSE);
    auto *t = static_cast<const yy_token *>(c);
    const int codes[] = {262, 315, 260, 270, 257, 280, 261, 261, 313, 258, 0};
    for (int k = 0; k < 11; ++k)
        EXPECT_EQ(t[k].code, codes[k]) << k;
    EXPECT_DOUBLE_EQ(t[2].value.d, 15.0);
    EXPECT_STREQ(t[4].value.s, "a\"b");
    EXPECT_STREQ(t[9].value.s, "foo_1.$"); // names are lowered
    EXPECT_TRUE(yy_re_match("xq", t[6].value.s));
    EXPECT_TRUE(yy_re_match("y", t[7].value.s));
    free(c);

    // 2147483647 still fits a long, but 2147483648 is held as the double 2147483648.0. "3." ends
    // as a long followed by a separate '.' token.
    c = yy_exp_compile("2147483647 2147483648 3. ><=< => :=", malloc);
    t = static_cast<const yy_token *>(c);
    const int more[] = {259, 260, 259, '.', 313, 314, 315, 265, 0};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(t[k].code, more[k]) << k;
    EXPECT_EQ(t[0].value.l, 2147483647);
    EXPECT_DOUBLE_EQ(t[1].value.d, 2147483648.0);
    free(c);
}

TEST(YyExp, ValuesOfExpressions) {
    struct Case {
        const char *expr;
        long value; // $$ as a long
        long result;
    };
    // Worked cases: "1 + 2 in [1, 2]" is 1 + (2 in range) = 2. "-2 ^ 2" is (-2)^2 = 4, and "2 ^ 3
    // ^ 2" is (2^3)^2 = 64. asc("AB") sums the codes 65 + 66 = 131. pos times 10 plus rpos gives
    // 3*10 + 6 = 36. val reads "1,5" as 1.5. int truncates toward zero, so 42 + 3 - 3 = 42. 2000
    // is a leap year, so February has 29 days. A comma list yields its last value.
    const Case cases[] = {
        {"$$ >= 10 and $$ <= 20", 15, 1},
        {"$$ >= 10 and $$ <= 20", 25, 0},
        {"$$ in [10, 20]", 10, 1},
        {"$$ in [10, 20]", 21, 0},
        {"$$ in [1, 2] [10, 20]", 15, 1},
        {"1 + 2 in [1, 2]", 0, 2}, // IN binds to the operand right before it
        {"-2 in [1, 2]", 0, -1},
        {"7 \\ 2", 0, 1},
        {"-7 \\ 2", 0, -1},
        {"7 - 2 - 1", 0, 4},
        {"2 * 3 + 4 * 5", 0, 26},
        {"(2 + 3) * 4", 0, 20},
        {"1 ? 2 : 3 ? 4 : 5", 0, 2},
        {"0 ? 2 : 0 ? 4 : 5", 0, 5},
        {"-2 ^ 2", 0, 4},
        {"2 ^ 3 ^ 2", 0, 64},
        {"not 1 = 2", 0, 1},
        {"not 0 and 0", 0, 0},
        {"1 or 0 and 0", 0, 1},
        {"true + false", 0, 1},
        {"len(\"abc\")", 0, 3},
        {"asc(\"A\")", 0, 65},
        {"asc(\"AB\")", 0, 131},
        {"chr(65) = \"A\"", 0, 1},
        {"\"a\" & \"b\" = \"ab\"", 0, 1},
        {"\"ab\" < \"b\"", 0, 1},
        {"len(strip(\"ab  \"))", 0, 2},
        {"int(\"42x\") + int(3.9) + int(-3.9)", 0, 42},
        {"abs(-5) + abs(5)", 0, 10},
        {"min(3, 2.5) * 2", 0, 5},
        {"max(\"a\", \"b\") = \"b\"", 0, 1},
        {"pos(\"abcabc\", \"c\") * 10 + rpos(\"abcabc\", \"c\")", 0, 36},
        {"pos(\"abc\", \"x\")", 0, 0},
        {"round(2.567, 2, 1) * 100", 0, 257},
        {"val(\"1,5\") * 2", 0, 3},
        {"str(12) & str(1.5) = \"121.5\"", 0, 1},
        {"sqrt(16) + pow(2, 3) + log10(100) + exp(0)", 0, 15},
        {"pi > 3.14 and pi < 3.15", 0, 1},
        {"date(1, 1, 1)", 0, 1},
        {"date(2000, 3, 1) - date(2000, 2, 1)", 0, 29},
        {"1, 2, 3", 0, 3},
        {"\"17\"", 0, 17},
        {"-\"x\" = 0", 0, 1}, // the incompatible operand counts as 0
        {"\"x\" in \"^a\" \"x$\"", 0, 1 + 65536},
        {"\"abcd\" in \"bc\"", 0, 2 + 2 * 65536},
        {"\"abcd\" in \"^b\"", 0, 0},
        {"edit(12, \"ZZ9\") = \" 12\"", 0, 1},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(run_long(c.expr, c.value, &err), c.result) << c.expr;
        // Only this case is expected to print a message, the incompatibility of unary minus with a
        // text, so its stderr is not checked.
        if (std::string(c.expr) != "-\"x\" = 0") {
            EXPECT_EQ(err, "") << c.expr;
        }
    }
}

TEST(YyExp, ValueUnderTestOfEachType) {
    EXPECT_EQ(run_double("$$ in [10, 20]", 10.0000001), 1);
    EXPECT_EQ(run_double("$$ in [10, 20]", 9.5), 0);
    // 10.0000001 equals 10 within the tolerance. 2.75 * 2 = 5.5 comes back as the long 5.
    EXPECT_EQ(run_double("$$ = 10", 10.0000001), 1); // doubles compare with a tolerance
    EXPECT_EQ(run_double("$$ * 2", 2.75), 5);
    EXPECT_NE(run_text("$$ in \"^A.*\"", "Apple"), 0);
    EXPECT_EQ(run_text("$$ in \"^A.*\"", "Banana"), 0);
    EXPECT_NE(run_text("$$ in \"^A\" \"^B\"", "Banana"), 0);
    EXPECT_EQ(run_text("len($$)", "four"), 4);
    std::string err;
    // 7 is not a value type, so "$$" is reported and counts as 0, and 0 + 1 gives 1.
    EXPECT_EQ(run("$$ + 1", 7, 5, &err), 1);
    EXPECT_EQ(err, "Illegal use of '$$' in expression: value 0 assumed\n");
}

// yy_exp_last_result keeps the type of the result, which run_long only returns as a long. "/"
// always gives a double, and division by zero gives the double 0.
TEST(YyExp, ResultsKeepTheirType) {
    run_long("7 / 2", 0);
    EXPECT_EQ(yy_exp_last_result()->type, YY_DOUBLE);
    EXPECT_DOUBLE_EQ(yy_exp_last_result()->d, 3.5);
    EXPECT_EQ(run_long("1 / 0", 0), 0);
    EXPECT_EQ(yy_exp_last_result()->type, YY_DOUBLE);
    EXPECT_DOUBLE_EQ(yy_exp_last_result()->d, 0.0);
    run_long("\"a\" & \"b\"", 0);
    EXPECT_STREQ(yy_exp_last_result()->s, "ab");
    run_long("str(1.5)", 0);
    EXPECT_STREQ(yy_exp_last_result()->s, "1.5");
    run_long("chr(65.7)", 0);
    EXPECT_STREQ(yy_exp_last_result()->s, "A");
    EXPECT_EQ(run_long("1.0e30", 0), 2147483647); // kept within 32 bits
    EXPECT_EQ(run_long("sqrt(-1)", 0), 0);        // not a number
}

TEST(YyExp, ErrorsAndTheirMessages) {
    struct Case {
        const char *expr;
        long result;
        const char *message;
    };
    // A failing subexpression counts as 0 and evaluation goes on: ("a" + 1) + 5 gives 5, and
    // -2147483647 - 2 overflows to 0, which plus 3 gives 3. "=" does not chain. round needs three
    // arguments. The range limits are those of 32 bits.
    const Case cases[] = {
        {"\"a\" + 1", 0, "Incompatible types in expression with operator '+'\n"},
        {"(\"a\" + 1) + 5", 5, "Incompatible types in expression with operator '+'\n"},
        {"\"a\" = 1", 0, "Incompatible types in expression with operator '=='\n"},
        {"\"a\" <> 1", 0, "Incompatible types in expression with operator '!='\n"},
        {"1 & 2", 0, "Incompatible types in expression with operator '&'\n"},
        {"1.5 or 1", 0, "Incompatible types in expression with operator 'or'\n"},
        {"\"a\" ? 1 : 2", 0, "Incompatible types in expression with operator ' ? : '\n"},
        {"len(5)", 0, "Incompatible types in expression with operator 'len()'\n"},
        {"sin(\"x\")", 0, "Incompatible types in expression with operator 'sin()'\n"},
        {"5 in \"a\"", 0, "Only strings expexted as regular expression\n"},
        {"\"5\" in [1, 9]", 0, "Only numerics expected in ranges\n"},
        {"5 in [\"1\", 9]", 0, "Only numerics expected in ranges\n"},
        {"1 = 1 = 1", 0, kSyntax},
        {"1 +", 0, kSyntax},
        {"(1", 0, kSyntax},
        {"1 2", 0, kSyntax},
        {"1 ! 2", 0, kSyntax},
        {"$ 1", 0, kSyntax},
        {"round(1, 2)", 0, kSyntax},
        {"unknown + 1", 0, kSyntax}, // no name callbacks installed
        {"x := 5", 0, kSyntax},
        {"fmin(x)", 0, kSyntax},
        {"\"a\" in \"\"", 0,
         "Regular expression error nr 41\n"
         "Syntax error in expression: value 0 assumed\n"},
        {"\"a\" in \"(\"", 0,
         "Regular expression error nr 42\n"
         "Syntax error in expression: value 0 assumed\n"},
        {"7 \\ 0", 0, "Remainder by zero in expression: value 0 assumed\n"},
        {"7.5 \\ 0", 0, "Remainder by zero in expression: value 0 assumed\n"},
        {"2147483647 + 1", 0, "Overflow in expression with operator '+'\n"},
        {"-2147483647 - 2 + 3", 3, "Overflow in expression with operator '-'\n"},
        {"65536 * 65536", 0, "Overflow in expression with operator '*'\n"},
        {"int(1.0e20)", 0, "Overflow in expression with operator 'int()'\n"},
        {"int(\"3000000000\")", 0, "Overflow in expression with operator 'int()'\n"},
        {"int(\"-2147483649\")", 0, "Overflow in expression with operator 'int()'\n"},
        {"pow(\"a\", 2)", 0, "Incompatible types in expression with operator 'pow'\n"},
        {"edit(123456, \"ZZ9\") = \"\"", 0, nullptr},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(run_long(c.expr, 0, &err), c.result) << c.expr;
        if (c.message)
            EXPECT_EQ(err, c.message) << c.expr;
        else
            EXPECT_EQ(err.rfind("Overflow: format='ZZ9' value='123456'", 0), 0u) << err;
    }
    // The value under test may be any long: arithmetic on it overflows into the report, not into
    // undefined behaviour.
    const struct {
        const char *expr;
        long value;
        const char *op;
    } wide[] = {
        {"$$ * $$", 41111111111L, "*"},
        {"$$ + $$", LONG_MAX, "+"},
        {"-$$", LONG_MIN, "-"},
        {"abs($$)", LONG_MIN, "abs()"},
    };
    // These values lie outside 32 bits already at $$, yet each operation still reports an overflow
    // and gives 0.
    for (const auto &w : wide) {
        std::string err;
        EXPECT_EQ(run_long(w.expr, w.value, &err), 0) << w.expr;
        EXPECT_EQ(err, std::string("Overflow in expression with operator '") + w.op + "'\n") << w.expr;
    }
    // An incompatible operand in the branch not taken is still reported: both branches are computed.
    std::string err;
    // Both branches of "? :" are evaluated, so the untaken "a" - 1 still prints its message while
    // the result stays 2.
    EXPECT_EQ(run_long("1 ? 2 : \"a\" - 1", 0, &err), 2);
    EXPECT_EQ(err, "Incompatible types in expression with operator '-'\n");
}

// The value callback returns nonzero for any name it does not know. "COL" reaches it lowered as
// "col". In "col(2, 3; 4)" the ";" also separates arguments, so 2*10 + 4 = 24. ":=" passes 42 to
// the assign callback, and the comma then yields 1. Without an fmin callback the result is 0, and
// six arguments also give 0.
TEST(YyExp, NameCallbacks) {
    static long stored = 0;
    yy_callbacks cb{};
    cb.value = [](yy_value *r, const yy_name *n) {
        if (std::string(n->name) != "col")
            return 1;
        r->type = YY_LONG;
        r->l = n->nargs ? n->args[0] * 10 + n->args[n->nargs - 1] : 7;
        return 0;
    };
    cb.assign = [](const yy_value *v, const yy_name *) {
        stored = v->l;
        return 0;
    };
    cb.fmax = [](yy_value *r, const yy_name *) {
        r->type = YY_STRING;
        r->s = "top";
        return 0;
    };
    yy_exp_set_callbacks(&cb);
    EXPECT_EQ(run_long("COL + 1", 0), 8);
    EXPECT_EQ(run_long("col(2, 3; 4)", 0), 24);
    EXPECT_EQ(run_long("col(1) := 6 * 7, 1", 0), 1);
    EXPECT_EQ(stored, 42);
    EXPECT_EQ(run_long("fmax(col) = \"top\"", 0), 1);
    EXPECT_EQ(run_long("fmin(col)", 0), 0); // no fmin callback
    EXPECT_EQ(run_long("col(1, 2, 3, 4, 5, 6)", 0), 0);
    // The callbacks are removed, so other tests keep the behaviour without callbacks, in which an
    // unknown name is a syntax error.
    yy_exp_set_callbacks(nullptr);
}

TEST(YyExp, TimeAndToday) {
    // "time" stays within 0..2399. "date" with or without parentheses is today's date.
    long t = run_long("time", 0);
    EXPECT_GE(t, 0);
    EXPECT_LT(t, 2400);
    EXPECT_EQ(run_long("date() = date", 0), 1);
    EXPECT_EQ(run_long("date", 0), al_today());
}

TEST(YyExp, SizeAndNestingAreBounded) {
    // Nesting ten levels past YY_MAX_NESTING is a syntax error, while 400 levels still evaluate.
    // 50000 minus signs overflow the token buffer, and such an expression runs as constantly
    // false.
    std::string deep(YY_MAX_NESTING + 10, '(');
    deep += "1" + std::string(YY_MAX_NESTING + 10, ')');
    std::string err;
    EXPECT_EQ(run_long(deep.c_str(), 0, &err), 0);
    EXPECT_EQ(err, kSyntax);
    std::string minus(50000, '-');
    minus += "1";
    EXPECT_EQ(run_long(minus.c_str(), 0, &err), 0); // too long to compile: constantly false
    EXPECT_EQ(err, "Overflow of expression compilation token buffer\n");
    std::string fine(400, '(');
    fine += "2" + std::string(400, ')');
    EXPECT_EQ(run_long(fine.c_str(), 0), 2);

    // Texts built by one evaluation are bounded by the work area.
    std::string big(20000, 'x');
    // Joining two copies gives 40000 characters, which still fit the work area. Five copies,
    // 100000 characters, do not, and that evaluation ends as a syntax error with value 0.
    EXPECT_EQ(run_text("len($$ & $$)", big.c_str()), 40000);
    EXPECT_EQ(run("len($$ & $$ & $$ & $$ & $$)", YY_STRING, reinterpret_cast<long>(big.c_str()), &err), 0);
    EXPECT_EQ(err, kSyntax);
}

TEST(YyExp, TraceWithDebugLevel) {
    uint32_t saved = al_debug_level;
    // At debug level 8 compilation traces its input and token count on stderr. The saved level is
    // put back right after the run, before the output is compared.
    al_debug_level = 8;
    std::string err;
    run_long("1 + 2", 0, &err);
    al_debug_level = saved;
    EXPECT_EQ(err, "YY: before compile: expr_len = 5 expr = '1 + 2'\nYY: after  compile: nr of tokens 3\n");
}

} // namespace
