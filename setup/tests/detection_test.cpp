// Detection of installed software: web servers, database clients, browsers,
// earlier products and the folders that the package looks for.
#include "setuptest.h"

#include "actions.h"
#include "detection.h"

#include "qkwin/environment.h"
#include "qkwin/filesys.h"

namespace {

using setuptest::json;

// Registry path of the W3SVC service; the tests add Enum and Parameters subkeys below it to make
// the detection find a web server.
const char kW3svc[] = "SYSTEM\\CurrentControlSet\\Services\\W3SVC";

// Fixture for the detection actions: each test writes registry values and files under its own
// root, then reads back the properties or return values the actions give.
class Detection : public setuptest::SetupFixture {
  protected:
    // DatabaseClientLibraries points Path at its lib folder; clearing it here before the base
    // teardown keeps that search path out of later tests.
    void TearDown() override {
        SetEnvironmentVariableA("Path", nullptr);
        setuptest::SetupFixture::TearDown();
    }
    // Writes a numeric registry value, as used below for the W3SVC MajorVersion and the Windows
    // major version number.
    static void dword(HKEY root, const std::string &key, const char *name, DWORD value) {
        qk::test::regSetNumber(root, key, name, value);
    }
    // Creates an empty file at the relative path, parent folders first, and returns its full path;
    // the files stay empty, so the tests rely on their presence alone.
    std::string file(const std::string &relative) {
        std::string p = path(relative);
        qk::makeDirs(p.substr(0, p.rfind('/')));
        write(p, "");
        return p;
    }
    // Runs the detection and gives the flags it set (each reset first).
    std::map<std::string, std::string> detect(MSIHANDLE h) {
        // Every flag is emptied before the run so a value left from an earlier call in the same
        // session can't show up; only non-empty properties go into the map, so it lists just what
        // this run set.
        static const char *const names[] = {
            "HASDOMINO", "HASIIS4", "HASIIS3", "HASNS",        "HASWEBSERVER",    "IEVERSION",
            "HASIE3",    "HASIE4",  "HASIE5",  "OSSupportSxS", "HASSYBASECLIENT", "HASDB2CLIENT"};
        for (const char *n : names)
            MsiSetPropertyA(h, n, "");
        // A non-zero return is recorded as a failure, but the flags are still collected and
        // compared.
        EXPECT_EQ(setup::DetectWantedSoftware(h), 0u);
        std::map<std::string, std::string> out;
        for (const char *n : names)
            if (!property(h, n).empty())
                out[n] = property(h, n);
        return out;
    }
};

TEST_F(Detection, WebServersAndBrowserVersions) {
    open(json::object());
    MSIHANDLE h = begin();
    using Flags = std::map<std::string, std::string>;
    // With no registry entries yet, only OSSupportSxS is set; it stays set until the Windows major
    // version is lowered to 4 further down.
    EXPECT_EQ(detect(h), (Flags{{"OSSupportSxS", "1"}}));
    // The Enum key without a readable major version is IIS 3.
    setString(HKEY_LOCAL_MACHINE, std::string(kW3svc) + "\\Enum", "x", "");
    EXPECT_EQ(detect(h), (Flags{{"HASIIS3", "1"}, {"HASWEBSERVER", "1"}, {"OSSupportSxS", "1"}}));
    // Once MajorVersion reads 4, the same Enum key counts as IIS 4 and HASIIS3 drops out; the Path
    // value under the Domino key adds HASDOMINO.
    dword(HKEY_LOCAL_MACHINE, std::string(kW3svc) + "\\Parameters", "MajorVersion", 4);
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lotus\\Domino", "Path", "/opt/lotus");
    EXPECT_EQ(detect(h),
              (Flags{{"HASDOMINO", "1"}, {"HASIIS4", "1"}, {"HASWEBSERVER", "1"}, {"OSSupportSxS", "1"}}));
    // The direct helpers agree with the flags: with MajorVersion 4 present, IIS 4 is found and IIS
    // 3 is not.
    EXPECT_TRUE(IsIIS4Installed());
    EXPECT_FALSE(IsIIS3Installed());

    // Browser cases: Version is copied to IEVERSION; 5.00.2920.0000 adds HASIE5, 4.72.3110.8 adds
    // HASIE4, 4.70.1155 adds no HASIE flag, and with Version empty the IVer value 103 becomes
    // IEVERSION and adds HASIE3.
    const char *ie = "SOFTWARE\\Microsoft\\Internet Explorer";
    struct Case {
        const char *version, *iver;
        Flags flags;
    } cases[] = {{"5.00.2920.0000", "", {{"IEVERSION", "5.00.2920.0000"}, {"HASIE5", "1"}}},
                 {"4.72.3110.8", "", {{"IEVERSION", "4.72.3110.8"}, {"HASIE4", "1"}}},
                 {"4.70.1155", "", {{"IEVERSION", "4.70.1155"}}},
                 {"", "103", {{"IEVERSION", "103"}, {"HASIE3", "1"}}}};
    // SCOPED_TRACE labels each failure with its Version, which is empty for the IVer case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        setString(HKEY_LOCAL_MACHINE, ie, "Version", c.version);
        // IVer is rewritten every time, empty in the first three cases, so only the last case can
        // fall back to it.
        setString(HKEY_LOCAL_MACHINE, ie, "IVer", c.iver);
        Flags got = detect(h);
        // The web-server flags and OSSupportSxS stay set from the registry values above, so they
        // are dropped to compare the browser flags alone.
        for (const char *n : {"HASDOMINO", "HASIIS4", "HASWEBSERVER", "OSSupportSxS"})
            got.erase(n);
        EXPECT_EQ(got, c.flags);
    }
    // Windows NT 4 does not support side-by-side libraries.
    dword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMajorVersionNumber",
          4);
    // With major version 4 the flag is gone; the other flags are not checked here.
    EXPECT_EQ(detect(h).count("OSSupportSxS"), 0u);
    // No Netscape server key was written, so one of the detection's info lines reports it as not
    // found.
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Netscape Server cannot be found."), lines.end());
}

TEST_F(Detection, DatabaseClientLibraries) {
    // Path holds only the lib folder, so a search-path lookup finds just the files this test
    // creates.
    std::string lib = path("lib");
    SetEnvironmentVariableA("Path", lib.c_str());
    // Sybase: both on the search path, or each in the dll folder when the folder value reads.
    file("lib/LIBCT.DLL");
    // LIBCT.DLL on the search path alone is not enough.
    EXPECT_FALSE(setup::hasSybaseClient());
    setString(HKEY_LOCAL_MACHINE, "Software\\SYBASE\\Setup", "SYBASE", path("sybase"));
    // The SYBASE folder value alone doesn't count either while its dll folder has no libcs.dll.
    EXPECT_FALSE(setup::hasSybaseClient());
    file("sybase/dll/libcs.dll");
    // LIBCT.DLL on the path plus libcs.dll in the dll folder under SYBASE count as a client.
    EXPECT_TRUE(setup::hasSybaseClient());
    // DB2: all three must count.
    file("lib/DB2UTIL.DLL");
    file("lib/DB2APP.DLL");
    // Two of the three DB2 libraries on the path are not enough.
    EXPECT_FALSE(setup::hasDb2Client());
    setString(HKEY_LOCAL_MACHINE, "Software\\IBM\\DB2\\GLOBAL_PROFILE", "DB2PATH", path("db2"));
    file("db2/bin/db2cli.dll");
    // db2cli.dll in the bin folder under DB2PATH supplies the third, and the client counts.
    EXPECT_TRUE(setup::hasDb2Client());
    // Informix: the search path, else the bin folder of the user's INFORMIXDIR.
    EXPECT_FALSE(setup::hasInformixClient("ISQLT07C.DLL"));
    setString(HKEY_CURRENT_USER, "Software\\Informix\\Environment", "INFORMIXDIR", path("informix"));
    file("informix/bin/ISQLT07C.DLL");
    // Only the named library is looked for: ISQLT07C.DLL is found in the bin folder under
    // INFORMIXDIR, while ISQLT09A.DLL is not there.
    EXPECT_TRUE(setup::hasInformixClient("ISQLT07C.DLL"));
    EXPECT_FALSE(setup::hasInformixClient("ISQLT09A.DLL"));
    file("lib/ISQLT09A.DLL");
    // Once ISQLT09A.DLL is on the search path it is found without the INFORMIXDIR folder.
    EXPECT_TRUE(setup::hasInformixClient("ISQLT09A.DLL"));
}

TEST_F(Detection, UpgradableAppIsGluedToTheFolderAsGiven) {
    std::string folder = path("qvw");
    // Only this file and its folders exist; each case below asks for a path built from
    // UPGRADEAPPDIR and UPGRADEAPPNAME.
    file("qvw/win32/x86/qvw.net");
    // Without the trailing slash on the folder nothing is found; qvw names an existing folder and
    // is found; other.exe and the empty name are not; the name with a bar is found, and the file
    // exists at the folder joined with the text after the bar.
    struct Case {
        std::string dir, name, found;
    } cases[] = {{folder + "/", "qvw", "1"},
                 {folder, "qvw", "0"},
                 {folder + "/", "other.exe", "0"},
                 {folder + "/", "a|win32/x86/qvw.net", "1"},
                 {folder + "/", "", "0"}};
    open(json::object());
    MSIHANDLE h = begin();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir + " " + c.name);
        MsiSetPropertyA(h, "UPGRADEAPPDIR", c.dir.c_str());
        MsiSetPropertyA(h, "UPGRADEAPPNAME", c.name.c_str());
        // FOUNDUPGRADE is emptied first, so each expected value, 0 as well as 1, must be written
        // by this call.
        MsiSetPropertyA(h, "FOUNDUPGRADE", "");
        setup::FindUpgradableApp(h);
        EXPECT_EQ(property(h, "FOUNDUPGRADE"), c.found);
    }
    // FindQEInstaller reports 0 while win32/qer.msi is missing under QEInstallerDir and 1 once it
    // exists.
    MsiSetPropertyA(h, "QEInstallerDir", (folder + "/").c_str());
    setup::FindQEInstaller(h);
    EXPECT_EQ(property(h, "FOUNDQESETUP"), "0");
    file("qvw/win32/qer.msi");
    setup::FindQEInstaller(h);
    EXPECT_EQ(property(h, "FOUNDQESETUP"), "1");
}

TEST_F(Detection, PublishingWizardIsCheckedOnce) {
    const char *product = "{83E45461-C5F1-4064-8429-D51F1AC8C853}";
    // The package knows the product in state 5, INSTALLSTATE_DEFAULT, with a product name.
    open(json{{"products", {{product, {{"state", 5}, {"info", {{"InstalledProductName", "Wizard"}}}}}}}});
    MSIHANDLE h = begin();
    // With this per-user registration key present, the action empties ALLUSERS.
    setString(HKEY_CURRENT_USER, "Software\\Microsoft\\Installer\\Products\\16454E381F5C460448925DF1A18C8C35",
              "x", "");
    MsiSetPropertyA(h, "ALLUSERS", "1");
    setup::InstallPubWizAs(h);
    EXPECT_EQ(property(h, "ALLUSERS"), "");
    // A per-machine key as well; ALLUSERS stays empty because the check already ran, and the info
    // log holds its message only once.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Installer\\Products\\16454E381F5C460448925DF1A18C8C35",
              "x", "");
    setup::InstallPubWizAs(h);
    EXPECT_EQ(property(h, "ALLUSERS"), "");
    std::vector<std::string> lines = info();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "InstallPubWizAs: Checking installed Quorvel Publishing Wizard."),
              1);
    // Emptying INSTALLPUBWIZAS_CHECKED lets the check run again; with the per-machine key now
    // present it sets ALLUSERS to 1.
    MsiSetPropertyA(h, "INSTALLPUBWIZAS_CHECKED", "");
    setup::InstallPubWizAs(h);
    EXPECT_EQ(property(h, "ALLUSERS"), "1");
}

TEST_F(Detection, MachineNameFolderBrowserAndNotesFolders) {
    // GetMachineName reads MACHINENAME from this registry value.
    setString(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
              "ComputerName", "QKHOST");
    // The Notes folders end in a slash; notes.ini lies directly in the folder that both
    // NOTES_5_DIR and NOTESDIR name.
    std::string notes = path("notes") + "/";
    file("notes/notes.ini");
    open(json{{"properties",
               {{"BrowseQEPrompt", "Where is it?"},
                {"NOTES_5_DIR", notes},
                {"NOTES_5_DATA_DIR", notes + "data/"},
                {"NOTESDIR", notes}}}});
    MSIHANDLE h = begin();
    setup::GetMachineName(h);
    EXPECT_EQ(property(h, "MACHINENAME"), "QKHOST");
    // The scripted host answers the folder dialog with /srv/qe/; it is installed only around
    // BrowseForQEInstaller and the fixture's own host ui_ is put back right after.
    auto script = qk::UiScript::parse("folder \"/srv/qe/\"\n");
    qk::ScriptedUiHost host(*script);
    qk::setUiHost(&host);
    setup::BrowseForQEInstaller(h);
    qk::setUiHost(ui_.get());
    EXPECT_EQ(property(h, "QEInstallerDir"), "/srv/qe/");
    // The dialog's caption is taken from BrowseQEPrompt.
    EXPECT_EQ(host.record().at(0).caption, "Where is it?");
    // The ini folder comes from NOTESDIR, where notes.ini lies.
    setup::GetNotesPath(h);
    // The results go to properties that carry the component suffix; the data folder is copied from
    // NOTES_5_DATA_DIR.
    EXPECT_EQ(property(h, "NOTESDIR.B2BBE616_2F96_4523_ADE4_6DCA604D3516"), notes);
    EXPECT_EQ(property(h, "NOTESDATADIR.B2BBE616_2F96_4523_ADE4_6DCA604D3516"), notes + "data/");
    EXPECT_EQ(property(h, "NOTESINIDIR.B2BBE616_2F96_4523_ADE4_6DCA604D3516"), notes);
    // Notes 4: the ini folder is the Windows folder; without notes.ini anywhere, the program files.
    MsiSetPropertyA(h, "NOTES_5_DIR", "");
    MsiSetPropertyA(h, "NOTES_4_DIR", (notes + "v4/").c_str());
    // WindowsFolder is read now, so the notes.ini written there later can be matched against it.
    std::string windows = property(h, "WindowsFolder");
    setup::GetNotesPath(h);
    EXPECT_EQ(property(h, "NOTESDIR.B2BBE616_2F96_4523_ADE4_6DCA604D3516"), notes + "v4/");
    EXPECT_EQ(property(h, "NOTESINIDIR.B2BBE616_2F96_4523_ADE4_6DCA604D3516"),
              property(h, "ProgramFilesFolder"));
    // With notes.ini in the Windows folder, the next run makes that folder NOTESINIDIR.
    qk::makeDirs(windows);
    write(windows + "notes.ini", "");
    setup::GetNotesPath(h);
    EXPECT_EQ(property(h, "NOTESINIDIR.B2BBE616_2F96_4523_ADE4_6DCA604D3516"), windows);
}

TEST_F(Detection, EarlierProductsAndTheirComponentFolder) {
    const char *upgrade = "{D42F7524-059A-4D53-8805-91CFF10D5D29}";
    const char *component = "{0DB602A1-04AE-4BAD-9DDC-101AC18FB0D1}";
    const char *older = "{11111111-1111-1111-1111-111111111111}",
               *newer = "{22222222-2222-2222-2222-222222222222}";
    // Only the newer product's component path exists on disk; the older one points to /old/, which
    // is never created.
    std::string sdk = file("new/x86/sdk.dll");
    open(json{
        {"tables",
         {{"Component",
           {{"columns", {"Component", "ComponentId", "KeyPath"}}, {"rows", {{"Sdk", component, "sdk"}}}}},
          {"File",
           {{"columns", {"File", "Component_", "Version"}}, {"rows", {{"sdk", "Sdk", "8.5.0.100"}}}}}}},
        {"products",
         {{older,
           {{"state", 5},
            {"upgradeCode", upgrade},
            {"info", {{"VersionString", "8.0.0.1"}}},
            {"components", {{component, "/old/x86/sdk.dll"}}}}},
          {newer,
           {{"state", 5},
            {"upgradeCode", upgrade},
            {"info", {{"VersionString", "8.5.2.0"}}},
            {"components", {{component, sdk}}}}},
          {"{4C466612-A965-43E9-B62F-14D7E9B2234B}",
           {{"state", 5}, {"features", {{"ReportsServerExtension", 3}}}}}}},
    });
    MSIHANDLE h = begin();
    setup::IsFennickInstalled(h);
    // The older product is passed over; the first one not older gives its folder.
    EXPECT_EQ(property(h, "x86Folder"), path("new/x86/"));
    setup::IsHalvorneWDXInstalled(h);
    // HALVORNEWDX receives that feature's state, 3, as text.
    EXPECT_EQ(property(h, "HALVORNEWDX"), "3");
    CHeapString version;
    // A component id the package doesn't list gives ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(GetComponentFileVersion(h, "{00000000-0000-0000-0000-000000000000}", version),
              static_cast<UINT>(ERROR_NO_MORE_ITEMS));
    // The known component gives 0 and the Version of its key file, found through KeyPath sdk in
    // the File table.
    EXPECT_EQ(GetComponentFileVersion(h, component, version), 0u);
    EXPECT_STREQ(version.c_str(), "8.5.0.100");
}

} // namespace
