// The SQL scanner: tokens, their texts and the scanner's errors, and the code table.
#include "qp_fixture.h"

namespace {

// One scanned token: the code that qp_scan returned for it and the text that qp_token_text gave
// right after.
struct Token {
    int code;
    std::string text;
};

class Scanner : public QpFixture {
  protected:
    // The tokens of a text up to its end, and the lines counted.
    std::vector<Token> scan(const std::string &text) {
        // Cleared first so that each case compares only the errors of its own text.
        qptest::messages().clear();
        // The scanner's errors are counted against a query: one of its own.
        SqlId id = SqlParse("select qty from tdsls041", 0, 0);
        // The scanner reports errors against qp_current, so it points at this query while scanning
        // and is set back to null before returning.
        qp_current = qp_query_of(id);
        qp_scan_begin(text.c_str());
        std::vector<Token> out;
        // The cap of 100 tokens ends the loop even if the scanner never returns 0 for the end of
        // the text.
        for (int i = 0; i < 100; i++) {
            int code = qp_scan();
            if (code == 0)
                break;
            out.push_back({code, qp_token_text()});
        }
        // The count is kept for the test, and qp_scan_line is reset so that the next scan starts
        // counting from zero.
        lines_ = qp_scan_line;
        qp_scan_line = 0;
        qp_current = nullptr;
        return out;
    }
    int lines_ = 0;
};

TEST_F(Scanner, TokensAndTheirTexts) {
    struct Case {
        const char *text;
        std::vector<Token> tokens;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"'it''s'", {{312, "it's"}}, {}},
        {"\"a\"\"b\" 'x\"y'", {{312, "a\"b"}, {312, "x\"y"}}, {}},
        {"1.5e10 12 1.5 7e+3", {{313, "1.5e10"}, {314, "12"}, {313, "1.5"}, {313, "7e+3"}}, {}},
        {"1.5e100", {{313, "1.5e100"}}, {"Exponent too large"}},
        {"1e ", {{313, "1e"}}, {"Digit(s) expected in exponent"}},
        {"a.* tdsls041.*", {{315, "a.*"}, {315, "tdsls041.*"}}, {}},
        {"Select FROM Date.To.Num", {{272, "select"}, {273, "from"}, {307, "date.to.num"}}, {}},
        {"TdSls041.Qty", {{311, "tdsls041.qty"}}, {}},
        {"!= <> #<= #< #>= #> <= >= < > =",
         {{282, "!="},
          {282, "<>"},
          {295, "#<="},
          {293, "#<"},
          {291, "#>="},
          {289, "#>"},
          {294, "<="},
          {290, ">="},
          {292, "<"},
          {288, ">"},
          {281, "="}},
         {}},
        {"#x", {{311, "x"}}, {}},
        {"!x", {{311, "x"}}, {"Syntax error: '!' not expected"}},
        {":name :1 ", {{310, ":name"}, {310, ":1"}}, {}},
        {": x", {{311, "x"}}, {"Host variable expected after ':'"}},
        {"a | a comment ( ' \n b", {{311, "a"}, {311, "b"}}, {}},
        {"'open", {{312, "open"}}, {"Expected ' at end of string"}},
        {"( ) { } [ ] , ; + - * / \\ & @",
         {{258, "("},
          {259, ")"},
          {260, "{"},
          {261, "}"},
          {324, "["},
          {325, "]"},
          {326, ","},
          {327, ";"},
          {265, "+"},
          {266, "-"},
          {268, "*"},
          {269, "/"},
          {270, "\\"},
          {267, "&"},
          {311, "@"}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Token> got = scan(c.text);
        // An ASSERT here stops the case before the loop below could index past the shorter vector.
        ASSERT_EQ(got.size(), c.tokens.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].code, c.tokens[i].code) << i;
            EXPECT_EQ(got[i].text, c.tokens[i].text) << i;
        }
        // Errors are compared as a whole list, so an empty expected list also proves that the text
        // raised none.
        EXPECT_EQ(messages(), c.errors);
    }
}

TEST_F(Scanner, LinesAreCountedButNotAfterACaret) {
    // Three lines are expected for this text, with the caret in front of c.
    scan("a\nb\n^c\nd");
    EXPECT_EQ(lines_, 3);
    // An error reports the line it was found on.
    std::vector<int> lines;
    // A static pointer is used because a lambda that captures nothing can still reach it, and only
    // such a lambda converts to a plain function pointer.
    static std::vector<int> *seen = nullptr;
    seen = &lines;
    sql_init_func(SQL_FUNC_ERROR,
                  reinterpret_cast<sql_func>(+[](int line, const char *) { seen->push_back(line); }));
    EXPECT_EQ(SqlParse("select qty\nfrom tdsls041\nwhere nope = 1", 0, 0), 0u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], 3);
    EXPECT_EQ(lines.back(), 0) << "the summary after the parse has no line";
}

TEST_F(Scanner, ALongRunOfDroppedCharactersIsSkipped) {
    // Eight million dropped characters: more than a stack could hold frames for.
    std::vector<Token> tokens = scan(std::string(8 << 20, '#') + "select");
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].code, 272);
}

TEST_F(Scanner, TokensAreTracedWithBitOne) {
    // With the token bit set, each token is written to standard error as its code, " -- " and its
    // text, one per line.
    tt_sql_trace = TT_TOKENS;
    testing::internal::CaptureStderr();
    scan("select qty");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(" 272 -- select\n 311 -- qty\n"), std::string::npos) << out;
}

TEST(CodeTable, NamesAndClauseFlags) {
    qp_init_codes();
    EXPECT_STREQ(qp_code_name(2), "<>");
    EXPECT_STREQ(qp_code_name(22), "NOT_INRANGE");
    EXPECT_STREQ(qp_code_name(20), "NOT BETWEEN");
    EXPECT_STREQ(qp_code_name(154), "\\");
    EXPECT_STREQ(qp_code_name(211), "AllowedCompnrs");
    EXPECT_EQ(qp_allowed_in_having(15), 0);
    EXPECT_EQ(qp_allowed_in_where(41), 0);
    EXPECT_EQ(qp_allowed_in_where(38), 1);
    EXPECT_EQ(qp_allowed_in_having(42), 1);
    testing::internal::CaptureStderr();
    // Type 13 has no mapping, so the result is 0 and a message goes to standard error; code 19 has
    // no name and produces the "Illegal condition" message.
    EXPECT_EQ(kdbtype_to_qpctype(13), 0u);
    EXPECT_EQ(kdbtype_to_qpctype(14), static_cast<uint32_t>(QpString));
    qp_code_name(19);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Undefined type 13 in kdbtype_to_qpctype\n"), std::string::npos);
    EXPECT_NE(err.find("Illegal condition at QP_OPER:"), std::string::npos) << "no code 19";
}

} // namespace
