/*
 * Runs logon dialog 13400 over the logon information held in CKPLogonDialogData. LogonDialog's
 * handlers move values between the controls and that information. init fills the version list and
 * the controls. Each edit change stores one text or checked number. readBack takes every control
 * at once, before OK and before the profile dialog. update runs after each event, enabling the
 * advanced controls and OK and resizing the dialog. OK ends the dialog only when the named profile
 * can be used.
 */
#include "ckplogondialog.h"

#include "ckpdialog.h"
#include "ckpdriver.h"
#include "ckpprofiledialog.h"
#include "dafilehelpers.h"
#include "knapi.h"
#include "sstrtok.h"

namespace {

enum : int32_t {
    kVersionList = 13401,
    kServerEdit = 13402,
    kEnvironmentEdit = 13403,
    kCompanyEdit = 13404,
    kUserEdit = 13405,
    kPasswordEdit = 13406,
    kCompanyListEdit = 13407,
    kAdvancedButton = 13409,
    kLocalRadio = 13411,
    kTcpRadio = 13412,
    kPortLabel = 13413,
    kPortEdit = 13414,
    kAdvancedBottom = 13415,
    kPlaceholderCheck = 13416,
    kProfileEdit = 13417,
    kProfileButton = 13418,
    kImpersonateEdit = 13420,
};

// The dialog ends this far below the last control shown.
constexpr int16_t kBottomMargin = 10;

std::atomic<bool> logonDialogBusy{false};

// A negative value, such as the -1 of an unset port, shows as an empty edit.
SAnsiString numberText(long value) { return value < 0 ? SAnsiString() : SAnsiString(value); }

// A whole number below 10^digits and not negative; -1 for an empty text.
bool numberEdit(const SAnsiString &text, int digits, long &value) {
    if (text.isEmpty()) {
        value = -1;
        return true;
    }
    // limit is 10 to the power of digits: 3 digits gives 1000, so the company number takes 0 to
    // 999 and "1234" is refused.
    long long number, limit = 1;
    for (int i = 0; i < digits; i++)
        limit *= 10;
    if (!parseWholeNumber(text.c_str(), number) || number < 0 || number >= limit)
        return false;
    value = static_cast<long>(number);
    return true;
}

// The profile named in the information: true when there is none or its file
// exists; a missing file shows message 3001.
bool profileUsable(const SAnsiString &profile, bool &exists) {
    exists = false;
    if (profile.isEmpty())
        return true;
    SAnsiString path;
    // A profile path that cannot be built refuses the profile without a message.
    if (!makeProfilePath(profile.c_str(), path))
        return false;
    if (!FileExists(path.c_str())) {
        showStatusBox(DS_PROFILE_MISSING);
        return false;
    }
    exists = true;
    return true;
}

} // namespace

bool isValidCompanyList(const char *text) {
    SAnsiString list(text);
    SStrTok tokens(list, ",");
    // Each comma-separated token must parse whole: "10, 20" passes because the reader skips
    // leading blanks, while "10 ,20" fails on the blank after 10.
    while (!tokens.rest().isEmpty()) {
        SAnsiString token = tokens.next();
        long long number;
        if (!parseWholeNumber(token.c_str(), number))
            return false;
    }
    return true;
}

namespace {

// The handlers of the logon dialog over the information being edited.
class LogonDialog {
  public:
    explicit LogonDialog(CKPLogonDialogData &data)
        : data_(data), info_(data.info), versions_(getVersions()) {}

    void init(qk::DialogModel &m) {
        // Each item carries its index into versions_ as data, which fill and readBack use to find
        // its code.
        for (int i = 0; i < versions_.getCount(); i++)
            m.addItem(kVersionList, versions_.getDisplayText(i).c_str(), i);
        // Without a version code the first version listed is taken.
        if (info_.versionCode.isEmpty())
            info_.versionCode = versions_.getCode(0);
        // The advanced part opens by itself when either of its two texts is set.
        data_.advanced = !info_.databaseProfile.isEmpty() || !info_.impersonatedUser.isEmpty();
        fill(m);
        update(m);
    }

    void editChanged(qk::DialogModel &m, int32_t id) {
        SAnsiString text = dialogText(m, id);
        // Plain texts are stored as typed. The company number takes up to 3 digits and the port 6,
        // and an empty edit stores -1. An invalid company list is not stored, and the edit is set
        // back to the last valid list.
        if (SAnsiString *field = textField(id))
            *field = text;
        else if (id == kCompanyEdit)
            takeNumber(m, id, text, 3, info_.companyNumber);
        else if (id == kPortEdit)
            takeNumber(m, id, text, 6, info_.port);
        else if (id == kCompanyListEdit && isValidCompanyList(text.c_str()))
            info_.companyList = text;
        else if (id == kCompanyListEdit)
            m.setText(kCompanyListEdit, info_.companyList.c_str());
        update(m);
    }

    void selectionChanged(qk::DialogModel &m, int32_t id) {
        if (id == kVersionList)
            readBack(m);
        update(m);
    }

    void command(qk::DialogModel &m, int32_t id) {
        bool exists;
        switch (id) {
        case kAdvancedButton:
            data_.advanced = !data_.advanced;
            break;
        case kLocalRadio:
        case kTcpRadio:
            // The two radio buttons are kept exclusive here.
            m.setChecked(kLocalRadio, id == kLocalRadio);
            m.setChecked(kTcpRadio, id == kTcpRadio);
            break;
        case kProfileButton:
            editProfile(m);
            break;
        case IDOK:
            // Every control is read before the profile check, so a refused profile leaves the
            // dialog open with the typed values taken.
            readBack(m);
            if (profileUsable(info_.databaseProfile, exists))
                m.end(IDOK);
            return;
        case IDCANCEL:
            m.end(IDCANCEL);
            return;
        default:
            break;
        }
        update(m);
    }

  private:
    // The field a plain text edit changes; null for the checked ones.
    SAnsiString *textField(int32_t id) {
        switch (id) {
        case kServerEdit:
            return &info_.server;
        case kEnvironmentEdit:
            return &info_.softwareEnvironment;
        case kUserEdit:
            return &info_.user;
        case kPasswordEdit:
            return &info_.password;
        case kProfileEdit:
            return &info_.databaseProfile;
        case kImpersonateEdit:
            return &info_.impersonatedUser;
        default:
            return nullptr;
        }
    }

    // A number edit takes a valid number; invalid typing is undone.
    void takeNumber(qk::DialogModel &m, int32_t id, const SAnsiString &text, int digits, int32_t &field) {
        long value;
        if (numberEdit(text, digits, value))
            field = static_cast<int32_t>(value);
        else
            m.setText(id, numberText(field).c_str());
    }

    // Enables what the state allows and fits the dialog to the part shown.
    void update(qk::DialogModel &m) {
        for (int32_t id :
             {kLocalRadio, kTcpRadio, kPlaceholderCheck, kProfileEdit, kProfileButton, kImpersonateEdit})
            m.enable(id, data_.advanced);
        // The port is editable only in the advanced part with TCP chosen.
        bool port = data_.advanced && m.isChecked(kTcpRadio);
        m.enable(kPortLabel, port);
        m.enable(kPortEdit, port);
        // The advanced part lies below the advanced button: the dialog ends
        // below the button, or below the part's bottom marker.
        if (const qk::ControlState *bottom = m.control(data_.advanced ? kAdvancedBottom : kAdvancedButton))
            m.resize(m.width(), static_cast<int16_t>(bottom->y + bottom->height + kBottomMargin));
        // OK stays disabled until isComplete holds, so an empty company edit, stored as -1, blocks
        // it.
        m.enable(IDOK, info_.isComplete());
    }

    // Shows the information, its out-of-range values cleared first.
    void fill(qk::DialogModel &m) {
        for (int i = 0; i < m.itemCount(kVersionList); i++) {
            // The row whose version code matches is selected; with no match, this loop selects
            // nothing.
            if (versions_.getCode(static_cast<int>(m.itemData(kVersionList, i))) == info_.versionCode) {
                m.select(kVersionList, i);
                break;
            }
        }
        // A company number of 1000 or more becomes 0, and a port of 100000 or more becomes -1.
        if (info_.companyNumber >= 1000)
            info_.companyNumber = 0;
        if (info_.port >= 100000)
            info_.port = -1;
        if (!isValidCompanyList(info_.companyList.c_str()))
            info_.companyList = SAnsiString();
        for (int32_t id :
             {kServerEdit, kEnvironmentEdit, kUserEdit, kPasswordEdit, kProfileEdit, kImpersonateEdit})
            m.setText(id, textField(id)->c_str());
        m.setText(kCompanyListEdit, info_.companyList.c_str());
        m.setText(kCompanyEdit, numberText(info_.companyNumber).c_str());
        m.setText(kPortEdit, numberText(info_.port).c_str());
        m.setChecked(kLocalRadio, info_.loginProtocol == 0);
        m.setChecked(kTcpRadio, info_.loginProtocol != 0);
        m.setChecked(kPlaceholderCheck, info_.serverPlaceholder);
    }

    // Takes every control's value into the information.
    void readBack(qk::DialogModel &m) {
        int selected = m.selection(kVersionList);
        // With no row selected the version code is kept.
        if (selected >= 0)
            info_.versionCode = versions_.getCode(static_cast<int>(m.itemData(kVersionList, selected)));
        for (int32_t id :
             {kServerEdit, kEnvironmentEdit, kUserEdit, kPasswordEdit, kProfileEdit, kImpersonateEdit})
            *textField(id) = dialogText(m, id);
        info_.companyList = dialogText(m, kCompanyListEdit);
        long long number;
        SAnsiString company = dialogText(m, kCompanyEdit), port = dialogText(m, kPortEdit);
        // Unlike the edit handler, an empty or unreadable company number reads back as 0; the port
        // falls back to -1.
        info_.companyNumber = parseWholeNumber(company.c_str(), number) ? static_cast<int32_t>(number) : 0;
        info_.port = parseWholeNumber(port.c_str(), number) ? static_cast<int32_t>(number) : -1;
        // With neither radio checked the protocol stays as it was.
        if (m.isChecked(kLocalRadio))
            info_.loginProtocol = 0;
        else if (m.isChecked(kTcpRadio))
            info_.loginProtocol = 1;
        info_.serverPlaceholder = m.isChecked(kPlaceholderCheck);
    }

    // The profile dialog for the named profile; its name is taken back on OK.
    void editProfile(qk::DialogModel &m) {
        // The typed values are read first, so the profile dialog gets the current server and
        // environment.
        readBack(m);
        bool exists;
        if (!profileUsable(info_.databaseProfile, exists))
            return;
        CKPProfileDialogData profile;
        profile.profileName = info_.databaseProfile;
        profile.first = info_.server;
        profile.second = info_.softwareEnvironment;
        profile.third = "*";
        // On OK the chosen name is taken, and every control is refilled from the information.
        if (runProfileDialog(profile) == IDOK) {
            info_.databaseProfile = profile.profileName;
            fill(m);
        }
    }

    CKPLogonDialogData &data_;
    CKPLogonInfo &info_;
    CKPVersions &versions_;
};

} // namespace

int runLogonDialog(CKPLogonDialogData &data) {
    CKPDialogRun run(logonDialogBusy, 13400);
    qk::DialogModel *dialog = run.model();
    if (!dialog)
        return -1;
    // The handlers capture logon by reference; it lives until run() returns.
    LogonDialog logon(data);
    dialog->onInit = [&](qk::DialogModel &m) { logon.init(m); };
    dialog->onEditChange = [&](qk::DialogModel &m, int32_t id) { logon.editChanged(m, id); };
    dialog->onSelectionChange = [&](qk::DialogModel &m, int32_t id) { logon.selectionChanged(m, id); };
    dialog->onCommand = [&](qk::DialogModel &m, int32_t id) { logon.command(m, id); };
    return run.run();
}
