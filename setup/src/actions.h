// The custom actions behind the library's exports (qksetupactions.cpp), by
// family. Each takes the installer handle and returns the action's result.
#pragma once

#include "qkwin/msi.h"

namespace setup {

// Registry trees.
UINT FixRegistry(MSIHANDLE h);
UINT BackupVQKRegistry(MSIHANDLE h);
UINT RestoreVQKRegistry(MSIHANDLE h);

// Services and the services file.
UINT StartZPSService(MSIHANDLE h);
UINT StopZPSService(MSIHANDLE h);
UINT StartSQLService(MSIHANDLE h);
UINT RestartZPS(MSIHANDLE h);
UINT Tolvick_StopRVS(MSIHANDLE h);
UINT DeleteOldVQKServices(MSIHANDLE h);
UINT QueryService(MSIHANDLE h);
UINT FixService(MSIHANDLE h);
UINT AddIPService(MSIHANDLE h);
UINT RemoveIPService(MSIHANDLE h);

// Prerequisites, redistributable programs and progress.
UINT CheckHHUPD(MSIHANDLE h);
UINT CheckMDACInstalled(MSIHANDLE h);
UINT CheckMDAC25Installed(MSIHANDLE h);
UINT CheckDCOM(MSIHANDLE h);
UINT CheckNotesSQL(MSIHANDLE h);
UINT CheckWinsock2(MSIHANDLE h);
UINT CheckCOMCTL32(MSIHANDLE h);
UINT CheckScriptHost(MSIHANDLE h);
UINT InstallRedist(MSIHANDLE h);
UINT InstallWinsock2(MSIHANDLE h);
UINT AddProgressTime1(MSIHANDLE h);
UINT AddProgressTime2(MSIHANDLE h);
UINT SetXMLRedistPath(MSIHANDLE h);
UINT RunQuorvelVesk(MSIHANDLE h);

// The Windows user group of the enterprise product.
UINT CreateNTUserGroup(MSIHANDLE h);
UINT DeleteNTUserGroup(MSIHANDLE h);
UINT MapNTUserGroupToZPS(MSIHANDLE h);

// The installer process and its dialog.
UINT GetPid(MSIHANDLE h);
UINT SuppressReboot(MSIHANDLE h);
UINT EnlargeTextLimit(MSIHANDLE h);

// ---- Detection, web servers, database server, feature lists, server upgrade ----
// Detection of installed software.
UINT DetectWantedSoftware(MSIHANDLE h);
UINT GetMachineName(MSIHANDLE h);
UINT FindUpgradableApp(MSIHANDLE h);
UINT FindQEInstaller(MSIHANDLE h);
UINT BrowseForQEInstaller(MSIHANDLE h);
UINT IsHalvorneWDXInstalled(MSIHANDLE h);
UINT IsFennickInstalled(MSIHANDLE h);
UINT InstallPubWizAs(MSIHANDLE h);
UINT GetNotesPath(MSIHANDLE h);

// Web servers.
UINT GetWebInfo(MSIHANDLE h);
UINT UnConfigureWebServices(MSIHANDLE h);
UINT ConfigureWebServices(MSIHANDLE h);
UINT RestartWebServices(MSIHANDLE h);
UINT ClearWebIniFile(MSIHANDLE h);
UINT StopWebServices(MSIHANDLE h);
UINT StartWebServices(MSIHANDLE h);
UINT FixRedirectWebContent(MSIHANDLE h);
UINT SetADSingleSignOnValue(MSIHANDLE h);
UINT ReSetADSingleSignOnValueOnUninstall(MSIHANDLE h);
UINT SetQuorvelVD(MSIHANDLE h);

// Feature lists and launch conditions.
UINT UpdateFeatureList(MSIHANDLE h);
UINT UpdateFeatureListTolvick(MSIHANDLE h);
UINT BrannochUpdateFeatureList(MSIHANDLE h);
UINT UpdateQuillmarFeatureList(MSIHANDLE h);
UINT CheckPellmarCondition(MSIHANDLE h);

// The database server and its desktop engine.
UINT CheckSQLInstalled(MSIHANDLE h);
UINT InstallMSDE(MSIHANDLE h);
UINT ValidateSQLRequirement(MSIHANDLE h);
UINT IsFennickZPSConflict(MSIHANDLE h);
UINT UpdateFeatureForZPSConflict(MSIHANDLE h);

// The enterprise servers' command lines over an upgrade.
UINT QEUpgradeGetQEServiceCmdLines(MSIHANDLE h);
UINT QEUpgrade(MSIHANDLE h);
UINT ChangeZPSToCreateNamedUser(MSIHANDLE h);

// Closing programs, back-up and restore, moved files, registry, shell, ODBC
// and data-folder fix-ups.
UINT CloseOurApps(MSIHANDLE h);
UINT StopSvrrestart(MSIHANDLE h);
UINT BrannochSetQE85ParentDir(MSIHANDLE h);
UINT BrannochFilesIni(MSIHANDLE h);
UINT BrannochBackupOnInstall(MSIHANDLE h);
UINT BrannochRestoreOnUninstall(MSIHANDLE h);
UINT BrannochRollbackOnInstall(MSIHANDLE h);
UINT BrannochCleanup(MSIHANDLE h);
UINT SetQE85ParentDir(MSIHANDLE h);
UINT SetQV85ParentDir(MSIHANDLE h);
UINT SetQuorvelLogonQspParentDir(MSIHANDLE h);
UINT VeskFilesIni(MSIHANDLE h);
UINT VeskBackupOnInstall(MSIHANDLE h);
UINT VeskRestoreOnUninstall(MSIHANDLE h);
UINT VeskRollbackOnInstall(MSIHANDLE h);
UINT VeskCleanup(MSIHANDLE h);
UINT QZFilesIni(MSIHANDLE h);
UINT QZFilesMove(MSIHANDLE h);
UINT QZFilesRollback(MSIHANDLE h);
UINT QZFilesDelete(MSIHANDLE h);
UINT UnMoveFilesHelper(MSIHANDLE h);
UINT PatchUnMoveFilesHelper(MSIHANDLE h);
UINT UnMoveFiles(MSIHANDLE h);
UINT PatchUnMoveFiles(MSIHANDLE h);
UINT RestoreQV85RegistryKeyBack(MSIHANDLE h);
UINT BackupFennickMDB(MSIHANDLE h);
UINT RestoreFennickMDB(MSIHANDLE h);
UINT BackupPellmarSoftwareWebContent(MSIHANDLE h);
UINT RestorePellmarSoftwareWebContent(MSIHANDLE h);
UINT CopyDHTMLWizardToPFQZ(MSIHANDLE h);
UINT CopyHTMLViewerToPFQZ(MSIHANDLE h);
UINT Tolvick_RemoveQVPE(MSIHANDLE h);
UINT CopyQVImageToFennick(MSIHANDLE h);
UINT SetMsdevTemplatePath(MSIHANDLE h);
UINT UpdateSampleReportsURLs(MSIHANDLE h);
UINT CommitWindowsSettings(MSIHANDLE h);
UINT SetupVQKHTMLHelp(MSIHANDLE h);
UINT DeleteVQK7FromStartMenu(MSIHANDLE h);
UINT SetExcelAddinInstallRegName(MSIHANDLE h);
UINT SetExcelAddinUninstallRegName(MSIHANDLE h);
UINT DeleteExtraIIS4Settings(MSIHANDLE h);
UINT CreateInetShortcuts(MSIHANDLE h);
UINT AddQVRFilterToVS6(MSIHANDLE h);
UINT DeleteQVRFilterInVS6(MSIHANDLE h);
UINT IncrementUsageCount(MSIHANDLE h);
UINT FixInformix9Registry(MSIHANDLE h);
UINT ConfigZandorDataSource(MSIHANDLE h);
UINT SetODBCPath(MSIHANDLE h);
UINT HideExistingFavouriteFiles(MSIHANDLE h);
UINT CreateDBFavouriteFileFromReg(MSIHANDLE h);

} // namespace setup
