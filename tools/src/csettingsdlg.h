// CSettingsDlg: the settings dialog program's main dialog (102) with its
// logon (130) and password (129) dialogs, as dialog models run by the
// process's UI host. The administrator logs on inside the main dialog's
// initialisation; the program ends when the main dialog closes.
//
// Local settings go to the registry; folder names and passwords go to the
// server through the job portal.
#pragma once

#include "jobportalbinding.h"

#include "cstrbuf.h"

#include "qkwin/uihost.h"

#include <string>

// The settings' registry keys under HKLM.
inline constexpr const char *kServerMainKey = "SOFTWARE\\Kelm\\Vuvo Kelm Server\\ServerMain";
inline constexpr const char *kAdminOptionsKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Administrative Options";
inline constexpr const char *kFolderOptionsKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX\\Folder Options";

// The target of the default user's password: the worker takes it as the
// default password rather than a server user.
inline constexpr const char *kDefaultUserMarker = " eapxzs_uatqqiq_mcj_bpherg ";

// Dialog, control and string ids.
enum : int32_t {
    IDD_SETTINGS = 102,
    IDD_PASSWORD = 129,
    IDD_LOGON = 130,
    IDC_PORT = 1001,
    IDC_WEB_ADDRESS = 1002,
    IDC_ROOT_FOLDER = 1012,
    IDC_REPORT_FOLDER = 1013,
    IDC_TEMPLATE_FOLDER = 1014,
    IDC_COMBINED_FOLDER = 1015,
    IDC_ADMIN_PASSWORD = 1016,
    IDC_VIEWER_PASSWORD = 1017,
    IDC_DEFAULT_PASSWORD = 1018,
    IDC_APPLY = 1019,
    IDC_NEW_PASSWORD = 1022,
    IDC_CONFIRM_PASSWORD = 1024,
    IDC_USER_NAME = 1025,
    IDC_PASSWORD = 1026,
    IDC_LOGGING = 1027,
    IDC_ZPS_NAME = 1028,
    IDS_CAPTION = 1500,
    IDS_WRONG_PASSWORD = 1501,
    IDS_NO_RIGHTS = 1502,
};

class CSettingsDlg {
  public:
    CSettingsDlg(HRESMODULE resources, JobPortalBinding &portal);
    CSettingsDlg(const CSettingsDlg &) = delete;
    CSettingsDlg &operator=(const CSettingsDlg &) = delete;
    ~CSettingsDlg();

    // Runs the main dialog: IDOK, IDCANCEL, or -1 when it could not be shown.
    int doModal();

  private:
    void onInit(qk::DialogModel &dialog);
    void onCommand(qk::DialogModel &dialog, int32_t id);
    void onEditChange(qk::DialogModel &dialog, int32_t id);

    void readRegistry();
    bool logon();
    void apply(qk::DialogModel &dialog);
    // Apply is possible when a value is marked changed and no changed text is empty.
    bool canApply() const;
    void updateApply(qk::DialogModel &dialog) { dialog.enable(IDC_APPLY, canApply()); }
    void changePassword(int32_t button);

    std::string loadString(unsigned int id) const;
    void errorBox(const std::string &text);
    void portalErrorBox(PortalStatus status);
    // A text of the table's dialogs, run modally; the model stays for reading.
    std::unique_ptr<qk::DialogModel> dialogOf(uint32_t id) const;

    HRESMODULE resources_;
    JobPortalBinding &portal_;
    std::string caption_;

    // Bound values and what was read of them.
    std::string port_, webAddress_, rootFolder_, reportFolder_, templateFolder_, combinedFolder_;
    bool logging_ = false;
    bool portRead_ = false, loggingRead_ = false, webRead_ = false, passwordSetRead_ = false,
         folderSetRead_ = false;
    std::string zpsName_, adminUser_, viewerUser_;
    // The logon, kept for the portal calls while the dialog lives.
    std::string logonUser_, logonPassword_;
    bool portChanged_ = false, loggingChanged_ = false, rootChanged_ = false, reportChanged_ = false,
         templateChanged_ = false, combinedChanged_ = false, webChanged_ = false;
};
