// The direct-access chain end to end: the bridge library loaded by name, the
// host process it starts, the connector the host loads (42b7 for generation
// 4, the c71a stand-in for generation 5) and the ERP stand-ins with the
// fixture installation's administration and dictionary tables.
#include "bridgesettings.h"
#include "erp_standins.h"
#include "kbapi.h"
#include "qktest.h"
#include "qktestsan.h"

#include "qkwin/library.h"
#include "qkwin/mbstring.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The thirty entries, bound by name as the driver binds them.
struct KbEntries {
    // Each field takes the type of the header's declaration, so a changed signature no longer
    // compiles here.
    decltype(&KBInitFramework) initFramework;
    decltype(&KBFreeFramework) freeFramework;
    decltype(&KBKillFramework) killFramework;
    decltype(&KBGetError) getError;
    decltype(&KBCreateBridgeObject) createBridgeObject;
    decltype(&KBDestroyBridgeObject) destroyBridgeObject;
    decltype(&KBLogonKelm) logonKelm;
    decltype(&KBLogoffKelm) logoffKelm;
    decltype(&KBGetUserProfile) getUserProfile;
    decltype(&KBGetUserLangDesc) getUserLangDesc;
    decltype(&KBCheckCompNumAndGetDesc) checkCompNumAndGetDesc;
    decltype(&KBFreeCompDesc) freeCompDesc;
    decltype(&KBFetchTableList) fetchTableList;
    decltype(&KBFreeTableList) freeTableList;
    decltype(&KBGetTableDescription) getTableDescription;
    decltype(&KBFreeTableDescription) freeTableDescription;
    decltype(&KBCheckTablePermissionBySession) checkTablePermissionBySession;
    decltype(&KBFetchTableInfo) fetchTableInfo;
    decltype(&KBFreeTableInfo) freeTableInfo;
    decltype(&KBBeginQuery) beginQuery;
    decltype(&KBEndQuery) endQuery;
    decltype(&KBFetchQuery) fetchQuery;
    decltype(&KBGetFieldValues) getFieldValues;
    decltype(&KBFreeFieldValues) freeFieldValues;
    decltype(&KBGetMemoText) getMemoText;
    decltype(&KBFreeMemoText) freeMemoText;
    decltype(&KBGetTableLinkPathInfo) getTableLinkPathInfo;
    decltype(&KBFreeTableLinkPathInfo) freeTableLinkPathInfo;
    decltype(&KBDateTimeLocalToUTC) dateTimeLocalToUTC;
    decltype(&KBTest) test;

    // False when a name is missing.
    bool bind(HMODULE module) {
        bool all = true;
        // The generic lambda casts to each field's own pointer type and clears all on any miss, so
        // every name is still tried after one fails.
        auto get = [&](auto &entry, const char *name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(GetProcAddress(module, name));
            all &= entry != nullptr;
        };
// #name turns the function name into the text that GetProcAddress looks up.
#define QK_BIND(field, name) get(field, #name);
        QK_BIND(initFramework, KBInitFramework)
        QK_BIND(freeFramework, KBFreeFramework)
        QK_BIND(killFramework, KBKillFramework)
        QK_BIND(getError, KBGetError)
        QK_BIND(createBridgeObject, KBCreateBridgeObject)
        QK_BIND(destroyBridgeObject, KBDestroyBridgeObject)
        QK_BIND(logonKelm, KBLogonKelm)
        QK_BIND(logoffKelm, KBLogoffKelm)
        QK_BIND(getUserProfile, KBGetUserProfile)
        QK_BIND(getUserLangDesc, KBGetUserLangDesc)
        QK_BIND(checkCompNumAndGetDesc, KBCheckCompNumAndGetDesc)
        QK_BIND(freeCompDesc, KBFreeCompDesc)
        QK_BIND(fetchTableList, KBFetchTableList)
        QK_BIND(freeTableList, KBFreeTableList)
        QK_BIND(getTableDescription, KBGetTableDescription)
        QK_BIND(freeTableDescription, KBFreeTableDescription)
        QK_BIND(checkTablePermissionBySession, KBCheckTablePermissionBySession)
        QK_BIND(fetchTableInfo, KBFetchTableInfo)
        QK_BIND(freeTableInfo, KBFreeTableInfo)
        QK_BIND(beginQuery, KBBeginQuery)
        QK_BIND(endQuery, KBEndQuery)
        QK_BIND(fetchQuery, KBFetchQuery)
        QK_BIND(getFieldValues, KBGetFieldValues)
        QK_BIND(freeFieldValues, KBFreeFieldValues)
        QK_BIND(getMemoText, KBGetMemoText)
        QK_BIND(freeMemoText, KBFreeMemoText)
        QK_BIND(getTableLinkPathInfo, KBGetTableLinkPathInfo)
        QK_BIND(freeTableLinkPathInfo, KBFreeTableLinkPathInfo)
        QK_BIND(dateTimeLocalToUTC, KBDateTimeLocalToUTC)
        QK_BIND(test, KBTest)
#undef QK_BIND
        return all;
    }
};

// The processes of a program that run under this test's root.
std::vector<pid_t> processesOf(const std::string &program, const std::string &root) {
    // Walks /proc for processes whose comm equals program and whose environment holds this root. A
    // failed opendir gives an empty list.
    std::vector<pid_t> out;
    DIR *proc = opendir("/proc");
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        // Entries of /proc that are not numbers give 0 and are skipped.
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string base = "/proc/" + std::string(e->d_name);
        std::string name = qk::test::procFile(base + "/comm");
        // comm ends with a newline, which is cut before comparing.
        if (name.substr(0, name.find('\n')) != program)
            continue;
        std::string env = qk::test::procFile(base + "/environ");
        // environ separates its entries with zero bytes, so matching the zero after the root keeps
        // a root "/a" from matching "/a2".
        if (env.find("QK_ROOT=" + root + '\0') != std::string::npos)
            out.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return out;
}

// Each test runs with the connector version string as its parameter.
class BridgeEndToEnd : public qk::test::RootFixture, public ::testing::WithParamInterface<const char *> {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        setenv("QK_TIME_SCALE", qk::test::timeScale(0.01).c_str(), 1);
        for (const char *v : {"KSE", "KSE_REM", "KDB_DEBUG", "TT_SQL_TRACE", "KSE_USER", "PACKAGE_COMB"})
            unsetenv(v);
        std::filesystem::create_directories(path("log"));
        std::filesystem::create_directories(path("tmp"));
        setBridgeSetting("Path Load", ""); // the library's and the host's own folder
        // Logs and temporary files go under the test root, where the logoff test checks the temp
        // folder.
        setBridgeSetting("Path Log", path("log"));
        setBridgeSetting("Path Temp", path("tmp"));
        setBridgeSetting("Enable Full Logging", "1");
        standins_.start(root());
        module_ = LoadLibraryA((qk::test::binDir() + "/qkdirectproxy.so").c_str());
        ASSERT_NE(module_, nullptr);
        // Every entry must bind before any is called; a missing name stops SetUp here.
        ASSERT_TRUE(kb.bind(module_));
        ASSERT_EQ(kb.initFramework(), DS_OK);
        ASSERT_EQ(kb.createBridgeObject(&handle), DS_OK);
    }
    void TearDown() override {
        // kb is value-initialised, so a SetUp that stopped before binding leaves this pointer null
        // and the bridge calls are skipped.
        if (kb.destroyBridgeObject) {
            kb.destroyBridgeObject(&handle);
            kb.freeFramework();
        }
        RootFixture::TearDown();
    }
    bool generation5() const { return std::string(GetParam()) == "c71a"; }
    uint32_t logon(const char *user, const char *password = "secret12", int port = 0) {
        KnLogonRecord record{};
        record.ver = GetParam();
        record.srv = "127.0.0.1";
        record.kse = standins_.remote().c_str();
        record.usr = user;
        record.pwd = password;
        record.impName = "";
        record.dbpName = "";
        record.proto = 1;
        record.port = port != 0 ? port : standins_.port();
        return kb.logonKelm(handle, &record);
    }
    // The error record as "status arg1".
    std::string recorded() {
        KnErrorRecord error{};
        kb.getError(handle, &error);
        // A null first argument prints as empty, so a status alone gives, for example, "206 ".
        return std::to_string(error.status) + " " + (error.args[0] ? error.args[0] : "");
    }
    // One row of a query as texts (longs in decimal).
    std::vector<std::string> row(uint32_t id, const std::vector<uint16_t> &kinds) {
        uint32_t count = 0;
        void **buffers = nullptr;
        uint32_t *sizes = nullptr;
        std::vector<std::string> out;
        EXPECT_EQ(kb.getFieldValues(handle, id, &count, &buffers, &sizes, KN_TRIM_BOTH), DS_OK) << recorded();
        // Fields beyond the kinds given are not returned.
        for (uint32_t i = 0; i < count && i < kinds.size(); i++) {
            // A four-byte long is decoded in host order; any other value is taken as sizes[i]
            // bytes of text, and a null buffer as "".
            if (kinds[i] == KN_VALUE_LONG && sizes[i] == 4) {
                int32_t v = 0;
                std::memcpy(&v, buffers[i], 4);
                out.push_back(std::to_string(v));
            } else {
                out.push_back(buffers[i] ? std::string(static_cast<char *>(buffers[i]), sizes[i]) : "");
            }
        }
        kb.freeFieldValues(count, &buffers, &sizes);
        return out;
    }
    // Rows are collected until fetchQuery stops returning DS_OK, and either end status is
    // accepted. endQuery is expected to succeed after every query, and company defaults to 100.
    std::vector<std::vector<std::string>> query(const char *select, const char *from, const char *where,
                                                const char *orderBy, const std::vector<uint16_t> &kinds,
                                                int32_t company = 100) {
        KnQueryRecord q{select, from, where, orderBy, "", ""};
        uint32_t id = 0;
        std::vector<std::vector<std::string>> rows;
        EXPECT_EQ(kb.beginQuery(handle, &id, &q, company), DS_OK) << recorded();
        uint32_t status;
        while ((status = kb.fetchQuery(handle, id)) == DS_OK)
            rows.push_back(row(id, kinds));
        EXPECT_TRUE(status == DS_END_OF_FILE || status == DS_NO_RECORD) << status << " " << recorded();
        EXPECT_EQ(kb.endQuery(handle, id), DS_OK);
        return rows;
    }

    ErpStandins standins_;
    HMODULE module_ = nullptr;
    KbEntries kb{};
    KbHandle handle = nullptr;
};

TEST_P(BridgeEndToEnd, LogonTablesTableInfoAndCompanies) {
    ASSERT_EQ(logon("tester"), DS_OK) << recorded();
    const char *language = nullptr;
    EXPECT_EQ(kb.getUserLangDesc(handle, &language), DS_OK);
    EXPECT_STREQ(language, "English");
    KnUserRecord user{};
    EXPECT_EQ(kb.getUserProfile(handle, &user), DS_OK);
    EXPECT_STREQ(user.userName, "tester");
    EXPECT_STREQ(user.packComb, "b61c");

    // The combination's packages, then the tools package limited to its texts.
    char **names = nullptr, **descriptions = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(kb.fetchTableList(handle, &names, &descriptions, &count, 100, nullptr, 0, 1), DS_OK)
        << recorded();
    std::vector<std::string> got;
    for (uint32_t i = 0; i < count; i++)
        got.push_back(std::string(names[i]) + " " + descriptions[i]);
    // The list arrives sorted by table name.
    EXPECT_EQ(got, (std::vector<std::string>{"tcevt010 Events", "tckey010 Keys of several types",
                                             "tcmcs010 Customers", "tdsls040 Sales orders",
                                             "tdsls041 Order lines", "tttxt010 Texts"}));
    kb.freeTableList(&names, &descriptions, count);
    // The pattern is passed through as written, with a count of 1.
    const char *pattern[] = {"td.*"}; // a regular expression of the ERP
    ASSERT_EQ(kb.fetchTableList(handle, &names, &descriptions, &count, 100, pattern, 1, 0), DS_OK)
        << recorded();
    got.assign(names, names + count);
    EXPECT_EQ(got, (std::vector<std::string>{"tdsls040", "tdsls041"}));
    kb.freeTableList(&names, &descriptions, count);
    char *description = nullptr;
    ASSERT_EQ(kb.getTableDescription(handle, "tdsls040", &description), DS_OK) << recorded();
    EXPECT_STREQ(description, "Sales orders");
    kb.freeTableDescription(description);

    KbTableInfo *info = nullptr;
    ASSERT_EQ(kb.fetchTableInfo(handle, "tcmcs010", &info, 1, 1), DS_OK) << recorded();
    got.clear();
    for (uint32_t i = 0; i < info->fieldCount; i++)
        got.push_back(std::string(info->fields[i].name) + " " +
                      (info->fields[i].label ? info->fields[i].label : "-"));
    // The array field phon gives one entry per element: the first has an empty label, and the
    // later ones have none, shown as "-".
    EXPECT_EQ(got, (std::vector<std::string>{"tcmcs010.cuno Customer", "tcmcs010.nama Customer name",
                                             "tcmcs010.phon[0] ", "tcmcs010.phon[1] -", "tcmcs010.phon[2] -",
                                             "tcmcs010.actv Active", "tcmcs010.uval Customer text",
                                             "tcmcs010._compnr Company Number"}));
    // The detailed checks run only when the field list has the expected eight entries, so a
    // mismatch is reported once above rather than indexed past the end.
    if (info->fieldCount == 8) {
        const KbFieldInfo &actv = info->fields[5];
        EXPECT_EQ(actv.kind, KN_VALUE_ENUM);
        ASSERT_EQ(actv.enumCount, 2u);
        EXPECT_EQ(actv.enums[1].value, 2);
        EXPECT_STREQ(actv.enums[1].text, "No");
        EXPECT_EQ(info->fields[1].size, 20u);
        // Each later element points back at its array's first element.
        EXPECT_EQ(info->fields[3].firstElement, &info->fields[2]);
        EXPECT_EQ(info->fields[6].kind, KN_VALUE_TEXT_NUMBER);
        EXPECT_EQ(info->fields[6].size, 4u);
    }
    kb.freeTableInfo(&info);

    char *company = nullptr;
    ASSERT_EQ(kb.checkCompNumAndGetDesc(handle, 100, &company), DS_OK) << recorded();
    EXPECT_STREQ(company, "Quorvel Test Company");
    kb.freeCompDesc(&company);
    // Companies 300 and 999 fail with different statuses, and after the failed lookups company is
    // expected to be null.
    EXPECT_EQ(kb.checkCompNumAndGetDesc(handle, 300, &company), DS_COMPANY_PACKAGE);
    EXPECT_EQ(kb.checkCompNumAndGetDesc(handle, 999, &company), DS_COMPANY_UNKNOWN);
    EXPECT_EQ(company, nullptr);
}

TEST_P(BridgeEndToEnd, ALogonTellsARefusedPasswordApartFromALoginDaemonOutOfReach) {
    // A port that refuses connections gives the out-of-reach case.
    qk::test::RefusingPort refusing;
    const struct {
        const char *password;
        int port;
        std::string cause;
    } cases[] = {
        {"wrong", standins_.port(),
         "logon refused by the login daemon at 127.0.0.1:" + std::to_string(standins_.port())},
        {"secret12", refusing.port(),
         "cannot reach the login daemon at 127.0.0.1:" + std::to_string(refusing.port())},
    };
    for (const auto &c : cases) {
        // A host serves one logon attempt: each case has a bridge object of its own.
        kb.destroyBridgeObject(&handle);
        ASSERT_EQ(kb.createBridgeObject(&handle), DS_OK);
        ::testing::internal::CaptureStderr();
        uint32_t status = logon("tester", c.password, c.port);
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, DS_USER);
        // The cause travels with the status from the connector through the host to the bridge's record.
        EXPECT_EQ(recorded().rfind("511 " + c.cause + ": check ", 0), 0u) << recorded();
        EXPECT_NE(errors.find("qkdirectproxy: the ERP logon failed with status 511: " + c.cause),
                  std::string::npos)
            << errors;
    }
}

TEST_P(BridgeEndToEnd, PermissionsAndCompaniesOfAClerk) {
    ASSERT_EQ(logon("clerk"), DS_OK) << recorded();
    uint8_t verdict = 0;
    EXPECT_EQ(kb.checkTablePermissionBySession(handle, "tdsls040", 100, &verdict), DS_OK) << recorded();
    EXPECT_EQ(verdict, 1);
    verdict = 1;
    EXPECT_EQ(kb.checkTablePermissionBySession(handle, "tcmcs010", 100, &verdict), DS_OK) << recorded();
    EXPECT_EQ(verdict, 0);
    char *company = nullptr;
    // Generation 4 asks whether the clerk may use the company; 5 does not.
    EXPECT_EQ(kb.checkCompNumAndGetDesc(handle, 200, &company), generation5() ? DS_OK : DS_COMPANY_USER)
        << recorded();
    kb.freeCompDesc(&company);
}

TEST_P(BridgeEndToEnd, QueryMemoLinkPathAndLogoff) {
    ASSERT_EQ(logon("tester"), DS_OK) << recorded();
    auto rows = query("o.orno,c.nama", "tdsls040 o, tcmcs010 c", "o.cuno = c.cuno", "o.orno",
                      {KN_VALUE_LONG, KN_VALUE_STRING});
    auto expected = standins_.ordersWithCustomerNames();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rows, expected);

    // The server's order of texts is the bridge's collation.
    auto names = query("c.nama", "tcmcs010 c", "", "c.nama", {KN_VALUE_STRING});
    ASSERT_GT(names.size(), 1u);
    // Each pair of neighbours must compare no greater than zero under _mbscoll.
    for (size_t i = 1; i < names.size(); i++)
        EXPECT_LE(_mbscoll(reinterpret_cast<const unsigned char *>(names[i - 1][0].c_str()),
                           reinterpret_cast<const unsigned char *>(names[i][0].c_str())),
                  0)
            << names[i - 1][0] << " before " << names[i][0];

    char *memo = nullptr;
    // Text 5 of company 100, untrimmed, is expected to be 240 bytes long.
    ASSERT_EQ(kb.getMemoText(handle, 100, 5, KN_TRIM_NONE, &memo), DS_OK) << recorded();
    EXPECT_EQ(std::strlen(memo), 240u);
    kb.freeMemoText(&memo);
    // freeMemoText is expected to reset the pointer to null.
    EXPECT_EQ(memo, nullptr);
    // One text number, a text of its own in each company.
    for (int32_t company : {100, 200}) {
        ASSERT_EQ(kb.getMemoText(handle, company, 9, KN_TRIM_BOTH, &memo), DS_OK) << recorded();
        EXPECT_STREQ(memo, company == 100 ? "The text of the first customer in company 100"
                                          : "The same text number in company 200");
        kb.freeMemoText(&memo);
    }

    KbLinkPathInfo *links = nullptr;
    ASSERT_EQ(kb.getTableLinkPathInfo(handle, "tdsls040", "tcmcs010", &links), DS_OK) << recorded();
    ASSERT_EQ(links->count, 1u);
    ASSERT_EQ(links->links[0].fieldCount, 1u);
    EXPECT_EQ(std::string(links->links[0].fromFields[0]) + "=" + links->links[0].toFields[0], "cuno=cuno");
    kb.freeTableLinkPathInfo(&links);

    // Exactly one host process runs for this root before logoff.
    EXPECT_EQ(processesOf("qkdirecthost", root()).size(), 1u);
    EXPECT_EQ(kb.logoffKelm(handle), DS_OK) << recorded();
    kb.destroyBridgeObject(&handle);
    EXPECT_EQ(handle, nullptr);
    // Polls up to 400 times 50 ms, which is 20 seconds, for the host to end after the bridge
    // object is destroyed.
    for (int i = 0; i < 400 && !processesOf("qkdirecthost", root()).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(processesOf("qkdirecthost", root()).empty()) << "the host has ended";
    // No file whose name starts with "erp" may remain in the temp folder.
    for (auto &e : std::filesystem::directory_iterator(path("tmp")))
        EXPECT_NE(e.path().filename().string().rfind("erp", 0), 0u) << e.path();
}

TEST_P(BridgeEndToEnd, ADatabaseServerKilledMidQueryIsAnOrbFailure) {
    // Reply blocks of the least size: every fetch asks the server.
    std::filesystem::create_directories(standins_.remote() + "/etc");
    // With a block size of 16, the fetch after the kill has to reach the server.
    std::ofstream(standins_.remote() + "/etc/qkdbserv.conf") << "block_size 16\n";
    ASSERT_EQ(logon("tester"), DS_OK) << recorded();
    KnQueryRecord q{"c.cuno", "tcmcs010 c", "", "c.cuno", "", ""};
    uint32_t id = 0;
    ASSERT_EQ(kb.beginQuery(handle, &id, &q, 100), DS_OK) << recorded();
    ASSERT_EQ(kb.fetchQuery(handle, id), DS_OK) << recorded();
    // Every database server under this root is killed after the first row has arrived.
    auto servers = processesOf("qkdbserv", root());
    ASSERT_FALSE(servers.empty());
    for (pid_t pid : servers)
        kill(pid, SIGKILL);
    EXPECT_EQ(kb.fetchQuery(handle, id), DS_ORB) << recorded();
    // The recorded status is 206 with no argument.
    EXPECT_EQ(recorded(), "206 ");
}

// The whole suite runs once for "42b7" and once for "c71a".
INSTANTIATE_TEST_SUITE_P(Generations, BridgeEndToEnd, ::testing::Values("42b7", "c71a"));

} // namespace
