// qksettings run under the scripted UI host against a recording job portal.
#include "qktest.h"
#include "workertest.h"

#include "qkwin/registry.h"
#include "qkwin/uihost.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The registry key whose ListeningPort value the dialog's port field reads and writes; the other
// keys come from wktest.
const std::string kServerMain = "SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain";
const std::string &kXmlLine = wktest::kTlx;
const std::string &kAdmin = wktest::kAdmin;
const std::string &kFolders = wktest::kFolders;
const char *const kCaption = "IKR Configuration Manager";

// The administrator's logon through dialog 130.
const std::string kLogon = "dialog 130\n  type 1026 \"adminpw\"\n  click 1\nend\n";

using wktest::setDword;
using wktest::setString;
// The registry value as text, so a DWORD such as Logging Level compares as "0" or "1".
std::string value(const std::string &key, const char *name) { return wktest::valueText(key, name); }

class SettingsTest : public qk::test::RootFixture {
  protected:
    // Each test starts from the same registry: port 7688, logging 0, folders and administration
    // values set, and Load Path on the recording portal. The accounts file gives a name, a
    // password and a flag per line; the tests show that admin and boss pass the rights check and
    // viewer does not.
    void SetUp() override {
        RootFixture::SetUp();
        writeFile("portal/accounts", "admin adminpw 1\nviewer view 0\nboss bosspw 1\n");
        setDword(kServerMain, "ListeningPort", 7688);
        setString(kXmlLine, "Load Path", QK_RECORDING_PORTAL_DIR);
        setDword(kXmlLine, "Logging Level", 0);
        const std::pair<const char *, const char *> admin[] = {{"URL Web Server", "web.example"},
                                                               {"ZPS Name", "zps1"},
                                                               {"Admin User", "admin"},
                                                               {"Viewer User", "viewer"}};
        for (auto &[name, text] : admin)
            setString(kAdmin, name, text);
        const std::pair<const char *, const char *> folders[] = {{"Root Folder1", "Kelm"},
                                                                 {"Kelm TLX Report Folder", "Reports"},
                                                                 {"Template Report Folder", "Templates"},
                                                                 {"Combined Report Folder", "Combined"}};
        for (auto &[name, text] : folders)
            setString(kFolders, name, text);
    }

    // Runs qksettings with the script (none: the headless host); the record's
    // events in events_, its raw text in transcript_.
    int run(const std::string &script, bool scripted = true) {
        // The recording portal reads its accounts and fail files from this folder and writes each
        // call it gets to its record file.
        std::vector<std::string> env = {"QK_RECORDING_PORTAL=" + path("portal")};
        if (scripted) {
            env.push_back("QK_UI_SCRIPT=" + writeFile("ui.script", script));
            env.push_back("QK_UI_RECORD=" + path("ui.record"));
        }
        // Without this removal, tests that run the program twice would parse the events of both
        // runs together.
        fs::remove(path("ui.record")); // the host appends to it
        std::string out;
        int rc = qk::test::runProgram(qk::test::binDir() + "/qksettings", {}, &out, env);
        // A headless run writes no record, so transcript_ and events_ end up empty.
        transcript_ = fs::exists(path("ui.record")) ? readFile(path("ui.record")) : "";
        events_.clear();
        std::istringstream lines(transcript_);
        // Each record line must be one JSON object; json::parse throws on anything else and fails
        // the test.
        for (std::string line; std::getline(lines, line);)
            events_.push_back(json::parse(line));
        return rc;
    }

    // The state of a control after the dialog's action (or init when "").
    json control(int dialog, const std::string &action, int id, int occurrence = 0) const {
        // An empty action selects the dialog's init event. occurrence counts down only on matching
        // events, so 1 picks the second match. When nothing matches, a failure is added and an
        // empty object is returned, so the caller's lookups yield null or their default.
        for (const json &e : events_) {
            bool match = e.value("dialog", 0) == dialog &&
                         (action.empty() ? e["event"] == "init" : e.value("action", "") == action);
            if (match && occurrence-- == 0)
                for (const json &c : e["controls"])
                    if (c["id"] == id)
                        return c;
        }
        ADD_FAILURE() << "no state of " << id << " after " << action;
        return json::object();
    }
    // A missing enabled field counts as disabled; dialog 102's control 1019 is the button the
    // Apply tests click.
    bool applyEnabled(const std::string &action) const {
        return control(102, action, 1019).value("enabled", false);
    }
    // Values that are not strings are dumped as JSON text, so a number 2003 comes back as "2003".
    std::vector<std::string> events(const char *kind, const char *field) const {
        std::vector<std::string> found;
        for (const json &e : events_)
            if (e["event"] == kind)
                found.push_back(e[field].is_string() ? e[field].get<std::string>() : e[field].dump());
        return found;
    }
    std::vector<std::string> boxes() const { return events("box", "text"); }
    // The main dialog's end code.
    int mainEnd() const {
        for (const json &e : events_)
            if (e["event"] == "end" && e["dialog"] == 102)
                return e["result"];
        return -100;
    }
    std::vector<std::string> portalCalls() const {
        std::vector<std::string> calls;
        std::istringstream in(readFile(path("portal/record")));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

    std::string transcript_;
    std::vector<json> events_;
};

// A letter typed into the port is dropped ("7688a" stays "7688"), an emptied port disables Apply,
// and OK with an empty port leaves the dialog open. A blank in the web address is removed. Apply
// then writes 7700 and web2.example, and Cancel does not undo them. The logon check is the only
// portal call.
TEST_F(SettingsTest, PortAndWebAddressKeepTheirRules) {
    ASSERT_EQ(run("dialog 102\n"
                  "  type 1001 \"7688a\"\n"
                  "  type 1001 \"\"\n"
                  "  click 1\n"
                  "  type 1001 \"7700\"\n"
                  "  type 1002 \"web .example\"\n"
                  "  type 1002 \"web2.example\"\n"
                  "  click 1019\n"
                  "  click 2\n"
                  "end\n" +
                  kLogon),
              0);
    EXPECT_FALSE(applyEnabled("")) << "nothing changed yet";
    EXPECT_EQ(control(102, "", 1001)["text"], "7688");
    EXPECT_EQ(control(102, "type 1001 \"7688a\"", 1001)["text"], "7688");
    EXPECT_TRUE(applyEnabled("type 1001 \"7688a\""));
    EXPECT_FALSE(applyEnabled("type 1001 \"\""));
    // OK leaves an emptied port unwritten and the dialog open.
    EXPECT_EQ(control(102, "click 1", 1001)["text"], "");
    EXPECT_EQ(control(102, "type 1002 \"web .example\"", 1002)["text"], "web.example");
    EXPECT_FALSE(applyEnabled("click 1019"));
    EXPECT_EQ(mainEnd(), IDCANCEL);
    EXPECT_EQ(value(kServerMain, "ListeningPort"), "7700");
    EXPECT_EQ(value(kAdmin, "URL Web Server"), "web2.example");
    EXPECT_EQ(value(kXmlLine, "Logging Level"), "0");
    EXPECT_EQ(portalCalls(), std::vector<std::string>{"KGHasAdminRights \"admin\" \"adminpw\""});
}

TEST_F(SettingsTest, ApplyNeedsAChangeAndNoEmptiedText) {
    ASSERT_EQ(run("dialog 102\n"
                  "  type 1013 \"Reports2\"\n"
                  "  type 1013 \"\"\n"
                  "  click 1027\n"
                  "  type 1013 \"Reports3\"\n"
                  "  type 1015 \"\"\n"
                  "  click 2\n"
                  "end\n" +
                  kLogon),
              0);
    // Apply follows the state after each action: on after a real change, off while 1013 is empty
    // even after 1027 is clicked, and on again once 1013 is refilled until 1015 is emptied.
    const std::pair<const char *, bool> states[] = {
        {"", false},           {"type 1013 \"Reports2\"", true}, {"type 1013 \"\"", false},
        {"click 1027", false}, {"type 1013 \"Reports3\"", true}, {"type 1015 \"\"", false}};
    for (auto &[action, enabled] : states)
        EXPECT_EQ(applyEnabled(action), enabled) << action;
    EXPECT_EQ(value(kXmlLine, "Logging Level"), "0") << "Cancel writes nothing";
    // The single call is the logon rights check.
    EXPECT_EQ(portalCalls().size(), 1u);
}

TEST_F(SettingsTest, LoggingAloneIsWrittenByOk) {
    // Clicking 1027 alone is a change that enables Apply, and OK writes Logging Level 1 while the
    // port keeps 7688.
    ASSERT_EQ(run("dialog 102\n  click 1027\n  click 1\nend\n" + kLogon), 0);
    EXPECT_TRUE(applyEnabled("click 1027"));
    EXPECT_EQ(mainEnd(), IDOK);
    EXPECT_EQ(value(kXmlLine, "Logging Level"), "1");
    EXPECT_EQ(value(kServerMain, "ListeningPort"), "7688");
    EXPECT_EQ(portalCalls().size(), 1u) << "no folder names sent";
}

TEST_F(SettingsTest, FolderNamesGoToThePortalAndAFailureKeepsApply) {
    // The fail file makes the recording portal answer KGChangeFolderNames with status 2003.
    writeFile("portal/fail", "KGChangeFolderNames 2003\n");
    ASSERT_EQ(
        run("dialog 102\n  type 1012 \"NewRoot\"\n  type 1014 \"Tmpl\"\n  click 1019\n  click 2\nend\n" +
            kLogon + "box ok\n"),
        0);
    // Only the edited names 1012 and 1014 are sent; the untouched names go as null.
    EXPECT_EQ(portalCalls().back(), "KGChangeFolderNames \"NewRoot\" null \"Tmpl\" null");
    // The status shows in one box with the program's caption, and Apply stays enabled because
    // nothing was stored.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Portal status 2003"});
    EXPECT_EQ(events("box", "caption"), std::vector<std::string>{kCaption});
    EXPECT_TRUE(applyEnabled("click 1019"));
}

TEST_F(SettingsTest, LogonRepeatsUntilAnAdministratorOrCancel) {
    // One rights call for each OK: a wrong password and an account without rights each get a box
    // and the dialog again, and Cancel on the logon ends the main dialog with IDCANCEL, leaving
    // the clicked logging change unwritten.
    ASSERT_EQ(run("dialog 102\n  click 1027\nend\n"
                  "dialog 130\n  type 1026 \"wrong\"\n  click 1\nend\nbox ok\n"
                  "dialog 130\n  type 1025 \"viewer\"\n  type 1026 \"view\"\n  click 1\nend\nbox ok\n"
                  "dialog 130\n  click 2\nend\n"),
              0);
    EXPECT_EQ(
        boxes(),
        (std::vector<std::string>{
            "Incorrect password. Failed to logon to IKR Configuration Manager!",
            "User does not have administrative rights.\nFailed to logon to IKR Configuration Manager!"}));
    EXPECT_EQ(mainEnd(), IDCANCEL);
    // The logon dialog opens with the server and administrator names from the registry values set
    // in SetUp.
    EXPECT_EQ(control(130, "", 1028)["text"], "zps1");
    EXPECT_EQ(control(130, "", 1025)["text"], "admin");
    EXPECT_EQ(value(kXmlLine, "Logging Level"), "0");
    EXPECT_EQ(portalCalls().size(), 2u);
}

TEST_F(SettingsTest, APortalFailureAtLogonEndsTheProgram) {
    struct Case {
        const char *what, *loadPath, *fail, *box;
    } cases[] = {{"status", QK_RECORDING_PORTAL_DIR, "KGHasAdminRights 2003\n", "Portal status 2003"},
                 {"a name missing", QK_PARTIAL_PORTAL_DIR, "", ""}};
    // In the first case the portal answers the rights check with status 2003; in the second, Load
    // Path points at a portal that lacks a name, which shows one box with empty text. In both
    // cases the main dialog ends with IDCANCEL.
    for (const Case &c : cases) {
        setString(kXmlLine, "Load Path", c.loadPath);
        writeFile("portal/fail", c.fail);
        fs::remove(path("portal/record"));
        ASSERT_EQ(run("dialog 102\nend\n" + kLogon + "box ok\n"), 0) << c.what;
        EXPECT_EQ(boxes(), std::vector<std::string>{c.box}) << c.what;
        EXPECT_EQ(mainEnd(), IDCANCEL) << c.what;
    }
    // portal/record is removed before each run, so this checks only the last case.
    EXPECT_TRUE(portalCalls().empty()) << "the partial portal is never called";
}

TEST_F(SettingsTest, WithoutTheServerNameOnlyCancelIsPossible) {
    // With ZPS Name gone from the administration key, the logon dialog's OK starts disabled, a
    // click on it is refused, and the portal is never called.
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAdmin.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(h, "ZPS Name"), ERROR_SUCCESS);
    RegCloseKey(h);
    ASSERT_EQ(run("dialog 102\nend\ndialog 130\n  type 1025 \"admin\"\n  click 1\nend\n"), 0);
    EXPECT_FALSE(control(130, "", 1).value("enabled", true));
    EXPECT_EQ(events("refused", "action"), std::vector<std::string>{"click 1"});
    EXPECT_EQ(mainEnd(), IDCANCEL);
    EXPECT_TRUE(portalCalls().empty());
    // Without a script there is no window: the program ends at once.
    EXPECT_EQ(run("", false), 0);
    EXPECT_TRUE(portalCalls().empty());
}

TEST_F(SettingsTest, PasswordChanges) {
    // Four runs of dialog 129: the first is cancelled after its two fields differ, and the next
    // three change the administrator's password, the viewer's and a third account's.
    ASSERT_EQ(run("dialog 102\n  click 1017\n  click 1016\n  click 1017\n  click 1018\n  click 2\nend\n" +
                  kLogon +
                  "dialog 129\n  type 1022 \"apple\"\n  type 1024 \"apples\"\n  click 1\n"
                  "  type 1024 \"apple\"\n  click 2\nend\n"
                  "dialog 129\n  type 1022 \"newadmin\"\n  type 1024 \"newadmin\"\n  click 1\nend\n"
                  "dialog 129\n  type 1022 \"newview\"\n  type 1024 \"newview\"\n  click 1\nend\n"
                  "dialog 129\n  type 1022 \"dfltpass\"\n  type 1024 \"dfltpass\"\n  click 1\nend\n"),
              0);
    // OK on the password dialog starts enabled, because two empty fields are equal; typed text
    // shows as *** in the recorded action.
    EXPECT_TRUE(control(129, "", 1).value("enabled", false)) << "an empty pair is equal";
    EXPECT_FALSE(control(129, "type 1024 \"***\"", 1).value("enabled", true));
    EXPECT_EQ(events("refused", "action"), std::vector<std::string>{"click 1"});
    // The cancelled change calls nothing; after the administrator's own
    // change the kept password is the new one.
    EXPECT_EQ(portalCalls(),
              (std::vector<std::string>{
                  "KGHasAdminRights \"admin\" \"adminpw\"",
                  "KGChangePassword \"admin\" \"adminpw\" \"admin\" \"newadmin\"",
                  "KGChangePassword \"admin\" \"newadmin\" \"viewer\" \"newview\"",
                  "KGChangePassword \"admin\" \"newadmin\" \" eapxzs_uatqqiq_mcj_bpherg \" \"dfltpass\"",
              }));
    // Every password was typed or sent during the run, yet none may appear in the record.
    for (const char *secret : {"adminpw", "apple", "newadmin", "newview", "dfltpass"})
        EXPECT_EQ(transcript_.find(secret), std::string::npos) << secret;
}

TEST_F(SettingsTest, AnotherAdministratorKeepsItsOwnPassword) {
    // Logged on as boss, changes to the admin and viewer passwords still authenticate with bosspw,
    // because only a change to the logged-on account's own password replaces it.
    ASSERT_EQ(run("dialog 102\n  click 1016\n  click 1017\n  click 2\nend\n"
                  "dialog 130\n  type 1025 \"boss\"\n  type 1026 \"bosspw\"\n  click 1\nend\n"
                  "dialog 129\n  type 1022 \"newadmin\"\n  type 1024 \"newadmin\"\n  click 1\nend\n"
                  "dialog 129\n  type 1022 \"newview\"\n  type 1024 \"newview\"\n  click 1\nend\n"),
              0);
    EXPECT_EQ(portalCalls(), (std::vector<std::string>{
                                 "KGHasAdminRights \"boss\" \"bosspw\"",
                                 "KGChangePassword \"boss\" \"bosspw\" \"admin\" \"newadmin\"",
                                 "KGChangePassword \"boss\" \"bosspw\" \"viewer\" \"newview\"",
                             }));
}

} // namespace
