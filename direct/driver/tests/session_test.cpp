// The server session: company lists, connect and close through the fake
// bridge, and the enumeration cache.
// The bridge's headers declare a TestFcn of their own.
#define SQLDRIVER_RECORDS_ONLY
#include "ckpbridgewrapper.h"
#include "driverfixture.h"
#include "physdbserverhandle.h"

#include <gtest/gtest.h>

#include <cstring>

using drvtest::DriverFixture;
using drvtest::FakeBridge;
using nlohmann::json;

namespace {

// Fixture for the server-session tests. SetUp loads the fake bridge, gives it one table, tccom010,
// on top of the default scenario, and initialises the driver. The scenario stays a member, so a
// test can change it and configure the fake again.
class SessionTest : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        ASSERT_TRUE(fake.loaded());
        scenario = drvtest::defaultScenario();
        // tccom010.stat lists value 1 twice ("Open", then "Free") to show which text wins.
        // tccom010.pref has three elements for the element-name lookup. tccom010.cuno has no
        // enumeration constants at all.
        scenario["tables"] = {{"tccom010",
                               {{"description", "Customers"},
                                {"fields",
                                 {{{"name", "tccom010.cuno"}, {"kind", 3}, {"size", 6}},
                                  {{"name", "tccom010.stat"},
                                   {"kind", 5},
                                   {"enums", {{1, "Open"}, {2, "Closed"}, {1, "Free"}}}},
                                  {{"name", "tccom010.pref"},
                                   {"kind", 5},
                                   {"elements", 3},
                                   {"enums", {{10, "Low"}, {20, "High"}}}}}}}}};
        fake.configure(scenario);
        ASSERT_EQ(initDriver(nullptr), SQL_OK);
        // Clearing the record drops the calls made by driver initialisation, so fake.calls() holds
        // only what each test itself causes. The company-list test relies on this when it expects
        // an empty list.
        fake.clearRecord();
    }
    // Fills the handle's logon info only; nothing reaches the bridge until connect reads these
    // fields. The password defaults to "secret", and the fake records it masked as "***".
    void logon(PhysDbServerHandle &handle, const char *companies, const char *password = "secret") {
        CKPLogonInfo &info = handle.getLogonInfo();
        info.versionCode = "42b7";
        info.server = "erp1";
        info.softwareEnvironment = "prod";
        info.user = "admin";
        info.password = password;
        info.companyList = companies;
    }
    FakeBridge fake;
    json scenario;
};

// Valid lists are comma-separated whole non-negative numbers, each given once. "0" is allowed
// alone. Empty entries, an empty list, duplicates, signs and trailing letters all get the same
// invalid-list text. Company 0 next to any other company gets its own text. After a refusal the
// handle holds no companies, so none of the valid part survives.
TEST_F(SessionTest, CompanyListsAreWholeDistinctNumbersWithZeroAlone) {
    struct Case {
        const char *list;
        SQLResult result;
        std::vector<int32_t> companies;
        const char *text;
    };
    const char *listText =
        "The company list is invalid: give whole non-negative company numbers separated by "
        "commas, each once.";
    const Case cases[] = {
        {"100,200", SQL_OK, {100, 200}, ""},
        {"0", SQL_OK, {0}, ""},
        {"100,,200", SQL_ERROR, {}, listText},
        {"", SQL_ERROR, {}, listText},
        {"100,100", SQL_ERROR, {}, listText},
        {"-5", SQL_ERROR, {}, listText},
        {"10x", SQL_ERROR, {}, listText},
        {"0,100", SQL_ERROR, {}, "Company 0 cannot be combined with other companies."},
        {"100,0", SQL_ERROR, {}, "Company 0 cannot be combined with other companies."},
    };
    // Each case uses a fresh handle, so companies parsed by an earlier case cannot leak into the
    // next one.
    for (const Case &c : cases) {
        PhysDbServerHandle handle;
        logon(handle, c.list);
        // The buffer starts empty, and the cases expect "" on success, so parseCompanyList leaves
        // the text untouched when it accepts a list.
        char text[SQL_ERROR_TEXT_SIZE] = {};
        EXPECT_EQ(handle.parseCompanyList(text), c.result) << c.list;
        EXPECT_STREQ(text, c.text) << c.list;
        std::vector<int32_t> got;
        for (int i = 0; i < handle.getCompanyCount(); i++)
            got.push_back(handle.getCompanyNumber(i));
        EXPECT_EQ(got, c.companies) << c.list;
    }
    // Parsing the list makes no bridge call.
    EXPECT_TRUE(fake.calls().empty());
}

// A full connect with two companies. The optional impersonated user, protocol and port must reach
// the logon call unchanged. Language and company names are read from the fake after the logon.
TEST_F(SessionTest, ConnectLogsOnAndReadsLanguageAndCompanyNames) {
    PhysDbServerHandle handle;
    logon(handle, "100,200");
    handle.getLogonInfo().impersonatedUser = "clerk";
    handle.getLogonInfo().loginProtocol = 1;
    handle.getLogonInfo().port = 2000;
    char text[SQL_ERROR_TEXT_SIZE] = {};
    ASSERT_EQ(handle.connect(text), SQL_OK) << text;
    EXPECT_TRUE(handle.isConnected());
    EXPECT_STREQ(handle.getUserLanguageCode().c_str(), "2");
    EXPECT_STREQ(handle.getUserLanguageDesc().c_str(), "English");
    EXPECT_STREQ(handle.getCompanyName(0).c_str(), "Main company");
    EXPECT_STREQ(handle.getCompanyName(1).c_str(), "Branch");
    // findCompany returns the position in the parsed list: 200 is second, so 1. A number not in
    // the list gives -1.
    EXPECT_EQ(handle.findCompany(200), 1);
    EXPECT_EQ(handle.findCompany(300), -1);
    json calls = fake.record();
    // calls[1] is KBLogonKelm, since the bridge object is created first (see the order below). The
    // handle argument is copied from the record itself because its value is chosen by the fake.
    // dbpName is empty because logon never sets it.
    EXPECT_EQ(calls[1]["args"], (json{{"handle", calls[1]["args"]["handle"]},
                                      {"ver", "42b7"},
                                      {"srv", "erp1"},
                                      {"kse", "prod"},
                                      {"usr", "admin"},
                                      {"pwd", "***"},
                                      {"impName", "clerk"},
                                      {"dbpName", ""},
                                      {"proto", 1},
                                      {"port", 2000}}));
    // close logs off, destroys the bridge object and forgets the companies. Afterwards the fake
    // has no live objects left.
    handle.close();
    EXPECT_FALSE(handle.isConnected());
    EXPECT_EQ(handle.getCompanyCount(), 0);
    EXPECT_EQ(fake.liveObjects(), 0);
    // Each company is checked and its description freed before the next one. So two companies give
    // two Check/Free pairs, and logoff and destroy come last.
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"KBCreateBridgeObject", "KBLogonKelm", "KBGetUserProfile",
                                        "KBGetUserLangDesc", "KBCheckCompNumAndGetDesc", "KBFreeCompDesc",
                                        "KBCheckCompNumAndGetDesc", "KBFreeCompDesc", "KBLogoffKelm",
                                        "KBDestroyBridgeObject"}));
}

// When connect fails at a company check, it fetches the bridge's error text first, then logs off
// and destroys the object. The handle is left closed, with nothing alive in the fake.
TEST_F(SessionTest, AFailedStepClosesTheSessionWithTheBridgesText) {
    PhysDbServerHandle handle;
    logon(handle, "100,300"); // 300 is not a company of the ERP
    char text[SQL_ERROR_TEXT_SIZE] = {};
    EXPECT_EQ(handle.connect(text), SQL_ERROR);
    EXPECT_STREQ(text, "The company number is not in the ERP's company table.");
    EXPECT_FALSE(handle.isConnected());
    EXPECT_EQ(fake.liveObjects(), 0);
    std::vector<std::string> calls = fake.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"KBGetError", "KBLogoffKelm", "KBDestroyBridgeObject"}));

    // A failed creation is mapped without a bridge object; the handle can try again.
    scenario["fail"] = {{"KBCreateBridgeObject", {{"status", 2020}}}};
    // With KBCreateBridgeObject failing with status 2020, connect maps that status to its text
    // without any bridge object to ask.
    fake.configure(scenario);
    EXPECT_EQ(handle.connect(text), SQL_ERROR);
    EXPECT_STREQ(text, "The host program could not be started.");
    // Removing the failure and logging on with a valid list lets the same handle connect, so
    // neither failure leaves state that blocks a retry.
    scenario.erase("fail");
    fake.configure(scenario);
    logon(handle, "100");
    EXPECT_EQ(handle.connect(text), SQL_OK);
}

// Enumeration maps are cached per table. A field with constants is served from one table fetch,
// however its name is written.
TEST_F(SessionTest, EnumerationMapsAreFetchedOncePerTable) {
    PhysDbServerHandle handle;
    logon(handle, "100");
    ASSERT_EQ(handle.connect(nullptr), SQL_OK);
    fake.clearRecord();
    CKPEnumValueMap *status = nullptr, *preference = nullptr, *again = nullptr, *plain = nullptr;
    EXPECT_EQ(handle.getEnumValueMap("tccom010", "stat", status, nullptr), SQL_OK);
    ASSERT_NE(status, nullptr);
    const char *text = nullptr;
    // Value 1 was given twice in the scenario, so find returns the later text, "Free". A missing
    // value returns false and sets the text to null.
    EXPECT_TRUE(status->find(1, text));
    EXPECT_STREQ(text, "Free"); // a later value replaces an earlier one
    EXPECT_FALSE(status->find(3, text));
    EXPECT_EQ(text, nullptr);
    // An element and a qualifier find the same map; no second fetch.
    EXPECT_EQ(handle.getEnumValueMap("tccom010", "tccom010.pref[2]", preference, nullptr), SQL_OK);
    EXPECT_EQ(handle.getEnumValueMap("tccom010", "pref", again, nullptr), SQL_OK);
    ASSERT_NE(preference, nullptr);
    EXPECT_EQ(preference, again);
    EXPECT_TRUE(preference->find(20, text));
    EXPECT_STREQ(text, "High");
    // A single fetch/free pair served both stat and pref, so the first fetch cached every map of
    // the table.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"KBFetchTableInfo", "KBFreeTableInfo"}));
    // A field without constants is fetched every time.
    EXPECT_EQ(handle.getEnumValueMap("tccom010", "cuno", plain, nullptr), SQL_OK);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(handle.getEnumValueMap("tccom010", "cuno", plain, nullptr), SQL_OK);
    EXPECT_EQ(fake.calls().size(), 6u);
    // A bridge failure is mapped with its record.
    char error[SQL_ERROR_TEXT_SIZE] = {};
    // An unknown table fails in the bridge. The error buffer gets the text the fake's error record
    // maps to.
    EXPECT_EQ(handle.getEnumValueMap("ttnone", "x", plain, error), SQL_ERROR);
    EXPECT_STREQ(error, "General ERP error.");
}

} // namespace

namespace {

// The fake bridge's rows, as the query code of the driver will read them.
TEST_F(SessionTest, TheFakeAnswersRowsOfTheMatchingQuery) {
    // The first query answers only company 200. The session logs on with 100, so the second query
    // supplies the rows. Its null memo should come back with size 0, and "x" with size 1.
    scenario["queries"] = {{{"from", "tdsls040 o"}, {"company", 200}, {"rows", {{1}}}},
                           {{"from", "tdsls040 o"}, {"rows", {{7, 2.5, "abc", nullptr}, {8, 0.5, "", "x"}}}}};
    fake.configure(scenario);
    PhysDbServerHandle handle;
    logon(handle, "100");
    ASSERT_EQ(handle.connect(nullptr), SQL_OK);
    CKPBridgeWrapper &bridge = getBridge();
    KnQueryRecord query{"o.orno,o.amnt,o.name,o.memo", "tdsls040 o", "", "", "", ""};
    uint32_t transaction = 0;
    // The query runs through the wrapper directly, against the handle's bridge object, the same
    // way the driver's query code will call it.
    ASSERT_EQ(bridge.KBBeginQuery(handle.getBridgeObject(), &transaction, &query, 100), DS_OK);
    std::vector<std::string> texts;
    // Rows are fetched until KBFetchQuery returns anything other than DS_OK.
    while (bridge.KBFetchQuery(handle.getBridgeObject(), transaction) == DS_OK) {
        uint32_t count = 0;
        void **buffers = nullptr;
        uint32_t *sizes = nullptr;
        ASSERT_EQ(bridge.KBGetFieldValues(handle.getBridgeObject(), transaction, &count, &buffers, &sizes, 0),
                  DS_OK);
        ASSERT_EQ(count, 4u);
        int32_t number;
        double amount;
        // The values are copied out with memcpy, 4 bytes for the number and 8 for the double,
        // rather than by casting the buffer pointers.
        std::memcpy(&number, buffers[0], 4);
        std::memcpy(&amount, buffers[1], 8);
        texts.push_back(std::to_string(number) + " " + std::to_string(amount) + " " +
                        static_cast<const char *>(buffers[2]) + " " + std::to_string(sizes[3]));
        // KBFreeFieldValues releases the row's buffers and sets the caller's pointer back to null.
        bridge.KBFreeFieldValues(count, &buffers, &sizes);
        EXPECT_EQ(buffers, nullptr);
    }
    // The second row's empty name leaves two spaces between the amount and the memo size.
    EXPECT_EQ(texts, (std::vector<std::string>{"7 2.500000 abc 0", "8 0.500000  1"}));
    EXPECT_EQ(bridge.KBEndQuery(handle.getBridgeObject(), transaction), DS_OK);
}

} // namespace
