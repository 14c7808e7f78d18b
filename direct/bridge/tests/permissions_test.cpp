// Table permissions: the user-key walk (generation 4) and the role walk over
// four levels (generation 5), each as a table of authorisation rows ->
// (verdict, status), on a scripted link that answers only the exact texts.
#include "bridgefixture.h"

namespace {

using Row = ScriptedRow;

// One ttadv200 row: package, module and session code of a session that uses the table.
Row session(const char *package, const char *module, const char *code) {
    return Row{{"ttadv200.cpac", textValue(package)},
               {"ttadv200.cmod", textValue(module)},
               {"ttadv200.cses", textValue(code)}};
}

// Every permission test runs as user "tester" of type 'N'; the super-user test switches the type
// to 'S'.
class Permissions : public BridgeFixture {
  protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        object.profile().userName = "tester";
        object.profile().userType = 'N';
    }
    // tdaaa001 is used by sessions s1 and s2 of module aaa and s3 of bbb;
    // tdccc001 by none.
    void scriptSessions() {
        // Table tdaaa001 is split into package td, module aaa and number 001 for the _index4 key;
        // rows come ordered by package, module and session.
        script("ttadv200.cpac,ttadv200.cmod,ttadv200.cses", "ttadv200",
               "ttadv200._index4={\"td\",\"aaa\",\"001\"}",
               "ttadv200.cpac asc,ttadv200.cmod asc,ttadv200.cses asc",
               {session("td", "aaa", "s1"), session("td", "aaa", "s2"), session("td", "bbb", "s3")});
        script("ttadv200.cpac,ttadv200.cmod,ttadv200.cses", "ttadv200",
               "ttadv200._index4={\"td\",\"ccc\",\"001\"}",
               "ttadv200.cpac asc,ttadv200.cmod asc,ttadv200.cses asc", {});
    }
    // Reset to 7 before each check, so a path that never writes the verdict shows up as 7 instead
    // of passing as 0 or 1.
    uint8_t verdict = 7;
};

// --- generation 4: the user's keys ---

struct KeyRow {
    const char *key, *description;
};
// One generation 4 case: the ttaad999 key rows, an optional fetch failure, and the expected
// verdict and status.
struct KeyCase {
    const char *what;
    const char *table;
    std::vector<KeyRow> rows;
    size_t failAfter; // a fetch failure after this many rows
    uint8_t verdict;
    uint32_t status;
};

// The IN list must equal exactly what the object builds from tdaaa001's three sessions; for
// tdccc001, which has no sessions, the list holds a fixed session key and the module key tdccc.
TEST_F(Permissions, UserKeysWalk) {
    const char *all = "\"tdaaas1\",\"tdaaa\",\"tdaaas2\",\"tdbbbs3\",\"tdbbb\"";
    const char *placeholder = "\"tdccc123zz123\",\"tdccc\"";
    // Key rows are given sorted, as the query asks, and verdict 1 means granted; e.g. "abcdefgh1"
    // has '1' as its ninth byte and grants, while "abcdefgh0" in the case before does not.
    const std::vector<KeyCase> cases = {
        {"no rows", "tdaaa001", {}, SIZE_MAX, 0, DS_OK},
        {"placeholder session, module key", "tdccc001", {{"tdccc", ""}}, SIZE_MAX, 1, DS_OK},
        {"one module key of a later module", "tdaaa001", {{"tdbbb", ""}}, SIZE_MAX, 1, DS_OK},
        {"module key then the module's only session, not granting",
         "tdaaa001",
         {{"tdbbb", ""}, {"tdbbbs3", "abcdefgh0"}},
         SIZE_MAX,
         0,
         DS_OK},
        {"a short description never grants",
         "tdaaa001",
         {{"tdbbb", ""}, {"tdbbbs3", "1"}},
         SIZE_MAX,
         0,
         DS_OK},
        {"ninth byte 1 grants at once",
         "tdaaa001",
         {{"tdbbb", ""}, {"tdbbbs3", "abcdefgh1"}},
         SIZE_MAX,
         1,
         DS_OK},
        {"two module keys in a row", "tdaaa001", {{"tdaaa", ""}, {"tdbbb", ""}}, SIZE_MAX, 1, DS_OK},
        {"a session after the current one", "tdaaa001", {{"tdaaas2", ""}}, SIZE_MAX, 1, DS_OK},
        {"the next session shares six bytes", "tdaaa001", {{"tdaaas1", ""}}, SIZE_MAX, 1, DS_OK},
        {"the last session covered",
         "tdaaa001",
         {{"tdaaas1", ""}, {"tdaaas2", ""}, {"tdbbbs3", ""}},
         SIZE_MAX,
         0,
         DS_OK},
        {"a session before the current one",
         "tdaaa001",
         {{"tdaaas1", ""}, {"tdaaas1", ""}},
         SIZE_MAX,
         0,
         DS_NOT_POSSIBLE},
        {"a fetch failure never grants", "tdaaa001", {{"tdbbb", ""}, {"tdbbbs3", ""}}, 1, 0, 777},
    };
    object.profile().kelmVersion = 4;
    scriptSessions();
    for (const KeyCase &c : cases) {
        std::vector<Row> rows;
        for (const KeyRow &r : c.rows)
            rows.push_back(
                Row{{"ttaad999.keyr", textValue(r.key)}, {"ttaad999.desc", textValue(r.description)}});
        // tdccc001 gets its own IN list; every other case uses tdaaa001's.
        std::string keys = std::string(c.table) == "tdccc001" ? placeholder : all;
        ScriptedQuery &q =
            script("ttaad999.keyr, ttaad999.desc", "ttaad999",
                   "ttaad999.user=\"tester\" AND ttaad999.keyr IN (" + keys + ")", "ttaad999.keyr asc", rows);
        q.failAfter = c.failAfter;
        // Without a failure the query ends with DS_END_OF_FILE; with one, the fetch answers
        // DS_QUERY_ERROR and the object reports the host's 777.
        q.endStatus = c.failAfter == SIZE_MAX ? DS_END_OF_FILE : DS_QUERY_ERROR;
        verdict = 7;
        EXPECT_EQ(object.checkTablePermissionBySession(c.table, 100, verdict), c.status) << c.what;
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_TRUE(state->unknownQueries.empty()) << c.what << ": " << state->unknownQueries.front();
        // Every path, failures included, must end the queries it began.
        EXPECT_TRUE(state->open.empty()) << c.what;
        // Cleared so one failing case does not also fail every later case's check.
        state->unknownQueries.clear();
    }
}

// User type 'S' is granted under generations 4 and 5 without beginning any query; generation 3
// gives DS_VERSION with verdict 0 and records it.
TEST_F(Permissions, SuperUsersAndOtherGenerations) {
    object.profile().userType = 'S';
    for (uint32_t generation : {4u, 5u}) {
        object.profile().kelmVersion = generation;
        EXPECT_EQ(object.checkTablePermissionBySession("tdaaa001", 0, verdict), DS_OK);
        EXPECT_EQ(verdict, 1);
    }
    EXPECT_EQ(callCount("beginQuery"), 0u);
    object.profile().kelmVersion = 3;
    EXPECT_EQ(object.checkTablePermissionBySession("tdaaa001", 0, verdict), DS_VERSION);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(object.getError().status, DS_VERSION);
}

TEST_F(Permissions, AQuoteInTheUserNameIsDoubled) {
    object.profile().kelmVersion = 4;
    object.profile().userName = "a\"b";
    scriptSessions();
    // The user name's quote is doubled inside the where text, "a\"b" becoming "a""b".
    script("ttaad999.keyr, ttaad999.desc", "ttaad999",
           "ttaad999.user=\"a\"\"b\" AND ttaad999.keyr IN (\"tdccc123zz123\",\"tdccc\")", "ttaad999.keyr asc",
           {Row{{"ttaad999.keyr", textValue("tdccc")}, {"ttaad999.desc", textValue("")}}});
    EXPECT_EQ(object.checkTablePermissionBySession("tdccc001", 0, verdict), DS_OK);
    EXPECT_EQ(verdict, 1);
}

// --- generation 5: the roles' authorisations ---

// One authorisation row: role, package, module, session (as the level has
// them) and autg.
struct AuthRow {
    const char *role, *package, *module, *session;
    // In these cases 2 grants and 1 denies, as the case names show.
    int32_t autg;
};
// levelsRun is how many of the four level queries are begun after the sessions query.
struct RoleCase {
    const char *what;
    std::vector<AuthRow> sessionRows, moduleRows, packageRows, roleRows;
    uint8_t verdict;
    uint32_t status;
    // Level 1 is ttams332 (sessions), 2 ttams331 (modules), 3 ttams330 (packages), 4 ttams333
    // (roles).
    size_t levelsRun;
    size_t sessionFailAfter = SIZE_MAX; // a fetch failure at level 1 after this many rows
};

TEST_F(Permissions, RoleWalk) {
    // Shared opening of every level's where: rows for all companies or for company 100, the one
    // passed in, and for the roles r1 and r2; each level closes the role parenthesis and adds its
    // own filter.
    const std::string start = "(allc=1 OR comp=100) AND (crol IN (\"r1\",\"r2\")";
    const std::string sessionWhere =
        start + ") AND (_index2={\"td\",\"aaa\",\"s1\"} OR _index2={\"td\",\"aaa\",\"s2\"} OR "
                "_index2={\"td\",\"bbb\",\"s3\"})";
    // The module level names each distinct module of the table's sessions once, aaa and bbb.
    const std::string moduleWhere = start + ") AND (_index2={\"td\",\"aaa\"} OR _index2={\"td\",\"bbb\"})";
    const std::string packageWhere = start + ") AND (cpac IN (\"td\"))";
    const std::string roleWhere = start + ")";
    // E.g. "a denied session leaves its module and the other module open": s1 is denied for r1,
    // module bbb is granted at level 2, so the walk stops there with verdict 1 after two levels.
    const std::vector<RoleCase> cases = {
        {"a granting session row", {{"r1", "td", "aaa", "s1", 2}}, {}, {}, {}, 1, DS_OK, 1},
        {"no rows anywhere", {}, {}, {}, {}, 0, DS_OK, 4},
        {"a role without rows grants at role level", {}, {}, {}, {{"r2", "", "", "", 2}}, 1, DS_OK, 4},
        {"a denied session leaves its module and the other module open",
         {{"r1", "td", "aaa", "s1", 1}},
         {{"r1", "td", "bbb", "", 2}},
         {},
         {},
         1,
         DS_OK,
         2},
        {"every session denied: a module row cannot grant",
         {{"r1", "td", "aaa", "s1", 1},
          {"r1", "td", "aaa", "s2", 1},
          {"r1", "td", "bbb", "s3", 1},
          {"r2", "td", "aaa", "s1", 1},
          {"r2", "td", "aaa", "s2", 1},
          {"r2", "td", "bbb", "s3", 1}},
         {{"r1", "td", "bbb", "", 2}},
         {{"r1", "td", "", "", 1}, {"r2", "td", "", "", 1}},
         {{"r1", "", "", "", 2}},
         0,
         DS_OK,
         4},
        {"every session denied, no module or package rows: the role row grants",
         {{"r1", "td", "aaa", "s1", 1}, {"r1", "td", "aaa", "s2", 1}, {"r1", "td", "bbb", "s3", 1}},
         {},
         {},
         {{"r1", "", "", "", 2}},
         1,
         DS_OK,
         4},
        {"only the first of two rows of one key counts (denying)",
         {{"r1", "td", "aaa", "s1", 1},
          {"r1", "td", "aaa", "s1", 2},
          {"r1", "td", "aaa", "s2", 1},
          {"r1", "td", "bbb", "s3", 1},
          {"r2", "td", "aaa", "s1", 1},
          {"r2", "td", "aaa", "s2", 1},
          {"r2", "td", "bbb", "s3", 1}},
         {{"r1", "td", "aaa", "", 1}, {"r2", "td", "aaa", "", 1}},
         {{"r1", "td", "", "", 1}, {"r2", "td", "", "", 1}},
         {},
         0,
         DS_OK,
         4},
        {"only the first of two rows of one key counts (granting)",
         {{"r1", "td", "aaa", "s1", 2}, {"r1", "td", "aaa", "s1", 1}},
         {},
         {},
         {},
         1,
         DS_OK,
         1},
        {"equal keys passed over together by one denying row",
         {{"r1", "td", "bbb", "s3", 1},
          {"r2", "td", "aaa", "s1", 1},
          {"r2", "td", "aaa", "s2", 1},
          {"r2", "td", "bbb", "s3", 1}},
         {{"r1", "td", "aaa", "", 1}, {"r1", "td", "bbb", "", 2}, {"r2", "td", "aaa", "", 1}},
         {{"r1", "td", "", "", 2}, {"r2", "td", "", "", 1}},
         {{"r1", "", "", "", 2}},
         0,
         DS_OK,
         4},
        {"a role not in the role list", {{"r9", "td", "aaa", "s1", 1}}, {}, {}, {}, 0, DS_NOT_POSSIBLE, 1},
        {"a row for no session of the table",
         {{"r1", "td", "zzz", "s9", 1}},
         {},
         {},
         {},
         0,
         DS_NOT_POSSIBLE,
         1},
        {"a fetch failure never grants",
         {{"r1", "td", "aaa", "s1", 1}},
         {{"r1", "td", "bbb", "", 2}},
         {},
         {},
         0,
         777,
         1,
         1},
    };
    // Generation 5 puts the roles set on the object, here r1 and r2, into each where text.
    object.profile().kelmVersion = 5;
    object.roles() = {"r1", "r2"};
    scriptSessions();
    // Builds rows holding only the columns its level selects: every level has role and autg, level
    // 1 adds package, module and session, level 2 package and module, level 3 package.
    auto rowsOf = [](const char *table, const std::vector<AuthRow> &list, int level) {
        std::vector<Row> rows;
        std::string t = table;
        for (const AuthRow &r : list) {
            Row row{{t + ".crol", textValue(r.role)}, {t + ".autg", enumValue(r.autg)}};
            if (level <= 3)
                row[t + ".cpac"] = textValue(r.package);
            if (level <= 2)
                row[t + ".cmod"] = textValue(r.module);
            if (level == 1)
                row[t + ".cses"] = textValue(r.session);
            rows.push_back(row);
        }
        return rows;
    };
    for (const RoleCase &c : cases) {
        ScriptedQuery &sessions =
            script("ttams332.crol,ttams332.allc,ttams332.autg,ttams332.cpac,ttams332.cmod,ttams332.cses",
                   "ttams332", sessionWhere, "crol ASC, cpac ASC, cmod ASC, cses ASC, allc DESC",
                   rowsOf("ttams332", c.sessionRows, 1));
        // As in the key walk: a failure at level 1 makes the sessions query answer DS_QUERY_ERROR
        // after that many rows.
        sessions.failAfter = c.sessionFailAfter;
        sessions.endStatus = c.sessionFailAfter == SIZE_MAX ? DS_END_OF_FILE : DS_QUERY_ERROR;
        // Each level's order text must match exactly, allc DESC last at every level.
        script("ttams331.crol,ttams331.allc,ttams331.autg,ttams331.cpac,ttams331.cmod", "ttams331",
               moduleWhere, "crol ASC, cpac ASC, cmod ASC, allc DESC", rowsOf("ttams331", c.moduleRows, 2));
        script("ttams330.crol,ttams330.allc,ttams330.autg,ttams330.cpac", "ttams330", packageWhere,
               "crol ASC, cpac ASC, allc DESC", rowsOf("ttams330", c.packageRows, 3));
        script("ttams333.crol,ttams333.allc,ttams333.autg", "ttams333", roleWhere, "crol ASC, allc DESC",
               rowsOf("ttams333", c.roleRows, 4));
        size_t begins = callCount("beginQuery");
        verdict = 7;
        EXPECT_EQ(object.checkTablePermissionBySession("tdaaa001", 100, verdict), c.status) << c.what;
        EXPECT_EQ(verdict, c.verdict) << c.what;
        // One beginQuery for the ttadv200 sessions plus one per level run, so a case decided at
        // level 2 begins three queries.
        EXPECT_EQ(callCount("beginQuery") - begins, 1 + c.levelsRun)
            << c.what << ": the sessions and the levels";
        EXPECT_TRUE(state->unknownQueries.empty()) << c.what << ": " << state->unknownQueries.front();
        EXPECT_TRUE(state->open.empty()) << c.what;
        state->unknownQueries.clear();
    }
}

} // namespace
