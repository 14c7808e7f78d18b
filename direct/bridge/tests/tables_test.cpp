// Table lists and descriptions from the dictionary, on a scripted link that
// answers only the exact query texts.
#include "bridgefixture.h"

namespace {

using Row = ScriptedRow;

// Fixture for table lists and descriptions; the package combination "B40" and the language '2' set
// in SetUp appear in every scripted query text.
class Tables : public BridgeFixture {
  protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        object.profile().packComb = "B40";
        object.profile().userLang = '2';
    }
    static std::string versions(const std::string &package) {
        // The condition that picks the versions of one package within combination "B40".
        return "ttadv112._index1={\"B40\",\"" + package + "\"}";
    }
    ScriptedQuery &tables(const std::string &package, const std::string &filter, std::vector<Row> rows) {
        std::string where = versions(package) + " AND ttadv420._index2={\"" + package +
                            "\",ttadv112.vers,ttadv112.rele,ttadv112.cust} AND ttadv420.expi=2";
        // A filter is ANDed in parentheses, so its ORs stay inside it.
        if (!filter.empty())
            where += " AND (" + filter + ")";
        // Rows are ordered by module, number and then sequence, so repeats of one table come
        // together, lower sequence first.
        return script("ttadv112.sequ,ttadv420.cmod,ttadv420.flno", "ttadv112,ttadv420", where,
                      "ttadv420.cmod asc,ttadv420.flno asc,ttadv112.sequ asc", std::move(rows));
    }
    ScriptedQuery &descriptions(const std::string &package, const std::string &filter,
                                std::vector<Row> rows) {
        // Descriptions are asked for in the profile's language "2".
        std::string where = versions(package) + " AND ttadv130._index1={\"" + package +
                            "\",ttadv112.vers,ttadv112.rele,ttadv112.cust,3} AND ttadv130.clan=\"2\"";
        if (!filter.empty())
            where += " AND (" + filter + ")";
        return script("ttadv112.sequ,ttadv130.rkey,ttadv130.desc", "ttadv112,ttadv130", where,
                      "ttadv130.rkey asc,ttadv112.sequ asc", std::move(rows));
    }
    static Row table(const char *module, const char *number) {
        return Row{{"ttadv420.cmod", textValue(module)}, {"ttadv420.flno", textValue(number)}};
    }
    static Row description(const char *key, const char *text) {
        return Row{{"ttadv130.rkey", textValue(key)}, {"ttadv130.desc", textValue(text)}};
    }
};

TEST_F(Tables, CompanyZeroListsToolsTablesWithTheLowerSequDescription) {
    // "aad100" comes twice but is expected once; "aad200" has no description row and gets the
    // empty text.
    tables("tt", "", {table("aad", "100"), table("aad", "100"), table("aad", "200"), table("adv", "112")});
    descriptions("tt", "",
                 {description("aad100", "Companies"), description("aad100", "Companies (old)"),
                  description("adv112", "Versions")});
    std::vector<std::string> names, texts;
    // Company 0 with no patterns lists the "tt" tables.
    ASSERT_EQ(object.fetchTableList(names, texts, 0, nullptr, 0, true), DS_OK);
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
    EXPECT_EQ(names, (std::vector<std::string>{"ttaad100", "ttaad200", "ttadv112"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Companies", "", "Versions"}));
    EXPECT_TRUE(state->open.empty());

    // Without descriptions no description query runs.
    size_t begins = callCount("beginQuery");
    ASSERT_EQ(object.fetchTableList(names, texts, 0, nullptr, 0, false), DS_OK);
    // Only the tables query runs the second time: one more beginQuery.
    EXPECT_EQ(callCount("beginQuery"), begins + 1);
    // The descriptions vector comes back empty, not filled with empty texts.
    EXPECT_TRUE(texts.empty());
}

TEST_F(Tables, ACombinationWithoutToolsGetsTxtOnlyWithThePatterns) {
    // The combination's packages are looked up first; only "td" comes back, so "tt" is not among
    // them.
    script("ttaad121.pacc,ttaad121.cpac", "ttaad121", "ttaad121._index1={\"B40\"}", "ttaad121._index1",
           {Row{{"ttaad121.cpac", textValue("td")}}});
    // The second pattern holds a double quote, which the expected filters show doubled as "tt""x".
    const char *patterns[] = {"td*", "tt\"x"};
    std::string tableFilter = "ttadv420.cpac&ttadv420.cmod&ttadv420.flno LIKE \"td*\" OR "
                              "ttadv420.cpac&ttadv420.cmod&ttadv420.flno LIKE \"tt\"\"x\"";
    // The description filter matches package and key, with " *" added after each pattern.
    std::string descriptionFilter = "ttadv130.cpac&ttadv130.rkey LIKE \"td* *\" OR "
                                    "ttadv130.cpac&ttadv130.rkey LIKE \"tt\"\"x *\"";
    tables("td", tableFilter, {table("sls", "040")});
    descriptions("td", descriptionFilter, {description("sls040", "Orders")});
    // "tt" is still asked, but only for module "txt" and still under the patterns.
    tables("tt", "ttadv420.cmod=\"txt\" AND (" + tableFilter + ")", {table("txt", "010")});
    descriptions("tt", "ttadv130.rkey LIKE \"txt.*\" AND (" + descriptionFilter + ")", {});
    std::vector<std::string> names, texts;
    // Company 100 with two patterns and descriptions on.
    ASSERT_EQ(object.fetchTableList(names, texts, 100, patterns, 2, true), DS_OK);
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
    EXPECT_EQ(names, (std::vector<std::string>{"tdsls040", "tttxt010"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Orders", ""}));
}

TEST_F(Tables, AFailedFetchIsReportedNotTakenForTheEnd) {
    ScriptedQuery &q = tables("tt", "", {table("aad", "100"), table("aad", "200")});
    // One row is delivered, then the fetch fails with DS_QUERY_ERROR.
    q.failAfter = 1;
    q.endStatus = DS_QUERY_ERROR;
    std::vector<std::string> names, texts;
    // The failure's status (777) is returned instead of DS_OK with one table; no query is left
    // open.
    EXPECT_EQ(object.fetchTableList(names, texts, 0, nullptr, 0, false), 777u);
    EXPECT_TRUE(state->open.empty());
}

TEST_F(Tables, OneDescriptionAskedForOneRow) {
    // The key "aad100" and language "2" sit in the index condition, and only one row is asked for.
    script("ttadv112.sequ,ttadv130.desc", "ttadv112,ttadv130",
           versions("tt") +
               " AND ttadv130._index1={\"tt\",ttadv112.vers,ttadv112.rele,ttadv112.cust,3,\"aad100\",\"2\"}",
           "ttadv112.sequ asc", std::vector<Row>{Row{{"ttadv130.desc", textValue("Companies")}}},
           "AS SET WITH 1 ROWS");
    std::string text;
    ASSERT_EQ(object.getTableDescription("ttaad100", text), DS_OK);
    EXPECT_EQ(text, "Companies");
    // Clears the rows of the only scripted query, so the second call finds nothing.
    state->queries.begin()->second.rows.clear();
    ASSERT_EQ(object.getTableDescription("ttaad100", text), DS_OK);
    EXPECT_EQ(text, "") << "no row: empty";
}

} // namespace
