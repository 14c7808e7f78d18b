// The Msi* entry points of the installer stand-in and its own QkMsi* entries:
// each checks its handles and arguments, works on the process's installation
// and answers with the installer's result codes. Nothing else lives here.
#include "msistandin.h"

#include "msihandles.h"
#include "msiinstallation.h"

#include "qkwin/filesys.h"
#include "qkwin/messagebox.h"
#include "qkwin/msi.h"
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/root.h"
#include "qkwin/window.h"

#include <cstring>
#include <mutex>
#include <sys/stat.h>

using namespace qkmsi;

namespace {

// Set by QkMsiSetActionHook and called by MsiDoActionA for CustomAction rows; while null, custom
// actions are not called.
QkMsiActionHook g_hook = nullptr;

using Guard = std::lock_guard<std::recursive_mutex>;

// The length protocol of every text handed out.
UINT copyOut(const std::string &text, LPSTR buffer, LPDWORD pcch) {
    // With text "abc": no pcch gives INVALID_PARAMETER if a buffer is given, else success; no
    // buffer sets *pcch = 3; *pcch = 4 copies "abc" and sets 3; *pcch = 3 copies "ab", sets 3 and
    // returns MORE_DATA; *pcch = 0 writes nothing and returns MORE_DATA.
    if (!pcch)
        return buffer ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD length = static_cast<DWORD>(text.size());
    if (!buffer) {
        *pcch = length;
        return ERROR_SUCCESS;
    }
    if (*pcch > length) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        *pcch = length;
        return ERROR_SUCCESS;
    }
    if (*pcch > 0) {
        std::memcpy(buffer, text.data(), *pcch - 1);
        buffer[*pcch - 1] = '\0';
    }
    *pcch = length;
    return ERROR_MORE_DATA;
}

std::shared_ptr<InstallObject> install(MSIHANDLE h) {
    auto object = handleAs<InstallObject>(h);
    // Only install handles bound to an installation count; any other handle gives null.
    return object && object->installation ? object : nullptr;
}

// An installation handle of an immediate action: ERROR_SUCCESS, else the error.
UINT immediate(MSIHANDLE h, std::shared_ptr<InstallObject> &out) {
    out = install(h);
    if (!out)
        return ERROR_INVALID_HANDLE;
    // Deferred, rollback and commit handles get ERROR_FUNCTION_FAILED, so state-changing calls
    // work only in the immediate phase.
    return out->view.phase == Phase::Immediate ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

// Null for a handle that is not a record.
Record *record(MSIHANDLE h) {
    auto object = handleAs<RecordObject>(h);
    return object ? &object->record : nullptr;
}

MSIHANDLE addRecord(Record r) { return addHandle(std::make_shared<RecordObject>(std::move(r))); }

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(qk::toPosixPath(path).c_str(), &st) == 0;
}

const Product *product(LPCSTR code) {
    auto installation = Installation::current();
    if (!installation || !code)
        return nullptr;
    auto it = installation->products().find(code);
    return it == installation->products().end() ? nullptr : &it->second;
}

} // namespace

// ---- Records ----------------------------------------------------------------------------------

MSIAPI MSIHANDLE MsiCreateRecord(UINT cParams) {
    // More than 65535 fields yields handle 0.
    if (cParams > 65535)
        return 0;
    Guard g(Installation::lock());
    return addHandle(std::make_shared<RecordObject>(cParams));
}

MSIAPI UINT MsiRecordGetFieldCount(MSIHANDLE hRecord) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    // A bad handle gives -1 as an unsigned value.
    return r ? r->fieldCount() : static_cast<UINT>(-1);
}

MSIAPI BOOL MsiRecordIsNull(MSIHANDLE hRecord, UINT iField) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    // A bad handle reads as not null.
    return r && r->isNull(iField) ? TRUE : FALSE;
}

MSIAPI UINT MsiRecordDataSize(MSIHANDLE hRecord, UINT iField) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    return r ? r->dataSize(iField) : 0;
}

MSIAPI int MsiRecordGetInteger(MSIHANDLE hRecord, UINT iField) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    if (!r || r->isNull(iField))
        return MSI_NULL_INTEGER;
    // Integer fields are returned as stored; text fields are parsed below.
    if (auto *i = std::get_if<int>(&r->field(iField)))
        return *i;
    const std::string text = r->text(iField);
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // Rejects trailing characters, empty text, out-of-range values and a leading space, which
    // strtol would otherwise skip: "42" gives 42, while " 42", "42x" and "2147483648" give
    // MSI_NULL_INTEGER.
    if (*end || end == text.c_str() || errno || v < INT32_MIN || v > INT32_MAX || text[0] == ' ')
        return MSI_NULL_INTEGER;
    return static_cast<int>(v);
}

MSIAPI UINT MsiRecordSetInteger(MSIHANDLE hRecord, UINT iField, int iValue) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    if (!r)
        return ERROR_INVALID_HANDLE;
    if (!r->valid(iField))
        return ERROR_INVALID_PARAMETER;
    // The null integer is stored as empty text instead of a number.
    if (iValue == MSI_NULL_INTEGER)
        r->setString(iField, "");
    else
        r->setInteger(iField, iValue);
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiRecordSetStringA(MSIHANDLE hRecord, UINT iField, LPCSTR szValue) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    if (!r)
        return ERROR_INVALID_HANDLE;
    if (!r->valid(iField))
        return ERROR_INVALID_PARAMETER;
    // A null value is stored as empty text.
    r->setString(iField, szValue ? szValue : "");
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiRecordGetStringA(MSIHANDLE hRecord, UINT iField, LPSTR szValueBuf, LPDWORD pcchValueBuf) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    if (!r)
        return ERROR_INVALID_HANDLE;
    // Unlike the setters, this does not check the field index; the text for any index comes from
    // Record::text.
    return copyOut(r->text(iField), szValueBuf, pcchValueBuf);
}

MSIAPI UINT MsiCloseHandle(MSIHANDLE hAny) {
    // Handle 0 is accepted without taking the lock.
    if (hAny == 0)
        return ERROR_SUCCESS;
    Guard g(Installation::lock());
    return closeHandle(hAny) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---- Properties, formatting, conditions, messages, modes --------------------------------------

MSIAPI UINT MsiGetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPSTR szValueBuf, LPDWORD pcchValueBuf) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    if (!in)
        return ERROR_INVALID_HANDLE;
    if (!szName)
        return ERROR_INVALID_PARAMETER;
    // The read goes through the handle's view, so it can depend on the handle's phase and action
    // data.
    return copyOut(in->installation->property(in->view, szName), szValueBuf, pcchValueBuf);
}

MSIAPI UINT MsiSetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPCSTR szValue) {
    Guard g(Installation::lock());
    std::shared_ptr<InstallObject> in;
    if (UINT rc = immediate(hInstall, in))
        return rc;
    // A null or empty property name is rejected.
    if (!szName || !*szName)
        return ERROR_INVALID_PARAMETER;
    in->installation->setProperty(szName, szValue ? szValue : "");
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiFormatRecordA(MSIHANDLE hInstall, MSIHANDLE hRecord, LPSTR szResultBuf,
                             LPDWORD pcchResultBuf) {
    Guard g(Installation::lock());
    Record *r = record(hRecord);
    if (!r)
        return ERROR_INVALID_HANDLE;
    std::string text;
    // Handle 0 formats with an empty context; a non-zero handle must be a valid install handle.
    if (hInstall == 0) {
        text = formatRecord(*r, FormatContext{});
    } else {
        auto in = install(hInstall);
        if (!in)
            return ERROR_INVALID_HANDLE;
        text = in->installation->format(&in->view, *r);
    }
    return copyOut(text, szResultBuf, pcchResultBuf);
}

MSIAPI MSICONDITION MsiEvaluateConditionA(MSIHANDLE hInstall, LPCSTR szCondition) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    if (!in || !szCondition)
        return MSICONDITION_ERROR;
    return in->installation->condition(in->view, szCondition);
}

MSIAPI int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    Record *r = record(hRecord);
    // A bad install handle or bad record gives -1.
    if (!in || !r)
        return -1;
    return in->installation->message(in->view, eMessageType, *r);
}

MSIAPI BOOL MsiGetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    if (!in)
        return FALSE;
    // The scheduled, rollback and commit modes follow from the handle's phase; the others come
    // from the installation.
    switch (eRunMode) {
    case MSIRUNMODE_SCHEDULED:
        return in->view.phase != Phase::Immediate;
    case MSIRUNMODE_ROLLBACK:
        return in->view.phase == Phase::Rollback;
    case MSIRUNMODE_COMMIT:
        return in->view.phase == Phase::Commit;
    default:
        return in->installation->mode(eRunMode) ? TRUE : FALSE;
    }
}

MSIAPI UINT MsiSetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode, BOOL fState) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    if (!in)
        return ERROR_INVALID_HANDLE;
    // Only the two reboot modes can be set; every other mode gives ERROR_ACCESS_DENIED.
    if (eRunMode != MSIRUNMODE_REBOOTATEND && eRunMode != MSIRUNMODE_REBOOTNOW)
        return ERROR_ACCESS_DENIED;
    in->installation->setMode(eRunMode, fState != FALSE);
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiDoActionA(MSIHANDLE hInstall, LPCSTR szAction) {
    Guard g(Installation::lock());
    std::shared_ptr<InstallObject> in;
    if (UINT rc = immediate(hInstall, in))
        return rc;
    if (!szAction || !*szAction)
        return ERROR_INVALID_PARAMETER;
    UINT result = ERROR_SUCCESS;
    // Standard actions come first, and their result is returned as is.
    if (in->installation->standardAction(szAction, result))
        return result;
    // A custom action runs only if a hook is set and the CustomAction table has the name;
    // otherwise ERROR_FUNCTION_NOT_CALLED.
    if (!g_hook ||
        !firstRow(in->installation->database(), "SELECT Action FROM CustomAction WHERE Action = ?", szAction))
        return ERROR_FUNCTION_NOT_CALLED;
    // The hook runs with the lock still held; the recursive mutex lets it call back into these
    // functions on the same thread.
    return g_hook(hInstall, szAction);
}

MSIAPI UINT MsiSetTargetPathA(MSIHANDLE hInstall, LPCSTR szFolder, LPCSTR szFolderPath) {
    Guard g(Installation::lock());
    std::shared_ptr<InstallObject> in;
    if (UINT rc = immediate(hInstall, in))
        return rc;
    if (!szFolder || !szFolderPath || !*szFolderPath)
        return ERROR_INVALID_PARAMETER;
    // A folder of the Directory table, or one that already has a path.
    bool known = !in->installation->property(szFolder).empty();
    if (!known)
        known = firstRow(in->installation->database(), "SELECT Directory FROM Directory WHERE Directory = ?",
                         szFolder) != nullptr;
    if (!known)
        return ERROR_DIRECTORY;
    // The folder's property is stored as a POSIX path with a trailing separator.
    in->installation->setProperty(szFolder, qk::withTrailingSeparator(qk::toPosixPath(szFolderPath)));
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiSetInstallLevel(MSIHANDLE hInstall, int iInstallLevel) {
    Guard g(Installation::lock());
    std::shared_ptr<InstallObject> in;
    if (UINT rc = immediate(hInstall, in))
        return rc;
    in->installation->setInstallLevel(iInstallLevel);
    return ERROR_SUCCESS;
}

// ---- Components and features ------------------------------------------------------------------

namespace {

// Shared by the component and feature getters, whose callers already hold the lock; the name
// selects which map is searched and which not-found error is returned.
UINT getState(MSIHANDLE hInstall, LPCSTR name, INSTALLSTATE *installed, INSTALLSTATE *action,
              bool component) {
    std::shared_ptr<InstallObject> in;
    if (UINT rc = immediate(hInstall, in))
        return rc;
    if (!name || !installed || !action)
        return ERROR_INVALID_PARAMETER;
    auto &states = component ? in->installation->components() : in->installation->features();
    auto it = states.find(name);
    if (it == states.end())
        return component ? ERROR_UNKNOWN_COMPONENT : ERROR_UNKNOWN_FEATURE;
    *installed = it->second.installed;
    *action = it->second.action;
    return ERROR_SUCCESS;
}

} // namespace

MSIAPI UINT MsiGetComponentStateA(MSIHANDLE hInstall, LPCSTR szComponent, INSTALLSTATE *piInstalled,
                                  INSTALLSTATE *piAction) {
    Guard g(Installation::lock());
    return getState(hInstall, szComponent, piInstalled, piAction, true);
}

MSIAPI UINT MsiGetFeatureStateA(MSIHANDLE hInstall, LPCSTR szFeature, INSTALLSTATE *piInstalled,
                                INSTALLSTATE *piAction) {
    Guard g(Installation::lock());
    return getState(hInstall, szFeature, piInstalled, piAction, false);
}

MSIAPI UINT MsiSetFeatureStateA(MSIHANDLE hInstall, LPCSTR szFeature, INSTALLSTATE iState) {
    Guard g(Installation::lock());
    std::shared_ptr<InstallObject> in;
    if (UINT rc = immediate(hInstall, in))
        return rc;
    if (!szFeature)
        return ERROR_INVALID_PARAMETER;
    auto it = in->installation->features().find(szFeature);
    if (it == in->installation->features().end())
        return ERROR_UNKNOWN_FEATURE;
    it->second.action = iState;
    // Logs e.g. "Feature: Main action 3".
    in->installation->log("Feature: " + std::string(szFeature) + " action " + std::to_string(iState));
    return ERROR_SUCCESS;
}

// ---- Database, views, summary information -----------------------------------------------------

MSIAPI MSIHANDLE MsiGetActiveDatabase(MSIHANDLE hInstall) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    // Returns 0 for a bad handle or outside the immediate phase.
    if (!in || in->view.phase != Phase::Immediate)
        return 0;
    auto db = std::make_shared<DatabaseObject>();
    db->installation = in->installation;
    return addHandle(db);
}

MSIAPI UINT MsiDatabaseOpenViewA(MSIHANDLE hDatabase, LPCSTR szQuery, MSIHANDLE *phView) {
    Guard g(Installation::lock());
    auto db = handleAs<DatabaseObject>(hDatabase);
    if (!db)
        return ERROR_INVALID_HANDLE;
    if (!szQuery || !phView)
        return ERROR_INVALID_PARAMETER;
    auto object = std::make_shared<ViewObject>();
    UINT rc = View::open(db->installation->database(), szQuery, object->view);
    if (rc != ERROR_SUCCESS)
        return rc;
    *phView = addHandle(object);
    // If addHandle gives 0, the caller gets ERROR_FUNCTION_FAILED rather than a zero handle.
    return *phView ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

MSIAPI UINT MsiViewExecute(MSIHANDLE hView, MSIHANDLE hRecord) {
    Guard g(Installation::lock());
    auto view = handleAs<ViewObject>(hView);
    if (!view)
        return ERROR_INVALID_HANDLE;
    Record *parameters = nullptr;
    // Handle 0 means no parameters; any other value must be a record.
    if (hRecord != 0 && !(parameters = record(hRecord)))
        return ERROR_INVALID_HANDLE;
    return view->view->execute(parameters);
}

MSIAPI UINT MsiViewFetch(MSIHANDLE hView, MSIHANDLE *phRecord) {
    Guard g(Installation::lock());
    auto view = handleAs<ViewObject>(hView);
    if (!view)
        return ERROR_INVALID_HANDLE;
    if (!phRecord)
        return ERROR_INVALID_PARAMETER;
    std::unique_ptr<Record> row;
    UINT rc = view->view->fetch(row);
    if (rc != ERROR_SUCCESS)
        return rc;
    *phRecord = addRecord(std::move(*row));
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiViewClose(MSIHANDLE hView) {
    Guard g(Installation::lock());
    auto view = handleAs<ViewObject>(hView);
    return view ? view->view->close() : ERROR_INVALID_HANDLE;
}

MSIAPI UINT MsiViewGetColumnInfo(MSIHANDLE hView, MSICOLINFO eColumnInfo, MSIHANDLE *phRecord) {
    Guard g(Installation::lock());
    auto view = handleAs<ViewObject>(hView);
    if (!view)
        return ERROR_INVALID_HANDLE;
    if (!phRecord)
        return ERROR_INVALID_PARAMETER;
    std::unique_ptr<Record> info;
    UINT rc = view->view->columnInfo(eColumnInfo, info);
    if (rc == ERROR_SUCCESS)
        *phRecord = addRecord(std::move(*info));
    return rc;
}

MSIAPI UINT MsiGetSummaryInformationA(MSIHANDLE hDatabase, LPCSTR szDatabasePath, UINT,
                                      MSIHANDLE *phSummaryInfo) {
    Guard g(Installation::lock());
    if (!phSummaryInfo)
        return ERROR_INVALID_PARAMETER;
    auto db = handleAs<DatabaseObject>(hDatabase);
    if (!db)
        return hDatabase == 0 && szDatabasePath ? ERROR_INSTALL_PACKAGE_OPEN_FAILED : ERROR_INVALID_HANDLE;
    auto summary = std::make_shared<SummaryObject>();
    summary->installation = db->installation;
    *phSummaryInfo = addHandle(summary);
    return ERROR_SUCCESS;
}

MSIAPI UINT MsiSummaryInfoGetPropertyA(MSIHANDLE hSummaryInfo, UINT uiProperty, UINT *puiDataType,
                                       INT *piValue, FILETIME *pftValue, LPSTR szValueBuf,
                                       LPDWORD pcchValueBuf) {
    Guard g(Installation::lock());
    auto summary = handleAs<SummaryObject>(hSummaryInfo);
    if (!summary)
        return ERROR_INVALID_HANDLE;
    auto it = summary->installation->summary().find(static_cast<int>(uiProperty));
    // The FILETIME, when given, is always zeroed, since no property here has a time value.
    if (pftValue)
        *pftValue = FILETIME{};
    // A missing or empty property reports VT_EMPTY and succeeds, leaving the other outputs
    // untouched.
    if (it == summary->installation->summary().end() || std::holds_alternative<std::monostate>(it->second)) {
        if (puiDataType)
            *puiDataType = VT_EMPTY;
        return ERROR_SUCCESS;
    }
    if (auto *i = std::get_if<int>(&it->second)) {
        if (puiDataType)
            *puiDataType = uiProperty == PID_CODEPAGE ? VT_I2 : VT_I4;
        if (piValue)
            *piValue = *i;
        return ERROR_SUCCESS;
    }
    if (puiDataType)
        *puiDataType = VT_LPSTR;
    return copyOut(std::get<std::string>(it->second), szValueBuf, pcchValueBuf);
}

// ---- Products on the machine, files -----------------------------------------------------------

MSIAPI INSTALLSTATE MsiQueryProductStateA(LPCSTR szProduct) {
    Guard g(Installation::lock());
    if (!szProduct)
        return INSTALLSTATE_INVALIDARG;
    const Product *p = product(szProduct);
    return p ? p->state : INSTALLSTATE_UNKNOWN;
}

MSIAPI INSTALLSTATE MsiQueryFeatureStateA(LPCSTR szProduct, LPCSTR szFeature) {
    Guard g(Installation::lock());
    if (!szProduct || !szFeature)
        return INSTALLSTATE_INVALIDARG;
    const Product *p = product(szProduct);
    if (!p)
        return INSTALLSTATE_UNKNOWN;
    auto it = p->features.find(szFeature);
    return it == p->features.end() ? INSTALLSTATE_UNKNOWN : it->second;
}

// Using a feature only reports its state, as querying does.
MSIAPI INSTALLSTATE MsiUseFeatureA(LPCSTR szProduct, LPCSTR szFeature) {
    return MsiQueryFeatureStateA(szProduct, szFeature);
}

MSIAPI UINT MsiGetProductInfoA(LPCSTR szProduct, LPCSTR szProperty, LPSTR lpValueBuf, LPDWORD pcchValueBuf) {
    Guard g(Installation::lock());
    if (!szProduct || !szProperty)
        return ERROR_INVALID_PARAMETER;
    const Product *p = product(szProduct);
    if (!p)
        return ERROR_UNKNOWN_PRODUCT;
    auto it = p->info.find(szProperty);
    if (it == p->info.end())
        return ERROR_UNKNOWN_PROPERTY;
    return copyOut(it->second, lpValueBuf, pcchValueBuf);
}

MSIAPI INSTALLSTATE MsiGetComponentPathA(LPCSTR szProduct, LPCSTR szComponent, LPSTR lpPathBuf,
                                         LPDWORD pcchBuf) {
    Guard g(Installation::lock());
    // A buffer without a length is rejected.
    if (!szProduct || !szComponent || (lpPathBuf && !pcchBuf))
        return INSTALLSTATE_INVALIDARG;
    const Product *p = product(szProduct);
    if (!p)
        return INSTALLSTATE_UNKNOWN;
    auto it = p->components.find(szComponent);
    if (it == p->components.end())
        return INSTALLSTATE_UNKNOWN;
    // MOREDATA only when the path did not fit; otherwise the state is LOCAL or ABSENT depending on
    // whether the path exists on disk.
    if (pcchBuf && copyOut(it->second, lpPathBuf, pcchBuf) == ERROR_MORE_DATA)
        return INSTALLSTATE_MOREDATA;
    return exists(it->second) ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT;
}

MSIAPI UINT MsiEnumRelatedProductsA(LPCSTR lpUpgradeCode, DWORD dwReserved, DWORD iProductIndex,
                                    LPSTR lpProductBuf) {
    Guard g(Installation::lock());
    if (!lpUpgradeCode || !lpProductBuf || dwReserved != 0)
        return ERROR_INVALID_PARAMETER;
    auto installation = Installation::current();
    if (!installation)
        return ERROR_NO_MORE_ITEMS;
    DWORD n = 0;
    // Matches are counted in the products map's order, so an index of 1 picks the second matching
    // product.
    for (const auto &[code, p] : installation->products()) {
        if (p.upgradeCode != lpUpgradeCode)
            continue;
        if (n++ == iProductIndex) {
            // The buffer is assumed to hold 39 bytes, so a longer code gives
            // ERROR_BAD_CONFIGURATION instead of being copied.
            if (code.size() > 38)
                return ERROR_BAD_CONFIGURATION;
            std::memcpy(lpProductBuf, code.c_str(), code.size() + 1);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NO_MORE_ITEMS;
}

MSIAPI UINT MsiGetFileVersionA(LPCSTR szFilePath, LPSTR lpVersionBuf, LPDWORD pcchVersionBuf, LPSTR lpLangBuf,
                               LPDWORD pcchLangBuf) {
    Guard g(Installation::lock());
    // Each buffer needs its own length.
    if (!szFilePath || (lpVersionBuf && !pcchVersionBuf) || (lpLangBuf && !pcchLangBuf))
        return ERROR_INVALID_PARAMETER;
    // The file must exist on disk; its version then comes from the open installation's records,
    // and ERROR_FILE_INVALID is returned when there is none.
    if (!exists(szFilePath))
        return ERROR_FILE_NOT_FOUND;
    auto installation = Installation::current();
    const FileVersion *v = installation ? installation->fileVersion(szFilePath) : nullptr;
    if (!v)
        return ERROR_FILE_INVALID;
    UINT rc = ERROR_SUCCESS;
    if (pcchVersionBuf)
        rc = copyOut(v->version, lpVersionBuf, pcchVersionBuf);
    if (pcchLangBuf) {
        UINT lang = copyOut(v->language, lpLangBuf, pcchLangBuf);
        // The version's error wins; the language's result is reported only if the version fit,
        // e.g. version fits and language too small gives MORE_DATA.
        if (rc == ERROR_SUCCESS)
            rc = lang;
    }
    return rc;
}

// ---- The stand-in's own entries ----------------------------------------------------------------

MSIAPI UINT QkMsiOpen(LPCSTR szFixture, LPCSTR szLogPath, LPSTR szError, DWORD cchError) {
    Guard g(Installation::lock());
    std::string error;
    // The new installation loads before the old one closes, so a failed open leaves the previous
    // installation in place.
    auto installation = Installation::load(szFixture ? szFixture : "", szLogPath ? szLogPath : "", error);
    if (!installation) {
        if (szError && cchError > 0) {
            // The reason is cut to cchError − 1 characters and always terminated.
            std::strncpy(szError, error.c_str(), cchError - 1);
            szError[cchError - 1] = '\0';
        }
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    // QkMsiClose takes the lock again, which the recursive mutex allows.
    QkMsiClose();
    Installation::setCurrent(installation);
    // The fixture's windows, for this process.
    std::vector<HWND> made;
    for (const FixtureWindow &w : installation->windows()) {
        qk::WindowRecord record;
        record.process = GetCurrentProcessId();
        record.className = w.className;
        record.title = w.title;
        record.visible = w.visible;
        record.focus = w.focus;
        // A parent index must name an earlier window in the list, since made holds only the
        // windows already created.
        record.parent = w.parent >= 0 ? made[static_cast<size_t>(w.parent)] : nullptr;
        made.push_back(qk::createWindow(record));
    }
    return ERROR_SUCCESS;
}

MSIAPI void QkMsiClose(void) {
    Guard g(Installation::lock());
    // All of this process's windows are destroyed, but only when the installation had windows.
    if (Installation::current() && !Installation::current()->windows().empty())
        qk::destroyWindows(GetCurrentProcessId());
    Installation::setCurrent(nullptr);
}

MSIAPI MSIHANDLE QkMsiBeginAction(LPCSTR szAction, int iPhase, LPCSTR szCustomActionData) {
    Guard g(Installation::lock());
    auto installation = Installation::current();
    if (!installation || iPhase < QKMSI_IMMEDIATE || iPhase > QKMSI_COMMIT)
        return 0;
    auto object = std::make_shared<InstallObject>();
    object->installation = installation;
    object->view.phase = static_cast<Phase>(iPhase);
    object->view.action = szAction ? szAction : "";
    object->view.customActionData = szCustomActionData ? szCustomActionData : "";
    // Indexed by phase; the immediate phase adds nothing, so a log line reads e.g. "Action start:
    // X (deferred)".
    static const char *kPhases[] = {"", " (deferred)", " (rollback)", " (commit)"};
    if (!object->view.action.empty())
        installation->log("Action start: " + object->view.action + kPhases[iPhase]);
    return addHandle(object);
}

MSIAPI void QkMsiEndAction(MSIHANDLE hInstall, UINT uResult) {
    Guard g(Installation::lock());
    auto in = install(hInstall);
    if (!in)
        return;
    if (!in->view.action.empty())
        in->installation->log("Action ended: " + in->view.action + ". Return value " +
                              std::to_string(uResult) + ".");
    // The handle is closed here, so it is invalid after this call.
    closeHandle(hInstall);
}

MSIAPI UINT QkMsiSequence(DWORD iIndex, LPSTR szBuffer, LPDWORD pcchBuffer) {
    Guard g(Installation::lock());
    auto installation = Installation::current();
    if (!installation || iIndex >= installation->sequence().size())
        return ERROR_NO_MORE_ITEMS;
    return copyOut(installation->sequence()[iIndex], szBuffer, pcchBuffer);
}

MSIAPI void QkMsiSetActionHook(QkMsiActionHook hook) {
    Guard g(Installation::lock());
    g_hook = hook;
}

MSIAPI void QkMsiLog(LPCSTR szLine) {
    Guard g(Installation::lock());
    if (auto installation = Installation::current(); installation && szLine)
        installation->log(szLine);
}

// This count is read without taking the lock.
MSIAPI DWORD QkMsiOpenHandles(void) { return static_cast<DWORD>(openHandles()); }
