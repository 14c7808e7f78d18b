// Open tables: the names of derived fields and array elements.
#include "ckpreadinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Derived-name helpers. A suffix is placed before an element bracket, and only the first "_STR" is
// removed ("a_STRb_STR" gives "ab_STR"). A numeric zero-based index [n] is shown one-based as
// (n+1), so [11] becomes (12). A non-numeric index is left as it stands.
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
    // Every helper reports success on these inputs, including the ones it leaves unchanged.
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
#include "ckptablerecords.h"
#include "fakesession.h"
#include "kbapi.h"
#include "physdbfilehandle.h"

namespace {

// The open checks the table's permission in each company of the session. tord passes in 100 and
// fails in 200, so status 3007 names company 200, and the description is never read. tcus passes
// twice, so the shared counter reaches 4 (2 + 2).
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
    // Without an alias, the effective alias is the table name.
    EXPECT_EQ(std::string(opened.effectiveAlias().c_str()), "tcus");
    // An alias equal to the name changes nothing; the first other one stays.
    opened.setAlias("tcus");
    EXPECT_TRUE(opened.alias.isEmpty());
    opened.setAlias("c1");
    opened.setAlias("c2");
    EXPECT_EQ(std::string(opened.alias.c_str()), "c1");
}

// get always returns a record when it succeeds, even with no link, with its size field set and no
// entries. free releases it and nulls the pointer.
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
    EXPECT_TRUE(paths->entries == nullptr);
    CKPLinkPaths::free(&paths);
    EXPECT_EQ(paths, nullptr);

    // Three pairs: three equal joins.
    char from[] = "tord", to[] = "tcus", a[] = "cust", b[] = "comp", c[] = "site", x[] = "code", y[] = "comp",
         z[] = "site";
    char *fromFields[] = {a, b, c}, *toFields[] = {x, y, z};
    // A link with three field pairs becomes one entry with three equal joins. The fields keep the
    // bridge's order.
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
    // The fake's outstanding link-path count is back to 0, so get returns the session's link data
    // before it hands over the record.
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
    // free accepts a null argument and a null record pointer.
    CKPLinkPaths::free(nullptr);
    CKPLinkPaths::free(&paths);
}

} // namespace

namespace {

// 25 bridge entries into room for 10: the first ten (t0 to t9) are copied, the count stops at 10,
// and every kind is set to 1. freeTableList nulls the name slots.
TEST(Tables, ListCapacity) {
    std::vector<std::string> storage;
    for (int i = 0; i < 25; ++i)
        storage.push_back("t" + std::to_string(i));
    std::vector<char *> bridgeNames, bridgeDescriptions;
    for (auto &s : storage) {
        bridgeNames.push_back(s.data());
        bridgeDescriptions.push_back(s.data());
    }
    char *names[10], *descriptions[10];
    uint16_t kinds[10] = {};
    uint32_t count = 0;
    ASSERT_EQ(CKPTableRecords::copyTableList(bridgeNames.data(), bridgeDescriptions.data(), 25, names,
                                             descriptions, kinds, 10, &count),
              KP_OK);
    EXPECT_EQ(count, 10u);
    EXPECT_STREQ(names[9], "t9");
    EXPECT_STREQ(descriptions[0], "t0");
    EXPECT_EQ(kinds[9], 1);
    CKPTableRecords::freeTableList(names, descriptions, count);
    EXPECT_EQ(names[0], nullptr);
}

// Fields lose the "tord." qualifier. An enum field gets a "_STR" text field after it, and note
// gets a "_IDX" field after it, each described as its base's description plus " (text)" or "
// (number)". amt[1] has no type of its own and points at amt[0], so it takes amt[0]'s type, length
// and description. Native offsets add up the native lengths: 0, +4 = 4, 8, 12, 16, 20, then +8 =
// 28 and 36.
TEST(Tables, FieldRecordsWithDerivedFieldsAndIndexes) {
    char qty[] = "tord.qty", state[] = "tord.state", note[] = "tord.note", amt0[] = "tord.amt[0]",
         amt1[] = "tord.amt[1]", comp[] = "tord._compnr", label[] = "Status", amount[] = "Amount",
         remark[] = "Remark", open[] = "open";
    KbEnumConst constants[] = {{1, open}};
    KbFieldInfo fields[6] = {};
    fields[0] = {qty, nullptr, 1, 4, 0, 'r', 1, 0, nullptr, 0, nullptr};
    fields[1] = {state, label, 5, 4, 0, 'l', 1, 0, nullptr, 1, constants};
    fields[2] = {note, remark, 7, 4, 0, 'l', 1, 0, nullptr, 0, nullptr};
    fields[3] = {amt0, amount, 2, 8, 2, 'r', 2, 0, nullptr, 0, nullptr};
    fields[4] = {amt1, nullptr, 0, 0, 0, 0, 2, 1, &fields[3], 0, nullptr};
    fields[5] = {comp, nullptr, 1, 4, 0, 'r', 1, 0, nullptr, 0, nullptr};
    KbTableInfo info{6, fields};
    CKPFieldTexts texts{"(text)", "(number)", "Company number"};
    SQLTableRecord *record = nullptr;
    ASSERT_EQ(CKPTableRecords::buildTableRecord(info, "t1", 3, 2, CKPConvertSettings{}, texts, &record),
              KP_OK);
    struct Expect {
        const char *name, *description;
        uint16_t type, length, nativeType, nativeLength, offset;
    } expect[] = {
        {"qty", "", 6, 8, 1, 4, 0},
        {"state", "Status", 6, 8, 5, 4, 4},
        {"state_STR", "Status (text)", 11, 100, 6, 4, 8},
        {"note", "Remark", 13, 12, 7, 4, 12},
        {"note_IDX", "Remark (number)", 6, 8, 8, 4, 16},
        {"amt[0]", "Amount", 6, 8, 2, 8, 20},
        {"amt[1]", "Amount", 6, 8, 2, 8, 28},
        {"_compnr", "Company number", 6, 8, 1, 4, 36},
    };
    ASSERT_EQ(record->fieldCount, std::size(expect));
    EXPECT_STREQ(record->alias, "t1");
    EXPECT_EQ(record->openValue, 3);
    for (size_t i = 0; i < std::size(expect); ++i) {
        const SQLFieldRecord &f = record->fields[i];
        SCOPED_TRACE(expect[i].name);
        EXPECT_STREQ(f.name, expect[i].name);
        EXPECT_STREQ(f.description, expect[i].description);
        EXPECT_EQ(f.type, expect[i].type);
        EXPECT_EQ(f.length, expect[i].length);
        EXPECT_EQ(f.nativeType, expect[i].nativeType);
        EXPECT_EQ(f.nativeLength, expect[i].nativeLength);
        EXPECT_EQ(f.nativeOffset, expect[i].offset);
    }
    SQLIndexInfoRecord *indexes = nullptr;
    ASSERT_EQ(CKPTableRecords::buildIndexInfo(*record, &indexes), KP_OK);
    // One index per field except note; each key is a field position, so 3 is skipped.
    ASSERT_EQ(indexes->count, 7); // all but the memo field
    std::vector<uint16_t> keys;
    for (uint16_t i = 0; i < indexes->count; ++i)
        keys.push_back(indexes->entries[i].keyFields[0]);
    EXPECT_EQ(keys, (std::vector<uint16_t>{0, 1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(indexes->entries[0].flags2[1], 1);
    CKPTableRecords::freeIndexInfo(&indexes);
    CKPTableRecords::freeTableRecord(&record);
    EXPECT_EQ(record, nullptr);

    SQLTableInfoRecord *tableInfo = nullptr;
    // A table-info record gets the full name and kind 100. The extended record carries the given
    // description.
    ASSERT_EQ(CKPTableRecords::buildTableInfo("tord", &tableInfo), KP_OK);
    EXPECT_STREQ(tableInfo->fullName, "tord");
    EXPECT_EQ(tableInfo->kind, 100);
    CKPTableRecords::freeTableInfo(&tableInfo);
    SQLExtendedInfoRecord *extended = nullptr;
    ASSERT_EQ(CKPTableRecords::buildExtendedInfo("Orders", &extended), KP_OK);
    EXPECT_STREQ(extended->description, "Orders");
    CKPTableRecords::freeExtendedInfo(&extended);
}

} // namespace
