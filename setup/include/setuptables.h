// The installed products' own names that the custom actions work with: the
// helper programs closed before files are replaced, the files that patches
// and hot fixes replace (each also the key of the component that installs
// it), their partner files, the enterprise product's services and the
// server types of the report designer's data-source favourites. Tests and
// fixture packages use the same tables.
#pragma once

namespace setup {

// Image names (no folder, no extension) of the helper programs whose windows
// are closed and whose processes are ended before files are replaced.
inline constexpr const char *kHelperPrograms[] = {"QVTRAY", "QVSCHEDMON"};

struct PatchFile {
    const char *file;      // the file's name and the key of its component
    const char *directory; // the installer directory property of its folder
    bool force;            // copied back on removal whatever the creation times
};

// Files a server patch replaces.
inline constexpr PatchFile kPatchFiles[] = {
    {"ZPSSvcMgr.exe", "CONFIGMANAGERDIR", false},
    {"ZPSSvcMgrEn.dll", "CONFIGMANAGERDIR", false},
    {"qvstrres.dll", "PELLMARSHAREDDIR", false},
    {"qvwcs.exe", "WCSDIR", false},
    {"qvwcs.pdb", "WCSDIR", false},
};

// Files a hot fix replaces; the last five are copied back whatever their times.
inline constexpr PatchFile kHotfixFiles[] = {
    {"qvcachesvr.exe", "ENTERPRISEBINDIR", false},
    {"qvcachesvr.pdb", "ENTERPRISEBINDIR", false},
    {"qvpagesvr.exe", "ENTERPRISEBINDIR", false},
    {"qvpagesvr.pdb", "ENTERPRISEBINDIR", false},
    {"qvreportproc.dll", "ENTERPRISEBINDIR", false},
    {"qvreportproc.pdb", "ENTERPRISEBINDIR", false},
    {"qvwcs.exe", "WCSDIR", false},
    {"qvwcs.pdb", "WCSDIR", false},
    {"qvviewerext.dll", "WCSDIR", false},
    {"qvviewerext.pdb", "WCSDIR", false},
    {"qvpe32.dll", "PELLMARSHAREDDIR", false},
    {"qvpe32en.dll", "PELLMARSHAREDDIR", false},
    {"qvdesign.exe", "INSTALLDIR_QV85", false},
    {"qvdesignen.dll", "INSTALLDIR_QV85", false},
    {"qvviewer.exe", "VIEWERDIR", false},
    {"qvviewersetup.exe", "VIEWERDIR", false},
    {"qvchart.dll", "PELLMARSHAREDDIR", false},
    {"qvchartrt.dll", "PELLMARSHAREDDIR", false},
    {"qvxfrtf.dll", "PELLMARSHAREDDIR", false},
    {"qvxdmail.dll", "PELLMARSHAREDDIR", false},
    {"qvtransl.dll", "PELLMARSHAREDDIR", false},
    {"qvcrypt.dll", "PELLMARSHAREDDIR", false},
    {"qvaddin.exe", "INSTALLDIR_QV85", false},
    {"qvstrres.dll", "PELLMARSHAREDDIR", false},
    {"quorvellogon.qsp", "QM_QUORVEL_LOGON_QSP", true},
    {"zpssvcmgr.chm", "CONFIGMANAGERDIR", true},
    {"qvchart.cnt", "PELLMARSHAREDDIR", true},
    {"relnotes.txt", "INSTALLDIR_QE85", true},
    {"qvdesign.cnt", "INSTALLDIR_QV85", true},
};

// The chart control's run-time library, compared in the two shared folders.
inline constexpr const char *kChartRuntime = "qvchartrt.dll";
// The files whose folder is taken one level up in the hot-fix lists.
inline constexpr const char *kLogonPage = "quorvellogon.qsp";
inline constexpr const char *kServiceManagerHelp = "zpssvcmgr.chm";

struct PartnerFile {
    const char *file;
    const char *partner;
    int flag;
};

inline constexpr PartnerFile kPartnerFiles[] = {
    {"qvdesign.cnt", "qvdesign.hlp", 0},   {"relnotes.txt", "readme.txt", 0},
    {"qvchart.cnt", "qvchart.hlp", 0},     {"qvpe32.dll", "qvpe32en.dll", 0},
    {"qvdesign.exe", "qvdesignen.dll", 0},
};

// The enterprise product's eight servers, in the order they are stopped and started.
inline constexpr const char *kEnterpriseServices[] = {
    "QuorvelCacheServer", "QuorvelZPS",          "QuorvelEventServer", "QuorvelJobServer",
    "QuorvelInputServer", "QuorvelOutputServer", "QuorvelPageServer",  "QuorvelWCS",
};

inline constexpr const char *kCrmServices[] = {"MSCRMBulkMailService", "MSCRMWorkflowService",
                                               "MSCRMDeletionService", "MSCRMSecurityService"};

struct ServerType {
    const char *type;   // a prefix of the recorded server type
    const char *driver; // the designer's driver library for it
};

// The first row whose type begins the recorded one wins; the empty last row matches all.
inline constexpr ServerType kServerTypes[] = {
    {"ODBC", "qvdbodbc.dll"},
    {"File System", "qvdbfs.dll"},
    {"File", "qvdbfile.dll"},
    {"Sybase", "qvdbsyb.dll"},
    {"Oracle", "qvdbora.dll"},
    {"OLE DB", "qvdboledb.dll"},
    {"DB2", "qvdbdb2.dll"},
    {"Informix", "qvdbinf.dll"},
    {"Active Data (Field Definitions)", "qvdbadfd.dll"},
    {"Active Data (Recordset)", "qvdbadrs.dll"},
    {"Active Data", "qvdbado.dll"},
    {"Exchange Folder", "qvdbexfl.dll"},
    {"Exchange Message Log", "qvdbexml.dll"},
    {"Lotus Domino", "qvdbdom.dll"},
    {"IIS Log", "qvdbiisl.dll"},
    {"Proxy Log", "qvdbprxl.dll"},
    {"NT Event Log", "qvdbevtl.dll"},
    {"Outlook", "qvdbolk.dll"},
    {"Public Folder", "qvdbpubf.dll"},
    {"Web Log", "qvdbwebl.dll"},
    {"Lotus Notes", "qvdbnote.dll"},
    {"Exchange", "qvdbexch.dll"},
    {"Local", "qvdblocal.dll"},
    {"", ""},
};

} // namespace setup
