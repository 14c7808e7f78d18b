// The bridge object's transactions, query and value records and the host
// link's wrappers, on a scripted link.
#include "bridgefixture.h"
#include "kbrecords.h"

#include <cstring>

namespace {

using Objects = BridgeFixture;

// Local ids start at 1 and wrap from 0xFFFFFFFF back to 1, never giving 0; an id already mapped to
// a remote id is skipped, so after 1 the next id is 3 while 2 maps to 500.
TEST(BridgeIds, WrapToOneAndSkipMappedIds) {
    CTransactionIdMgr ids;
    EXPECT_EQ(ids.getNewId(), 1u);
    ids.setNextId(0xFFFFFFFFu);
    EXPECT_EQ(ids.getNewId(), 0xFFFFFFFFu);
    EXPECT_EQ(ids.getNewId(), 1u) << "never 0";
    ASSERT_TRUE(ids.add(2, 500));
    // A second mapping for an id that already has one is refused and the first stays.
    EXPECT_FALSE(ids.add(2, 501));
    EXPECT_EQ(ids.getNewId(), 3u) << "a mapped id is skipped";
    uint32_t remote = 0;
    EXPECT_TRUE(ids.lookup(2, remote));
    EXPECT_EQ(remote, 500u);
    ids.remove(2);
    EXPECT_FALSE(ids.lookup(2, remote));
}

// Cases: spaces around commas are trimmed, an empty field between commas is kept, a trailing empty
// field is dropped, an empty select gives one empty column, and brackets are left as they are.
TEST(BridgeQuery, SplitColumns) {
    struct {
        const char *select;
        std::vector<std::string> columns;
    } cases[] = {
        {"a.x , b.y,c.z", {"a.x", "b.y", "c.z"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {"", {""}},
        {"t.arr[2]", {"t.arr[2]"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CBridgeQuery::splitColumns(c.select), c.columns) << c.select;
}

// Only a trailing bracketed decimal index is split off; any other shape leaves the column whole
// and sets element to 0, so the 7 put in before each call must always be overwritten; 99999999999
// is too large and also leaves the column whole.
TEST(BridgeQuery, IndexedColumns) {
    struct {
        const char *column;
        const char *name;
        uint32_t element;
    } cases[] = {
        {"t.arr[2]", "t.arr", 2},
        {"t.arr[x]", "t.arr[x]", 0},
        {"t.arr[2]x", "t.arr[2]x", 0},
        {"t.plain", "t.plain", 0},
        {"t.arr[]", "t.arr[]", 0},
        {"t.arr[4294967295]", "t.arr", 0},
        {"t.arr[99999999999]", "t.arr[99999999999]", 0},
    };
    for (const auto &c : cases) {
        std::string name;
        uint32_t element = 7;
        CBridgeObject::splitIndexedColumn(c.column, name, element);
        EXPECT_EQ(name, c.name) << c.column;
        EXPECT_EQ(element, c.element) << c.column;
    }
}

TEST_F(Objects, EmptiedSlotsAreReusedAndUnknownIdsAnswer202) {
    CTransaction *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(object.createTransaction(a, 0), DS_OK);
    ASSERT_EQ(object.createTransaction(b, 0), DS_OK);
    ASSERT_EQ(object.deleteTransaction(a->id), DS_OK);
    ASSERT_EQ(object.createTransaction(c, 0), DS_OK);
    // Deleting a's transaction empties its slot and the next create takes it, so two slots serve
    // three creations.
    EXPECT_EQ(object.getTransactionSlots(), 2u) << "the NULL slot was reused";
    // Unknown ids answer DS_NOT_POSSIBLE without any host call and still set the error record.
    EXPECT_EQ(object.deleteTransaction(999), DS_NOT_POSSIBLE);
    EXPECT_EQ(object.endQuery(999), DS_NOT_POSSIBLE);
    EXPECT_EQ(callCount("endQuery"), 0u) << "nothing sent for an unknown id";
    EXPECT_EQ(object.getError().status, DS_NOT_POSSIBLE);
}

TEST_F(Objects, RowValuesSizesAndTheFailureKeptAfterASuccess) {
    KelmRemoteValue emptyDate;
    emptyDate.type = KN_VALUE_EMPTY_DATE;
    // Column t.arr[2] is asked of the host as name t.arr with element 2, which the scripted link
    // looks up as "t.arr(2)".
    script("t.name,t.arr[2],t.day", "t", "", "",
           {{{"t.name", textValue("abcde")}, {"t.arr(2)", longValue(9)}, {"t.day", emptyDate}}});
    CBridgeQuery query;
    ASSERT_TRUE(query.setup("t.name,t.arr[2],t.day", "t", "", "", "", ""));
    uint32_t id = 0;
    ASSERT_EQ(object.beginQuery(id, query, 0), DS_OK);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(object.fetchQuery(id), DS_OK);
    uint32_t count = 0;
    void **buffers = nullptr;
    uint32_t *sizes = nullptr;
    // Each value gets its own buffer and size, released together by kbFreeFieldValues.
    ASSERT_EQ(object.getFieldValues(id, count, buffers, sizes, KN_TRIM_BOTH), DS_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(sizes[0], 5u);
    // Five text bytes report size 5, the terminating 0 lying in the buffer beyond it.
    EXPECT_EQ(std::memcmp(buffers[0], "abcde", 6), 0) << "n bytes and a terminating 0";
    EXPECT_EQ(sizes[1], 4u);
    EXPECT_EQ(*static_cast<int32_t *>(buffers[1]), 9);
    // An empty date yields size 0 and no buffer.
    EXPECT_EQ(sizes[2], 0u);
    EXPECT_EQ(buffers[2], nullptr);
    kbFreeFieldValues(count, &buffers, &sizes);

    EXPECT_EQ(object.fetchQuery(id), DS_END_OF_FILE);
    // The single row was consumed, so the second fetch reports end of rows without asking the host
    // for an error.
    EXPECT_EQ(callCount("getError"), 0u) << "the end of the rows is not an error";
    EXPECT_EQ(object.fetchQuery(id + 1), DS_NOT_POSSIBLE);
    EXPECT_EQ(object.endQuery(id), DS_OK);
    uint32_t remoteId = 0;
    // Ending the query drops its local-to-remote id mapping.
    EXPECT_FALSE(object.getIdMgr().lookup(id, remoteId));

    // A query the host refuses: its error; the record keeps it after a success.
    CBridgeQuery bad;
    ASSERT_TRUE(bad.setup("x", "nosuch", "", "", "", ""));
    // "nosuch" has no scripted key, so the link answers DS_QUERY_ERROR with "unknown query" in its
    // error, which the object copies.
    EXPECT_EQ(object.beginQuery(id, bad, 0), DS_QUERY_ERROR);
    EXPECT_EQ(object.getError().args[0], "unknown query");
    EXPECT_EQ(object.beginQuery(id, bad, -1), DS_COMPANY);
    int32_t utc = 0;
    EXPECT_EQ(object.dateTimeLocalToUTC(2026, 1, 1, 0, 0, 0, utc), DS_OK);
    // A later successful call leaves the recorded DS_COMPANY failure in place.
    EXPECT_EQ(object.getError().status, DS_COMPANY);
}

TEST_F(Objects, EndingAQueryOnAHostThatHasGoneStillAnswers200) {
    script("t.a", "t", "", "", {});
    CBridgeQuery query;
    ASSERT_TRUE(query.setup("t.a", "t", "", "", "", ""));
    uint32_t id = 0;
    ASSERT_EQ(object.beginQuery(id, query, 0), DS_OK);
    // From here every host call throws KelmCallFailed, which the object reports as DS_ORB.
    state->gone = true;
    EXPECT_EQ(object.fetchQuery(id), DS_ORB);
    // Ending still answers DS_OK while the error record keeps DS_ORB.
    EXPECT_EQ(object.endQuery(id), DS_OK);
    EXPECT_EQ(object.getError().status, DS_ORB);
}

TEST_F(Objects, LinkPaths) {
    KbLinkPathInfo *info = nullptr;
    // A null from-table gives an empty result without asking the host; each result is released
    // with freeLinkPathInfo.
    ASSERT_EQ(object.getTableLinkPathInfo(nullptr, "b", info), DS_OK);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->count, 0u);
    EXPECT_EQ(callCount("getTableLinks"), 0u);
    freeLinkPathInfo(&info);

    ASSERT_EQ(object.getTableLinkPathInfo("a", "b", info), DS_OK);
    EXPECT_EQ(info->count, 0u) << "no links";
    freeLinkPathInfo(&info);

    // Two field pairs between the same two tables form one link with two fields, in the order
    // given.
    state->links = {{"cuno", "cuno"}, {"comp", "ncmp"}};
    ASSERT_EQ(object.getTableLinkPathInfo("tdsls040", "tcmcs010", info), DS_OK);
    ASSERT_EQ(info->count, 1u);
    const KbLink &link = info->links[0];
    EXPECT_STREQ(link.fromTable, "tdsls040");
    EXPECT_STREQ(link.toTable, "tcmcs010");
    ASSERT_EQ(link.fieldCount, 2u);
    EXPECT_STREQ(link.fromFields[1], "comp");
    EXPECT_STREQ(link.toFields[1], "ncmp");
    freeLinkPathInfo(&info);
}

TEST_F(Objects, LoginLogoutAndRemoteFailures) {
    // Not logged on, logoff answers DS_OK without a remote logout.
    EXPECT_EQ(object.logoff(), DS_OK);
    EXPECT_EQ(callCount("logoutKDB"), 0u) << "not logged on: no call";
    scriptLanguage();
    ASSERT_EQ(logon(), DS_OK);
    EXPECT_EQ(object.getProfile().userName, "tester");
    EXPECT_EQ(object.getProfile().kelmVersion, 4u);
    EXPECT_EQ(object.getLanguageDescription(), "English");
    size_t logins = callCount("loginKDB");
    // A second logon answers DS_LOGGED_ON and makes no second remote login.
    EXPECT_EQ(logon(), DS_LOGGED_ON);
    EXPECT_EQ(callCount("loginKDB"), logins) << "no second remote login";
    KnUserRecord user{};
    object.getUserProfile(user);
    EXPECT_STREQ(user.packComb, "B40");
    EXPECT_EQ(user.userLocale, nullptr);
    EXPECT_EQ(user.userLang, '2');

    state->gone = true;
    EXPECT_EQ(object.logoff(), DS_ORB);
    EXPECT_EQ(object.getError().status, DS_ORB);
    // A failed logout leaves the logged-on flag set.
    EXPECT_TRUE(object.getLink().isLoggedOn()) << "a failed logout leaves the flag";
    CBridgeValue memo;
    EXPECT_EQ(object.getMemoText(0, 1, 0, memo), DS_ORB);
}

TEST(BridgeValue, GrowsInEightsAndChecksTypes) {
    CBridgeValue value;
    ASSERT_TRUE(value.assign(textValue("abc")));
    // Three text bytes give a capacity of 8, the buffer growing in steps of 8.
    EXPECT_EQ(value.getCapacity(), 8u);
    const char *text = nullptr;
    ASSERT_TRUE(value.getString(text));
    EXPECT_STREQ(text, "abc");
    int32_t n = 1;
    // getLong on a text value fails and sets its output to 0.
    EXPECT_FALSE(value.getLong(n));
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(value.assign(longValue(-5)));
    EXPECT_EQ(value.getCapacity(), 8u) << "a smaller value reuses the buffer";
    EXPECT_TRUE(value.getLong(n));
    EXPECT_EQ(n, -5);
    EXPECT_FALSE(value.getEnum(n));
    KelmRemoteValue lying = textValue("abc");
    // The declared size 5 disagrees with the three bytes, so assign refuses the value.
    lying.size = 5;
    EXPECT_FALSE(value.assign(lying)) << "a size that disagrees with the bytes";
}

} // namespace
