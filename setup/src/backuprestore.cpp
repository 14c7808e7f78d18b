// The server patch and hot-fix families: files that a patch replaces are
// copied into a back-up folder beside them on installation and copied back
// when the patch is removed, with the enterprise services stopped meanwhile.
#include "backuprestore.h"
#include "actiondatafile.h"
#include "actions.h"
#include "msihelpers.h"
#include "pathsplit.h"
#include "registryaccess.h"
#include "servicecontrol.h"
#include "setuptables.h"

#include "qkwin/fileinfo.h"
#include "qkwin/profile.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// One patch family's settings. Its list action runs immediately, and its four other actions run
// deferred from the file that the list action writes.
struct Family {
    const char *list, *backup, *restore, *rollback, *cleanup;
    const char *folder; // the back-up folder's name
    const char *tag;    // its name in the log lines
    const char *root;   // the MAIN key of the product folder
    const char *maintenance;
    // Properties copied into the [MAIN] section, so the deferred actions can read them without the
    // installer.
    std::initializer_list<const char *> mainKeys;
    const setup::PatchFile *files;
    size_t count;
    // Selects the hot-fix differences: parent folders for two files, partner files, CRM services,
    // log statuses and the chart-library step in cleanup.
    bool hotfix;
};

const Family kServerPatch{"BrannochFilesIni",
                          "BrannochBackupOnInstall",
                          "BrannochRestoreOnUninstall",
                          "BrannochRollbackOnInstall",
                          "BrannochCleanup",
                          "ADBackup",
                          "BRANNOCHBACKUP",
                          "PellmarSoftwareFolder",
                          "MAINTENANCESTATUS",
                          {"PellmarSoftwareFolder", "Installed", "INSTALLDIR", "MAINTENANCESTATUS", "REMOVE"},
                          setup::kPatchFiles,
                          sizeof setup::kPatchFiles / sizeof setup::kPatchFiles[0],
                          false};

const Family kHotfix{"VeskFilesIni",
                     "VeskBackupOnInstall",
                     "VeskRestoreOnUninstall",
                     "VeskRollbackOnInstall",
                     "VeskCleanup",
                     "VeskBackup",
                     "VeskBACKUP",
                     "QM_PellmarSoftwareFolder",
                     "MAINTENANCEMODE",
                     {"QM_PellmarSoftwareFolder", "Installed", "MAINTENANCEMODE", "REMOVE", "MSCRM10EXIST",
                      "INSTALLDIR_QE85", "INSTALLDIR_QV85"},
                     setup::kHotfixFiles,
                     sizeof setup::kHotfixFiles / sizeof setup::kHotfixFiles[0],
                     true};

constexpr const char *kVelmoSettings = "HKEY_LOCAL_MACHINE\\Software\\Pellmar Software\\Velmo Settings";

// Truncates the source property to 259 characters, then stores its parent folder in the target
// property; it always returns 0.
UINT setParentDir(MSIHANDLE h, const char *action, const char *source, const char *target) {
    msiLog(h, "[%s] starts...", action);
    std::string value = setup::property(h, source);
    if (value.size() > 259)
        value.resize(259);
    msiLog(h, "[%s] %s = %s", action, source, value.c_str());
    std::string parent = setup::parentFolder(value);
    MsiSetPropertyA(h, target, parent.c_str());
    msiLog(h, "[%s] %s = %s", action, target, parent.c_str());
    return 0;
}

// The immediate step: records which files to back up or restore and in which folder, for the
// deferred actions to use.
UINT listFiles(MSIHANDLE h, const Family &f) {
    msiLog(h, "[%s] custom action starts.", f.list);
    CActionDataFile file(h);
    file.open(h, f.list);
    // Every deferred action of the family gets the file's path as its CustomActionData.
    for (const char *later : {f.backup, f.restore, f.rollback, f.cleanup})
        file.shareWith(later);
    for (const char *key : f.mainKeys)
        file.writeString("MAIN", key, setup::property(h, key).c_str());
    std::string installed = setup::property(h, "Installed"), mode = setup::property(h, f.maintenance),
                remove = setup::property(h, "REMOVE");
    for (size_t i = 0; i < f.count; ++i) {
        const setup::PatchFile &row = f.files[i];
        INSTALLSTATE s = INSTALLSTATE_UNKNOWN, a = INSTALLSTATE_UNKNOWN;
        // Each entry's file name is also used as its component name.
        UINT rc = MsiGetComponentStateA(h, row.file, &s, &a);
        if (rc == ERROR_UNKNOWN_COMPONENT) {
            msiLog(h, "[%s] Unknown Component '%s' Error %d", f.list, row.file, static_cast<int>(rc));
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            msiLog(h, "[%s] Error %d", f.list, static_cast<int>(rc));
            continue;
        }
        std::string folder = setup::property(h, row.directory);
        const char *section = nullptr, *status = "";
        // A component is "added" when it is now absent and about to be installed locally.
        bool added = s == INSTALLSTATE_ABSENT && a == INSTALLSTATE_LOCAL;
        // Fresh install: added files are backed up, and others are logged as UNKNOWN. Maintenance
        // mode "1" also backs up added files. Mode "2" records nothing. Mode "3" or REMOVE=ALL
        // restores the components that are installed locally.
        if (installed.empty()) {
            section = added ? "BACKUP" : nullptr;
            status = added ? "BACKUP" : "UNKNOWN";
        } else if (mode == "1") {
            section = added ? "BACKUP" : nullptr;
            status = added ? "BACKUP" : "";
        } else if (mode == "2") {
        } else if (mode == "3" || remove == "ALL") {
            bool local = s == INSTALLSTATE_LOCAL;
            section = local ? "RESTORE" : nullptr;
            status = local ? "RESTORE" : f.hotfix ? "" : "UNKNOWN";
        } else {
            status = f.hotfix ? "UNKNOWN" : "";
        }
        if (section) {
            std::string written = folder;
            // For the hot-fix family these two files are recorded under their parent folder, not
            // their own folder.
            if (f.hotfix && (::strcasecmp(row.file, setup::kLogonPage) == 0 ||
                             ::strcasecmp(row.file, setup::kServiceManagerHelp) == 0))
                written = setup::parentFolder(folder);
            file.writeString(section, row.file, written.c_str());
            std::string partner;
            // A partner file is recorded with the same section and folder as its main file.
            if (f.hotfix && FindPartnerFile(row.file, partner))
                file.writeString(section, partner.c_str(), written.c_str());
        }
        // Logs the states and the status, e.g. "(2) (3) BACKUP C:\dir\name" for a file that is
        // absent and about to be installed locally.
        char line[1100];
        std::snprintf(line, sizeof line, "(%d) (%d) %s %s%s", static_cast<int>(s), static_cast<int>(a),
                      status, folder.c_str(), row.file);
        msiLog(h, "[%s] %s", f.list, line);
    }
    msiLog(h, "[%s] custom action finishes.", f.list);
    // A value the data file refused would leave the deferred actions acting on a part of the list.
    return file.finish();
}

// Reads the path from the property named after this action, not from CustomActionData.
UINT backupFiles(MSIHANDLE h, const Family &f) {
    msiLog(h, "[%s] custom action starts.", f.backup);
    CActionDataFile file(h);
    file.attach(setup::property(h, f.backup).c_str());
    msiLog(h, "[%s] INI File %s.", f.backup, file.path());
    for (size_t i = 0; i < f.count; ++i) {
        const char *name = f.files[i].file;
        std::string folder = file.readString("BACKUP", name);
        if (folder.empty())
            continue;
        // The folder read from the file is used directly as a prefix, so "C:\app\" and "ADBackup"
        // give "C:\app\ADBackup/".
        std::string backup = folder + f.folder + "/";
        // A failure here, for example when the folder already exists, is not an error: the copy
        // still goes ahead.
        if (CreateDirectoryA(backup.c_str(), nullptr))
            msiLog(h, "[%s] CREATE DIRECTORY %s", f.backup, backup.c_str());
        // Mode 1 skips a file whose back-up copy exists and is not newer than the live file.
        int result = CopyForBackup(h, folder.c_str(), backup.c_str(), name, false);
        msiLog(h, "[%s] FILE [%d] %s%s to %s", f.backup, result, folder.c_str(), name, backup.c_str());
    }
    msiLog(h, "[%s] custom action finishes.", f.backup);
    return 0;
}

// Stops a service and logs it; stopped ones go on the file's stop list.
void stopService(MSIHANDLE h, const char *action, const char *name, const char *file) {
    DWORD rc = StopService(h, name, file);
    msiLog(h, "[%s] STOP SERVICE [%d] %s", action, static_cast<int>(rc), name);
}

UINT restoreFiles(MSIHANDLE h, const Family &f) {
    msiLog(h, "[%s] custom action starts.", f.restore);
    CActionDataFile file(h);
    file.attach(setup::property(h, "CustomActionData").c_str());
    msiLog(h, "[%s] INI File %s.", f.restore, file.path());
    // The services stopped here, and only those, are started again.
    const char *list = file.path()[0] ? file.path() : nullptr;
    if (list)
        WritePrivateProfileStringA("StopService", nullptr, nullptr, list);
    // CRM services are stopped only for the hot-fix family, and only when MSCRM10EXIST was
    // recorded as non-empty.
    if (f.hotfix && !file.readString("MAIN", "MSCRM10EXIST").empty())
        for (const char *service : setup::kCrmServices)
            stopService(h, f.restore, service, list);
    for (const char *service : setup::kEnterpriseServices)
        stopService(h, f.restore, service, list);
    for (size_t i = 0; i < f.count; ++i) {
        const setup::PatchFile &row = f.files[i];
        std::string folder = file.readString("RESTORE", row.file);
        if (folder.empty())
            continue;
        std::string backup = folder + f.folder + "/";
        // Mode 2 moves the back-up copy over the live file, unless the entry's force flag is set.
        // When the live file is newer, only the back-up copy is deleted.
        int result = CopyForRestore(h, backup.c_str(), folder.c_str(), row.file, row.force);
        msiLog(h, "[%s] FILE [%d] %s%s to %s", f.restore, result, backup.c_str(), row.file, folder.c_str());
        // A failed copy leaves the only old copy in place.
        if (result != -1) {
            std::string copy = backup + row.file;
            // After a result of 2 or 3 the copy is already gone, so only the log line is written.
            if (DoesFileExist(copy.c_str())) {
                if (!DeleteFileA(copy.c_str()))
                    msiLog(h, "[%s] DELETE FILE ERROR [%d] %s", f.restore, static_cast<int>(GetLastError()),
                           copy.c_str());
            } else {
                msiLog(h, "[%s] DELETE FILE %s", f.restore, copy.c_str());
            }
        }
        // This succeeds only once the back-up folder is empty.
        if (RemoveDirectoryA(backup.c_str()))
            msiLog(h, "[%s] REMOVE %s directory %s", f.restore, f.tag, backup.c_str());
    }
    // Restarts the services from the stop list that StopService filled; without a file, none are
    // restarted.
    for (const std::string &name : list ? setup::stoppedServices(list) : std::vector<std::string>()) {
        DWORD rc = ChangeService(h, name.c_str(), QK_SERVICE_START);
        msiLog(h, "[%s] START SERVICE [%d] %s", f.restore, static_cast<int>(rc), name.c_str());
    }
    msiLog(h, "[%s] custom action finishes.", f.restore);
    return 0;
}

UINT rollbackFiles(MSIHANDLE h, const Family &f) {
    msiLog(h, "[%s] custom action starts.", f.rollback);
    CActionDataFile file(h);
    file.attach(setup::property(h, "CustomActionData").c_str());
    msiLog(h, "[%s] Ini File %s.", f.rollback, file.path());
    // The family's top back-up folder under the recorded MAIN root, removed after the loop only if
    // it is empty.
    std::string top = file.readString("MAIN", f.root) + f.folder + "/";
    msiLog(h, "[%s] %s directory %s.", f.rollback, f.tag, top.c_str());
    for (size_t i = 0; i < f.count; ++i) {
        const char *name = f.files[i].file;
        std::string folder = file.readString("BACKUP", name);
        if (folder.empty())
            continue;
        // Deletes only back-up copies whose files were marked for backup at install.
        std::string copy = folder + f.folder + "/" + name;
        if (!DoesFileExist(copy.c_str()))
            continue;
        if (DeleteFileA(copy.c_str()))
            msiLog(h, "[%s] Delete file %s", f.rollback, copy.c_str());
        else
            msiLog(h, "[%s] [%d] Cannot delete file %s", f.rollback, static_cast<int>(GetLastError()),
                   copy.c_str());
    }
    if (RemoveDirectoryA(top.c_str()))
        msiLog(h, "[%s] Remove %s directory.", f.rollback, f.tag);
    else
        msiLog(h, "[%s] Cannot remove %s directory. [%d]", f.rollback, f.tag,
               static_cast<int>(GetLastError()));
    msiLog(h, "[%s] custom action finishes.", f.rollback);
    return 0;
}

// Removes the back-up folders of restored files; a folder that still holds files stays and its
// error is logged.
UINT cleanupFiles(MSIHANDLE h, const Family &f) {
    msiLog(h, "[%s] custom action starts.", f.cleanup);
    CActionDataFile file(h);
    file.attach(setup::property(h, "CustomActionData").c_str());
    msiLog(h, "[%s] Ini File %s.", f.cleanup, file.path());
    for (size_t i = 0; i < f.count; ++i) {
        std::string folder = file.readString("RESTORE", f.files[i].file);
        if (folder.empty())
            continue;
        std::string backup = folder + f.folder;
        if (RemoveDirectoryA(backup.c_str()))
            msiLog(h, "[%s] REMOVE %s directory %s", f.cleanup, f.tag, backup.c_str());
        else
            msiLog(h, "[%s] REMOVE %s ERROR [%d] %s", f.cleanup, f.tag, static_cast<int>(GetLastError()),
                   backup.c_str());
    }
    if (!f.hotfix) {
        msiLog(h, "[%s] custom action finishes.", f.cleanup);
        return 0;
    }
    std::string server = file.readString("MAIN", "INSTALLDIR_QE85"),
                designer = file.readString("MAIN", "INSTALLDIR_QV85");
    // Both install folders are needed to compare the two copies of the chart runtime.
    if (!server.empty() && !designer.empty()) {
        std::string serverParent = setup::parentFolder(server),
                    designerParent = setup::parentFolder(designer);
        msiLog(h, "[%s] %s = %s", f.cleanup, "INSTALLDIR_QE85", server.c_str());
        msiLog(h, "[%s] its parent = %s", f.cleanup, serverParent.c_str());
        msiLog(h, "[%s] %s = %s", f.cleanup, "INSTALLDIR_QV85", designer.c_str());
        msiLog(h, "[%s] its parent = %s", f.cleanup, designerParent.c_str());
        std::string serverShared = serverParent + "Shared/", designerShared = designerParent + "Shared/";
        std::string serverChart = serverShared + setup::kChartRuntime,
                    designerChart = designerShared + setup::kChartRuntime;
        // When the creation times are equal, or the server copy is missing, the designer's shared
        // folder is chosen.
        bool serverNewer = IsCreatedLater(serverChart.c_str(), designerChart.c_str());
        msiLog(h, "[%s] %s is newer", f.cleanup, (serverNewer ? serverChart : designerChart).c_str());
        // The registry points at the shared folder that holds the newer chart library.
        UpdateRegistryDLLPath(h, (serverNewer ? serverShared : designerShared).c_str());
    }
    msiLog(h, "[%s] custom action finishes.", f.cleanup);
    return 0;
}

} // namespace

// Results: 0 means nothing was done, -2 the source is missing, -1 the copy failed and -4 a delete
// failed. 1 means a copy was made, 2 the file was moved (mode 2), and 3 the target was newer so
// only the source was deleted. With force, all checks are skipped and any mode copies.
int ActualCopyVeskFiles(MSIHANDLE h, const char *sourceFolder, const char *targetFolder, const char *name,
                        int mode, bool force) {
    std::string source = std::string(sourceFolder) + name, target = std::string(targetFolder) + name;
    auto failed = [&](int result) {
        msiLog(h, "[ActualCopyVeskFiles] [%d] [%d] [%s] [%s]", static_cast<int>(GetLastError()), mode,
               source.c_str(), target.c_str());
        return result;
    };
    if (!force) {
        if (mode != 1 && mode != 2)
            return 0;
        if (!DoesFileExist(source.c_str()))
            return -2;
        bool later = DoesFileExist(target.c_str()) && IsCreatedLater(target.c_str(), source.c_str());
        // Mode 1 copies only when the target is missing or is newer than the source.
        if (mode == 1 && DoesFileExist(target.c_str()) && !later)
            return 0;
        // The live file is newer than its back-up copy: it stays, the copy goes.
        if (mode == 2 && later)
            return DeleteFileA(source.c_str()) ? 3 : failed(-4);
    }
    if (!CopyFileA(source.c_str(), target.c_str(), FALSE))
        return failed(-1);
    if (mode != 2)
        return 1;
    return DeleteFileA(source.c_str()) ? 2 : failed(-4);
}

int CopyForBackup(MSIHANDLE h, const char *source, const char *target, const char *name, bool force) {
    return ActualCopyVeskFiles(h, source, target, name, 1, force);
}

int CopyForRestore(MSIHANDLE h, const char *source, const char *target, const char *name, bool force) {
    return ActualCopyVeskFiles(h, source, target, name, 2, force);
}

// A file that cannot be read counts as time 0, so a missing a gives false, and an existing a
// against a missing b gives true.
bool IsCreatedLater(const char *a, const char *b) {
    auto created = [](const char *path) -> uint64_t {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
            return 0;
        return (uint64_t(data.ftCreationTime.dwHighDateTime) << 32) | data.ftCreationTime.dwLowDateTime;
    };
    return created(a) > created(b);
}

void UpdateRegistryDLLPath(MSIHANDLE h, const char *folder) {
    CRegKeyPath key;
    if (!key.open(kVelmoSettings)) {
        msiLog(h, "[UpdateRegistryDLLPath] Cannot open %s", kVelmoSettings);
        return;
    }
    if (key.setString("DLLPath", folder))
        msiLog(h, "[UpdateRegistryDLLPath] Set %s\\%s = %s", kVelmoSettings, "DLLPath", folder);
    else
        msiLog(h, "[UpdateRegistryDLLPath] Cannot set %s\\%s = %s", kVelmoSettings, "DLLPath", folder);
}

// Case-insensitive; the first match in kPartnerFiles wins.
bool FindPartnerFile(const char *name, std::string &partner) {
    for (const setup::PartnerFile &p : setup::kPartnerFiles)
        if (::strcasecmp(p.file, name) == 0) {
            partner = p.partner;
            return true;
        }
    return false;
}

namespace setup {

// Four setters that share setParentDir, each with its own source and target property.
UINT BrannochSetQE85ParentDir(MSIHANDLE h) {
    return setParentDir(h, "BrannochSetQE85ParentDir", "INSTALLDIR", "PellmarSoftwareFolder");
}
UINT SetQE85ParentDir(MSIHANDLE h) {
    return setParentDir(h, "SetQE85ParentDir", "INSTALLDIR_QE85", "QM_PellmarSoftwareFolder");
}
UINT SetQV85ParentDir(MSIHANDLE h) {
    return setParentDir(h, "SetQV85ParentDir", "INSTALLDIR_QV85", "QM_PellmarSoftwareFolder");
}
UINT SetQuorvelLogonQspParentDir(MSIHANDLE h) {
    return setParentDir(h, "SetQuorvelLogonQspParentDir", "QUORVEL_LOGON_QSP", "QM_QUORVEL_LOGON_QSP");
}
// Each family's five exported actions pass its Family settings to the shared steps.
UINT BrannochFilesIni(MSIHANDLE h) { return listFiles(h, kServerPatch); }
UINT BrannochBackupOnInstall(MSIHANDLE h) { return backupFiles(h, kServerPatch); }
UINT BrannochRestoreOnUninstall(MSIHANDLE h) { return restoreFiles(h, kServerPatch); }
UINT BrannochRollbackOnInstall(MSIHANDLE h) { return rollbackFiles(h, kServerPatch); }
UINT BrannochCleanup(MSIHANDLE h) { return cleanupFiles(h, kServerPatch); }
UINT VeskFilesIni(MSIHANDLE h) { return listFiles(h, kHotfix); }
UINT VeskBackupOnInstall(MSIHANDLE h) { return backupFiles(h, kHotfix); }
UINT VeskRestoreOnUninstall(MSIHANDLE h) { return restoreFiles(h, kHotfix); }
UINT VeskRollbackOnInstall(MSIHANDLE h) { return rollbackFiles(h, kHotfix); }
UINT VeskCleanup(MSIHANDLE h) { return cleanupFiles(h, kHotfix); }

} // namespace setup
