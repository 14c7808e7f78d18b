// The regular-expression engine: matching, groups and back-references, bounds, and its errors.
#include "yy_exp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Compiled {
    char code[1023] = {};
    int rc = 0;
    explicit Compiled(const char *pattern) { rc = yy_re_compile(pattern, code, code + sizeof code, 0); }
};

// -1 for no match, else the match as [start, end) offsets.
std::pair<long, long> find(const char *pattern, const char *subject) {
    Compiled c(pattern);
    EXPECT_GT(c.rc, 0) << pattern;
    if (!yy_re_match(subject, c.code))
        return {-1, -1};
    return {yy_re_loc1 - subject, yy_re_loc2 - subject};
}

TEST(YyRe, MatchesAndPositions) {
    struct Case {
        const char *pattern, *subject;
        long start, end; // -1: no match
    };
    const Case cases[] = {
        {"abc", "xxabcxx", 2, 5},
        {"abc", "ab", -1, -1},
        {"a.c", "zabcz", 1, 4},
        {".", "", -1, -1},
        {"^A.*", "Apple", 0, 5},
        {"^A.*", "Banana", -1, -1},
        {"^A", "BA", -1, -1},
        {"c$", "abcc", 3, 4},
        {"c$", "cab", -1, -1},
        {"a$b", "xa$b", 1, 4},   // '$' inside the pattern is literal
        {"x^", "ax^", 1, 3},     // so is '^' after the start
        {"ab*", "xabbbc", 1, 5}, // longest run first
        {"ab*c", "ac", 0, 2},
        {"a.*b", "a1b2b3", 0, 5}, // gives back to the last b
        {"*a", "x*a", 1, 3},      // '*' with nothing before it is literal
        {"(*a)", "*a", 0, 2},     // and right after '('
        {"x*", "abc", 0, 0},      // an empty match at the start
        {"[a-c]+", "zzb+", 2, 4},
        {"[]x]", "a]", 1, 2}, // ']' first is a member
        {"[^]x]", "]xq", 2, 3},
        {"[a-]", "b-", 1, 2},  // '-' last is a member
        {"[-a]", "b-", 1, 2},  // and first
        {"[\\]]", "x]", 1, 2}, // a backslash makes the next character a member
        {"[\\n]", "a\nb", 1, 2},
        {"[^a]", "a", -1, -1}, // the end of the subject never matches a negated class
        {"[a]", "\xe1", 0, 1}, // classes test the low seven bits
        {"a\\nb", "a\nb", 0, 3},
        {"a\\.b", "axb a.b", 4, 7},
        {"a{2\\}", "aaa", 0, 2},
        {"a{2,\\}", "caaaa", 1, 5},
        {"a{1,2\\}b", "aaab", 1, 4},
        {"ba{3\\}", "baab", -1, -1},
        {"a\\{2\\}", "aa", 0, 2}, // the escaped brace opens a bound as well
        {"{2", "a{2", 1, 3},      // '{' with nothing before it is literal
        {"[0-9]{3,3\\}", "ab1234", 2, 5},
        {"^$", "", 0, 0},
        {"$", "abc", 3, 3},
    };
    for (const Case &c : cases) {
        auto m = find(c.pattern, c.subject);
        EXPECT_EQ(m.first, c.start) << c.pattern << " / " << c.subject;
        EXPECT_EQ(m.second, c.end) << c.pattern << " / " << c.subject;
    }
}

TEST(YyRe, GroupsAndBackReferences) {
    struct Case {
        const char *pattern, *subject;
        long start, end;
    };
    const Case cases[] = {
        {"(ab)\\1", "xababy", 1, 5},        {"(ab)\\1", "abac", -1, -1}, {"(a*)b\\1", "aabaa", 0, 5},
        {"(a*)b\\1$", "aaba", 1, 4}, // the group gives back until the rest matches
        {"(x)(y)\\2\\1", "xyyx", 0, 4},     {"(a)\\1*", "aaaab", 0, 4},  {"(a)\\1{2\\}", "aaaa", 0, 3},
        {"(a(b)\\2)", "abb", 0, 3}, // an inner group closes first
        {"((((((((()))))))))x", "x", 0, 1},
    };
    for (const Case &c : cases) {
        auto m = find(c.pattern, c.subject);
        EXPECT_EQ(m.first, c.start) << c.pattern << " / " << c.subject;
        EXPECT_EQ(m.second, c.end) << c.pattern << " / " << c.subject;
    }
    const char *subject = "key=value";
    Compiled c("(.*)=(.*)");
    ASSERT_TRUE(yy_re_match(subject, c.code));
    EXPECT_EQ(std::string(yy_re_group_start(1), yy_re_group_end(1)), "key");
    EXPECT_EQ(std::string(yy_re_group_start(2), yy_re_group_end(2)), "value");
    EXPECT_EQ(yy_re_group_start(3), nullptr);
}

TEST(YyRe, ErrorsAreNumberedAndReported) {
    struct Case {
        const char *pattern;
        int error;
    };
    const Case cases[] = {
        {"[\xe9]", 10},
        {"[a-\xe9]", 10},
        {"a{256\\}", 11},
        {"a{x\\}", 16},
        {"a{1,x\\}", 16},
        {"(a)\\2", 25},
        {"(a\\1)", 25},
        {"a\\\nb", 36},
        {"ab\\", 36},
        {")", 42},
        {"(a", 42},
        {"(a))", 42},
        {"()()()()()()()()()()", 43},
        {"a{1,2,3\\}", 44},
        {"a{2}", 45},
        {"a{2\\x", 45},
        {"a{3,2\\}", 46},
        {"[abc", 49},
        {"[", 49},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        Compiled r(c.pattern);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.rc, -c.error) << c.pattern;
        EXPECT_EQ(err, "Regular expression error nr " + std::to_string(c.error) + "\n") << c.pattern;
        EXPECT_FALSE(yy_re_match("anything", r.code)) << c.pattern; // a failed compile leaves no pattern
    }
}

TEST(YyRe, EmptyPatternReusesTheCompiledOne) {
    char code[64] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(yy_re_compile("", code, code + sizeof code, 0), -41); // a fresh buffer holds none
    testing::internal::GetCapturedStderr();
    int len = yy_re_compile("b+", code, code + sizeof code, 0);
    ASSERT_GT(len, 0);
    EXPECT_EQ(yy_re_compile("", code, code + sizeof code, 0), len);
    EXPECT_TRUE(yy_re_match("ab+", code));
    // The end character stops the pattern.
    ASSERT_GT(yy_re_compile("c|ignored", code, code + sizeof code, '|'), 0);
    EXPECT_TRUE(yy_re_match("xc", code));
    EXPECT_FALSE(yy_re_match("ignored", code));
}

TEST(YyRe, BoundedBufferAndWork) {
    char small[16] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(yy_re_compile("abcdefghijklmnop", small, small + sizeof small, 0), -50);
    EXPECT_EQ(yy_re_compile("[a-z]", small, small + 8, 0), -50);
    testing::internal::GetCapturedStderr();

    // Many repetitions against a long subject that never matches: the search gives up, it does
    // not run for ages.
    std::string pattern;
    for (int k = 0; k < 40; ++k)
        pattern += "a*";
    pattern += "b";
    Compiled c(pattern.c_str());
    ASSERT_GT(c.rc, 0);
    std::string subject(3000, 'a');
    EXPECT_FALSE(yy_re_match(subject.c_str(), c.code));
    EXPECT_TRUE(yy_re_match("aab", c.code));
}

} // namespace
