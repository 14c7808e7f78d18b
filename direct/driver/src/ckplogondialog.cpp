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

SAnsiString numberText(long value) { return value < 0 ? SAnsiString() : SAnsiString(value); }

// A whole number below 10^digits and not negative; -1 for an empty text.
bool numberEdit(const SAnsiString &text, int digits, long &value) {
    if (text.isEmpty()) {
        value = -1;
        return true;
    }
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
    while (!tokens.rest().isEmpty()) {
        SAnsiString token = tokens.next();
        long long number;
        if (!parseWholeNumber(token.c_str(), number))
            return false;
    }
    return true;
}

int runLogonDialog(CKPLogonDialogData &data) {
    CKPDialogRun run(logonDialogBusy, 13400);
    qk::DialogModel *dialog = run.model();
    if (!dialog)
        return -1;
    CKPLogonInfo &info = data.info;
    CKPVersions &versions = getVersions();

    auto update = [&](qk::DialogModel &m) {
        for (int32_t id :
             {kLocalRadio, kTcpRadio, kPlaceholderCheck, kProfileEdit, kProfileButton, kImpersonateEdit})
            m.enable(id, data.advanced);
        bool port = data.advanced && m.isChecked(kTcpRadio);
        m.enable(kPortLabel, port);
        m.enable(kPortEdit, port);
        // The advanced part lies below the advanced button: the dialog ends
        // below the button, or below the part's bottom marker.
        if (const qk::ControlState *bottom = m.control(data.advanced ? kAdvancedBottom : kAdvancedButton))
            m.resize(m.width(), static_cast<int16_t>(bottom->y + bottom->height + kBottomMargin));
        m.enable(IDOK, info.isComplete());
    };
    auto fill = [&](qk::DialogModel &m) {
        for (int i = 0; i < m.itemCount(kVersionList); i++) {
            if (versions.getCode(static_cast<int>(m.itemData(kVersionList, i))) == info.versionCode) {
                m.select(kVersionList, i);
                break;
            }
        }
        if (info.companyNumber >= 1000)
            info.companyNumber = 0;
        if (info.port >= 100000)
            info.port = -1;
        if (!isValidCompanyList(info.companyList.c_str()))
            info.companyList = SAnsiString();
        m.setText(kServerEdit, info.server.c_str());
        m.setText(kEnvironmentEdit, info.softwareEnvironment.c_str());
        m.setText(kUserEdit, info.user.c_str());
        m.setText(kPasswordEdit, info.password.c_str());
        m.setText(kCompanyListEdit, info.companyList.c_str());
        m.setText(kProfileEdit, info.databaseProfile.c_str());
        m.setText(kImpersonateEdit, info.impersonatedUser.c_str());
        m.setText(kCompanyEdit, numberText(info.companyNumber).c_str());
        m.setText(kPortEdit, numberText(info.port).c_str());
        m.setChecked(kLocalRadio, info.loginProtocol == 0);
        m.setChecked(kTcpRadio, info.loginProtocol != 0);
        m.setChecked(kPlaceholderCheck, info.serverPlaceholder);
    };
    auto readBack = [&](qk::DialogModel &m) {
        int selected = m.selection(kVersionList);
        if (selected >= 0)
            info.versionCode = versions.getCode(static_cast<int>(m.itemData(kVersionList, selected)));
        info.server = dialogText(m, kServerEdit);
        info.softwareEnvironment = dialogText(m, kEnvironmentEdit);
        info.user = dialogText(m, kUserEdit);
        info.password = dialogText(m, kPasswordEdit);
        info.companyList = dialogText(m, kCompanyListEdit);
        info.databaseProfile = dialogText(m, kProfileEdit);
        info.impersonatedUser = dialogText(m, kImpersonateEdit);
        long long number;
        SAnsiString company = dialogText(m, kCompanyEdit), port = dialogText(m, kPortEdit);
        info.companyNumber = parseWholeNumber(company.c_str(), number) ? static_cast<int32_t>(number) : 0;
        info.port = parseWholeNumber(port.c_str(), number) ? static_cast<int32_t>(number) : -1;
        if (m.isChecked(kLocalRadio))
            info.loginProtocol = 0;
        else if (m.isChecked(kTcpRadio))
            info.loginProtocol = 1;
        info.serverPlaceholder = m.isChecked(kPlaceholderCheck);
    };

    dialog->onInit = [&](qk::DialogModel &m) {
        for (int i = 0; i < versions.getCount(); i++)
            m.addItem(kVersionList, versions.getDisplayText(i).c_str(), i);
        if (info.versionCode.isEmpty())
            info.versionCode = versions.getCode(0);
        data.advanced = !info.databaseProfile.isEmpty() || !info.impersonatedUser.isEmpty();
        fill(m);
        update(m);
    };
    dialog->onEditChange = [&](qk::DialogModel &m, int32_t id) {
        SAnsiString text = dialogText(m, id);
        long value;
        switch (id) {
        case kServerEdit:
            info.server = text;
            break;
        case kEnvironmentEdit:
            info.softwareEnvironment = text;
            break;
        case kUserEdit:
            info.user = text;
            break;
        case kPasswordEdit:
            info.password = text;
            break;
        case kProfileEdit:
            info.databaseProfile = text;
            break;
        case kImpersonateEdit:
            info.impersonatedUser = text;
            break;
        case kCompanyEdit:
            if (numberEdit(text, 3, value))
                info.companyNumber = static_cast<int32_t>(value);
            else
                m.setText(kCompanyEdit, numberText(info.companyNumber).c_str()); // invalid typing undone
            break;
        case kPortEdit:
            if (numberEdit(text, 6, value))
                info.port = static_cast<int32_t>(value);
            else
                m.setText(kPortEdit, numberText(info.port).c_str());
            break;
        case kCompanyListEdit:
            if (isValidCompanyList(text.c_str()))
                info.companyList = text;
            else
                m.setText(kCompanyListEdit, info.companyList.c_str());
            break;
        default:
            break;
        }
        update(m);
    };
    dialog->onSelectionChange = [&](qk::DialogModel &m, int32_t id) {
        if (id == kVersionList)
            readBack(m);
        update(m);
    };
    dialog->onCommand = [&](qk::DialogModel &m, int32_t id) {
        bool exists;
        switch (id) {
        case kAdvancedButton:
            data.advanced = !data.advanced;
            break;
        case kLocalRadio:
        case kTcpRadio:
            m.setChecked(kLocalRadio, id == kLocalRadio);
            m.setChecked(kTcpRadio, id == kTcpRadio);
            break;
        case kProfileButton:
            readBack(m);
            if (profileUsable(info.databaseProfile, exists)) {
                CKPProfileDialogData profile;
                profile.profileName = info.databaseProfile;
                profile.first = info.server;
                profile.second = info.softwareEnvironment;
                profile.third = "*";
                if (runProfileDialog(profile) == IDOK) {
                    info.databaseProfile = profile.profileName;
                    fill(m);
                }
            }
            break;
        case IDOK:
            readBack(m);
            if (profileUsable(info.databaseProfile, exists))
                m.end(IDOK);
            return;
        case IDCANCEL:
            m.end(IDCANCEL);
            return;
        default:
            break;
        }
        update(m);
    };
    return run.run();
}
