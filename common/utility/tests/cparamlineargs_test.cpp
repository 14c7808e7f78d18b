/*
 * Tests a parser for command lines of the form program -name value. It keeps the program name
 * apart from an ordered list of name/value pairs whose names ignore case. The entries helper asks
 * getValue for each given name and records only those found, so a case can list names that must be
 * absent as well as names that must be present. Further tests use find, add, remove, parse and
 * clear on one object, and check that the output of getCommandLine parses back to the same pairs.
 */
#include "cparamlineargs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const CParamLineArgs &args, const std::vector<std::string> &names) {
    Entries out;
    for (const std::string &n : names) {
        SAnsiString value;
        if (args.getValue(n.c_str(), value))
            out.emplace_back(n, value.c_str());
    }
    return out;
}

TEST(CParamLineArgs, ParsesDashNameValuePairs) {
    struct Case {
        const char *line;
        std::vector<std::string> names;
        Entries want;
        int count;
    } cases[] = {
        {"prog -a 1 -b -c 3 x", {"a", "b", "c", "x"}, {{"a", "1"}, {"b", ""}, {"c", "3"}}, 3},
        {"prog --parentid 77", {"parentid"}, {{"parentid", "77"}}, 1},
        {"prog -A 1 -a 2", {"a"}, {{"a", "2"}}, 1},
        {"prog -path \"C:/Program Files/x\"", {"path"}, {{"path", "C:/Program Files/x"}}, 1},
        {"prog -n -5", {"n", "5"}, {{"n", ""}, {"5", ""}}, 2},
        {"prog", {}, {}, 0},
        {"prog\t-k\r\nv ---", {"k", "---"}, {{"k", "v"}, {"---", ""}}, 2}, // dashes only: kept whole
    };
    // In the first case, "x" follows the value 3 without a dash and is dropped. A name repeated in
    // another case keeps the later value. "-5" after -n is read as a new name 5, so n stays empty.
    // The leading dashes of "--parentid" are stripped, but a run of dashes alone is kept as the
    // name.
    for (const Case &c : cases) {
        CParamLineArgs args(c.line);
        EXPECT_EQ(std::string(args.getProgramName().c_str()), "prog") << c.line;
        EXPECT_EQ(args.getCount(), c.count) << c.line;
        EXPECT_EQ(entries(args, c.names), c.want) << c.line;
    }
}

TEST(CParamLineArgs, NamesIgnoreCaseAndAddReplaces) {
    CParamLineArgs args("prog -ParentId 12");
    SAnsiString v;
    EXPECT_TRUE(args.getValue("PARENTID", v));
    EXPECT_EQ(v, "12");
    EXPECT_EQ(args.find("parentid"), 0);
    args.add("other", "x");
    // Adding a name that exists, in any case, replaces its entry and moves it to the end. This is
    // why other moves from position 1 to 0.
    args.add("PARENTID", "13");
    EXPECT_EQ(args.find("other"), 0);
    EXPECT_EQ(args.find("parentid"), 1);
    EXPECT_TRUE(args.remove("Other"));
    // A second remove of the same name reports false because it is gone.
    EXPECT_FALSE(args.remove("other"));
    args.parse("");
    EXPECT_EQ(args.getCount(), 1) << "an empty text changes nothing";
    args.clear();
    EXPECT_EQ(args.getCount(), 0);
    // clear drops the pairs but keeps the program name.
    EXPECT_EQ(args.getProgramName(), "prog");
}

TEST(CParamLineArgs, CommandLineQuotesBlanksAndParsesBack) {
    CParamLineArgs built;
    built.add("parentid", "1234");
    SAnsiString text;
    built.getCommandLine(text);
    // Each pair is written as -name value followed by a blank. An object built without a line
    // writes no program name.
    EXPECT_EQ(text, "-parentid 1234 ");

    built.add("q", "\"already quoted\"");
    built.getCommandLine(text);
    // A value that is already in quotes is written as it stands, not quoted again.
    EXPECT_EQ(text, "-parentid 1234 -q \"already quoted\" ");

    CParamLineArgs original("\"/opt/my tools/host\" -a \"x y\" -b -c 3");
    original.getCommandLine(text);
    // The program path and the value x y both contain blanks and survive the round trip.
    CParamLineArgs again(text);
    EXPECT_EQ(again.getProgramName(), "/opt/my tools/host");
    EXPECT_EQ(entries(again, {"a", "b", "c"}), (Entries{{"a", "x y"}, {"b", ""}, {"c", "3"}}));
}

} // namespace
