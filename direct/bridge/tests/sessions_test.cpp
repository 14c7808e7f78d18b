// The sessions of a table and the comparisons the permission checks use.
#include "bridgefixture.h"

namespace {

using Row = ScriptedRow;
using Sessions = BridgeFixture;

// Builds one scripted row of the sessions query: package, module and session code under the column
// names the query selects.
Row session(const char *package, const char *module, const char *code) {
    return Row{{"ttadv200.cpac", textValue(package)},
               {"ttadv200.cmod", textValue(module)},
               {"ttadv200.cses", textValue(code)}};
}

TEST_F(Sessions, SessionsOfATableOrThePlaceholder) {
    // The link answers only this exact query text: the table name "tdsls040" is split into package
    // "td", module "sls" and number "040", and rows come sorted by package, module and session
    // code.
    ScriptedQuery &q = script("ttadv200.cpac,ttadv200.cmod,ttadv200.cses", "ttadv200",
                              "ttadv200._index4={\"td\",\"sls\",\"040\"}",
                              "ttadv200.cpac asc,ttadv200.cmod asc,ttadv200.cses asc",
                              {session("td", "sls", "4100m000"), session("td", "sls", "4101m000"),
                               session("td", "pur", "4200m000")});
    std::vector<std::string> packages, modules, codes;
    ASSERT_EQ(object.fetchTableSessions("tdsls040", packages, modules, codes), DS_OK);
    // The three output vectors run in parallel, so entry i of packages, modules and codes
    // describes one session; three scripted rows give three entries in each.
    EXPECT_EQ(codes, (std::vector<std::string>{"4100m000", "4101m000", "4200m000"}));
    EXPECT_EQ(modules, (std::vector<std::string>{"sls", "sls", "pur"}));

    // With no rows the call still returns DS_OK and hands back exactly one placeholder session;
    // the vectors are replaced, not appended to, since the three earlier entries are gone.
    q.rows.clear();
    ASSERT_EQ(object.fetchTableSessions("tdsls040", packages, modules, codes), DS_OK);
    EXPECT_EQ(packages, std::vector<std::string>{"td"});
    EXPECT_EQ(modules, std::vector<std::string>{"sls"});
    EXPECT_EQ(codes, std::vector<std::string>{"123zz123"});

    q.endStatus = DS_QUERY_ERROR; // a failed fetch is no empty list
    // A failing end of the rows comes back as the call's status (777 here), not as DS_OK with the
    // placeholder.
    EXPECT_EQ(object.fetchTableSessions("tdsls040", packages, modules, codes), 777u);
    EXPECT_TRUE(state->open.empty());
}

TEST(SessionKeys, CompareAndFindPairs) {
    // A null third text compares equal to an empty one, so these two keys give 0.
    EXPECT_EQ(compareSessionKeys("td", "sls", "", "td", "sls", nullptr), 0);
    // Keys order by package, then module, then the third text: "pur" before "sls" decides before
    // "z" against "a" is looked at.
    EXPECT_LT(compareSessionKeys("td", "pur", "z", "td", "sls", "a"), 0);
    EXPECT_GT(compareSessionKeys("td", "sls", "b", "td", "sls", "a"), 0);
    size_t index = 9;
    // With empty lists nothing matches, and the index keeps the value it had (9).
    EXPECT_FALSE(findPairIndex(index, "td", "sls", {}, {}));
    EXPECT_EQ(index, 9u);
    std::vector<std::string> a{"tc", "td", "td"}, b{"com", "sls", "sls"};
    // The two lists are read as pairs (a[i], b[i]); ("td","sls") sits at 1 and 2 and the lowest
    // index is reported.
    EXPECT_TRUE(findPairIndex(index, "td", "sls", a, b));
    EXPECT_EQ(index, 1u) << "the first of two";
}

} // namespace
