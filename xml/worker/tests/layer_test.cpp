// The enterprise-server layer in this process, through the real client and
// the server stand-in.
#include "centerpriselayer.h"
#include "scramblers.h"
#include "workerfixture.h"
#include "workerstatus.h"

#include "enterpriseclientbinding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace {

using namespace wktest;
using estest::es;

// Fixture that, after the base setup, points the enterprise client binding at the test binary
// folder, written with a trailing "/".
class Layer : public WorkerTest {
  protected:
    void SetUp() override {
        WorkerTest::SetUp();
        EnterpriseClientBinding::instance().setPath((qk::test::binDir() + "/").c_str());
    }
    // Ids of the folders of those titles, top level first.
    int32_t folder(const std::vector<const char *> &titles) {
        // Each title is looked up under the folder found for the title before it, starting from
        // parent 0, which the second test shows stands for the top level. A failed lookup is
        // recorded by EXPECT_EQ, but the loop still goes on with whatever id was left.
        int32_t id = 0;
        for (const char *t : titles)
            EXPECT_EQ(es().ESFindFolderByTitle(admin(), t, id, &id), ES_SUCCESS);
        return id;
    }
    // Reads a stored folder id from the registry value of that name under kFolders, so a test can
    // see what the layer wrote back.
    DWORD folderId(const char *value) { return qk::test::regNumber(HKEY_LOCAL_MACHINE, kFolders, value); }
};

TEST_F(Layer, StaleFolderIdsAreCorrectedAndTheRootMayBeTheTopLevel) {
    startWorkerServer();
    CEnterpriseLayer layer;
    ASSERT_EQ(layer.connect(), WK_SUCCESS);
    int32_t reports = folder({"Kelm", "Reports"}), templates = folder({"Kelm", "Templates"});
    // Stores the Reports folder's id under the template key, so the layer must notice that the
    // stored id names the wrong folder.
    setDword(kFolders, "Template Report Folder ID", static_cast<DWORD>(reports)); // another folder's id
    int32_t id = -1;
    ASSERT_EQ(layer.findTemplateFolder(&id), WK_SUCCESS);
    EXPECT_EQ(id, templates);
    // The corrected id is also written back to the registry, not only returned.
    EXPECT_EQ(folderId("Template Report Folder ID"), static_cast<DWORD>(templates));

    // Without "Root Folder1" the standard folders are looked up at the top level.
    HKEY key = nullptr;
    // Deleting the root setting makes the layer search for standard folders among the top-level
    // folders.
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFolders.c_str(), 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueA(key, "Root Folder1");
    RegCloseKey(key);
    // A stored id of 0 forces a lookup by title instead of a check of a stored id.
    setDword(kFolders, "Combined Report Folder ID", 0);
    // No top-level "Combined" folder exists yet, so the lookup fails until one is added below.
    EXPECT_EQ(layer.findCombinedFolder(&id), WK_FOLDER_ACCESS_FAILED);
    int32_t top = -1;
    ASSERT_EQ(es().ESAddFolder(admin(), "Combined", 0, &top), ES_SUCCESS);
    ASSERT_EQ(layer.findCombinedFolder(&id), WK_SUCCESS);
    EXPECT_EQ(id, top);
    // With no root configured, renaming succeeds without doing anything, but an empty name is
    // still rejected.
    EXPECT_EQ(layer.renameRootFolder("Anything"), WK_SUCCESS); // nothing to rename
    EXPECT_EQ(layer.renameRootFolder(""), WK_INTERNAL_ERROR);
}

TEST_F(Layer, ConfiguredUsersAreNeverAddedAndNoServerIsAsked) {
    startWorkerServer();
    // adminSession() returning 0 below confirms that the configured-user checks ran without
    // opening a session.
    CEnterpriseLayer layer; // never connected: a server call would fail with 3269
    EXPECT_EQ(layer.addUser("ADMIN", "", "", nullptr), WK_USER_EXISTS);
    EXPECT_EQ(layer.addUser("Viewer", "", "", nullptr), WK_USER_EXISTS);
    EXPECT_EQ(layer.adminSession(), 0u);
    ASSERT_EQ(layer.connect(), WK_SUCCESS);
    EXPECT_EQ(layer.addUser("newuser", "d", "f", nullptr), WK_SUCCESS);
    // The duplicate check ignores case: "NEWUSER" matches the "newuser" added just before.
    EXPECT_EQ(layer.addUser("NEWUSER", "d", "f", nullptr), WK_USER_EXISTS);
    int32_t member = -1;
    // A new user is also made a member of "TLX Users"; the lookup returns -1 if it is not.
    ASSERT_EQ(es().ESFindUserInGroup(admin(), "newuser", "TLX Users", &member), ES_SUCCESS);
    EXPECT_NE(member, -1);
    ESHANDLE h = 0;
    // Logging in as the new user with kDefaultPassword shows the account was created with that
    // password.
    ASSERT_EQ(es().ESInitServer("newuser", kDefaultPassword, server().c_str(), "guardNative", &h),
              ES_SUCCESS);
    es().ESCleanupServer(h);
}

TEST_F(Layer, TheInformationBlockHoldsAtMost256Groups) {
    // The administrator in 300 groups, from an accounts file of its own.
    std::string accounts = std::string("user admin ") + estest::kAdminPassword + "\n";
    // Each of the 300 groups gets a "group" line and a "member" line putting admin in it.
    for (int i = 0; i < 300; ++i)
        accounts += "group g" + std::to_string(i) + "\nmember admin g" + std::to_string(i) + "\n";
    startWorkerServer({"--accounts", writeFile("accounts300.txt", accounts)}, false);
    CEnterpriseLayer connected;
    ASSERT_EQ(connected.connect(), WK_SUCCESS);
    const ZPS_INFO *info = nullptr;
    ASSERT_EQ(connected.getZpsInfo(&info), WK_SUCCESS);
    // The record is packed: its numbers are copied out, never bound to a reference.
    const uint32_t size = info->size, groupCount = info->groupCount, lastGroup = info->groupIds[255],
                   flags = info->flags;
    EXPECT_EQ(size, 1430u);
    // The count is capped at 256 even though admin is in 300 groups, and the last slot,
    // groupIds[255], is filled.
    EXPECT_EQ(groupCount, 256u);
    EXPECT_NE(lastGroup, 0u);
    EXPECT_EQ(flags, 7u);
    EXPECT_STREQ(info->userName, estest::kAdmin);
    EXPECT_STREQ(info->password, estest::kAdminPassword);
    EXPECT_STREQ(info->serverName, server().c_str());
}

TEST_F(Layer, ViewerUrls) {
    startWorkerServer();
    // The rows below show the viewer type as lowercase "init" values followed by
    // "tot=0&id=<report>".
    setDword(kAdmin, "URL Group Tree", 0);
    struct Case {
        // The "kind" argument decides the viewer when it is non-empty: "html" in any case gives
        // html_frame, "Java" gives java, and any other text gives actx. Only an empty kind falls
        // back to the "URL Viewer" setting, and with no setting actx is used.
        const char *urlViewer, *kind, *tail;
    } cases[] = {
        {nullptr, "html", "&init=html_frame&tot=0&id=42"},
        {nullptr, "HTML", "&init=html_frame&tot=0&id=42"},
        {nullptr, "Java", "&init=java&useutf8decode=1&tot=0&id=42"},
        {"java", "", "&init=java&useutf8decode=1&tot=0&id=42"},
        {nullptr, "", "&init=actx&useutf8decode=1&tot=0&id=42"},
        {"html", "other", "&init=actx&useutf8decode=1&tot=0&id=42"},
    };
    for (const Case &c : cases) {
        setString(kAdmin, "URL Viewer", c.urlViewer != nullptr ? c.urlViewer : "");
        // A new layer is created for each case after the setting has been written.
        CEnterpriseLayer layer;
        CStrBuf url;
        ASSERT_EQ(layer.buildViewerUrl(42, c.kind, url), WK_SUCCESS);
        EXPECT_EQ(std::string(url.getText()),
                  std::string("http://web1/viewer/view.csp?cmd=view&pkg=0") + c.tail);
    }
    // The template is text with one "%s", never a format.
    const char *bad[] = {"http://%s/%d", "http://%s/%s", "http://%s/%"};
    // A template with a conversion other than the one "%s", or with a lone trailing "%", is
    // refused as WK_SETTINGS_MISSING.
    for (const char *t : bad) {
        setString(kAdmin, "URL Template", t);
        CEnterpriseLayer layer;
        CStrBuf url;
        EXPECT_EQ(layer.buildViewerUrl(1, "", url), WK_SETTINGS_MISSING) << t;
    }
    // A "%%" comes out as one literal "%", and the query is appended after the template's path
    // with "?".
    setString(kAdmin, "URL Template", "http://%s/100%%/view");
    CEnterpriseLayer layer;
    CStrBuf url;
    ASSERT_EQ(layer.buildViewerUrl(1, "html", url), WK_SUCCESS);
    EXPECT_EQ(std::string(url.getText()), "http://web1/100%/view?cmd=view&pkg=0&init=html_frame&tot=0&id=1");
}

TEST_F(Layer, InstanceStatusesAndTheRunTexts) {
    // Each run ends with the status given; a run that has not ended is pending.
    struct Case {
        const char *outcome;
        int code;
        bool finished;
    } cases[] = {{"1", WK_SUCCESS, true},
                 {"3", WK_REPORT_RUN_FAILED, true},
                 {"5", WK_INTERNAL_ERROR, true},
                 {"8", WK_SUCCESS, false},
                 {nullptr, WK_SUCCESS, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome ? c.outcome : "pending");
        // Each case starts its own worker server with different options, so the fixture is torn
        // down and set up again.
        TearDown();
        SetUp();
        startWorkerServer(c.outcome ? std::vector<std::string>{"--run-outcome", c.outcome}
                                    : std::vector<std::string>{"--run-ms", "600000"});
        int32_t folderId = -1;
        int32_t report = addSampleReport(admin(), "Sample", &folderId);
        CEnterpriseLayer layer;
        ASSERT_EQ(layer.connect(), WK_SUCCESS);
        int32_t instance = -1;
        ASSERT_EQ(layer.scheduleReport(report, "qfs://frs/in;put/a;b.sbx", "loner", "Printer 1", &instance),
                  WK_SUCCESS);
        // Waits until the server reports the run status named by the outcome, so checkInstance
        // sees a finished run.
        if (c.outcome != nullptr)
            waitForStatus(admin(), instance, {std::stoi(c.outcome)});
        // Starts from the opposite of the expected value, so the check proves that checkInstance
        // writes the flag. Outcome "8" counts as success but not finished.
        bool finished = !c.finished;
        testing::internal::CaptureStderr(); // the causes, without a log
        EXPECT_EQ(layer.checkInstance(instance, &finished), c.code);
        std::string causes = testing::internal::GetCapturedStderr();
        EXPECT_EQ(finished, c.finished);
        // A failed run is named with its server in the causes.
        if (c.code == WK_REPORT_RUN_FAILED) {
            EXPECT_EQ(causes, "qkjobrunner: Run " + std::to_string(instance) +
                                  " on the enterprise server \"" + server() +
                                  "\" failed (run status 3); the server's record of the run names "
                                  "the cause.\n");
        }
        if (c.outcome != nullptr)
            continue;
        // The logon texts of the run, each ";" written twice.
        auto logons = nlohmann::json::parse(
            stateColumn("SELECT logons FROM instances WHERE id = " + std::to_string(instance)).at(0));
        ASSERT_FALSE(logons.empty());
        EXPECT_EQ(logons[0]["server"], "_XML_");
        // The ";" characters inside the input path are doubled, for example "in;put" becomes
        // "in;;put", so they cannot be read as separators.
        EXPECT_EQ(logons[0]["database"], "_ISRC=5;_OSRC=4;_IVAL=qfs://frs/in;;put/a;;b.sbx;");
        std::string user = logons[0]["user"];
        ASSERT_EQ(user.rfind("_DBUSR=;_ATOK=z", 0), 0u) << user;
        ASSERT_EQ(user.back(), ';');
        std::string token;
        // Undoes the doubling: after copying a ";", it skips the next character. The loop stops
        // before the final terminating ";". For example "ab;;c;" gives "ab;c". The token keeps its
        // leading "z".
        for (size_t i = std::strlen("_DBUSR=;_ATOK="); i + 1 < user.size(); ++i) {
            token += user[i];
            if (user[i] == ';')
                ++i;
        }
        // n passes in the buffer size, and the line below uses it as the decoded length.
        std::vector<unsigned char> decoded(token.size() + 4);
        size_t n = decoded.size();
        ASSERT_TRUE(decodeToken(token.data(), token.size(), decoded.data(), &n));
        // The token names its server.
        EXPECT_EQ(
            std::string(decoded.begin(), decoded.begin() + static_cast<long>(n)).rfind(server() + "/", 0),
            0u);
        EXPECT_EQ(stateColumn("SELECT printer FROM instances WHERE id = " + std::to_string(instance)),
                  std::vector<std::string>{"Printer 1"});
    }
}

// parseResult overwrites both outputs in every case. A missing or non-numeric part gives 0, and
// "42" without a comma gives 0 for both numbers. A report too large for int32 is clamped to
// INT32_MAX, and anything after a second comma is ignored.
TEST(LayerResult, ResultTexts) {
    struct Case {
        const char *text;
        int32_t report, instance;
    } cases[] = {{"123,456", 123, 456}, {"7,", 7, 0},    {"x,5", 0, 5},
                 {"42", 0, 0},          {nullptr, 0, 0}, {"99999999999,-3", INT32_MAX, -3},
                 {"1,2,3", 1, 2}};
    for (const Case &c : cases) {
        int32_t report = -1, instance = -1;
        CEnterpriseLayer::parseResult(c.text, &report, &instance);
        EXPECT_EQ(report, c.report) << (c.text ? c.text : "null");
        EXPECT_EQ(instance, c.instance) << (c.text ? c.text : "null");
    }
    CStrBuf text;
    // formatResult writes the "report,instance" form that parseResult reads.
    ASSERT_EQ(CEnterpriseLayer::formatResult(12, 34, text), WK_SUCCESS);
    EXPECT_STREQ(text.getText(), "12,34");
}

} // namespace
