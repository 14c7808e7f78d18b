// The server patch and hot-fix families: the copy rules by mode, force,
// existence and creation order; the list actions over the installation's
// state; back-up, restore, rollback and clean-up on folders of the root.
#include "setuptest.h"

#include "actiondatafile.h"
#include "actions.h"
#include "backuprestore.h"
#include "registryaccess.h"
#include "setuptables.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

using setuptest::json;

// These are two creation stamps for the copy rules. Only their order matters: a file stamped kNew
// counts as created later than one stamped kOld.
constexpr uint64_t kOld = 130000000000000000ULL, kNew = 131000000000000000ULL;

// Adds folder making, a component table builder and an INI reader to the shared setup fixture;
// each test opens its own session with the properties and component states it needs.
class BackupRestore : public setuptest::SetupFixture {
  protected:
    // Creates the folder under the root and returns its path with a trailing slash, so a file name
    // can be appended directly, as in folder("s0") + "f.dll".
    std::string folder(const std::string &name) {
        std::string f = path(name) + "/";
        qk::makeDirs(f);
        return f;
    }
    // Every component of a file table in one state.
    static json components(const setup::PatchFile *files, size_t count, int installed, int action) {
        // Keys are the table's file names. A count smaller than the table leaves the later files
        // out, which the list test uses to make one component unknown.
        json out = json::object();
        for (size_t i = 0; i < count; ++i)
            out[files[i].file] = {{"installed", installed}, {"action", action}};
        return out;
    }
    // Reads one key from an INI file and gives "" when the section or key is missing, so a missing
    // entry and an empty value look alike.
    std::string entry(const std::string &file, const char *section, const std::string &key) {
        char value[260] = "";
        GetPrivateProfileStringA(section, key.c_str(), "", value, sizeof value, file.c_str());
        return value;
    }
};

TEST_F(BackupRestore, CopyResultsByModeForceExistenceAndCreationOrder) {
    open(json::object());
    MSIHANDLE h = begin();
    // One row holds the mode and force handed to the copy and which of the two files exist, with
    // which creation stamps. It also holds the expected return, whether the source survives and
    // which text the target ends with.
    struct Case {
        const char *what;
        int mode;
        bool force;
        bool source, target;
        uint64_t sourceCreated, targetCreated;
        int result;
        bool sourceLeft;
        const char *targetText;
    };
    // In mode 1 a target created before the source (kOld against kNew) is kept with 0, while a
    // later target is overwritten with 1. In mode 2 the source is the back-up copy and is gone
    // afterwards: 2 when it replaced the live file, 3 when the live file is newer and stays. Force
    // skips the order check, and -2 means no source file.
    const Case cases[] = {
        {"back-up of a new file", 1, false, true, false, kOld, 0, 1, true, "live"},
        {"older back-up copy kept", 1, false, true, true, kNew, kOld, 0, true, "backup"},
        {"later back-up copy overwritten", 1, false, true, true, kOld, kNew, 1, true, "live"},
        {"no source", 1, false, false, true, 0, kOld, -2, false, "backup"},
        {"restore over an older live file", 2, false, true, true, kNew, kOld, 2, false, "live"},
        {"restore of a missing live file", 2, false, true, false, kNew, 0, 2, false, "live"},
        {"live file created later: only the back-up copy goes", 2, false, true, true, kOld, kNew, 3, false,
         "backup"},
        {"forced restore", 2, true, true, true, kOld, kNew, 2, false, "live"},
        {"restore without a back-up copy", 2, false, false, true, 0, kOld, -2, false, "backup"},
        {"another mode does nothing", 3, false, true, true, kOld, kNew, 0, true, "backup"},
        {"another mode, forced", 3, true, true, true, kOld, kNew, 1, true, "live"},
    };
    // Numbers the folder pairs: s0/t0 for the first row, s1/t1 for the next, and so on.
    int n = 0;
    for (const Case &c : cases) {
        // Each row gets fresh folders s<n> and t<n>, so no case sees another case's files.
        std::string s = folder("s" + std::to_string(n)), t = folder("t" + std::to_string(n));
        ++n;
        // Sources hold "live" and targets "backup", so the target's text afterwards shows whether
        // the copy happened.
        if (c.source) {
            write(s + "f.dll", "live");
            setCreated(s + "f.dll", c.sourceCreated);
        }
        if (c.target) {
            write(t + "f.dll", "backup");
            setCreated(t + "f.dll", c.targetCreated);
        }
        // The row's description is streamed into each failure message to name the case.
        EXPECT_EQ(ActualCopyVeskFiles(h, s.c_str(), t.c_str(), "f.dll", c.mode, c.force), c.result) << c.what;
        EXPECT_EQ(exists(s + "f.dll"), c.sourceLeft) << c.what;
        EXPECT_EQ(read(t + "f.dll"), c.targetText) << c.what;
    }
    // A copy that fails, and a back-up copy that cannot be deleted.
    std::string s = folder("sx"), t = folder("tx");
    write(s + "f.dll", "live");
    // A target folder that does not exist makes the copy fail with -1, leaving the source in place
    // for the next call.
    EXPECT_EQ(ActualCopyVeskFiles(h, s.c_str(), (t + "missing/").c_str(), "f.dll", 1, false), -1);
    ::chmod((s + "f.dll").c_str(), 0444);
    // The source was made read-only just before, so a forced restore copies it but cannot delete
    // it afterwards and answers -4.
    EXPECT_EQ(ActualCopyVeskFiles(h, s.c_str(), t.c_str(), "f.dll", 2, true), -4);
    // The copy itself went through before the delete failed.
    EXPECT_EQ(read(t + "f.dll"), "live");
    std::vector<std::string> lines = info();
    // Exactly two lines start with the action's bracketed prefix, one for each of the two failing
    // calls above.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("[ActualCopyVeskFiles] [", 0) == 0; }),
              2);
}

// Each row is a separate session whose data file and log are checked; the log is removed before
// the next row.
TEST_F(BackupRestore, ListActionWritesEntriesByTheInstallationsState) {
    // installed, mode and remove feed the Installed, MAINTENANCESTATUS and REMOVE properties, and
    // s and a are the state and action given to every known component. section is where
    // ZPSSvcMgr.exe should be listed, and status is the word in its log line.
    struct Case {
        const char *installed, *mode, *remove;
        int s, a;
        const char *section; // null: no entry
        const char *status;
    };
    // The first row is a new install with state 2 and action 3, and it lists the file under
    // BACKUP. The same install with state 3 lists nothing and logs UNKNOWN. With maintenance
    // status 3, or with REMOVE=ALL, state 3 and action 2 give a RESTORE entry.
    const Case cases[] = {
        {"", "", "", 2, 3, "BACKUP", "BACKUP"},
        {"", "", "", 3, 3, nullptr, "UNKNOWN"},
        {"1", "1", "", 2, 3, "BACKUP", "BACKUP"},
        {"1", "1", "", 3, -1, nullptr, ""},
        {"1", "2", "ALL", 3, 2, nullptr, ""},
        {"1", "3", "", 3, 2, "RESTORE", "RESTORE"},
        {"1", "", "ALL", 3, 2, "RESTORE", "RESTORE"},
        {"1", "", "ALL", 2, -1, nullptr, "UNKNOWN"},
        {"1", "", "", 3, -1, nullptr, ""},
    };
    // One folder stands for all three component folders, so the expected entry value is the same
    // whichever folder the file's component uses.
    std::string bin = folder("Pellmar/Config");
    for (const Case &c : cases) {
        json components = BackupRestore::components(setup::kPatchFiles, 4, c.s, c.a); // the fifth is unknown
        open({{"properties",
               {{"Installed", c.installed},
                {"MAINTENANCESTATUS", c.mode},
                {"REMOVE", c.remove},
                {"INSTALLDIR", path("Pellmar/Enterprise") + "/"},
                {"CONFIGMANAGERDIR", bin},
                {"PELLMARSHAREDDIR", bin},
                {"WCSDIR", bin}}},
              {"components", components}});
        MSIHANDLE h = begin();
        // The list action answers 0 and stores its data file's path in the BrannochFilesIni
        // property.
        ASSERT_EQ(setup::BrannochFilesIni(h), 0u);
        std::string file = property(h, "BrannochFilesIni");
        ASSERT_FALSE(file.empty());
        // The later actions get the same data file path, so the list written here is what they
        // read.
        for (const char *later : {"BrannochBackupOnInstall", "BrannochRestoreOnUninstall",
                                  "BrannochRollbackOnInstall", "BrannochCleanup"})
            EXPECT_EQ(property(h, later), file);
        // The maintenance status is copied to the MAIN section unchanged, "" included.
        EXPECT_EQ(entry(file, "MAIN", "MAINTENANCESTATUS"), c.mode);
        // Only the expected section holds ZPSSvcMgr.exe, with the folder path as its value; the
        // other section reads as empty.
        for (const char *section : {"BACKUP", "RESTORE"})
            EXPECT_EQ(entry(file, section, "ZPSSvcMgr.exe"),
                      c.section && !std::strcmp(c.section, section) ? bin : "")
                << c.installed << "/" << c.mode << "/" << c.remove << " " << section;
        std::vector<std::string> lines = info();
        // For the first row this is "[BrannochFilesIni] (2) (3) BACKUP " followed by the folder
        // path and ZPSSvcMgr.exe, with nothing between them since bin ends in a slash.
        std::string expected = "[BrannochFilesIni] (" + std::to_string(c.s) + ") (" + std::to_string(c.a) +
                               ") " + c.status + " " + bin + "ZPSSvcMgr.exe";
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
        // The file left out of the component table is logged as unknown in every row.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "[BrannochFilesIni] Unknown Component 'qvwcs.pdb' Error 1607"),
                  lines.end());
        // Closes the session and deletes the log so that the next row starts from an empty log.
        QkMsiClose();
        std::remove(logPath().c_str());
    }
}

// A property holding a line feed cannot add an entry of its own to the data
// file (a RESTORE entry that the root restore would act on): the value is
// refused with its cause and the list action fails.
TEST_F(BackupRestore, AValueWithALineFeedAddsNoEntryToTheDataFile) {
    // elsewhere is the folder the injected RESTORE entry would point at; its path must appear
    // nowhere in the file.
    std::string bin = folder("Pellmar/Config"), elsewhere = folder("Elsewhere");
    // Component states 2 and 3 are those of the first list row, which would otherwise write a
    // BACKUP entry.
    open({{"properties",
           {{"Installed", ""},
            {"INSTALLDIR", path("Pellmar/Enterprise") + "/\n[RESTORE]\nZPSSvcMgr.exe=" + elsewhere},
            {"CONFIGMANAGERDIR", bin},
            {"PELLMARSHAREDDIR", bin},
            {"WCSDIR", bin}}},
          {"components", BackupRestore::components(setup::kPatchFiles, 4, 2, 3)}});
    MSIHANDLE h = begin();
    // The property value is refused as a whole rather than written and split at the line feed.
    EXPECT_EQ(setup::BrannochFilesIni(h), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // The data file's path is still published before the refusal.
    std::string file = property(h, "BrannochFilesIni");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(entry(file, "RESTORE", "ZPSSvcMgr.exe"), "");
    EXPECT_EQ(readFile(file).find(elsewhere), std::string::npos) << readFile(file);
    std::vector<std::string> lines = info();
    // The log names the property, the section and the file, and gives the rule a value or key name
    // must keep to read back unchanged.
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "The value of INSTALLDIR in [MAIN] cannot be written to the action data file " + file +
                ": it holds a line end, or its name a ']', a '=', a leading '[' or ';' or blanks at its "
                "ends, and would not read back as the one value it is"),
        lines.end());
    // A refused action leaves no data file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    QkMsiClose();
}

// Hot-fix entries name the folder a file belongs in, here derived from the logon and shared
// folders rather than taken as given.
TEST_F(BackupRestore, HotfixListTakesPartnersAndParentFolders) {
    std::string logon = folder("Pellmar/Enterprise/Web/logon"), shared = folder("Pellmar/Shared");
    // MSCRM10EXIST is expected to reach the MAIN section unchanged.
    json properties = {{"QM_QUORVEL_LOGON_QSP", logon},
                       {"PELLMARSHAREDDIR", shared},
                       {"CONFIGMANAGERDIR", shared},
                       {"MSCRM10EXIST", "1"}};
    open({{"properties", properties},
          {"components", components(setup::kHotfixFiles, std::size(setup::kHotfixFiles), 2, 3)}});
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::VeskFilesIni(h), 0u);
    std::string file = property(h, "VeskFilesIni");
    // quorvellogon.qsp is listed under the logon folder's parent, Pellmar/Enterprise/Web/ for
    // Pellmar/Enterprise/Web/logon/.
    EXPECT_EQ(entry(file, "BACKUP", "quorvellogon.qsp"), path("Pellmar/Enterprise/Web") + "/");
    // zpssvcmgr.chm goes one level above the shared folder: Pellmar/ for Pellmar/Shared/.
    EXPECT_EQ(entry(file, "BACKUP", "zpssvcmgr.chm"), path("Pellmar") + "/");
    EXPECT_EQ(entry(file, "BACKUP", "qvpe32en.dll"), shared) << "the partner of the print engine";
    EXPECT_EQ(entry(file, "BACKUP", "qvchart.hlp"), shared);
    EXPECT_EQ(entry(file, "MAIN", "MSCRM10EXIST"), "1");
    // The clean-up action gets the same data file.
    EXPECT_EQ(property(h, "VeskCleanup"), file);
}

TEST_F(BackupRestore, ParentFolderSetters) {
    // The first two setters take the parent of a folder property, dropping its last component and
    // trailing slash.
    open({{"properties",
           {{"INSTALLDIR", "/opt/Pellmar/Enterprise 8.5/"}, {"QUORVEL_LOGON_QSP", "/srv/web/logon/"}}}});
    MSIHANDLE h = begin();
    setup::BrannochSetQE85ParentDir(h);
    // "/opt/Pellmar/Enterprise 8.5/" loses "Enterprise 8.5/", blank included, and gives
    // "/opt/Pellmar/".
    EXPECT_EQ(property(h, "PellmarSoftwareFolder"), "/opt/Pellmar/");
    setup::SetQuorvelLogonQspParentDir(h);
    EXPECT_EQ(property(h, "QM_QUORVEL_LOGON_QSP"), "/srv/web/");
    setup::SetQV85ParentDir(h);
    // In a session holding only these two properties, this setter leaves QM_PellmarSoftwareFolder
    // empty.
    EXPECT_EQ(property(h, "QM_PellmarSoftwareFolder"), "");
    // The setter logs the folder it starts from.
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[BrannochSetQE85ParentDir] INSTALLDIR = /opt/Pellmar/Enterprise 8.5/"),
              lines.end());
}

TEST_F(BackupRestore, HotfixCleanupPointsTheDesignerAtTheNewerChartLibrary) {
    // Each install has a Shared folder beside it holding the chart runtime; the server's copy is
    // the later one.
    std::string server = folder("Server/Enterprise"), designer = folder("Designer/Reports");
    std::string serverShared = folder("Server/Shared"), designerShared = folder("Designer/Shared");
    write(serverShared + setup::kChartRuntime, "new");
    write(designerShared + setup::kChartRuntime, "old");
    setCreated(serverShared + setup::kChartRuntime, kNew);
    setCreated(designerShared + setup::kChartRuntime, kOld);
    // The deferred clean-up reads the server and designer install folders from the MAIN section of
    // this file.
    std::string file = temp_ + "qvdata.tmp";
    ASSERT_TRUE(qk::createEmptyPrivateFile(file));
    WritePrivateProfileStringA("MAIN", "INSTALLDIR_QE85", server.c_str(), file.c_str());
    WritePrivateProfileStringA("MAIN", "INSTALLDIR_QV85", designer.c_str(), file.c_str());
    open(json::object());
    // Without the designer's key nothing is created.
    ASSERT_EQ(setup::VeskCleanup(begin(QKMSI_DEFERRED, file)), 0u);
    // The first run, made before the Velmo Settings key exists, must not create it.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Velmo Settings"));
    // With the key present and DLLPath pointing elsewhere, the clean-up rewrites DLLPath to the
    // server's shared folder, whose chart runtime has the later creation stamp.
    setString(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Velmo Settings", "DLLPath", "/old/");
    ASSERT_EQ(setup::VeskCleanup(begin(QKMSI_DEFERRED, file)), 0u);
    char value[260] = "";
    DWORD size = sizeof value;
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Pellmar Software\\Velmo Settings", 0, KEY_READ, &key);
    RegQueryValueExA(key, "DLLPath", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    EXPECT_STREQ(value, serverShared.c_str());
    // The decision is logged, naming the newer runtime file.
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[VeskCleanup] " + serverShared + setup::kChartRuntime + " is newer"),
              lines.end());
}

TEST_F(BackupRestore, HotfixRestoreStartsAgainExactlyTheServicesItStopped) {
    scaleTime(0.01);
    std::string script = path("service.script");
    // Each stub service reports running, stops when told to and then reports stopped.
    write(script, "report RUNNING\nstop\nreport STOPPED\n");
    {
        // The services exist only within this block, so they are gone before QK_TIME_SCALE is
        // unset at the end.
        setuptest::StubServices services;
        // The third argument decides whether a service is running when the action starts: two are,
        // one is not.
        services.install(setup::kCrmServices[0], script, true);
        services.install(setup::kEnterpriseServices[6], script, true);
        services.install(setup::kEnterpriseServices[7], script, false);
        std::string shared = folder("Shared"), file = temp_ + "qvhotfix.tmp";
        // The comma operator creates Shared/VeskBackup first and then passes the back-up copy's
        // path to write.
        write((folder("Shared/VeskBackup"), shared + "VeskBackup/qvchart.dll"), "old chart");
        write(shared + "qvchart.dll", "new chart");
        // qvchart's back-up copy is later than the live file, so the restore puts "old chart"
        // back.
        setCreated(shared + "VeskBackup/qvchart.dll", kNew);
        setCreated(shared + "qvchart.dll", kOld);
        // A live file created after its back-up copy stays; the copy is deleted.
        write(shared + "VeskBackup/qvcrypt.dll", "old crypt");
        write(shared + "qvcrypt.dll", "new crypt");
        setCreated(shared + "VeskBackup/qvcrypt.dll", kOld);
        setCreated(shared + "qvcrypt.dll", kNew);
        ASSERT_TRUE(qk::createEmptyPrivateFile(file));
        WritePrivateProfileStringA("MAIN", "MSCRM10EXIST", "1", file.c_str());
        WritePrivateProfileStringA("RESTORE", "qvchart.dll", shared.c_str(), file.c_str());
        WritePrivateProfileStringA("RESTORE", "qvcrypt.dll", shared.c_str(), file.c_str());
        open(json::object());
        // The data file lists both files under RESTORE with the shared folder and sets
        // MSCRM10EXIST in MAIN.
        ASSERT_EQ(setup::VeskRestoreOnUninstall(begin(QKMSI_DEFERRED, file)), 0u);
        EXPECT_EQ(read(shared + "qvchart.dll"), "old chart");
        EXPECT_EQ(read(shared + "qvcrypt.dll"), "new crypt");
        // Once both back-up copies are gone, the VeskBackup folder is removed.
        EXPECT_FALSE(exists(shared + "VeskBackup")) << "emptied and removed";
        std::vector<std::string> lines = info();
        // The [3] in the first expected line is the copy result for a live file newer than its
        // copy, as in the copy table.
        const std::string backup = shared + "VeskBackup/";
        for (const std::string &expected :
             {"[VeskRestoreOnUninstall] FILE [3] " + backup + "qvcrypt.dll to " + shared,
              "[VeskRestoreOnUninstall] DELETE FILE " + backup + "qvcrypt.dll",
              "[VeskRestoreOnUninstall] REMOVE VeskBACKUP directory " + backup})
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
        // 43 is the length of "[VeskRestoreOnUninstall] START SERVICE [0] ": 24 for the bracketed
        // name, 15 for " START SERVICE " and 4 for "[0] ". What remains is the service name.
        std::vector<std::string> started;
        for (const std::string &l : lines)
            if (l.rfind("[VeskRestoreOnUninstall] START SERVICE [0] ", 0) == 0)
                started.push_back(l.substr(43));
        // Only the two services that were running and got stopped are started again, in this
        // order; kEnterpriseServices[7] is not.
        EXPECT_EQ(started, (std::vector<std::string>{setup::kCrmServices[0], setup::kEnterpriseServices[6]}));
        EXPECT_EQ(setuptest::StubServices::state(setup::kCrmServices[0]), DWORD(SERVICE_RUNNING));
        EXPECT_EQ(setuptest::StubServices::state(setup::kEnterpriseServices[7]), DWORD(SERVICE_STOPPED));
        // The CRM service's own log shows it started at install, stopped by the action and started
        // again.
        EXPECT_EQ(read(path(std::string("stubservice/") + setup::kCrmServices[0] + ".log")),
                  "start\nstop control\nstart\n");
    }
    // Clears the time scale so later tests wait at normal speed.
    unsetenv("QK_TIME_SCALE");
}

} // namespace
