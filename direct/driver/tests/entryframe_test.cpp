// The driver's own entry points through the fake bridge: capabilities, the
// database name and join options, logon in its prompt modes, logoff, the
// log lines and the wait cursor around every bridge call.
#include "ckpentryframe.h"
#include "driverfixture.h"
#include "engrecords.h"

#include "qkwin/uihost.h"

#include <gtest/gtest.h>

#include <cstring>

using drvtest::DriverFixture;
using drvtest::FakeBridge;
using nlohmann::json;

namespace {

// Tests the driver's exported entry points with the fake bridge loaded and set to the default
// scenario before each test. init() runs SQLInitPhysicalDatabase and then clears the bridge's call
// record, so later checks see only the calls under test. script() parses a UI script and installs
// a ScriptedUiHost as the process-wide UI host, which TearDown resets to null. count() tallies the
// host's recorded events of one kind, optionally for one dialog id. logonRecord() builds the
// record handed to the logon entries, with the company list as its one variable part.
class EntryFrameTest : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // A bridge that failed to load ends the test here, before any scenario is configured.
        ASSERT_TRUE(fake.loaded());
        fake.configure(drvtest::defaultScenario());
    }
    void TearDown() override {
        // Resets the global UI host before the fixture's own teardown, so the next test starts
        // without a host and no pointer to this test's host stays installed.
        qk::setUiHost(nullptr);
        DriverFixture::TearDown();
    }
    void init() {
        // SQLInitPhysicalDatabase writes its error text here, and the text is streamed into the
        // failure message.
        char text[SQL_ERROR_TEXT_SIZE] = {};
        ASSERT_EQ(SQLInitPhysicalDatabase(text), SQL_OK) << text;
        // Drops the calls made during initialisation, so each test's record starts with its own
        // calls.
        fake.clearRecord();
    }
    static SQLLogonRecord logonRecord(const char *companies = "100,200") {
        SQLLogonRecord record{};
        // The four texts fill the record in order and come back in the same order from
        // readLogonRecord; the companies end up after COMP=, e.g. the default gives COMP=100,200;.
        qkeng::buildLogonRecord(
            {"Kelm", "erp1;100", std::string("VER=42b7;KSE=prod;COMP=") + companies + ";PROT=0;", "admin"},
            record);
        return record;
    }
    qk::ScriptedUiHost &script(const std::string &text) {
        auto parsed = qk::UiScript::parse(text);
        EXPECT_TRUE(parsed);
        // A failed parse is reported by EXPECT_TRUE, and a host with an empty script is still
        // installed, so the test goes on with a host present.
        host = std::make_unique<qk::ScriptedUiHost>(parsed ? *parsed : qk::UiScript{});
        // The host is global; TearDown removes it again.
        qk::setUiHost(host.get());
        return *host;
    }
    size_t count(qk::UiEvent::Kind kind, uint32_t dialog = 0) const {
        size_t n = 0;
        for (const qk::UiEvent &e : host->record())
            n += e.kind == kind && (dialog == 0 || e.dialog == dialog);
        return n;
    }

    FakeBridge fake;
    // Owns the host installed by script(); each call replaces it, so count() reads only the events
    // of the latest script.
    std::unique_ptr<qk::ScriptedUiHost> host;
};

TEST_F(EntryFrameTest, CapabilitiesFollowTheTwoSettings) {
    // Runs the whole check twice, once with both client-side settings off and once with both on,
    // initialising and terminating the driver in each round.
    for (bool clientSide : {false, true}) {
        setSetting("Client-side Sorting", clientSide ? "1" : "0");
        setSetting("Client-side Filtering", clientSide ? "1" : "0");
        init();
        // Preset to 9, so an answer the driver leaves unwritten fails the comparison.
        uint16_t sorted = 9, ranges = 9;
        EXPECT_EQ(SQLCanReadSortedOrder(&sorted, nullptr), SQL_OK);
        EXPECT_EQ(SQLCanReadRangeOfValues(&ranges, nullptr), SQL_OK);
        // Client-side sorting and filtering turn both answers to 0; otherwise both are 1.
        EXPECT_EQ(sorted, clientSide ? 0 : 1);
        EXPECT_EQ(ranges, clientSide ? 0 : 1);
        // Expected answer for each capability id from 0 to 16; the client-side settings change ids
        // 2, 4, 8 and 9 from 1 to 2.
        const uint32_t expected[] = {3,
                                     1,
                                     clientSide ? 2u : 1u,
                                     2,
                                     clientSide ? 2u : 1u,
                                     2,
                                     1,
                                     1,
                                     clientSide ? 2u : 1u,
                                     clientSide ? 2u : 1u,
                                     1,
                                     2,
                                     2,
                                     2,
                                     1,
                                     2,
                                     3};
        for (uint32_t id = 0; id <= 16; id++) {
            uint32_t answer = 0;
            EXPECT_EQ(SQLGetCapability(nullptr, nullptr, id, &answer, nullptr), SQL_OK);
            EXPECT_EQ(answer, expected[id]) << "capability " << id << (clientSide ? " client-side" : "");
        }
        SQLTermPhysicalDatabase(nullptr);
    }
    // Outputs are preset to 9 so that any output left unwritten shows up.
    uint16_t major = 0, minor = 0, a = 9, b = 9, c = 9;
    uint32_t u = 9;
    EXPECT_EQ(PhysSQLVersionNumber(&major, &minor, nullptr), SQL_OK);
    // Major and minor are folded into major*100+minor, so one comparison checks both.
    EXPECT_EQ(major * 100 + minor, 152);
    EXPECT_EQ(SQLServerCompatible(&a, &b, &c, nullptr), SQL_OK);
    // The three outputs are folded into one number the same way, with weights 100, 10 and 1.
    EXPECT_EQ(a * 100 + b * 10 + c, 110);
    EXPECT_EQ(SQLCanFetchDataFileIndexInfo(&u, nullptr), SQL_OK);
    EXPECT_EQ(u, 3u);
    EXPECT_EQ(SQLCanBuildIndex(&u, nullptr), SQL_OK);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(SQLCanUseRecordLocking(&a, &b, nullptr), SQL_OK);
    // Both values are unsigned, so a sum of 0 means both locking answers are 0.
    EXPECT_EQ(a + b, 0);
    // With a null answer pointer, SQLGetCapability fails instead of writing.
    EXPECT_EQ(SQLGetCapability(nullptr, nullptr, 1, nullptr, nullptr), SQL_FAILED);
}

TEST_F(EntryFrameTest, NamesJoinOptionsAndQuoteCharacter) {
    init();
    char *names[2] = {nullptr, nullptr};
    uint16_t n = 0;
    // One allocated name comes back, and the count says how many entries of names were filled.
    EXPECT_EQ(SQLFetchDatabaseNameVer17(names, nullptr, &n, nullptr, nullptr), SQL_OK);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(names[0], "KelM ERP (Direct Access)");
    SQLFreeDatabaseNameVer17(names, n, nullptr);
    // Freeing sets the freed entry back to null.
    EXPECT_EQ(names[0], nullptr);

    SQLJoinOptionRecord *options[10];
    // Every slot is filled with 0xab bytes, so a slot the driver leaves alone is not null; the
    // check on options[8] then shows the driver nulls the slot after the eighth record.
    std::memset(options, 0xab, sizeof options);
    EXPECT_EQ(SQLFetchJoinOptionInfo(options, 10, &n, nullptr), SQL_OK);
    // Eight join options fit in the capacity of ten.
    ASSERT_EQ(n, 8);
    std::vector<qkeng::JoinOption> got;
    for (int i = 0; i < n; i++)
        got.push_back(qkeng::readJoinOption(*options[i]));
    EXPECT_EQ(got, (std::vector<qkeng::JoinOption>{{3, "Equal"},
                                                   {4, "Left outer"},
                                                   {5, "Right outer"},
                                                   {7, "Greater"},
                                                   {8, "Less"},
                                                   {9, "Greater or equal"},
                                                   {10, "Less or equal"},
                                                   {11, "Not equal"}}));
    EXPECT_EQ(options[8], nullptr);
    // The first record byte for byte as the engine reads it.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(options[0]), sizeof(SQLJoinOptionRecord)),
              qk::test::goldenBytes(std::string(QK_SQLDRIVER_GOLDEN) + "/join_option.golden"));
    SQLFreeJoinOptionInfo(options, n, nullptr);
    // Freeing the n records nulls the array entries.
    EXPECT_EQ(options[0], nullptr);
    // Never past the capacity; the count says how many.
    SQLJoinOptionRecord *three[4];
    // Slot 3 lies outside the capacity of 3 passed below; its sentinel 0x1 is only compared
    // afterwards, never dereferenced.
    three[3] = reinterpret_cast<SQLJoinOptionRecord *>(0x1);
    EXPECT_EQ(SQLFetchJoinOptionInfo(three, 3, &n, nullptr), SQL_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(three[3], reinterpret_cast<SQLJoinOptionRecord *>(0x1));
    SQLFreeJoinOptionInfo(three, n, nullptr);

    char *quote = nullptr;
    // The quote character comes back as an allocated string holding one double quote.
    EXPECT_EQ(SQLGetQuoteCharInfoFromServer(nullptr, &quote, nullptr), SQL_OK);
    EXPECT_STREQ(quote, "\"");
    EXPECT_EQ(SQLFreeQuoteCharInfoFromServer(quote, nullptr), SQL_OK);
    // Freeing a null quote string is accepted and reports SQL_OK.
    EXPECT_EQ(SQLFreeQuoteCharInfoFromServer(nullptr, nullptr), SQL_OK);

    HMODULE module = nullptr;
    char *bitmap = nullptr;
    EXPECT_EQ(SQLFetchDatabasebitmap(&module, &bitmap, nullptr), SQL_OK);
    // The module handed back is the instance of the driver's resource manager.
    EXPECT_EQ(reinterpret_cast<const void *>(module), getResMgr().getInstance());
    EXPECT_STREQ(bitmap, "KNLOGO");
    EXPECT_EQ(SQLFreeDatabasebitmap(&module, nullptr), SQL_OK);
    // Freeing the bitmap resets the module handle to null.
    EXPECT_EQ(module, nullptr);
    // The logon variant with private info is refused with SQL_NOT_SUPPORTED.
    EXPECT_EQ(SQLLogOnSQLServerWithPrivateInfo(nullptr, nullptr, nullptr, nullptr), SQL_NOT_SUPPORTED);
    EXPECT_EQ(SQLLogOffSQLServer(nullptr, nullptr), SQL_OK);
    // None of these entries called the bridge: the record cleared by init() is still empty.
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(EntryFrameTest, SilentLogonWritesTheRecordBackAndKeepsTheWaitCursorOnBridgeCalls) {
    init();
    SQLLogonRecord record = logonRecord();
    SQLServerHandle server = nullptr;
    char password[SQL_PASSWORD_SIZE] = "secret";
    char text[SQL_ERROR_TEXT_SIZE] = {};
    // The no-prompt argument of 1 keeps the logon silent; PromptModeTest shows that 1 with no
    // options record gives mode 0.
    ASSERT_EQ(SQLLogOnSQLServerVer16(&record, &server, password, 1, text), SQL_OK) << text;
    ASSERT_NE(server, nullptr);
    // The record written back holds the same four texts the test built.
    EXPECT_EQ(qkeng::readLogonRecord(record),
              (qkeng::LogonTexts{"Kelm", "erp1;100", "VER=42b7;KSE=prod;COMP=100,200;PROT=0;", "admin"}));
    EXPECT_EQ(SQLLogOffSQLServer(server, text), SQL_OK);
    json calls = fake.record();
    // Logon and logoff make ten bridge calls in all, and the first eight must have run while the
    // wait cursor was set.
    ASSERT_EQ(calls.size(), 10u);
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(calls[i]["cursor"], drvtest::waitCursor()) << calls[i]["call"];
    // Once the calls are done, the cursor is back to the standard arrow.
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    // Logoff released every bridge object that logon created.
    EXPECT_EQ(fake.liveObjects(), 0);
    std::string log = logText();
    EXPECT_NE(log.find("----- SQLInitPhysicalDatabase\r\n"), std::string::npos);
    EXPECT_NE(log.find("----- SQLLogOnSQLServerVer16\r\n"), std::string::npos);
    EXPECT_NE(log.find("----- SQLLogOffSQLServerVer16\r\n"), std::string::npos);
    // The password typed into the buffer never appears in the driver's log.
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(EntryFrameTest, SilentLogonFailuresGiveTheMappedCodeOr12) {
    init();
    struct Case {
        const char *password;
        SQLResult result;
    };
    // A wrong password gives SQL_ERROR and an empty one gives SQL_EMPTY_PASSWORD; both fill the
    // text with the same bridge error.
    for (Case c : {Case{"wrong", SQL_ERROR}, Case{"", SQL_EMPTY_PASSWORD}}) {
        SQLLogonRecord record = logonRecord();
        // Preset to a non-null value, which shows that a failed logon writes null into the handle.
        SQLServerHandle server = reinterpret_cast<SQLServerHandle>(0x1);
        char password[SQL_PASSWORD_SIZE] = {};
        std::strcpy(password, c.password);
        char text[SQL_ERROR_TEXT_SIZE] = {};
        EXPECT_EQ(SQLLogOnSQLServerVer16(&record, &server, password, 1, text), c.result) << c.password;
        EXPECT_EQ(server, nullptr);
        EXPECT_STREQ(text, "ERP error 145: Not logged on.");
        EXPECT_EQ(qkeng::readLogonRecord(record), qkeng::readLogonRecord(logonRecord())); // untouched
    }
    // Neither failed attempt leaves a bridge object alive.
    EXPECT_EQ(fake.liveObjects(), 0);
}

TEST_F(EntryFrameTest, PromptModesDecideWhetherTheDialogShows) {
    init();
    struct Case {
        const char *name;
        uint16_t noPrompt;
        std::vector<uint8_t> options; // empty: no record
        const char *password;
        const char *script;
        SQLResult result;
        size_t dialogs, boxes;
    };
    // Options of 8 bytes or more decide the mode; a shorter record leaves the
    // no-prompt argument's.
    auto options = [](uint16_t size, uint16_t mode) { return qkeng::buildLogonOptions(size, mode); };
    // Each dialog block names the dialog id 13400 and the steps taken in it, here typing "secret"
    // at 13406 and then clicking 1; the blocks are consumed one per dialog shown.
    const std::string okDialog = "dialog 13400\n  type 13406 \"secret\"\n  click 1\nend\n";
    // Two blocks: the first confirms a wrong password, the second clicks 2, and the case expects
    // that to end in SQL_CANCELLED.
    const std::string wrongThenCancel =
        "dialog 13400\n  type 13406 \"bad\"\n  click 1\nend\ndialog 13400\n  click 2\nend\n";
    // The first dialog is confirmed with nothing typed, and the second gets the right password.
    const std::string emptyThenOk = "dialog 13400\n  click 1\nend\ndialog 13400\n  type 13406 \"secret\"\n  "
                                    "click 1\nend\n";
    // Each case gives the no-prompt argument, the options bytes, the password passed in, the
    // script (null for no host), the result, and how many 13400 dialogs and message boxes must
    // show. For example, noPrompt 0 with no record gives mode 1, so "bad" fails silently, one
    // dialog follows, and OK there ends in SQL_OK with no box.
    const Case cases[] = {
        {"mode 0 never prompts", 0, options(12, 0), "bad", okDialog.c_str(), SQL_ERROR, 0, 0},
        {"mode 1 connects silently", 0, {}, "secret", okDialog.c_str(), SQL_OK, 0, 0},
        {"mode 1 prompts after a failure", 0, {}, "bad", okDialog.c_str(), SQL_OK, 1, 0},
        {"mode 2 prompts although silent would work", 1, options(8, 2), "secret", okDialog.c_str(), SQL_OK, 1,
         0},
        {"short options keep no-prompt", 1, options(6, 2), "secret", "", SQL_OK, 0, 0},
        {"one box per failed attempt, then cancel", 0, options(12, 2), "", wrongThenCancel.c_str(),
         SQL_CANCELLED, 2, 1},
        {"an empty password fails in the dialog", 0, options(12, 2), "", emptyThenOk.c_str(), SQL_OK, 2, 1},
        {"headless cancels", 0, options(12, 2), "secret", nullptr, SQL_CANCELLED, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With no script the UI host is removed; in that headless case the dialog cannot show, and
        // mode 2 ends in SQL_CANCELLED.
        if (c.script)
            script(c.script);
        else
            qk::setUiHost(nullptr);
        SQLLogonRecord record = logonRecord();
        SQLServerHandle server = nullptr;
        char password[SQL_PASSWORD_SIZE] = {};
        std::strcpy(password, c.password);
        char text[SQL_ERROR_TEXT_SIZE] = {};
        // The vector's bytes are passed as the options record itself, and an empty vector is
        // passed as a null pointer.
        const auto *opts =
            c.options.empty() ? nullptr : reinterpret_cast<const SQLLogonOptions *>(c.options.data());
        EXPECT_EQ(SQLLogOnSQLServerWithExtendableOptions(&record, &server, password, c.noPrompt, opts, text),
                  c.result);
        // A server handle comes back exactly when the logon succeeds.
        EXPECT_EQ(server != nullptr, c.result == SQL_OK);
        // Events are counted only for scripted cases, because count() reads the host's record.
        if (c.script) {
            EXPECT_EQ(count(qk::UiEvent::Kind::Init, 13400), c.dialogs);
            EXPECT_EQ(count(qk::UiEvent::Kind::Box), c.boxes);
            for (const qk::UiEvent &e : host->record()) {
                // Every message box shows the bridge error text of the failed attempt.
                if (e.kind == qk::UiEvent::Kind::Box) {
                    EXPECT_EQ(e.text, "ERP error 145: Not logged on.");
                }
            }
        }
        // Logoff also runs for failed cases, with a null handle, so the live-object check covers
        // every case.
        SQLLogOffSQLServer(server, nullptr);
        EXPECT_EQ(fake.liveObjects(), 0);
    }
    // The password typed in the dialog never reaches the record or the log.
    EXPECT_EQ(logText().find("secret"), std::string::npos);
}

} // namespace

namespace {

// Sets no scenario in SetUp and runs no init(), so the test sees the log from its first line.
class EntryFrameLogTest : public drvtest::DriverFixture {};

TEST_F(EntryFrameLogTest, EachEntryLogsItsLineAndInitialisationRunsUnderTheWaitCursor) {
    // A local bridge configured in the test body instead of a fixture member.
    drvtest::FakeBridge fake;
    fake.configure(drvtest::defaultScenario());
    char text[SQL_ERROR_TEXT_SIZE] = {};
    ASSERT_EQ(SQLInitPhysicalDatabase(text), SQL_OK);
    // The first bridge call of initialisation ran under the wait cursor, and the arrow is back
    // once it returns.
    EXPECT_EQ(fake.record()[0]["cursor"], drvtest::waitCursor());
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
    uint16_t major, minor;
    PhysSQLVersionNumber(&major, &minor, nullptr);
    uint32_t answer;
    SQLGetCapability(nullptr, nullptr, 1, &answer, nullptr);
    KelmShowDBPDlg(); // headless: -1, no line
    SQLLogOffSQLServer(nullptr, nullptr);
    SQLTermPhysicalDatabase(nullptr);
    // The log holds only the header, the init and terminate lines, and one line per entry that
    // logs. PhysSQLVersionNumber and the headless dialog add no line, and logoff logs under its
    // Ver16 name.
    EXPECT_EQ(logText(), "[Quorvel KelM Native Driver (qkdirectdriver) Error Log]\r\n"
                         "Initializing qkdirectdriver...\r\n"
                         "Initialized qkdirectdriver.\r\n"
                         "----- SQLInitPhysicalDatabase\r\n"
                         "----- SQLGetCapability\r\n"
                         "----- SQLLogOffSQLServerVer16\r\n"
                         "----- SQLTermPhysicalDatabase\r\n"
                         "Terminated qkdirectdriver.\r\n");
}

} // namespace

namespace {

// promptModeOf takes the no-prompt argument and the options record. With a null record, 0 gives 1
// and 1 gives 0; the golden record gives 2 even with 1; a 6-byte record is ignored, so 0 still
// gives 1.
TEST(PromptModeTest, TheOptionsRecordDecidesFromEightBytesOn) {
    std::string golden = qk::test::goldenBytes(std::string(QK_SQLDRIVER_GOLDEN) + "/logon_options.golden");
    // The golden file must be exactly one SQLLogonOptions long before it is read as one.
    ASSERT_EQ(golden.size(), sizeof(SQLLogonOptions));
    const auto *options = reinterpret_cast<const SQLLogonOptions *>(golden.data());
    EXPECT_EQ(promptModeOf(1, options), 2);
    EXPECT_EQ(promptModeOf(0, nullptr), 1);
    EXPECT_EQ(promptModeOf(1, nullptr), 0);
    std::vector<uint8_t> shortRecord = qkeng::buildLogonOptions(6, 2);
    EXPECT_EQ(promptModeOf(0, reinterpret_cast<const SQLLogonOptions *>(shortRecord.data())), 1);
}

} // namespace
