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

} // namespace setup
