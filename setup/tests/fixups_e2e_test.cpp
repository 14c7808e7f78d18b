// The back-up and data-folder families as the installer runs them: qkmsirun
// with packages that install, fail and roll back, and remove, against stub
// services and folders of the root.
#include "setuptest.h"

#include "registryaccess.h"
#include "setuptables.h"

#include "qkwin/clock.h"
#include "qkwin/filesys.h"
#include "qkwin/service.h"

#include <algorithm>
#include <map>

namespace {

using setuptest::customAction;
using setuptest::json;

// Creation times in FILETIME units; the tests rely only on their order, kOld before kMid before
// kNew.
constexpr uint64_t kOld = 130000000000000000ULL, kMid = 130500000000000000ULL, kNew = 131000000000000000ULL;

class FixupRuns : public setuptest::SetupFixture {
  protected:
    // scaleTime(0.01) shortens the waits of the code run by the installer, and TearDown unsets
    // QK_TIME_SCALE to undo it; the system temporary folder is made private with 0700.
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        scaleTime(0.01);
        systemTemp_ = path("systemtemp") + "/";
        qk::makeDirs(systemTemp_, 0700);
        stubs_ = std::make_unique<setuptest::StubServices>();
    }
    void TearDown() override {
        // The stub services go before the base teardown runs.
        stubs_.reset();
        unsetenv("QK_TIME_SCALE");
        setuptest::SetupFixture::TearDown();
    }
    // The stub's script reports RUNNING, waits for a stop, then reports STOPPED; running sets
    // whether the service starts out running.
    void service(const std::string &name, bool running) {
        std::string script = path(name + ".script");
        write(script, "report RUNNING\nstop\nreport STOPPED\n");
        stubs_->install(name, script, running);
    }
    static DWORD state(const std::string &name) { return setuptest::StubServices::state(name); }
    // Runs a package; the log's info lines of this run.
    int run(const json &fixture, std::vector<std::string> &lines) {
        std::remove(logPath().c_str());
        std::string output;
        int status = runInstaller(fixture, systemTemp_, output);
        lines = info();
        return status;
    }
    static bool has(const std::vector<std::string> &lines, const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Every file below a folder with its bytes.
    static void snapshot(const std::string &folder, const std::string &relative,
                         std::map<std::string, std::string> &out) {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((folder + "/*.*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return;
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                snapshot(folder + "/" + name, relative + name + "/", out);
            else
                out[relative + name] = read(folder + "/" + name);
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    // Given to the installer as its system temporary folder.
    std::string systemTemp_;
    std::unique_ptr<setuptest::StubServices> stubs_;
};

TEST_F(FixupRuns, ServerPatchIsBackedUpRolledBackInstalledAndRemoved) {
    // Each folder property is created and passed to the package; INSTALLDIR is passed but never
    // created.
    std::string product = path("Pellmar") + "/";
    std::map<std::string, std::string> folders = {{"CONFIGMANAGERDIR", product + "Config/"},
                                                  {"PELLMARSHAREDDIR", product + "Shared/"},
                                                  {"WCSDIR", product + "WCS/"}};
    json properties = {{"INSTALLDIR", product + "Enterprise/"}};
    for (const auto &f : folders) {
        qk::makeDirs(f.second);
        properties[f.first] = f.second;
    }
    std::map<std::string, std::string> live;
    json install = json::object(), remove = json::object();
    // Each patch file starts with old contents and the oldest creation time; its component goes
    // from absent (2) to local (3) on install and the other way on removal.
    for (const setup::PatchFile &p : setup::kPatchFiles) {
        live[p.file] = folders[p.directory] + p.file;
        write(live[p.file], std::string("old ") + p.file);
        setCreated(live[p.file], kOld);
        install[p.file] = {{"installed", 2}, {"action", 3}};
        remove[p.file] = {{"installed", 3}, {"action", 2}};
    }
    // Type 1025 is a deferred DLL action; adding 0x100 makes a rollback action and 0x200 a commit
    // action.
    json actions = {{"columns", {"Action", "Type:i", "Source", "Target"}},
                    {"rows",
                     {customAction("BrannochRollbackOnInstall", 1025 | 0x100, "BrannochRollbackOnInstall"),
                      customAction("BrannochRestoreOnUninstall", 1025, "BrannochRestoreOnUninstall"),
                      customAction("BrannochCleanup", 1025 | 0x200, "BrannochCleanup"),
                      // Any deferred step that fails: the script is rolled back.
                      customAction("FailingStep", 1025, "SetODBCPath")}}};
    // The rollback action follows the back-up, so it is already in the script when a later step
    // fails.
    json sequence = {"BrannochSetQE85ParentDir", "BrannochFilesIni", "BrannochBackupOnInstall",
                     "BrannochRollbackOnInstall"};
    std::vector<std::string> lines;

    // An installation that fails after the back-up: the rollback deletes the copies.
    json failing = sequence;
    failing.push_back("FailingStep");
    EXPECT_EQ(run({{"properties", properties},
                   {"tables", {{"CustomAction", actions}}},
                   {"components", install},
                   {"sequence", failing}},
                  lines),
              1);
    // The back-up copy of ZPSSvcMgr.exe in the ADBackup folder under CONFIGMANAGERDIR; after the
    // rollback it is gone and the live file is unchanged.
    std::string backup = folders["CONFIGMANAGERDIR"] + "ADBackup/ZPSSvcMgr.exe";
    EXPECT_FALSE(exists(backup));
    EXPECT_TRUE(has(lines, "[BrannochRollbackOnInstall] Delete file " + backup)) << read(logPath());
    EXPECT_EQ(read(live["ZPSSvcMgr.exe"]), "old ZPSSvcMgr.exe");

    // The installation that succeeds keeps a copy of each file.
    ASSERT_EQ(run({{"properties", properties},
                   {"tables", {{"CustomAction", actions}}},
                   {"components", install},
                   {"sequence", sequence}},
                  lines),
              0)
        << read(logPath());
    // Each back-up line names the source file and the ADBackup folder beside it.
    EXPECT_TRUE(has(lines, "[BrannochBackupOnInstall] FILE [1] " + folders["WCSDIR"] + "qvwcs.exe to " +
                               folders["WCSDIR"] + "ADBackup/"));
    EXPECT_EQ(read(backup), "old ZPSSvcMgr.exe");
    // The patch replaces the files: one is created after its back-up copy,
    // the others carry older times; one back-up copy is lost.
    for (const setup::PatchFile &p : setup::kPatchFiles) {
        write(live[p.file], std::string("new ") + p.file);
        setCreated(live[p.file], kOld);
        setCreated(folders[p.directory] + "ADBackup/" + p.file, kMid);
    }
    // ZPSSvcMgr.exe is now created after its copy, kNew against kMid, so removal must keep it.
    setCreated(live["ZPSSvcMgr.exe"], kNew);
    // Without its copy, qvwcs.pdb is still logged as a FILE [-2] line, then deleted, and its
    // folder is removed.
    ASSERT_TRUE(DeleteFileA((folders["WCSDIR"] + "ADBackup/qvwcs.pdb").c_str()));

    // Removal with one enterprise service running and one stopped.
    service(setup::kEnterpriseServices[0], true);
    service(setup::kEnterpriseServices[1], false);
    // Installed and REMOVE=ALL make this run a removal.
    properties["Installed"] = "1";
    properties["REMOVE"] = "ALL";
    ASSERT_EQ(run({{"properties", properties},
                   {"tables", {{"CustomAction", actions}}},
                   {"components", remove},
                   {"sequence", {"BrannochFilesIni", "BrannochRestoreOnUninstall", "BrannochCleanup"}}},
                  lines),
              0)
        << read(logPath());
    const std::string wcs = folders["WCSDIR"], config = folders["CONFIGMANAGERDIR"];
    // The live files older than their copies are restored from ADBackup, so the old contents come
    // back.
    EXPECT_TRUE(has(lines, "[BrannochRestoreOnUninstall] FILE [2] " + wcs + "ADBackup/qvwcs.exe to " + wcs));
    EXPECT_TRUE(has(lines, "[BrannochRestoreOnUninstall] FILE [3] " + config + "ADBackup/ZPSSvcMgr.exe to " +
                               config));
    EXPECT_TRUE(has(lines, "[BrannochRestoreOnUninstall] FILE [-2] " + wcs + "ADBackup/qvwcs.pdb to " + wcs));
    EXPECT_TRUE(has(lines, "[BrannochRestoreOnUninstall] DELETE FILE " + wcs + "ADBackup/qvwcs.pdb"));
    EXPECT_TRUE(
        has(lines, "[BrannochRestoreOnUninstall] REMOVE BRANNOCHBACKUP directory " + wcs + "ADBackup/"));
    EXPECT_EQ(read(live["qvwcs.exe"]), "old qvwcs.exe");
    EXPECT_EQ(read(live["ZPSSvcMgrEn.dll"]), "old ZPSSvcMgrEn.dll");
    // The live file created later stays; its back-up copy is deleted.
    EXPECT_EQ(read(live["ZPSSvcMgr.exe"]), "new ZPSSvcMgr.exe");
    EXPECT_FALSE(exists(backup));
    EXPECT_TRUE(has(lines, "[BrannochRestoreOnUninstall] DELETE FILE " + backup));
    // Both ADBackup folders are removed once emptied.
    EXPECT_FALSE(exists(wcs + "ADBackup"));
    EXPECT_FALSE(exists(config + "ADBackup"));
    // Exactly the service that was running was stopped and started again.
    EXPECT_EQ(state(setup::kEnterpriseServices[0]), static_cast<DWORD>(SERVICE_RUNNING));
    // The stub's log shows the start at install, the stop control during the restore, then the
    // start again.
    EXPECT_EQ(read(path(std::string("stubservice/") + setup::kEnterpriseServices[0] + ".log")),
              "start\nstop control\nstart\n");
    EXPECT_EQ(state(setup::kEnterpriseServices[1]), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_TRUE(has(lines, std::string("[BrannochRestoreOnUninstall] START SERVICE [0] ") +
                               setup::kEnterpriseServices[0]));
    // One START SERVICE line only: the service that was stopped is not started.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) {
                                return l.rfind("[BrannochRestoreOnUninstall] START SERVICE", 0) == 0;
                            }),
              1);
    EXPECT_TRUE(has(lines, "[BrannochCleanup] custom action finishes."));
}

TEST_F(FixupRuns, DataFoldersComeBackByteForByteOnRollbackAndAfterASuccessfulUpgrade) {
    std::string parent = path("Quorvel") + "/";
    // Four data folders, FileStore nested two levels deep.
    for (const char *f : {"Enterprise/FileStore/2026/12", "Enterprise/Logging", "Shared/Temp", "WDX/Data"})
        qk::makeDirs(parent + f);
    std::string bytes;
    // All 256 byte values, so any change to a byte or a shortened file shows in the snapshot.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    write(parent + "Enterprise/FileStore/2026/12/report.qvr", bytes);
    write(parent + "Enterprise/Logging/zps.log", "line\r\n");
    write(parent + "Shared/Temp/job.tmp", "");
    write(parent + "WDX/Data/wdx.dat", "wdx");
    // The data-folder actions read the install root from this registry Path value; the snapshots
    // cover its parent folder.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\InstallRoot", "Path",
              parent + "Enterprise");
    std::map<std::string, std::string> before, after;
    snapshot(parent, "", before);
    // Four files, the empty job.tmp among them.
    ASSERT_EQ(before.size(), 4u);
    // SUFFIX is appended to the action names; the move is an immediate DLL action (type 1), while
    // the rollback and delete are deferred rollback and commit actions.
    json actions = {{"columns", {"Action", "Type:i", "Source", "Target"}},
                    {"rows",
                     {customAction("QZFilesMove" SUFFIX, 1, "QZFilesMove"),
                      customAction("QZFilesRollback" SUFFIX, 1025 | 0x100, "QZFilesRollback"),
                      customAction("QZFilesDelete" SUFFIX, 1025 | 0x200, "QZFilesDelete"),
                      customAction("FailingStep", 1025, "SetODBCPath")}}};
    std::vector<std::string> lines;
    // FailingStep after the move fails the run, so the rollback puts every file back byte for byte
    // and the product's registry key stays.
    EXPECT_EQ(run({{"tables", {{"CustomAction", actions}}},
                   {"sequence",
                    {"QZFilesIni", "QZFilesRollback" SUFFIX, "QZFilesMove" SUFFIX, "FailingStep",
                     "QZFilesDelete" SUFFIX}}},
                  lines),
              1);
    EXPECT_TRUE(has(lines, "[QZFilesRollback] custom action finishes.")) << read(logPath());
    snapshot(parent, "", after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5"));

    // The upgrade that succeeds: the data moves aside and comes back at the end.
    ASSERT_EQ(run({{"tables", {{"CustomAction", actions}}},
                   {"sequence",
                    {"QZFilesIni", "QZFilesRollback" SUFFIX, "QZFilesMove" SUFFIX, "QZFilesDelete" SUFFIX}}},
                  lines),
              0)
        << read(logPath());
    EXPECT_TRUE(has(lines, "[QZFilesDelete] custom action finishes."));
    after.clear();
    snapshot(parent, "", after);
    EXPECT_EQ(after, before);
    // Folders directly under the parent whose names start with QE.
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((parent + "QE*").c_str(), &data);
    std::vector<std::string> left;
    if (find != INVALID_HANDLE_VALUE) {
        do
            left.push_back(data.cFileName);
        while (FindNextFileA(find, &data));
        FindClose(find);
    }
    EXPECT_EQ(left.size(), 1u) << "the folder of the rolled-back run stays, the one of this run is gone";
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5"));
}

} // namespace
