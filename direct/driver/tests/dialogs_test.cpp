// The logon, profile, profile-name and fetch-options dialogs through the
// scripted UI host, with the status resource file of the fake bridge's
// folder.
#include "cdbprofilelist.h"
#include "ckpdialog.h"
#include "ckpfetchoptions.h"
#include "ckplogondialog.h"
#include "ckpprofiledialog.h"
#include "driverfixture.h"

#include "qkwin/uihost.h"

#include <gtest/gtest.h>

#include <fstream>

using drvtest::DriverFixture;

namespace {

// Each test gets a driver set up against the fake bridge's default scenario. Dialogs run through
// whatever UI host the test installs with script.
class DialogTest : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The scenario must be set before initDriver so the driver starts against it.
        fake.configure(drvtest::defaultScenario());
        ASSERT_EQ(initDriver(nullptr), SQL_OK);
    }
    void TearDown() override {
        // The global host pointer is cleared before host is destroyed with the fixture, so no
        // dialog can reach a freed host.
        qk::setUiHost(nullptr);
        DriverFixture::TearDown();
    }
    // Runs the script's host for the following dialogs.
    qk::ScriptedUiHost &script(const std::string &text) {
        std::string error;
        auto parsed = qk::UiScript::parse(text, &error);
        EXPECT_TRUE(parsed) << error;
        // A script that fails to parse still installs a host with an empty script. The test then
        // fails through the expectation instead of crashing. Each call replaces the previous host.
        host = std::make_unique<qk::ScriptedUiHost>(parsed ? *parsed : qk::UiScript{});
        qk::setUiHost(host.get());
        return *host;
    }
    // The events of a kind in the record.
    std::vector<qk::UiEvent> events(qk::UiEvent::Kind kind) const {
        std::vector<qk::UiEvent> found;
        for (const qk::UiEvent &e : host->record())
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
    // A control's state after the last init or action of a dialog.
    qk::ControlState lastState(uint32_t dialog, int32_t id) const {
        // The last matching event wins. A control never reported gives a default-constructed
        // state.
        qk::ControlState state;
        for (const qk::UiEvent &e : host->record())
            if (e.dialog == dialog &&
                (e.kind == qk::UiEvent::Kind::Init || e.kind == qk::UiEvent::Kind::Action))
                for (const qk::ControlState &c : e.controls)
                    if (c.id == id)
                        state = c;
        return state;
    }
    void writeProfile(const char *name, const std::vector<std::array<const char *, 3>> &rows) {
        CDbProfileList list;
        for (const auto &r : rows)
            list.addEntry(r[0], r[1], r[2]);
        // Profiles are written into the fixture's "profiles" folder, where the dialogs look for
        // them.
        ASSERT_TRUE(list.write((path("profiles") + "/" + name).c_str()));
    }
    // Server, software environment, user and company list are filled, which lets the logon's OK
    // button be enabled.
    static CKPLogonDialogData completeData() {
        CKPLogonDialogData data;
        data.info.server = "erp1";
        data.info.softwareEnvironment = "prod";
        data.info.user = "admin";
        data.info.companyList = "100";
        return data;
    }

    drvtest::FakeBridge fake;
    // Owns the scripted host whose pointer is passed to qk::setUiHost.
    std::unique_ptr<qk::ScriptedUiHost> host;
};

TEST_F(DialogTest, LogonTakesTheFirstVersionAndUndoesInvalidTyping) {
    script(R"(dialog 13400
  type 13404 "12"
  type 13404 "1234"
  type 13407 "100,,200"
  type 13407 "100, 200"
  type 13406 "secret"
  click 13409
  click 13412
  type 13414 "12a"
  type 13414 "123456"
  click 1
end)");
    // The host refuses no action, yet each typing that the dialog rejects comes back as the
    // previous text. "1234" reverts to "12", "100,,200" to "100", and "12a" to "".
    CKPLogonDialogData data = completeData();
    EXPECT_EQ(runLogonDialog(data), IDOK);
    EXPECT_TRUE(host->finished());
    EXPECT_TRUE(events(qk::UiEvent::Kind::Refused).empty());
    EXPECT_STREQ(data.info.versionCode.c_str(), "42b7");
    EXPECT_EQ(data.info.companyNumber, 12);
    EXPECT_STREQ(data.info.companyList.c_str(), "100, 200");
    EXPECT_STREQ(data.info.password.c_str(), "secret");
    EXPECT_EQ(data.info.loginProtocol, 1);
    EXPECT_EQ(data.info.port, 123456);
    EXPECT_TRUE(data.advanced);
    // Each undone text came back in its control.
    auto record = host->record();
    // Finds the control's text in the Nth Action event, counting from 0. Action 1 is the second
    // typing into 13404, and action 7 is "12a" into 13414. It returns "?" when the action or
    // control is absent.
    auto textAfter = [&](size_t action, int32_t id) {
        size_t n = 0;
        for (const qk::UiEvent &e : record)
            if (e.kind == qk::UiEvent::Kind::Action && n++ == action)
                for (const qk::ControlState &c : e.controls)
                    if (c.id == id)
                        return c.text;
        return std::string("?");
    };
    EXPECT_EQ(textAfter(1, 13404), "12");
    EXPECT_EQ(textAfter(2, 13407), "100");
    EXPECT_EQ(textAfter(7, 13414), "");
    EXPECT_EQ(textAfter(4, 13406), "***"); // the record never shows the password
}

TEST_F(DialogTest, LogonAdvancedPartFollowsProfileAndItsButton) {
    script("dialog 13400\n  click 13409\n  click 2\nend\ndialog 13400\n  click 2\nend\n");
    CKPLogonDialogData data = completeData();
    // With an impersonated user set, the dialog opens with its advanced part shown. Clicking 13409
    // hides it, which lowers the height and disables 13417 and 13414.
    data.info.impersonatedUser = "clerk"; // opens with the advanced part shown
    EXPECT_EQ(runLogonDialog(data), IDCANCEL);
    std::vector<qk::UiEvent> inits = events(qk::UiEvent::Kind::Init);
    ASSERT_EQ(inits.size(), 1u);
    auto actions = events(qk::UiEvent::Kind::Action);
    EXPECT_GT(inits[0].height, actions[0].height); // hiding the part shrinks the dialog
    EXPECT_FALSE(lastState(13400, 13417).enabled);
    EXPECT_FALSE(lastState(13400, 13414).enabled);

    // A second run without that user opens at the already reduced height. It consumes the script's
    // second dialog block.
    CKPLogonDialogData plain = completeData();
    EXPECT_EQ(runLogonDialog(plain), IDCANCEL);
    EXPECT_EQ(events(qk::UiEvent::Kind::Init)[1].height, actions[0].height);
}

TEST_F(DialogTest, LogonOkNeedsACompleteInformation) {
    script("dialog 13400\n  type 13407 \"\"\n  click 1\nend\n");
    CKPLogonDialogData data = completeData();
    // Clearing 13407 disables control 1, so the click is refused. With the script exhausted, the
    // run returns -1.
    EXPECT_EQ(runLogonDialog(data), -1); // the click was refused and the script ran out
    auto refused = events(qk::UiEvent::Kind::Refused);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].reason, "control 1 is disabled");
}

TEST_F(DialogTest, LogonChecksTheProfileFileAtOkAndOpensTheProfileDialog) {
    writeProfile("main.dbp", {{"erp1", "prod", "*"}});
    script(R"(dialog 13400
  click 13409
  type 13417 "missing"
  click 1
  click 13418
  type 13417 "main"
  click 13412
  type 13414 "123456"
  click 13418
  click 1
end
dialog 13440
  select 13451 0
  click 1
end)");
    // "missing" raises the message box twice, once at OK and once at 13418. After "main" is typed,
    // 13418 opens dialog 13440, which shows the file's single row.
    CKPLogonDialogData data = completeData();
    EXPECT_EQ(runLogonDialog(data), IDOK);
    EXPECT_TRUE(host->finished());
    auto boxes = events(qk::UiEvent::Kind::Box);
    ASSERT_EQ(boxes.size(), 2u); // OK and the profile button, each on the missing file
    EXPECT_EQ(boxes[0].text, "The database profile file does not exist.");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_STREQ(data.info.databaseProfile.c_str(), "main");
    // A port of six digits could be typed; filled again it shows empty.
    EXPECT_EQ(data.info.port, -1);
    // The port is -1 after the profile dialog returns, and the control shows empty even though
    // 123456 was typed before.
    EXPECT_EQ(lastState(13400, 13414).text, "");
    EXPECT_EQ(lastState(13440, 13451).rows, (std::vector<std::vector<std::string>>{{"erp1", "prod", "*"}}));
}

TEST_F(DialogTest, ProfileDialogFromTheLogonShowsOneRowReadyToSave) {
    script(R"(dialog 13400
  click 13409
  click 13418
  click 2
end
dialog 13440
  type 13444 "1a"
  type 13442 "erp2"
  type 13443 "test"
  type 13444 "300,100"
  click 13445
  type 13442 "erp3"
  type 13443 "dev"
  type 13444 "*"
  click 13445
  select 13451 2
  click 13447
  click 13450
  click 1
end
dialog 13460
  type 13463 "new"
  click 1
end)");
    // The logon is cancelled, yet the profile list was saved as "new" through dialog 13460. Dialog
    // 13440 then shows that name and an emptied 13444.
    CKPLogonDialogData data = completeData();
    EXPECT_EQ(runLogonDialog(data), IDCANCEL);
    EXPECT_TRUE(host->finished()) << host->record().size();
    EXPECT_TRUE(events(qk::UiEvent::Kind::Refused).empty());
    // Numbers go first, "*" last; Up moved the last row one up.
    CDbProfileList saved;
    // Rows with numbers in their third field are ordered first and the "*" row last. 13447 moved
    // the last row up one place.
    ASSERT_TRUE(saved.read((path("profiles") + "/new.dbp").c_str()));
    ASSERT_EQ(saved.getCount(), 3);
    EXPECT_STREQ(saved.getFirst(0).c_str(), "erp2");
    EXPECT_STREQ(saved.getThird(0).c_str(), "300,100");
    EXPECT_STREQ(saved.getFirst(1).c_str(), "erp3");
    EXPECT_STREQ(saved.getFirst(2).c_str(), "erp1");
    EXPECT_STREQ(saved.getThird(2).c_str(), "*");
    EXPECT_EQ(lastState(13440, 13441).text, "new");
    EXPECT_EQ(lastState(13440, 13444).text, "");
}

TEST_F(DialogTest, SavingOverAProfileAsksAndNoKeepsTheNameDialogOpen) {
    writeProfile("main.dbp", {{"erp1", "prod", "*"}});
    writeProfile("other.dbp", {{"erp9", "x", "5"}});
    script(R"(dialog 13440
  click 13449
  click 13450
  click 1
end
dialog 13460
  select 13464 "other.dbp"
  click 1
end
dialog 13460
  type 13463 "main"
  click 1
  click 1
end
box no
box yes)");
    // Dialog 13460 opens first for other.dbp, then again with "main". There the first OK meets
    // "box no" and the dialog stays open, and the second OK meets "box yes". main.dbp ends up
    // holding other.dbp's row.
    EXPECT_EQ(KelmShowDBPDlg(), IDOK);
    EXPECT_TRUE(host->finished());
    auto boxes = events(qk::UiEvent::Kind::Box);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "A database profile of this name exists already. Do you want to replace it?");
    CDbProfileList saved;
    ASSERT_TRUE(saved.read((path("profiles") + "/main.dbp").c_str()));
    ASSERT_EQ(saved.getCount(), 1);
    EXPECT_STREQ(saved.getFirst(0).c_str(), "erp9");
    // The open mode's list held both profiles; its name edit is disabled.
    std::vector<qk::UiEvent> inits = events(qk::UiEvent::Kind::Init);
    // inits[1] is the first opening of 13460. Its list holds both files, its name edit is disabled
    // and 13461 is hidden.
    for (const qk::ControlState &c : inits[1].controls) {
        if (c.id == 13464) {
            EXPECT_EQ(c.items.size(), 2u);
        } else if (c.id == 13463) {
            EXPECT_FALSE(c.enabled);
        } else if (c.id == 13461) {
            EXPECT_FALSE(c.visible);
        }
    }
}

TEST_F(DialogTest, FetchOptionsKeepTheEditedFilter) {
    script("dialog 13470\n  type 13471 \"tc%, tt_\"\n  click 1\nend\ndialog 13470\n  click 2\nend\n");
    CKPFetchOptionsDialogData data;
    data.filter = "tccom%";
    // The filter typed into 13471 replaces the old one on OK. Cancel in the next run returns
    // IDCANCEL.
    EXPECT_EQ(runFetchOptionsDialog(data), IDOK);
    EXPECT_STREQ(data.filter.c_str(), "tc%, tt_");
    EXPECT_EQ(runFetchOptionsDialog(data), IDCANCEL);
}

TEST_F(DialogTest, HeadlessAndBusyDialogsCannotBeShown) {
    CKPFetchOptionsDialogData data;
    // Before any host is installed, no dialog can run.
    EXPECT_EQ(runFetchOptionsDialog(data), -1); // headless by default
    script("dialog 13470\n  click 1\nend\n");
    {
        // Both runs share one busy flag. The second gets no model and returns -1 while the first
        // exists, and the flag is released when the first goes out of scope, so the next dialog
        // runs.
        std::atomic<bool> busy{false};
        CKPDialogRun first(busy, 13470), second(busy, 13470);
        EXPECT_NE(first.model(), nullptr);
        EXPECT_EQ(second.model(), nullptr);
        EXPECT_EQ(second.run(), -1);
    }
    EXPECT_EQ(runFetchOptionsDialog(data), IDOK);
}

TEST(TableFilterTest, PatternsAreTranslatedTrimmedAndSafe) {
    struct Case {
        const char *filter;
        bool ok;
        std::vector<std::string> patterns;
    };
    // Entries are split at commas and trimmed, and empty ones are dropped. '%' becomes ".*" and
    // '_' becomes ".". A quote or a control character fails the whole filter and leaves the list
    // empty.
    const Case cases[] = {
        {"", true, {}},
        {" tccom010 ,  ttadv_00 ", true, {"tccom010", "ttadv.00"}},
        {"%com%,,", true, {".*com.*"}},
        {"tc\"x", false, {}},
        {"tc\x01", false, {}},
    };
    for (const Case &c : cases) {
        PIArray<SAnsiString> list;
        EXPECT_EQ(translateTableFilter(c.filter, list), c.ok) << c.filter;
        std::vector<std::string> got;
        for (const SAnsiString &p : list)
            got.push_back(p.c_str());
        EXPECT_EQ(got, c.patterns) << c.filter;
        // Starts as a non-null dummy so the test shows the call overwrites it, with null for an
        // empty list.
        const char **array = reinterpret_cast<const char **>(1);
        uint32_t count = 99;
        EXPECT_TRUE(filterListToArray(list, array, count));
        EXPECT_EQ(count, got.size());
        EXPECT_EQ(array == nullptr, got.empty());
        // Each pointer is compared by its text against the stored pattern.
        for (uint32_t i = 0; i < count; i++)
            EXPECT_EQ(array[i], got[i]);
        // The caller owns the returned array and frees it with delete[].
        delete[] array;
    }
}

} // namespace
