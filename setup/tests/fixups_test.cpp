// The Windows user group through the authentication plug-in, and the fix-ups
// of the installer's own process and dialog.
#include "setuptest.h"

#include "actions.h"
#include "msihelpers.h"

#include "qkwin/filesys.h"
#include "qkwin/process.h"
#include "qkwin/sysdirs.h"
#include "qkwin/window.h"

namespace {

using setuptest::json;

// Exercises the installer's user-group actions against a plug-in library loaded by path, and the
// fix-ups for the dialog and the process, through the shared setup fixture. UserGroup scales time
// down, points plugin_ at the built plug-in and copies the stub program into the system directory
// as wscript.exe, so the mapping action runs the stub and its arguments can be read back from
// stubprog/runs.log. Each action takes a handle from begin(), which can be deferred and carry
// custom action data. Results are checked through the last logged info line and the plug-in's
// calls.log. Fixups builds a package with License controls and fake windows, then lists child
// windows to see what the text-limit action changed.
class UserGroup : public setuptest::SetupFixture {
  protected:
    // Scales time to 0.01 before any action runs. TearDown removes QK_TIME_SCALE before the base
    // teardown so that later tests start unscaled.
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        scaleTime(0.01);
        plugin_ = qk::test::binDir() + "/guardWindowsNT.so";
        char folder[260];
        // The system directory may not exist yet in the test root, so it is created first. The
        // mapping test reads the stub's runs.log, so the action must find this wscript.exe there.
        GetSystemDirectoryA(folder, sizeof folder);
        qk::makeDirs(folder);
        CopyFileA((qk::test::binDir() + "/qkstubprog").c_str(),
                  (std::string(folder) + "/wscript.exe").c_str(), FALSE);
    }
    void TearDown() override {
        unsetenv("QK_TIME_SCALE");
        setuptest::SetupFixture::TearDown();
    }
    // Reads the log the plug-in writes under the test root. An empty result means no entry point
    // was called.
    std::string calls() const { return read(path("guardWindowsNT/calls.log")); }
    std::string plugin_;
};

// There are four create attempts: empty data fails before the plug-in is touched, a good path
// succeeds, the fail file makes the plug-in call fail, and an unloadable path fails at load. Every
// attempt returns 0, so the outcome shows only in the log.
TEST_F(UserGroup, CreateAndDeleteCallThePluginByPath) {
    // The File table places the plug-in under BINDIR, yet the first create below still fails with
    // an empty path, so the path is taken from the custom action data.
    open(json{
        {"tables",
         {{"Component",
           {{"columns", {"Component", "Directory_"}},
            {"rows", json::array({json::array({"Guard", "BINDIR"})})}}},
          {"File",
           {{"columns", {"File", "Component_", "FileName"}},
            {"rows",
             {{"guardWindowsNT.dll.AE7E5C25_09AA_4C4B_B0E1_55F2A4F67FC4", "Guard", "guardWindowsNT.so"}}}}}}},
        {"properties", {{"BINDIR", qk::test::binDir() + "/"}}}});
    EXPECT_EQ(setup::CreateNTUserGroup(begin(QKMSI_DEFERRED, "")), 0u);
    EXPECT_EQ(info().back().rfind(
                  "Failure(CreateNTUserGroup): The full path name of guardWindowsNT.dll is empty [", 0),
              0u);
    // No call was logged, because the empty path stops the action before the plug-in is loaded.
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(setup::CreateNTUserGroup(begin(QKMSI_DEFERRED, plugin_)), 0u);
    EXPECT_EQ(info().back(), "Success(CreateNTUserGroup): create the Quorvel NT User Group");
    // An error code written into this file makes the plug-in's CreateNTUserGroup fail. The message
    // is checked only up to "error ".
    write(path("guardWindowsNT/fail-CreateNTUserGroup"), "1317");
    EXPECT_EQ(setup::CreateNTUserGroup(begin(QKMSI_DEFERRED, plugin_)), 0u);
    EXPECT_EQ(info().back().rfind(
                  "Failure(CreateNTUserGroup): Couldn't create the Quorvel NT User Group, error ", 0),
              0u);
    // The %d in this path must appear unchanged in the logged message.
    std::string missing = path("nowhere/100%d/guardWindowsNT.so");
    EXPECT_EQ(setup::CreateNTUserGroup(begin(QKMSI_DEFERRED, missing)), 0u);
    EXPECT_EQ(info().back().rfind("Failure(CreateNTUserGroup): Could't load guardWindowsNT.dll from path " +
                                      missing + " [",
                                  0),
              0u);

    // An immediate handle with no data still reaches the plug-in, as calls.log shows.
    EXPECT_EQ(setup::DeleteNTUserGroup(begin()), 0u);
    EXPECT_EQ(info().back(), "(DeleteNTUserGroup): DeleteNTUserGroup returned success");
    EXPECT_NE(calls().find("DeleteNTUserGroup "), std::string::npos);
}

// The data has the form "plug-in|script|". The group name comes back from the plug-in, which here
// reads it from guardWindowsNT/group.
TEST_F(UserGroup, MappingRunsTheScriptHostWithTheGroupName) {
    // For an immediate run, the data is held in the property named MapNTUser plus the module
    // suffix.
    open(json{{"properties", {{"MapNTUser" QK_MODULE_SUFFIX, plugin_ + "|" + path("map group.vbs") + "|"}}}});
    qk::makeDirs(path("guardWindowsNT"));
    write(path("guardWindowsNT/group"), "Quorvel \"NT\" Users");
    EXPECT_EQ(setup::MapNTUserGroupToZPS(begin()), 0u);
    EXPECT_EQ(info().back(), "Success(MapNTUserGroupToZPS): Quorvel NT User Group is mapped to ZPS");
    // The stub logs its arguments as JSON: the script path first, then the script host switches,
    // then the group name as one argument with its quotes kept.
    json run = json::parse(read(path("stubprog/runs.log")));
    EXPECT_EQ(run["args"],
              json({path("map group.vbs"), "//B", "//NoLogo", "/Groupname", "Quorvel \"NT\" Users"}));

    // Only the plug-in: the script path is empty.
    EXPECT_EQ(setup::MapNTUserGroupToZPS(begin(QKMSI_DEFERRED, plugin_)), 0u);
    // With no "|", the whole text is the plug-in path, so the script argument is an empty string.
    EXPECT_NE(read(path("stubprog/runs.log")).find("\"args\":[\"\",\"//B\""), std::string::npos);

    // A leading "|" leaves the plug-in path empty, and the action fails before any load.
    EXPECT_EQ(setup::MapNTUserGroupToZPS(begin(QKMSI_DEFERRED, "|" + path("map.vbs"))), 0u);
    EXPECT_EQ(info().back().rfind(
                  "Failure(MapNTUserGroupToZPS): The full path name of guardWindowsNT.dll is empty", 0),
              0u);
    // A plug-in path under a folder that does not exist fails when the group name is fetched.
    std::string noFind = std::string(QK_INSTALLER_TEST_DIR) + "/nofind/guardWindowsNT.so";
    EXPECT_EQ(setup::MapNTUserGroupToZPS(begin(QKMSI_DEFERRED, noFind + "|" + path("map.vbs"))), 0u);
    EXPECT_EQ(
        info().back().rfind("Failure(MapNTUserGroupToZPS): Couldn't get the Quorvel NT User Group Name [", 0),
        0u);
}

// Builds packages with two License controls, where only the one on License_Dialog carries the long
// agreement. It lists child windows so tests can see which rich edit received the text.
class Fixups : public setuptest::SetupFixture {
  protected:
    json package(json windows) {
        return json{{"tables",
                     {{"Control",
                       {{"columns", {"Dialog_", "Control", "Type", "Text"}},
                        {"rows",
                         {{"License_Dialog", "License", "ScrollableText", agreement_},
                          {"Other", "License", "Text", "other"}}}}}}},
                    {"windows", windows}};
    }
    // Collects every child of every top-level window, in enumeration order. The vector's address
    // travels through the LPARAM of both callbacks, so out must outlive EnumWindows.
    std::vector<qk::WindowRecord> children() {
        std::vector<qk::WindowRecord> out;
        EnumWindows(
            [](HWND w, LPARAM list) -> BOOL {
                EnumChildWindows(
                    w,
                    [](HWND c, LPARAM l) -> BOOL {
                        qk::WindowRecord r;
                        qk::windowRecord(c, r);
                        reinterpret_cast<std::vector<qk::WindowRecord> *>(l)->push_back(r);
                        return TRUE;
                    },
                    list);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&out));
        return out;
    }
    // The text is 40008 characters, longer than the 32767 limit the untouched control keeps, so it
    // fits whole only if the limit was raised.
    std::string agreement_ = "{\\rtf1 " + std::string(40000, 'A') + "}";
};

// Window 0 is hidden, so the dialog at index 1 is the parent, and its children are listed as
// Static, RichEdit20W and RichEdit20A. Only the first rich edit gets the agreement, with a limit
// of 40008 + 1 = 40009 to leave room for the terminator. The second rich edit stays empty at
// 32767.
TEST_F(Fixups, TheAgreementFillsTheFirstRichEditWhole) {
    open(package({{{"class", "MsiDialogCloseClass"}, {"title", "Setup"}, {"visible", false}},
                  {{"class", "MsiDialogCloseClass"}, {"title", "Setup"}},
                  {{"class", "Static"}, {"parent", 1}},
                  {{"class", "RichEdit20W"}, {"parent", 1}},
                  {{"class", "RichEdit20A"}, {"parent", 1}}}));
    EXPECT_EQ(setup::EnlargeTextLimit(begin()), 0u);
    std::vector<qk::WindowRecord> list = children();
    // There are three children, because the hidden dialog has none.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].text, agreement_);
    EXPECT_EQ(list[1].textLimit, agreement_.size() + 1);
    EXPECT_EQ(list[2].text, "");
    EXPECT_EQ(list[2].textLimit, 32767u);
}

// Only a hidden dialog exists, so the rich edit stays empty. The same handle then checks that
// GetPid stores the current process id and that SuppressReboot logs two mode settings, both set to
// 0.
TEST_F(Fixups, AQuietInstallationHasNoWindowToFill) {
    open(package(
        {{{"class", "MsiDialogCloseClass"}, {"visible", false}}, {{"class", "RichEdit20W"}, {"parent", 0}}}));
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::EnlargeTextLimit(h), 0u);
    EXPECT_EQ(children().at(0).text, "");

    EXPECT_EQ(setup::GetPid(h), 0u);
    EXPECT_EQ(property(h, "MSIEXECPID"), std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(setup::SuppressReboot(h), 0u);
    EXPECT_EQ(log("Mode: "), (std::vector<std::string>{"Mode: 6 = 0", "Mode: 7 = 0"}));
}

} // namespace
