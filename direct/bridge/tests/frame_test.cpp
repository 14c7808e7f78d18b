// The entries' frame on a live handle whose object runs on a scripted link:
// what is recorded, what is answered, and the lookups behind the entries.
#include "cbridgequeryobject.h"
#include "kbhandles.h"
#include "scriptedlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Puts a query object on a scripted link straight into the process handle table, so the exported
// entries run on a live handle without a host. The profile is set to version 4 and user tester,
// and the scripted query texts below rely on those values.
class BridgeFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        auto made = std::make_unique<CBridgeQueryObject>();
        made->getLink().attach(std::make_unique<ScriptedLink>(state));
        made->profile().kelmVersion = 4;
        made->profile().userName = "tester";
        // The raw pointer stays valid while the table owns the object, until TearDown destroys it
        // through the handle.
        object = made.get();
        handle = kbHandleOf(getBridgeHandles().add(std::move(made)));
    }
    void TearDown() override { KBDestroyBridgeObject(&handle); }
    uint32_t recorded() {
        KnErrorRecord error{};
        // Reads the status the last entry recorded, which can differ from the answer that entry
        // returned.
        EXPECT_EQ(KBGetError(handle, &error), DS_OK);
        return error.status;
    }

    std::shared_ptr<ScriptedLink::State> state = std::make_shared<ScriptedLink::State>();
    CBridgeQueryObject *object = nullptr;
    KbHandle handle = nullptr;
};

TEST_F(BridgeFrame, EndingAnUnknownTransactionAnswers200AndRecords202) {
    EXPECT_EQ(KBEndQuery(handle, 4711), DS_OK);
    EXPECT_EQ(recorded(), static_cast<uint32_t>(DS_NOT_POSSIBLE));
}

TEST_F(BridgeFrame, AnExceptionAnswers201AndIsRecorded) {
    // Every call to the scripted link now throws. The entries answer DS_EXCEPTION, leave utc at 5
    // but reset the verdict to 0, and record no error arguments.
    state->raise = true;
    int32_t utc = 5;
    EXPECT_EQ(KBDateTimeLocalToUTC(handle, 2026, 12, 15, 1, 2, 3, &utc), DS_EXCEPTION);
    EXPECT_EQ(utc, 5);
    EXPECT_EQ(recorded(), static_cast<uint32_t>(DS_EXCEPTION));
    uint8_t verdict = 1;
    EXPECT_EQ(KBCheckTablePermissionBySession(handle, "tdsls040", 100, &verdict), DS_EXCEPTION);
    EXPECT_EQ(verdict, 0);
    KnErrorRecord error{};
    KBGetError(handle, &error);
    for (const char *arg : error.args)
        EXPECT_EQ(arg, nullptr);
}

// A generation-5 user without roles may read nothing: the answer comes
// without a query (the ERP refuses one with an empty role list).
TEST_F(BridgeFrame, AUserWithoutRolesIsRefusedWithoutAQuery) {
    object->profile().kelmVersion = 5;
    object->profile().userType = 'N';
    // An empty entry for the session lookup, so that query would not show up as unknown if it ran;
    // the beginQuery count shows it does not run.
    state->queries[ScriptedLink::key("ttadv200.cpac,ttadv200.cmod,ttadv200.cses", "ttadv200",
                                     "ttadv200._index4={\"td\",\"sls\",\"040\"}",
                                     "ttadv200.cpac asc,ttadv200.cmod asc,ttadv200.cses asc")];
    uint8_t verdict = 7;
    EXPECT_EQ(KBCheckTablePermissionBySession(handle, "tdsls040", 100, &verdict), DS_OK);
    EXPECT_EQ(verdict, 0);
    EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "beginQuery"), 0);
    // The streamed front() is evaluated only when the check fails, that is, only when the list is
    // not empty.
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
}

TEST_F(BridgeFrame, TableInfoAndPermissionThroughTheEntries) {
    // tdsls040: no session, no field; a module key of the user.
    state->queries[ScriptedLink::key("ttadv200.cpac,ttadv200.cmod,ttadv200.cses", "ttadv200",
                                     "ttadv200._index4={\"td\",\"sls\",\"040\"}",
                                     "ttadv200.cpac asc,ttadv200.cmod asc,ttadv200.cses asc")];
    // The role lookup answers the module key tdsls with an empty description, which is enough for
    // verdict 1.
    state
        ->queries[ScriptedLink::key(
            "ttaad999.keyr, ttaad999.desc", "ttaad999",
            "ttaad999.user=\"tester\" AND ttaad999.keyr IN (\"tdsls123zz123\",\"tdsls\")",
            "ttaad999.keyr asc")]
        .rows = {{{"ttaad999.keyr", textValue("tdsls")}, {"ttaad999.desc", textValue("")}}};
    uint8_t verdict = 0;
    EXPECT_EQ(KBCheckTablePermissionBySession(handle, "tdsls040", 100, &verdict), DS_OK);
    EXPECT_EQ(verdict, 1);

    // The package combination is empty text because the profile sets none. This lookup and the
    // next one answer with no rows.
    state->queries[ScriptedLink::key("ttadv112.sequ,ttadv422.fdno,ttadv422.vers,ttadv422.rele,ttadv422.cust",
                                     "ttadv112,ttadv422",
                                     "ttadv112._index1={\"\",\"td\"} AND "
                                     "ttadv422._index1={\"td\",\"sls\",\"040\",ttadv112.vers,ttadv112.rele,"
                                     "ttadv112.cust} AND ttadv422.comb=2",
                                     "ttadv112.sequ asc,ttadv422.fdno asc")];
    state->queries[ScriptedLink::key(
        "ttadv112.sequ,ttadv422.fdno,ttadv422.fdnm,ttadv422.clab,ttadv422.dept,ttadv400.cpac,ttadv400.cdom,"
        "ttadv400.type,ttadv400.leng,ttadv400.adju,ttadv400.diga,ttadv400.digb",
        "ttadv112,ttadv422,ttadv400",
        "ttadv422._index1={\"td\",\"sls\",\"040\",\"\",\"\",\"\"} AND ttadv422.comb=2 AND "
        "ttadv112._index1={\"\",\"td\"} AND ttadv112.sequ>=-1 AND "
        "ttadv400._index1={ttadv422.pacd,ttadv422.cdom,ttadv112.vers,ttadv112.rele,ttadv112.cust}",
        "ttadv422.fdno asc,ttadv112.sequ asc")];
    KbTableInfo *info = nullptr;
    // Even with no dictionary rows, the record holds one field, the company number, so fieldCount
    // is 1.
    ASSERT_EQ(KBFetchTableInfo(handle, "tdsls040", &info, 1, 1), DS_OK);
    ASSERT_EQ(info->fieldCount, 1u);
    EXPECT_STREQ(info->fields[0].name, "tdsls040._compnr");
    EXPECT_STREQ(info->fields[0].label, "Company Number");
    // KBFreeTableInfo frees the whole record and clears the caller's pointer.
    KBFreeTableInfo(&info);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
}

} // namespace
