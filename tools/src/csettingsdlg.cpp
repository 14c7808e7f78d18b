/*
 * Runs the settings dialog. doModal routes the main dialog model's callbacks to this object, and
 * the UI host runs the dialog. onInit reads the registry and enables each control only when its
 * value could be read, then requires an administrator logon through the job portal before it shows
 * any value; a refused logon ends the dialog with IDCANCEL. Edits update the bound strings and set
 * a changed flag for each value, and canApply decides when Apply and OK may write. apply sends
 * local values to HKLM keys and folder names to the portal. The logon password is kept for
 * password changes and wiped when the dialog ends.
 */
#include "csettingsdlg.h"

#include "cregistrykey.h"

#include "qkwin/cursor.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The wait cursor for the length of a scope.
class WaitCursor {
  public:
    // The previous cursor is saved so that leaving the scope restores it, on every path out of the
    // block.
    WaitCursor() : previous_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }

  private:
    HCURSOR previous_;
};

// An empty text counts as all digits, so an emptied port field is accepted here and canApply then
// blocks the write.
bool allDigits(const std::string &text) {
    // A lead byte of a multibyte character is never an ASCII digit.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Overwrites a secret before its memory is given back.
void wipe(std::string &secret) {
    // Only size() characters are overwritten; clear() then sets the length to 0 without giving
    // back the buffer.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// On false the value is left as it was, so a member whose registry value is missing keeps its
// earlier text, which is empty at first.
bool readString(CRegistryKey &key, const char *name, std::string &value) {
    CStrBuf text;
    if (!key.readString(name, text))
        return false;
    value = text.getText();
    return true;
}

} // namespace

// The caption is loaded once and used by every message box; without a resource module it is empty.
CSettingsDlg::CSettingsDlg(HRESMODULE resources, JobPortalBinding &portal)
    : resources_(resources), portal_(portal), caption_(loadString(IDS_CAPTION)) {}

CSettingsDlg::~CSettingsDlg() { wipe(logonPassword_); }

std::unique_ptr<qk::DialogModel> CSettingsDlg::dialogOf(uint32_t id) const {
    // Without a resource module no dialog can be built, and doModal then returns -1.
    return resources_ ? qk::DialogModel::fromTable(*resources_, id) : nullptr;
}

std::string CSettingsDlg::loadString(unsigned int id) const {
    char text[1024] = "";
    if (resources_)
        qk::loadStringA(*resources_, id, text, sizeof text);
    // The text is read into a 1024-byte buffer, so at most 1023 characters come back; no module or
    // no string gives an empty result.
    return text;
}

void CSettingsDlg::errorBox(const std::string &text) {
    qk::uiHost().messageBox(text, caption_, qk::BoxButtons::Ok);
}

void CSettingsDlg::portalErrorBox(PortalStatus status) {
    // Without the portal even its error texts are missing: the box is empty.
    char text[1024] = "";
    portal_.KGGetErrorString(status, text, sizeof text);
    errorBox(text);
}

int CSettingsDlg::doModal() {
    auto dialog = dialogOf(IDD_SETTINGS);
    if (!dialog)
        return -1;
    // The callbacks capture this, so this object has to outlive the runDialog call below.
    dialog->onInit = [this](qk::DialogModel &d) { onInit(d); };
    dialog->onCommand = [this](qk::DialogModel &d, int32_t id) { onCommand(d, id); };
    dialog->onEditChange = [this](qk::DialogModel &d, int32_t id) { onEditChange(d, id); };
    int result = qk::uiHost().runDialog(*dialog);
    // The logon password lives no longer than the dialog.
    wipe(logonPassword_);
    return result;
}

void CSettingsDlg::readRegistry() {
    CRegistryKey serverMain(HKEY_LOCAL_MACHINE, kServerMainKey);
    DWORD port = 0;
    // Example: a stored ListeningPort of 8080 becomes the text "8080" in port_.
    portRead_ = serverMain.readDword("ListeningPort", &port);
    if (portRead_)
        port_ = std::to_string(port);
    serverMain.close();

    CRegistryKey xmlLine(HKEY_LOCAL_MACHINE, kXmlLineKey);
    DWORD logging = 0;
    loggingRead_ = xmlLine.readDword("Logging Level", &logging);
    // Any nonzero level shows as checked, and apply writes back only 0 or 1.
    logging_ = loggingRead_ && logging != 0;
    xmlLine.close();

    CRegistryKey admin(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    webRead_ = readString(admin, "URL Web Server", webAddress_);
    // && stops at the first value that cannot be read, so the later names stay unread and the
    // whole set counts as unread.
    passwordSetRead_ = readString(admin, "ZPS Name", zpsName_) &&
                       readString(admin, "Admin User", adminUser_) &&
                       readString(admin, "Viewer User", viewerUser_);
    admin.close();

    CRegistryKey folders(HKEY_LOCAL_MACHINE, kFolderOptionsKey);
    folderSetRead_ = readString(folders, "Root Folder1", rootFolder_) &&
                     readString(folders, "Kelm TLX Report Folder", reportFolder_) &&
                     readString(folders, "Template Report Folder", templateFolder_) &&
                     readString(folders, "Combined Report Folder", combinedFolder_);
    folders.close();
}

void CSettingsDlg::onInit(qk::DialogModel &dialog) {
    readRegistry();
    // Controls whose values could not be read stay disabled, so a value that was never read cannot
    // be edited and written back.
    dialog.enable(IDC_PORT, portRead_);
    dialog.enable(IDC_LOGGING, loggingRead_);
    dialog.enable(IDC_WEB_ADDRESS, webRead_);
    for (int32_t id : {IDC_ADMIN_PASSWORD, IDC_VIEWER_PASSWORD, IDC_DEFAULT_PASSWORD})
        dialog.enable(id, passwordSetRead_);
    for (int32_t id : {IDC_ROOT_FOLDER, IDC_REPORT_FOLDER, IDC_TEMPLATE_FOLDER, IDC_COMBINED_FOLDER})
        dialog.enable(id, folderSetRead_);
    // The logon comes after the controls are enabled but before any value is shown, so cancelling
    // it closes the dialog with no settings displayed.
    if (!logon()) {
        dialog.end(IDCANCEL);
        return;
    }
    dialog.setText(IDC_PORT, port_);
    dialog.setChecked(IDC_LOGGING, logging_);
    dialog.setText(IDC_WEB_ADDRESS, webAddress_);
    dialog.setText(IDC_ROOT_FOLDER, rootFolder_);
    dialog.setText(IDC_REPORT_FOLDER, reportFolder_);
    dialog.setText(IDC_TEMPLATE_FOLDER, templateFolder_);
    dialog.setText(IDC_COMBINED_FOLDER, combinedFolder_);
    updateApply(dialog);
}

bool CSettingsDlg::logon() {
    // OK needs both the server name and the user name to be filled; the password may be empty.
    auto updateOk = [](qk::DialogModel &d) {
        d.enable(IDOK, !d.text(IDC_ZPS_NAME).empty() && !d.text(IDC_USER_NAME).empty());
    };
    for (;;) {
        auto dialog = dialogOf(IDD_LOGON);
        if (!dialog)
            return false;
        dialog->onInit = [&](qk::DialogModel &d) {
            d.setText(IDC_ZPS_NAME, zpsName_);
            d.setText(IDC_USER_NAME, adminUser_);
            // The password field starts empty on every try.
            d.setText(IDC_PASSWORD, "");
            updateOk(d);
        };
        dialog->onEditChange = [&](qk::DialogModel &d, int32_t) { updateOk(d); };
        if (qk::uiHost().runDialog(*dialog) != IDOK)
            return false;
        std::string user = dialog->text(IDC_USER_NAME);
        std::string password = dialog->text(IDC_PASSWORD);
        // The model and the texts it holds are released once user and password are copied, before
        // the portal call.
        dialog.reset();
        int32_t loggedOn = 0, isAdministrator = 0;
        PortalStatus status;
        {
            WaitCursor wait;
            status = portal_.KGHasAdminRights(user.c_str(), password.c_str(), &loggedOn, &isAdministrator);
        }
        if (status != KG_SUCCESS) {
            wipe(password);
            portalErrorBox(status);
            return false;
        }
        // The password is kept even when the portal refuses the logon; the next try wipes it and
        // stores the new one.
        logonUser_ = user;
        wipe(logonPassword_);
        logonPassword_ = std::move(password);
        if (loggedOn == 0)
            errorBox(loadString(IDS_WRONG_PASSWORD));
        else if (isAdministrator != 0)
            return true;
        else
            errorBox(loadString(IDS_NO_RIGHTS));
    }
}

void CSettingsDlg::onEditChange(qk::DialogModel &dialog, int32_t id) {
    auto mark = [&](std::string &value, bool &changed) {
        value = dialog.text(id);
        changed = true;
    };
    switch (id) {
    case IDC_PORT: {
        // Example: with port_ "80", typing "80a" puts "80" back in the field, while clearing the
        // field stores "".
        std::string text = dialog.text(IDC_PORT);
        if (!text.empty() && !allDigits(text))
            dialog.setText(IDC_PORT, port_);
        else
            port_ = text;
        // The flag is set even when the text was reverted, so Apply may write a value that has not
        // changed.
        portChanged_ = true;
        break;
    }
    case IDC_WEB_ADDRESS: {
        std::string text = dialog.text(IDC_WEB_ADDRESS);
        auto blanks = [](const std::string &s) { return std::count(s.begin(), s.end(), ' '); };
        // The web address may not gain spaces: a text with more blanks than the stored one is
        // replaced by the stored one.
        if (blanks(text) > blanks(webAddress_))
            dialog.setText(IDC_WEB_ADDRESS, webAddress_);
        else
            webAddress_ = text;
        webChanged_ = true;
        break;
    }
    case IDC_ROOT_FOLDER:
        mark(rootFolder_, rootChanged_);
        break;
    case IDC_REPORT_FOLDER:
        mark(reportFolder_, reportChanged_);
        break;
    case IDC_TEMPLATE_FOLDER:
        mark(templateFolder_, templateChanged_);
        break;
    case IDC_COMBINED_FOLDER:
        mark(combinedFolder_, combinedChanged_);
        break;
    default:
        // Other controls leave the flags and the Apply button as they were.
        return;
    }
    updateApply(dialog);
}

void CSettingsDlg::onCommand(qk::DialogModel &dialog, int32_t id) {
    switch (id) {
    case IDC_LOGGING:
        logging_ = dialog.isChecked(IDC_LOGGING);
        loggingChanged_ = true;
        updateApply(dialog);
        break;
    case IDC_APPLY:
        apply(dialog);
        break;
    case IDOK:
        // An emptied value is never written: OK waits until it is filled
        // again or the dialog is cancelled.
        if (!canApply() && (portChanged_ || rootChanged_ || reportChanged_ || templateChanged_ ||
                            combinedChanged_ || webChanged_ || loggingChanged_))
            break;
        // apply checks canApply again, so OK with nothing changed closes without writing.
        apply(dialog);
        dialog.end(IDOK);
        break;
    case IDCANCEL:
        dialog.end(IDCANCEL);
        break;
    case IDC_ADMIN_PASSWORD:
    case IDC_VIEWER_PASSWORD:
    case IDC_DEFAULT_PASSWORD:
        // Password changes go to the portal at once, separately from Apply and the changed flags.
        changePassword(id);
        break;
    default:
        break;
    }
}

bool CSettingsDlg::canApply() const {
    // Example: the port changed to "" gives false whatever else changed; only logging changed
    // gives true; nothing changed gives false.
    const std::pair<bool, const std::string *> texts[] = {{portChanged_, &port_},
                                                          {rootChanged_, &rootFolder_},
                                                          {reportChanged_, &reportFolder_},
                                                          {templateChanged_, &templateFolder_},
                                                          {combinedChanged_, &combinedFolder_},
                                                          {webChanged_, &webAddress_}};
    bool any = loggingChanged_;
    for (const auto &[changed, text] : texts) {
        if (changed && text->empty())
            return false;
        any = any || changed;
    }
    return any;
}

void CSettingsDlg::apply(qk::DialogModel &dialog) {
    if (!canApply())
        return;
    WaitCursor wait;
    // Each value is written only when its flag is set, and the flag is cleared after its write.
    if (portChanged_) {
        CRegistryKey key(HKEY_LOCAL_MACHINE, kServerMainKey);
        // port_ holds only digits here, so "8080" is written as 8080.
        key.writeDword("ListeningPort", static_cast<DWORD>(std::strtoul(port_.c_str(), nullptr, 10)));
        key.close();
        portChanged_ = false;
    }
    if (loggingChanged_) {
        CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
        key.writeDword("Logging Level", logging_ ? 1 : 0);
        key.close();
        loggingChanged_ = false;
    }
    if (webChanged_) {
        CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
        key.writeString("URL Web Server", webAddress_.c_str());
        key.close();
        webChanged_ = false;
    }
    if (rootChanged_ || reportChanged_ || templateChanged_ || combinedChanged_) {
        // Only changed folder names are passed; unchanged ones go as null.
        auto changedOrNull = [](bool changed, const std::string &name) {
            return changed ? name.c_str() : nullptr;
        };
        PortalStatus status = portal_.KGChangeFolderNames(changedOrNull(rootChanged_, rootFolder_),
                                                          changedOrNull(reportChanged_, reportFolder_),
                                                          changedOrNull(templateChanged_, templateFolder_),
                                                          changedOrNull(combinedChanged_, combinedFolder_));
        // The four folder flags clear together, and only when the portal reports success; on
        // failure they stay set and the next Apply sends the names again.
        if (status == KG_SUCCESS)
            rootChanged_ = reportChanged_ = templateChanged_ = combinedChanged_ = false;
        else
            portalErrorBox(status);
    }
    // The cleared flags usually disable Apply; folder flags left set after a portal failure keep
    // it enabled.
    updateApply(dialog);
}

void CSettingsDlg::changePassword(int32_t button) {
    auto dialog = dialogOf(IDD_PASSWORD);
    if (!dialog)
        return;
    auto updateOk = [](qk::DialogModel &d) {
        // OK is enabled only while both entries match, which includes both being empty.
        d.enable(IDOK, d.text(IDC_NEW_PASSWORD) == d.text(IDC_CONFIRM_PASSWORD));
    };
    dialog->onInit = updateOk;
    dialog->onEditChange = [&](qk::DialogModel &d, int32_t) { updateOk(d); };
    int result = qk::uiHost().runDialog(*dialog);
    std::string password = dialog->text(IDC_NEW_PASSWORD);
    // Both fields are emptied in the model after the new password is copied out, whatever button
    // ended the dialog.
    dialog->setText(IDC_NEW_PASSWORD, "");
    dialog->setText(IDC_CONFIRM_PASSWORD, "");
    if (result != IDOK) {
        wipe(password);
        return;
    }
    // The administrator and viewer buttons target the user names read from the registry; the
    // default button passes kDefaultUserMarker.
    const char *target = button == IDC_ADMIN_PASSWORD    ? adminUser_.c_str()
                         : button == IDC_VIEWER_PASSWORD ? viewerUser_.c_str()
                                                         : kDefaultUserMarker;
    PortalStatus status;
    {
        WaitCursor wait;
        // The change is authorised with the logon kept from onInit.
        status =
            portal_.KGChangePassword(logonUser_.c_str(), logonPassword_.c_str(), target, password.c_str());
    }
    if (status != KG_SUCCESS)
        portalErrorBox(status);
    else if (button == IDC_ADMIN_PASSWORD && logonUser_ == adminUser_) {
        wipe(logonPassword_);
        logonPassword_ = password;
    }
    wipe(password);
}
