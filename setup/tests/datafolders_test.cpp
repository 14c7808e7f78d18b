// The enterprise data folders moved aside around an upgrade and back.
#include "setuptest.h"

#include "actiondatafile.h"
#include "actions.h"
#include "datafolders.h"
#include "registryaccess.h"

#include "qkwin/filesys.h"
#include "qkwin/profile.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

using setuptest::json;

// Builds a Quorvel folder in the root holding the four data folders, with one file in three of
// them. installRoot points the registry at its Enterprise folder.
class DataFolders : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        // parent_ ends in a slash, so paths are formed by appending, as in parent_ + "WDX/Data".
        parent_ = path("Quorvel") + "/";
        for (const char *f : {"Enterprise/FileStore/a", "Enterprise/Logging", "Shared/Temp", "WDX/Data"})
            qk::makeDirs(parent_ + f);
        write(parent_ + "Enterprise/FileStore/a/report.qvr", "report");
        write(parent_ + "Enterprise/Logging/zps.log", "log");
        write(parent_ + "WDX/Data/wdx.dat", "wdx");
        open(json::object());
    }
    void installRoot() {
        setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\InstallRoot", "Path",
                  parent_ + "Enterprise/");
    }
    // True when any log line equals line exactly.
    bool has(const std::string &line) {
        std::vector<std::string> lines = info();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string value(const std::string &file, const char *section, const char *key) {
        char text[260] = "";
        GetPrivateProfileStringA(section, key, "", text, sizeof text, file.c_str());
        return text;
    }
    std::string parent_;
};

// Without the registry's install path, the list action still makes and publishes a data file but
// records no folders.
TEST_F(DataFolders, WithoutTheInstallRootNothingIsRecorded) {
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::QZFilesIni(h), 0u);
    std::string file = property(h, "QZFilesIni" SUFFIX);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(property(h, "QZFilesRollback" SUFFIX), file);
    EXPECT_EQ(value(file, "Main", "TempDir"), "");
    // The start line is the only line logged.
    EXPECT_EQ(info().back(), "[QZFilesIni] custom action starts.");
    // The clean-up still removes the old version's key.
    setString(HKEY_LOCAL_MACHINE, "Software\\Quorvel Zadivurav\\8.5\\Enterprise", "x", "y");
    // With TempDir empty, the clean-up logs that and removes the whole 8.5 key, though only its
    // Enterprise subkey was written.
    ASSERT_EQ(setup::QZFilesDelete(begin(QKMSI_DEFERRED, file)), 0u);
    EXPECT_TRUE(has("[QZFilesDelete] szQZTempDir is empty."));
    EXPECT_TRUE(has("[QZFilesDelete] Remove registry key results [1]."));
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\Quorvel Zadivurav\\8.5"));
}

// An install path stored as a number is refused with its name and type, never read as a path.
TEST_F(DataFolders, AnInstallPathOfAnotherTypeIsRefusedNamingIt) {
    // The Path value is written as a REG_DWORD 5 rather than as text.
    const DWORD five = 5;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\InstallRoot",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Path", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&five), sizeof five),
              ERROR_SUCCESS);
    RegCloseKey(key);
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::QZFilesIni(h), 0u);
    // The refusal names the full value path and its type, and the action still answers 0.
    EXPECT_TRUE(has(
        "[QZFilesIni] HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\InstallRoot\\Path "
        "is of type REG_DWORD, not a text: no data folder is moved."));
    // No line reports an install path, so the number was never used as one.
    for (const std::string &line : info())
        EXPECT_EQ(line.find("Install Path ("), std::string::npos) << line;
    EXPECT_EQ(value(property(h, "QZFilesIni" SUFFIX), "Main", "TempDir"), "");
}

// An install path whose parent folder's name holds a line feed cannot be
// handed on: the action fails and leaves neither its temporary folder in
// that parent nor its data file.
TEST_F(DataFolders, ARefusedInstallPathLeavesNothingBehind) {
    // The parent folder's own name holds a line feed, so no path under it can go into the data
    // file.
    const std::string parent = path("Quo\nrvel") + "/";
    qk::makeDirs(parent + "Enterprise");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\InstallRoot", "Path",
              parent + "Enterprise/");
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::QZFilesIni(h), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // The parent is listed after the action: only Enterprise, made before it, may remain.
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(parent))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Enterprise"});
    std::string file = property(h, "QZFilesIni" SUFFIX);
    ASSERT_FALSE(file.empty());
    EXPECT_FALSE(exists(file)) << "the data file goes too";
    std::vector<std::string> lines = info();
    EXPECT_NE(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string &l) { return l.find("cannot be written") != std::string::npos; }),
        lines.end());
}

// Shared/Temp is deleted first, so one of the four folders is missing when the list is made.
TEST_F(DataFolders, MovedAsideAndBackOnRollbackWithAMissingFolderAmongFour) {
    installRoot();
    DeleteAllFilesAndDirectories(begin(), (parent_ + "Shared/Temp").c_str());
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::QZFilesIni(h), 0u);
    std::string file = property(h, "QZFilesIni" SUFFIX), temp = value(file, "Main", "TempDir");
    // The temporary folder is made inside parent_, with a name starting "QE".
    ASSERT_EQ(temp.rfind(parent_ + "QE", 0), 0u) << temp;
    EXPECT_EQ(value(file, "SourceDir", "WDX"), parent_ + "WDX/Data");
    // Each target keeps the last component of its source, so Shared/Temp goes to temp + "/Temp"
    // and WDX/Data to temp + "/Data".
    EXPECT_EQ(value(file, "TargetDir", "Shared"), temp + "/Temp");
    // The move runs in the same session. The missing Shared/Temp is logged with error 2, and the
    // other folders move.
    ASSERT_EQ(setup::QZFilesMove(h), 0u);
    EXPECT_EQ(read(temp + "/FileStore/a/report.qvr"), "report");
    EXPECT_EQ(read(temp + "/Data/wdx.dat"), "wdx");
    EXPECT_FALSE(exists(parent_ + "Enterprise/Logging"));
    EXPECT_TRUE(has("[QZFiles: ActualMoving] (error 2) SECTION: Shared SOURCE: " + parent_ +
                    "Shared/Temp TARGET: " + temp + "/Temp"));
    // The rollback, given the data file, puts both Enterprise folders back and deletes the file.
    ASSERT_EQ(setup::QZFilesRollback(begin(QKMSI_ROLLBACK, file)), 0u);
    EXPECT_EQ(read(parent_ + "Enterprise/FileStore/a/report.qvr"), "report");
    EXPECT_EQ(read(parent_ + "Enterprise/Logging/zps.log"), "log");
    EXPECT_FALSE(exists(file)) << "the rollback deletes the data file";
}

// After the move, the folders the upgrade made decide what can return.
TEST_F(DataFolders, CleanUpPutsTheDataBackWhereItsPlaceIsFreeAndKeepsTheRest) {
    installRoot();
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::QZFilesIni(h), 0u);
    std::string file = property(h, "QZFilesIni" SUFFIX), temp = value(file, "Main", "TempDir");
    ASSERT_EQ(setup::QZFilesMove(h), 0u);
    // The upgrade made an empty file store, a logging folder with a file, no data folder.
    qk::makeDirs(parent_ + "Enterprise/FileStore/empty");
    qk::makeDirs(parent_ + "Enterprise/Logging");
    write(parent_ + "Enterprise/Logging/new.log", "new");
    // The commit run moves a folder back only where nothing, or only empty folders, stand in its
    // place.
    ASSERT_EQ(setup::QZFilesDelete(begin(QKMSI_COMMIT, file)), 0u);
    EXPECT_EQ(read(parent_ + "Enterprise/FileStore/a/report.qvr"), "report");
    EXPECT_EQ(read(parent_ + "WDX/Data/wdx.dat"), "wdx");
    EXPECT_EQ(read(parent_ + "Enterprise/Logging/new.log"), "new");
    // Logging stays in the temporary folder because the upgrade's Logging holds new.log, so the
    // temporary folder stays too.
    EXPECT_EQ(read(temp + "/Logging/zps.log"), "log") << "what cannot go back stays";
    EXPECT_TRUE(
        has("[QZFilesDelete] Keep " + temp + "/Logging: " + parent_ + "Enterprise/Logging is not empty."));
    EXPECT_TRUE(exists(temp));
    EXPECT_FALSE(exists(file));
}

TEST_F(DataFolders, TreeDeletionLogsAReadOnlyFileAndKeepsItsFolder) {
    std::string tree = path("tree");
    write((qk::makeDirs(tree + "/sub"), tree + "/sub/locked.txt"), "x");
    write(tree + "/plain.txt", "y");
    ::chmod((tree + "/sub/locked.txt").c_str(), 0444);
    // Deletion goes on past failures and logs each one.
    DeleteAllFilesAndDirectories(begin(), tree.c_str());
    EXPECT_TRUE(exists(tree + "/sub/locked.txt"));
    EXPECT_FALSE(exists(tree + "/plain.txt"));
    std::vector<std::string> lines = info();
    // There are three lines; only the first two are checked, and the second only by its start.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[QZFiles: DeleteAllFilesAndDirectories]: ERROR Delete File (error 5) " + tree +
                            "/sub/locked.txt.");
    // The read-only file's folder cannot be removed while the file is still in it.
    EXPECT_EQ(lines[1].rfind("[QZFiles: DeleteAllFilesAndDirectories]: ERROR RemoveDirectory [error 145] " +
                                 tree + "/sub.",
                             0),
              0u);
}

} // namespace
