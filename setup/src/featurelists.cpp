/*
 * Decides which features a run requests from installer properties and applies each request through
 * SetFeatureStateByCondition, so a level-0 row in the Condition table can still force a feature
 * absent. UpdateFeatureList and UpdateFeatureListTolvick map EXPAND* and related properties to
 * groups of features and to an install level. The Brannoch and Quillmar actions run only in a
 * modify run and only add features that are not yet installed. CheckPellmarCondition shows an
 * error message for each row of its table whose condition is not true.
 */
#include "featurelists.h"

#include "actions.h"
#include "msihelpers.h"
#include "qksetupnames.h"

#include <initializer_list>
#include <string>
#include <strings.h>

namespace {

// isYes needs exactly "1", while isSet accepts any non-empty value, "0" included.
bool isYes(MSIHANDLE h, const char *name) { return setup::property(h, name) == "1"; }
bool isSet(MSIHANDLE h, const char *name) { return !setup::property(h, name).empty(); }

// false means ABSENT, not "leave as is", so a group whose property is unset is removed.
void request(MSIHANDLE h, std::initializer_list<const char *> features, bool local) {
    for (const char *f : features)
        SetFeatureStateByCondition(h, f, local ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT);
}

void setByProperty(MSIHANDLE h, const char *prefix, const char *feature, bool flag) {
    // A false flag changes nothing; only the log line with -1 states is written.
    if (!flag) {
        msiLog(h, "%s SetFeatureStateByProperty %s (no condition) [%d, %d]", prefix, feature, -1, -1);
        return;
    }
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    UINT rc = MsiGetFeatureStateA(h, feature, &installed, &action);
    if (rc != ERROR_SUCCESS) {
        msiLog(h, "%s MsiGetFeatureState error %d", prefix, static_cast<int>(rc));
    } else if (installed == INSTALLSTATE_LOCAL) {
        msiLog(h, "%s Feature %s is already installed", prefix, feature);
    } else {
        SetFeatureStateByCondition(h, feature, INSTALLSTATE_LOCAL);
        msiLog(h, "%s Feature [%d, %d] %s is set", prefix, static_cast<int>(installed),
               static_cast<int>(action), feature);
    }
}

const char *trueFalse(bool b) { return b ? "true" : "false"; }

// Only a modify run goes on: the action's opening lines.
bool modifyRun(MSIHANDLE h, const char *prefix, const char *modeProperty) {
    msiLog(h, "%s Starts...", prefix);
    // Installed is empty on a first install, so the action ends there.
    if (!isSet(h, "Installed")) {
        msiLog(h, "%s This is new install.", prefix);
        return false;
    }
    if (!isYes(h, modeProperty)) {
        msiLog(h, "%s This is not an modify option.", prefix);
        return false;
    }
    return true;
}

} // namespace

UINT SetFeatureStateByCondition(MSIHANDLE h, const char *feature, INSTALLSTATE state) {
    setup::Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return ERROR_INVALID_HANDLE;
    // The feature goes in as a parameter, never into the query's text.
    setup::Record view;
    // Selects only the rows for this feature. If the view fails to open or run, the requested
    // state is still set below.
    if (MsiDatabaseOpenViewA(database.get(), "SELECT Level, Condition FROM Condition WHERE Feature_ = ?",
                             view.out()) == ERROR_SUCCESS) {
        setup::Record params(MsiCreateRecord(1));
        MsiRecordSetStringA(params.get(), 1, feature);
        if (MsiViewExecute(view.get(), params.get()) == ERROR_SUCCESS) {
            for (;;) {
                setup::Record row;
                if (MsiViewFetch(view.get(), row.out()) != ERROR_SUCCESS)
                    break;
                // A row with Level 0 whose condition is true overrides the requested state.
                // Example: LOCAL is requested and a row (0, true condition) exists, so the result
                // is ABSENT; rows with other levels are ignored.
                if (MsiRecordGetInteger(row.get(), 1) == 0 &&
                    MsiEvaluateConditionA(h, row.text(2).c_str()) == MSICONDITION_TRUE)
                    state = INSTALLSTATE_ABSENT;
            }
            MsiViewClose(view.get());
        }
    }
    // Returns the result of MsiSetFeatureStateA; only a missing database returns early.
    return MsiSetFeatureStateA(h, feature, state);
}

void BrannochSetFeatureStateByProperty(MSIHANDLE h, const char *feature, bool flag) {
    setByProperty(h, "[BrannochSetFeatureStateByProperty]", feature, flag);
    msiLog(h, "[BrannochSetFeatureStateByProperty] SetFeatureStateByProperty ends");
}

void QuillmarSetFeatureStateByProperty(MSIHANDLE h, const char *feature, bool flag) {
    setByProperty(h, "[UpdateQuillmarFeatureList]", feature, flag);
}

namespace setup {

UINT UpdateFeatureList(MSIHANDLE h) {
    // INSTALLMODE wins; InstallMode is read only when INSTALLMODE is empty.
    std::string mode = property(h, "INSTALLMODE");
    if (mode.empty())
        mode = property(h, "InstallMode");
    bool single = isSet(h, "SINGLESERVER");
    msiLog(h, "UpdateFeatureList: InstallMode:%s. %s", mode.c_str(), single ? "SingleServer." : "");
    // The comparison ignores case, so "expand" and "EXPAND" both match.
    bool expand = strcasecmp(mode.c_str(), "Expand") == 0;
    // A single-server run always drops MSDE, adds features only when expanding, and never reaches
    // the multi-server logic.
    if (single) {
        request(h, {QK_FEATURE_MSDE}, false);
        if (expand) {
            MsiSetInstallLevel(h, 1);
            request(h, {QK_FEATURE_WEB_CONNECTOR, QK_FEATURE_HELP_FILES}, true);
        }
        return 0;
    }
    if (!expand)
        return 0;
    // Level 3 is used for a multi-server expansion, level 1 above for a single server.
    MsiSetInstallLevel(h, 3);
    msiLog(h, "Expanding multiple server install");
    bool server = false, web = false;
    bool zps = isYes(h, "EXPANDZPS");
    request(h, {QK_FEATURE_CENTRAL_SERVER}, zps);
    if (zps) {
        request(h, {QK_FEATURE_MSDE}, false);
        server = true;
    }
    bool wdx = isYes(h, "EXPANDWDX");
    request(h,
            {QK_FEATURE_WEB_COMPONENT_SERVER, QK_FEATURE_CACHE_SERVER, QK_FEATURE_WEB_CONNECTOR,
             QK_FEATURE_HELP_FILES},
            wdx);
    web = web || wdx;
    bool files = isYes(h, "EXPANDFILESERVER");
    request(h, {QK_FEATURE_INPUT_FILE_SERVER, QK_FEATURE_OUTPUT_FILE_SERVER}, files);
    server = server || files;
    bool processing = isYes(h, "EXPANDPROCESSING");
    request(h, {QK_FEATURE_JOB_SERVER, QK_FEATURE_PAGE_SERVER}, processing);
    web = web || processing;
    request(h, {QK_FEATURE_EVENT_SERVER}, isYes(h, "EXPANDEVENT"));
    // server marks a central or file-server group; web marks a web-component or processing group.
    // Example: with only EXPANDZPS=1, server is true and web false, so DATA_ACCESS is removed
    // along with every unselected group.
    if (server && !web)
        request(h, {QK_FEATURE_DATA_ACCESS}, false);
    return 0;
}

UINT UpdateFeatureListTolvick(MSIHANDLE h) {
    std::string type = property(h, "INSTALLATIONTYPE");
    msiLog(h, "UpdateFeatureListTolvick: InstallMode: %s.", type.c_str());
    if (strcasecmp(type.c_str(), "Expand") != 0)
        return 0;
    MsiSetInstallLevel(h, 3);
    msiLog(h, "Expanding existing server install");
    // These only need to be non-empty, while the EXPAND* properties need "1"; both must hold for
    // the central server and report design groups.
    bool zps = isSet(h, "QEZPS"), wdx = isSet(h, "QEWDX"), content = isSet(h, "QEWEBCONTENT");
    request(h, {QK_FEATURE_HELP_FILES, QK_FEATURE_WEB_SERVER_COMPONENTS}, content);
    request(h, {QK_FEATURE_REPORT_APP_SERVER, QK_FEATURE_DATA_ACCESS}, isYes(h, "EXPANDANALYSIS"));
    request(h, {QK_FEATURE_CENTRAL_SERVER_COMPONENTS}, isYes(h, "EXPANDZPS") && zps);
    request(h, {QK_FEATURE_REPORT_DESIGN_WIZARD, QK_FEATURE_REPORT_APP_SDK}, isYes(h, "EXPANDRDW") && wdx);
    return 0;
}

UINT BrannochUpdateFeatureList(MSIHANDLE h) {
    if (!modifyRun(h, "[BrannochUpdateFeatureList]", "MAINTENANCESTATUS"))
        return 0;
    bool flags[3];
    const char *names[3] = {"ZPSEXIST", "QCMEXIST", "WDXEXIST"};
    for (int i = 0; i < 3; ++i) {
        flags[i] = isSet(h, names[i]);
        msiLog(h, "[BrannochUpdateFeatureList] %s = %s", names[i], trueFalse(flags[i]));
    }
    for (bool flag : flags)
        BrannochSetFeatureStateByProperty(h, "ZPSInstalled", flag);
    return 0;
}

UINT UpdateQuillmarFeatureList(MSIHANDLE h) {
    if (!modifyRun(h, "[UpdateQuillmarFeatureList]", "MAINTENANCEMODE"))
        return 0;
    bool m = isSet(h, "MSCRM10EXIST"), e = isSet(h, "QE85EXIST"), r = isSet(h, "QV85EXIST"),
         p = isSet(h, "QV85PATCHEXIST");
    msiLog(h, "[UpdateQuillmarFeatureList] MSCRM10EXIST = %s", trueFalse(m));
    msiLog(h, "[UpdateQuillmarFeatureList] QE85EXIST = %s", trueFalse(e));
    msiLog(h, "[UpdateQuillmarFeatureList] QV85EXIST = %s", trueFalse(r));
    msiLog(h, "[UpdateQuillmarFeatureList] QV85PATCHEXIST = %s", trueFalse(p));
    // Each feature's flag is an OR of the existence properties; a false flag leaves that feature
    // as it is.
    const struct {
        const char *feature;
        bool flag;
    } table[] = {{"ACTIVE_DIRECTORY", m || e}, {"QE85_Patch", e},        {"CHART_TYPE", m || e || r},
                 {"QV85_Patch", r || p},       {"DHTML_VIEWER", m || e}, {"Vesk2014", m || e},
                 {"Vesk2048", m || e},         {"FILE_VERSION", m || e}, {"MSCRM", m},
                 {"REPORT_ADD", m || e}};
    for (const auto &row : table)
        QuillmarSetFeatureStateByProperty(h, row.feature, row.flag);
    return 0;
}

UINT CheckPellmarCondition(MSIHANDLE h) {
    Record database(MsiGetActiveDatabase(h));
    if (!database.get())
        return ERROR_INVALID_HANDLE;
    Record view;
    // A missing table or a failed query is not treated as an error: the action returns 0 and shows
    // nothing.
    if (MsiDatabaseOpenViewA(database.get(), "SELECT Condition, Description FROM PellmarCondition",
                             view.out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS)
        return 0;
    for (;;) {
        Record row;
        if (MsiViewFetch(view.get(), row.out()) != ERROR_SUCCESS)
            break;
        // Rows whose condition is true pass. Each failing row produces its own message, and the
        // loop carries on.
        if (MsiEvaluateConditionA(h, row.text(1).c_str()) == MSICONDITION_TRUE)
            continue;
        Record message(MsiCreateRecord(1));
        // Field 0 holds the message template, so Description supplies the text shown.
        MsiRecordSetStringA(message.get(), 0, row.text(2).c_str());
        MsiProcessMessage(h, INSTALLMESSAGE_ERROR, message.get());
    }
    MsiViewClose(view.get());
    // The action itself returns 0 whatever the rows produced.
    return 0;
}

} // namespace setup
