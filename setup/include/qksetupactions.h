// The custom actions that qksetupactions.so exports: each takes the
// installer handle and returns its result (0 unless its family says
// otherwise). The installer stand-in's runner and tests load them by name.
#pragma once

#include "qkwin/msi.h"

#define QK_SETUP_ACTIONS(X)                                                                                  \
    X(FixRegistry)                                                                                           \
    X(BackupVQKRegistry)                                                                                     \
    X(RestoreVQKRegistry)                                                                                    \
    X(StartZPSService)                                                                                       \
    X(StopZPSService)                                                                                        \
    X(StartSQLService)                                                                                       \
    X(RestartZPS)                                                                                            \
    X(Tolvick_StopRVS)                                                                                       \
    X(DeleteOldVQKServices)                                                                                  \
    X(QueryService)                                                                                          \
    X(FixService)                                                                                            \
    X(AddIPService)                                                                                          \
    X(RemoveIPService)                                                                                       \
    X(CheckHHUPD)                                                                                            \
    X(CheckMDACInstalled)                                                                                    \
    X(CheckMDAC25Installed)                                                                                  \
    X(CheckDCOM)                                                                                             \
    X(CheckNotesSQL)                                                                                         \
    X(CheckWinsock2)                                                                                         \
    X(CheckCOMCTL32)                                                                                         \
    X(CheckScriptHost)                                                                                       \
    X(InstallRedist)                                                                                         \
    X(InstallWinsock2)                                                                                       \
    X(AddProgressTime1)                                                                                      \
    X(AddProgressTime2)                                                                                      \
    X(SetXMLRedistPath)                                                                                      \
    X(RunQuorvelVesk)                                                                                        \
    X(CreateNTUserGroup)                                                                                     \
    X(DeleteNTUserGroup)                                                                                     \
    X(MapNTUserGroupToZPS)                                                                                   \
    X(GetPid)                                                                                                \
    X(SuppressReboot)                                                                                        \
    X(EnlargeTextLimit)                                                                                      \
    /* Detection, web servers, database server, feature lists, server upgrade. */                            \
    X(DetectWantedSoftware)                                                                                  \
    X(GetMachineName)                                                                                        \
    X(FindUpgradableApp)                                                                                     \
    X(FindQEInstaller)                                                                                       \
    X(BrowseForQEInstaller)                                                                                  \
    X(IsHalvorneWDXInstalled)                                                                                \
    X(IsFennickInstalled)                                                                                    \
    X(InstallPubWizAs)                                                                                       \
    X(GetNotesPath)                                                                                          \
    X(GetWebInfo)                                                                                            \
    X(UnConfigureWebServices)                                                                                \
    X(ConfigureWebServices)                                                                                  \
    X(RestartWebServices)                                                                                    \
    X(ClearWebIniFile)                                                                                       \
    X(StopWebServices)                                                                                       \
    X(StartWebServices)                                                                                      \
    X(FixRedirectWebContent)                                                                                 \
    X(SetADSingleSignOnValue)                                                                                \
    X(ReSetADSingleSignOnValueOnUninstall)                                                                   \
    X(SetQuorvelVD)                                                                                          \
    X(UpdateFeatureList)                                                                                     \
    X(UpdateFeatureListTolvick)                                                                              \
    X(BrannochUpdateFeatureList)                                                                             \
    X(UpdateQuillmarFeatureList)                                                                             \
    X(CheckPellmarCondition)                                                                                 \
    X(CheckSQLInstalled)                                                                                     \
    X(InstallMSDE)                                                                                           \
    X(ValidateSQLRequirement)                                                                                \
    X(IsFennickZPSConflict)                                                                                  \
    X(UpdateFeatureForZPSConflict)                                                                           \
    X(QEUpgradeGetQEServiceCmdLines)                                                                         \
    X(QEUpgrade)                                                                                             \
    X(ChangeZPSToCreateNamedUser)

typedef UINT(__stdcall *QkSetupAction)(MSIHANDLE hInstall);
