// Open tables: the names of derived fields and array elements.
#include "ckpreadinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Tables, DerivedAndElementNames) {
    struct {
        bool (*fn)(SAnsiString &, const char *);
        const char *in, *out;
    } cases[] = {
        {addStrSuffix, "state", "state_STR"},
        {addStrSuffix, "state[3]", "state_STR[3]"},
        {addIdxSuffix, "note", "note_IDX"},
        {addIdxSuffix, "note[0]", "note_IDX[0]"},
        {removeStrSuffix, "state_STR[3]", "state[3]"},
        {removeStrSuffix, "a_STRb_STR", "ab_STR"},
        {removeStrSuffix, "plain", "plain"},
        {removeIdxSuffix, "note_IDX", "note"},
        {elementDisplayName, "qty[0]", "qty(1)"},
        {elementDisplayName, "qty[11]", "qty(12)"},
        {elementDisplayName, "qty", "qty"},
        {elementDisplayName, "qty[x]", "qty[x]"},
    };
    for (const auto &c : cases) {
        SAnsiString out;
        EXPECT_TRUE(c.fn(out, c.in));
        EXPECT_EQ(std::string(out.c_str()), c.out) << c.in;
    }
}

} // namespace

// ---- Open tables and link paths through a session kept in memory ----------

#define SQLDRIVER_RECORDS_ONLY
#include "ckplinkpaths.h"
#include "fakesession.h"
#include "kbapi.h"
#include "physdbfilehandle.h"

namespace {

TEST(Tables, OpenChecksEveryCompanyFirst) {
    qktest::FakeSession session;
    session.companies = {100, 200};
    session.permittedIn["tord"] = {100};
    PhysDbFileHandle refused(&session);
    char error[255] = "";
    EXPECT_EQ(refused.open("tord", "t1", error), 1);
    EXPECT_STREQ(error, "status 3007 tord 200");
    EXPECT_EQ(session.descriptions, 0);

    PhysDbFileHandle opened(&session);
    EXPECT_EQ(opened.open("tcus", nullptr, error), KP_OK);
    EXPECT_EQ(session.permissionChecks, 4);
    EXPECT_EQ(std::string(opened.description.c_str()), "Table tcus");
    EXPECT_EQ(std::string(opened.effectiveAlias().c_str()), "tcus");
    // An alias equal to the name changes nothing; the first other one stays.
    opened.setAlias("tcus");
    EXPECT_TRUE(opened.alias.isEmpty());
    opened.setAlias("c1");
    opened.setAlias("c2");
    EXPECT_EQ(std::string(opened.alias.c_str()), "c1");
}

TEST(Tables, LinkPaths) {
    qktest::FakeSession session;
    char error[255] = "";
    SQLLinkPathRecord *paths = nullptr;
    // No link between the tables.
    KbLinkPathInfo none{nullptr, 0};
    session.linkPaths = &none;
    ASSERT_EQ(CKPLinkPaths::get(&session, "tord", "tcus", &paths, error), KP_OK);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths->size, sizeof(SQLLinkPathRecord));
    EXPECT_EQ(paths->count, 0);
    EXPECT_EQ(paths->entries, nullptr);
    CKPLinkPaths::free(&paths);
    EXPECT_EQ(paths, nullptr);

    // Three pairs: three equal joins.
    char from[] = "tord", to[] = "tcus", a[] = "cust", b[] = "comp", c[] = "site", x[] = "code", y[] = "comp",
         z[] = "site";
    char *fromFields[] = {a, b, c}, *toFields[] = {x, y, z};
    KbLink link{from, to, fromFields, toFields, 3};
    KbLinkPathInfo one{&link, 1};
    session.linkPaths = &one;
    ASSERT_EQ(CKPLinkPaths::get(&session, "tord", "tcus", &paths, error), KP_OK);
    ASSERT_EQ(paths->count, 1);
    const SQLLinkPathEntry &entry = paths->entries[0];
    EXPECT_EQ(entry.size, sizeof(SQLLinkPathEntry));
    EXPECT_STREQ(entry.firstTable, "tord");
    EXPECT_STREQ(entry.secondTable, "tcus");
    ASSERT_EQ(entry.pairCount, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entry.joinTypes[i], SQL_JOIN_EQUAL);
        EXPECT_STREQ(entry.firstFields[i], fromFields[i]);
        EXPECT_STREQ(entry.secondFields[i], toFields[i]);
    }
    EXPECT_EQ(session.linkPathsOut, 0);
    CKPLinkPaths::free(&paths);

    // Missing names give the empty record; a bridge failure none.
    ASSERT_EQ(CKPLinkPaths::get(&session, nullptr, "tcus", &paths, error), KP_OK);
    EXPECT_EQ(paths->count, 0);
    CKPLinkPaths::free(&paths);
    session.linkPathStatus = 777;
    EXPECT_EQ(CKPLinkPaths::get(&session, "tord", "tcus", &paths, error), 1);
    EXPECT_EQ(paths, nullptr);
    EXPECT_STREQ(error, "bridge status 777");
    CKPLinkPaths::free(nullptr);
    CKPLinkPaths::free(&paths);
}

} // namespace
