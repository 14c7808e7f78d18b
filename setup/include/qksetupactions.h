// The custom actions that qksetupactions.so exports: each takes the
// installer handle and returns its result (0 unless its family says
// otherwise). The installer stand-in's runner and tests load them by name.
#pragma once

#include "qkwin/msi.h"

// Closing programs, back-up and restore, moved files, registry, shell, ODBC
// and data-folder fix-ups.
#define QK_SETUP_ACTIONS_FIXUPS(X)                                                                           \
    X(CloseOurApps)                                                                                          \
    X(StopSvrrestart)                                                                                        \
    X(BrannochSetQE85ParentDir)                                                                              \
    X(BrannochFilesIni)                                                                                      \
    X(BrannochBackupOnInstall)                                                                               \
    X(BrannochRestoreOnUninstall)                                                                            \
    X(BrannochRollbackOnInstall)                                                                             \
    X(BrannochCleanup)                                                                                       \
    X(SetQE85ParentDir)                                                                                      \
    X(SetQV85ParentDir)                                                                                      \
    X(SetQuorvelLogonQspParentDir)                                                                           \
    X(VeskFilesIni)                                                                                          \
    X(VeskBackupOnInstall)                                                                                   \
    X(VeskRestoreOnUninstall)                                                                                \
    X(VeskRollbackOnInstall)                                                                                 \
    X(VeskCleanup)                                                                                           \
    X(QZFilesIni)                                                                                            \
    X(QZFilesMove)                                                                                           \
    X(QZFilesRollback)                                                                                       \
    X(QZFilesDelete)                                                                                         \
    X(UnMoveFilesHelper)                                                                                     \
    X(PatchUnMoveFilesHelper)                                                                                \
    X(UnMoveFiles)                                                                                           \
    X(PatchUnMoveFiles)                                                                                      \
    X(RestoreQV85RegistryKeyBack)                                                                            \
    X(BackupFennickMDB)                                                                                      \
    X(RestoreFennickMDB)                                                                                     \
    X(BackupPellmarSoftwareWebContent)                                                                       \
    X(RestorePellmarSoftwareWebContent)                                                                      \
    X(CopyDHTMLWizardToPFQZ)                                                                                 \
    X(CopyHTMLViewerToPFQZ)                                                                                  \
    X(Tolvick_RemoveQVPE)                                                                                    \
    X(CopyQVImageToFennick)                                                                                  \
    X(SetMsdevTemplatePath)                                                                                  \
    X(UpdateSampleReportsURLs)                                                                               \
    X(CommitWindowsSettings)                                                                                 \
    X(SetupVQKHTMLHelp)                                                                                      \
    X(DeleteVQK7FromStartMenu)                                                                               \
    X(SetExcelAddinInstallRegName)                                                                           \
    X(SetExcelAddinUninstallRegName)                                                                         \
    X(DeleteExtraIIS4Settings)                                                                               \
    X(CreateInetShortcuts)                                                                                   \
    X(AddQVRFilterToVS6)                                                                                     \
    X(DeleteQVRFilterInVS6)                                                                                  \
    X(IncrementUsageCount)                                                                                   \
    X(FixInformix9Registry)                                                                                  \
    X(ConfigZandorDataSource)                                                                                \
    X(SetODBCPath)                                                                                           \
    X(HideExistingFavouriteFiles)                                                                            \
    X(CreateDBFavouriteFileFromReg)

// Expands X once for each action name: the names listed here come first, then every name in the
// fix-ups list, so a single expansion visits both lists. The caller defines X, for example to
// declare each name as a function of the QkSetupAction shape, or to build a table that pairs each
// name's string with its pointer. A name listed twice expands twice and repeats whatever X
// produces, such as a second definition. The comment inside the list must stay a block comment:
// lines are spliced before comments are removed, so a line comment would swallow every entry after
// it.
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
    X(ChangeZPSToCreateNamedUser)                                                                            \
    QK_SETUP_ACTIONS_FIXUPS(X)

// The shape every listed action shares: it takes the installer session handle and returns a UINT
// result. The __stdcall convention must match the exported functions, because a pointer fetched
// from the library by name is cast to this type and called through it. On 32-bit x86 a mismatch
// leaves the stack unbalanced after the call; on x64 the compiler ignores __stdcall.
typedef UINT(__stdcall *QkSetupAction)(MSIHANDLE hInstall);
