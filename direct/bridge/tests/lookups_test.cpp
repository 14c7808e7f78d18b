// The after-logon lookups on a scripted link that answers only the exact
// query texts.
#include "bridgefixture.h"

namespace {

using Lookups = BridgeFixture;
using Row = ScriptedRow;

// The role lookup's where text for user "tester"; the scripted link matches texts exactly, so this
// must equal what the object builds, quotes and braces included.
const char kRolesWhere[] = "ttaad200._index1={\"tester\"}";

// Builds one expansion round's where text from lists that are already quoted and comma-separated,
// e.g. pending "\"R3\",\"R4\"" with known "\"R1\",\"R2\",\"R3\",\"R4\"" for round two.
std::string subRolesWhere(const std::string &pending, const std::string &known) {
    return "ttams201.crol IN (" + pending + ") AND ttams201.srol NOT IN (" + known + ")";
}

TEST_F(Lookups, LanguageDescription) {
    object.profile().userLang = '2';
    // Both rows carry language "2", so the description that comes back shows the lookup takes the
    // first row and stops.
    script("ttaad110.clan,ttaad110.dsca", "ttaad110", "ttaad110.clan IN (\"2\")", "ttaad110._index1",
           {Row{{"ttaad110.clan", textValue("2")}, {"ttaad110.dsca", textValue("English")}},
            Row{{"ttaad110.clan", textValue("2")}, {"ttaad110.dsca", textValue("Second")}}});
    ASSERT_EQ(object.loadLanguageDescription(), DS_OK);
    EXPECT_EQ(object.getLanguageDescription(), "English") << "the first row found";
    EXPECT_TRUE(state->open.empty()) << "the query was ended";

    // With no rows the first fetch answers the query's endStatus, DS_END_OF_FILE by default, and
    // the lookup reports DS_LANGUAGE.
    state->queries.begin()->second.rows.clear();
    EXPECT_EQ(object.loadLanguageDescription(), DS_LANGUAGE);

    // A failed fetch is not the end of the rows: its status, not 2054.
    state->queries.begin()->second.endStatus = DS_QUERY_ERROR;
    // 777 is the status the scripted link's error record holds, so the result is what the object
    // read back from the host rather than DS_QUERY_ERROR itself; the query is still ended.
    EXPECT_EQ(object.loadLanguageDescription(), 777u) << "the host's error";
    EXPECT_TRUE(state->open.empty());

    // A column of another type.
    state->queries.begin()->second = ScriptedQuery{{Row{{"ttaad110.clan", longValue(2)}}}};
    // The clan column now holds a long, so the type check fails and the error record names that
    // column.
    EXPECT_EQ(object.loadLanguageDescription(), DS_COLUMN_TYPE);
    EXPECT_EQ(object.getError().args[0], "ttaad110.clan");
}

TEST_F(Lookups, AValueWithADoubleQuoteIsQuotedByTheErpRule) {
    // The language goes into the link's state because logon takes the user from the login answer;
    // a clan of one double quote must appear in the where text as four quotes.
    state->user.userLang = '"';
    script("ttaad110.clan,ttaad110.dsca", "ttaad110", "ttaad110.clan IN (\"\"\"\")", "ttaad110._index1",
           {Row{{"ttaad110.clan", textValue("\"")}, {"ttaad110.dsca", textValue("Quote")}}});
    state->user.userName = "te\"ster";
    // Generation 5 makes logon read roles too, so the ttaad200 lookup, with the quote of
    // "te\"ster" doubled, has to be scripted; it returns no rows.
    state->version = 5;
    script("ttaad200.crol", "ttaad200", "ttaad200._index1={\"te\"\"ster\"}", "", {});
    ASSERT_EQ(logon(), DS_OK);
    // gtest streams the message only when the check fails, so front() is called only on a
    // non-empty list.
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
    EXPECT_EQ(object.getLanguageDescription(), "Quote");
}

TEST_F(Lookups, RolesAreReadOnlyForGenerationFiveAndNotForUserTypeS) {
    scriptLanguage();
    ASSERT_EQ(logon(), DS_OK);
    // Under generation 4, the link state's default, logon begins only one query.
    EXPECT_EQ(callCount("beginQuery"), 1u) << "generation 4 reads no roles";

    // User type 'S' gives no roles and begins no query, even on a direct call.
    object.profile().userType = 'S';
    ASSERT_EQ(object.loadUserRoles(), DS_OK);
    EXPECT_TRUE(object.getRoles().empty());
    EXPECT_EQ(callCount("beginQuery"), 1u);
}

TEST_F(Lookups, RolesExpandInRoundsUntilNothingNewAppears) {
    object.profile().userName = "tester";
    object.profile().userType = 'N';
    // Two of six elements set; below them a cycle back to the first.
    script("ttaad200.crol", "ttaad200", kRolesWhere, "",
           {Row{{"ttaad200.crol", textValue("R1")},
                {"ttaad200.crol(1)", textValue("")},
                {"ttaad200.crol(2)", textValue("R2")},
                {"ttaad200.crol(3)", textValue("")},
                {"ttaad200.crol(4)", textValue("")},
                {"ttaad200.crol(5)", textValue("")}}});
    // Round one asks for R1 and R2, taken from the six-element row with its empty elements
    // skipped; R3 comes back twice but appears once in the result.
    script("ttams201.srol", "ttams201", subRolesWhere("\"R1\",\"R2\"", "\"R1\",\"R2\""), "ttams201.srol ASC",
           {Row{{"ttams201.srol", textValue("R3")}}, Row{{"ttams201.srol", textValue("R3")}},
            Row{{"ttams201.srol", textValue("R4")}}});
    // Kept by reference so the second half can give round two a row and a failure.
    ScriptedQuery &round2 =
        script("ttams201.srol", "ttams201", subRolesWhere("\"R3\",\"R4\"", "\"R1\",\"R2\",\"R3\",\"R4\""),
               "ttams201.srol ASC", {});
    ASSERT_EQ(object.loadUserRoles(), DS_OK);
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
    EXPECT_EQ(object.getRoles(), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
    EXPECT_TRUE(state->open.empty());

    // A failure in round two: the roles so far stand, logon goes on, the record keeps it.
    round2.rows = {Row{{"ttams201.srol", textValue("R5")}}};
    // failAfter 0 makes round two's first fetch answer endStatus although a row is scripted, so R5
    // is never read.
    round2.failAfter = 0;
    round2.endStatus = DS_QUERY_ERROR;
    ASSERT_EQ(object.loadUserRoles(), DS_OK);
    EXPECT_EQ(object.getRoles(), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
    EXPECT_EQ(object.getError().status, 777u);
}

TEST_F(Lookups, NoUserRowMeansNoRoles) {
    object.profile().userName = "tester";
    // The user query exists but returns nothing.
    script("ttaad200.crol", "ttaad200", kRolesWhere, "", {});
    ASSERT_EQ(object.loadUserRoles(), DS_OK);
    EXPECT_TRUE(object.getRoles().empty());
}

} // namespace

namespace {

using Companies = BridgeFixture;

// Select list of the company lookup; its order is part of the scripted key.
const char kCompanies[] = "ttaad100.comp,ttaad100.pacc,ttaad100.cpnm";

TEST_F(Companies, CheckByGeneration) {
    object.profile().userName = "tester";
    object.profile().packComb = "B40";
    object.profile().userType = 'N';
    ScriptedQuery &companies = script(kCompanies, "ttaad100", "", "ttaad100._index1",
                                      {Row{{"ttaad100.comp", longValue(100)},
                                           {"ttaad100.pacc", textValue("B40")},
                                           {"ttaad100.cpnm", textValue("Main")}},
                                       Row{{"ttaad100.comp", longValue(200)},
                                           {"ttaad100.pacc", textValue("B50")},
                                           {"ttaad100.cpnm", textValue("Other")}}});
    // Only company 100's access row is scripted; since no unknown query is allowed, companies 200,
    // 0 and -1 must fail before a ttaad220 lookup is begun.
    ScriptedQuery &access = script("ttaad220.comp", "ttaad220", "ttaad220._index1={100,\"tester\"}", "",
                                   {Row{{"ttaad220.comp", longValue(100)}}});
    // Each case: generation, company, whether the access row exists, expected status and name;
    // e.g. company 200 has package B50, not the profile's B40, so DS_COMPANY_PACKAGE, while
    // generation 5 accepts 100 without an access row.
    struct {
        uint32_t generation;
        int32_t company;
        bool listed;
        uint32_t status;
        const char *name;
    } cases[] = {
        {4, 100, true, DS_OK, "Main"},        {4, 100, false, DS_COMPANY_USER, ""},
        {5, 100, false, DS_OK, "Main"},       {4, 200, true, DS_COMPANY_PACKAGE, ""},
        {4, 0, true, DS_COMPANY_UNKNOWN, ""}, {4, -1, true, DS_COMPANY, ""},
        {3, 100, true, DS_VERSION, ""},
    };
    for (const auto &c : cases) {
        object.profile().kelmVersion = c.generation;
        // resize drops the row when not listed and appends one row for company 100 when listed; it
        // never changes a row already there.
        access.rows.resize(c.listed ? 1 : 0, Row{{"ttaad220.comp", longValue(100)}});
        std::string name;
        EXPECT_EQ(object.checkCompany(c.company, name), c.status) << c.generation << " " << c.company;
        EXPECT_EQ(name, c.name) << c.generation << " " << c.company;
        EXPECT_TRUE(state->open.empty());
    }
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();

    // A failed fetch is its own failure, never "no such company".
    companies.failAfter = 0;
    companies.endStatus = DS_QUERY_ERROR;
    object.profile().kelmVersion = 4;
    std::string name;
    EXPECT_EQ(object.checkCompany(100, name), 777u);
}

TEST_F(Companies, PackagesOfTheCombination) {
    object.profile().packComb = "B\"40";
    // "B\"40" is quoted as "B""40"; the scripted rows hold only cpac.
    script("ttaad121.pacc,ttaad121.cpac", "ttaad121", "ttaad121._index1={\"B\"\"40\"}", "ttaad121._index1",
           {Row{{"ttaad121.cpac", textValue("tt")}}, Row{{"ttaad121.cpac", textValue("")}},
            Row{{"ttaad121.cpac", textValue("tt")}}});
    std::vector<std::string> packages;
    ASSERT_EQ(object.readCombinationPackages(packages), DS_OK);
    // Empty and repeated package codes are all kept, in row order.
    EXPECT_EQ(packages, (std::vector<std::string>{"tt", "", "tt"}));
}

} // namespace
