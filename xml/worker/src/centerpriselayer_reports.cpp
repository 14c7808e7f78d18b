// CEnterpriseLayer: reports, runs, viewer URLs and the file repository.
#include "centerpriselayer.h"

#include "cancel.h"
#include "eshelpers.h"
#include "pipechannel.h"
#include "scramblers.h"
#include "workerprocess.h"
#include "workersettings.h"
#include "workerstatus.h"

#include "fileutil.h"
#include "textutil.h"

#include "qkwin/clock.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Fallback passed to readAdminDword for "Poll Interval": the milliseconds waitForInstance sleeps
// before each status check.
constexpr DWORD kDefaultPollInterval = 3000;
// Fallback for "Run Timeout" in milliseconds (3600000 ms is one hour); waitForInstance turns it
// into the deadline of one run.
constexpr DWORD kDefaultRunTimeout = 3600000;
// Fallback for "URL Group Tree"; buildViewerUrl writes the value into the viewer URL as "tot=".
constexpr DWORD kDefaultGroupTree = 1;
// Milliseconds markXmlReportDescription waits before reading the new report back; a cancel during
// the wait ends the call with WK_CANCELLED.
constexpr DWORD kDescriptionDelay = 1000;

// The text that ends a combined report's description and the three update
// times behind it.
constexpr const char *kMarkedDescription = "%s\r\n\r\n------------------\r\n%s\r\n%s\r\n%s";

// One right set on a combined report for the user group: the right's id and the value given to
// ESSetObjectRight.
struct Right {
    int32_t id;
    int32_t value;
};
// Applied in this order by setCombinedRights; the first failure stops the loop, so the rights
// before it stay set on the report.
constexpr Right kCombinedRights[] = {{38, 0},        {65, 0},        {66, 0},
                                     {536870950, 1}, {536870977, 1}, {536870978, 1}};

// The template with its one "%s" replaced by value as text; "%%" gives "%".
// False for another "%" or a second "%s".
bool fillUrlTemplate(const char *tmpl, const char *value, CStrBuf &out) {
    // Built apart from out, so out is only assigned once the whole template has been accepted; on
    // false it is left as it was.
    std::string url;
    // Marks that "%s" was used, so a second "%s" falls through to the rejecting branch. A template
    // with no "%s" is still accepted and copied unchanged.
    bool filled = false;
    for (const char *p = tmpl; *p != '\0'; ++p) {
        if (*p != '%') {
            url += *p;
        } else if (p[1] == '%') {
            url += '%';
            ++p;
        } else if (p[1] == 's' && !filled) {
            url += value;
            filled = true;
            ++p;
        } else {
            return false;
        }
    }
    // Also false when out cannot take the text.
    return out.assign(url.c_str()) != 0;
}

} // namespace

// Doubles each ';' so the text can sit as one value in the "name=value;" lists scheduleReport
// builds. For example, "a;b" becomes "a;;b"; a null text is treated as empty.
bool CEnterpriseLayer::doubleSemicolons(const char *text, CStrBuf &out) {
    std::string doubled;
    for (const char *p = text == nullptr ? "" : text; *p != '\0'; ++p) {
        doubled += *p;
        if (*p == ';')
            doubled += ';';
    }
    // A result of 0xFFFF characters or more is refused without touching out; callers report any
    // false as WK_NO_MEMORY.
    return doubled.size() < 0xFFFF && out.assign(doubled.c_str()) != 0;
}

// Reports

int CEnterpriseLayer::getReportInfo(int32_t id, ReportInfo &info) {
    // The client returns the report's four texts through the p members of these holders.
    EsText title, file, description, time;
    ESStatus status = es().ESGetReportInfo(admin_, id, &title.p, &file.p, &description.p, &time.p);
    if (status != ES_SUCCESS)
        return esFailure(admin_, status, WK_REPORT_ACCESS_FAILED);
    // If any copy fails, all four fields are cleared, so a caller never sees part of a report's
    // texts.
    if (!info.title.assign(title.text()) || !info.file.assign(file.text()) ||
        !info.description.assign(description.text()) || !info.updateTime.assign(time.text())) {
        info.clear();
        return WK_NO_MEMORY;
    }
    return WK_SUCCESS;
}

// Always works on the administrator session. markXmlReportDescription passes a null file and only
// a new description.
int CEnterpriseLayer::updateReport(int32_t id, const char *file, const char *description) {
    ESStatus status = es().ESUpdateReport(admin_, nullptr, file, description, id);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_REPORT_UPDATE_FAILED);
}

// Preset to -1, the value findReportInPath treats as "no report with this title".
int CEnterpriseLayer::findReportByTitle(int32_t folder, const char *title, int32_t *id) {
    *id = -1;
    ESStatus status = es().ESFindReportByTitle(admin_, title, folder, id);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_REPORT_ACCESS_FAILED);
}

// Searches parent itself when titles is empty. Otherwise it walks the levels without creating
// them. A missing level ends the search with WK_SUCCESS, id -1 and found.depth naming the first
// missing level. A found report's info fills path and description.
int CEnterpriseLayer::findReportInPath(int32_t parent, const FolderPath &titles, const char *title,
                                       ReportLookup &found) {
    found.clear();
    int32_t folder = parent;
    if (!titles.empty()) {
        if (int code = walkFolderPath(parent, titles, false, &folder, &found.depth); code != WK_SUCCESS)
            return code;
        // Not an error: the caller tells "folder missing" from "report missing" by found.depth.
        if (folder == -1)
            return WK_SUCCESS;
    }
    if (int code = findReportByTitle(folder, title, &found.id); code != WK_SUCCESS)
        return code;
    if (found.id == -1)
        return WK_SUCCESS;
    ReportInfo info;
    if (int code = getReportInfo(found.id, info); code != WK_SUCCESS) {
        // Reset so a caller never holds an id without the path and description that belong to it.
        found.id = -1;
        return code;
    }
    found.path.takeFrom(info.file);
    found.description.takeFrom(info.description);
    return WK_SUCCESS;
}

// The levels lie below the configured report folder; an error finding that folder is returned
// before any search.
int CEnterpriseLayer::findXmlReport(const FolderPath &levels, const char *title, ReportLookup &found) {
    found.clear();
    int32_t folder = -1;
    if (int code = findReportFolder(&folder); code != WK_SUCCESS)
        return code;
    return findReportInPath(folder, levels, title, found);
}

// Same search as findXmlReport, but below the configured combined folder.
int CEnterpriseLayer::findCombinedReport(const FolderPath &levels, const char *title, ReportLookup &found) {
    found.clear();
    int32_t folder = -1;
    if (int code = findCombinedFolder(&folder); code != WK_SUCCESS)
        return code;
    return findReportInPath(folder, levels, title, found);
}

// Templates sit directly in the template folder, so the level path is empty.
int CEnterpriseLayer::findTemplate(const char *title, ReportLookup &found) {
    found.clear();
    int32_t folder = -1;
    if (int code = findTemplateFolder(&folder); code != WK_SUCCESS)
        return code;
    return findReportInPath(folder, {}, title, found);
}

// Walks with create set, so missing levels are made first. A folder still -1 after a successful
// walk becomes WK_FOLDER_CREATE_FAILED. After the add, the report is read back to return the
// repository path of its file.
int CEnterpriseLayer::addReportInPath(int32_t parent, const FolderPath &titles, const char *title,
                                      const char *description, const char *file, int32_t flag, CStrBuf &path,
                                      int32_t *id) {
    *id = -1;
    path.assign("");
    int32_t folder = -1;
    int depth = -1;
    if (int code = walkFolderPath(parent, titles, true, &folder, &depth); code != WK_SUCCESS)
        return code;
    if (folder == -1)
        return WK_FOLDER_CREATE_FAILED;
    ESStatus status = es().ESAddReport(admin_, title, file, description, folder, flag, id);
    if (status != ES_SUCCESS) {
        *id = -1;
        return esFailure(admin_, status, WK_REPORT_CREATE_FAILED);
    }
    ReportInfo info;
    // A failure here leaves the report on the server with *id set and path empty.
    if (int code = getReportInfo(*id, info); code != WK_SUCCESS)
        return code;
    path.takeFrom(info.file);
    return WK_SUCCESS;
}

// Waits, reads the stored description and writes it back with the separator and three empty update
// times. For example, "Sales" becomes "Sales\r\n\r\n------------------\r\n\r\n\r\n".
int CEnterpriseLayer::markXmlReportDescription(int32_t id) {
    if (!cancellableSleep(kDescriptionDelay))
        return WK_CANCELLED;
    ReportInfo info;
    if (int code = getReportInfo(id, info); code != WK_SUCCESS)
        return code;
    CStrBuf description;
    if (!description.format(kMarkedDescription, info.description.getText(), "", "", ""))
        return WK_NO_MEMORY;
    return updateReport(id, nullptr, description.getText());
}

// Adds with flag 1 below the report folder, then marks the description. If marking fails, the
// report stays and *id keeps its id.
int CEnterpriseLayer::addXmlReport(const FolderPath &levels, const char *title, const char *description,
                                   const char *file, CStrBuf &path, int32_t *id) {
    *id = -1;
    int32_t folder = -1;
    if (int code = findReportFolder(&folder); code != WK_SUCCESS)
        return code;
    if (int code = addReportInPath(folder, levels, title, description, file, 1, path, id); code != WK_SUCCESS)
        return code;
    return markXmlReportDescription(*id);
}

// Adds with flag 1 below the combined folder, then sets its roles and rights. A rights failure
// leaves the report in place with *id set.
int CEnterpriseLayer::addCombinedReport(const FolderPath &levels, const char *title, const char *description,
                                        const char *file, CStrBuf &path, int32_t *id) {
    *id = -1;
    int32_t folder = -1;
    if (int code = findCombinedFolder(&folder); code != WK_SUCCESS)
        return code;
    if (int code = addReportInPath(folder, levels, title, description, file, 1, path, id); code != WK_SUCCESS)
        return code;
    return setCombinedRights(*id);
}

// Each group's name comes from its find method; only the name is passed to the server, and groupId
// is filled but not used here.
int CEnterpriseLayer::setCombinedRights(int32_t id) {
    CStrBuf group;
    int32_t groupId = -1;
    const struct {
        int (CEnterpriseLayer::*find)(CStrBuf &, int32_t *);
        int32_t role;
    } roles[] = {{&CEnterpriseLayer::findBaseGroup, 1}, {&CEnterpriseLayer::findViewerGroup, 2}};
    for (const auto &r : roles) {
        if (int code = (this->*r.find)(group, &groupId); code != WK_SUCCESS)
            return code;
        ESStatus status = es().ESSetObjectRole(admin_, id, r.role, group.getText());
        if (status != ES_SUCCESS)
            return esFailure(admin_, status, WK_REPORT_CREATE_FAILED);
    }
    // The same group buffer is reused; from here it holds the user group's name for every right
    // below.
    if (int code = findUserGroup(group, &groupId); code != WK_SUCCESS)
        return code;
    for (const Right &right : kCombinedRights) {
        ESStatus status = es().ESSetObjectRight(admin_, id, right.id, right.value, group.getText());
        if (status != ES_SUCCESS)
            return esFailure(admin_, status, WK_REPORT_CREATE_FAILED);
    }
    return WK_SUCCESS;
}

// Checks that the level path still exists under the combined folder, without creating it, before
// updating. The report itself is addressed by id alone. The new file path is read back into path.
int CEnterpriseLayer::updateCombinedReport(const FolderPath &levels, const char *description,
                                           const char *file, int32_t id, CStrBuf &path) {
    int32_t folder = -1, inPath = -1;
    int depth = -1;
    if (int code = findCombinedFolder(&folder); code != WK_SUCCESS)
        return code;
    if (int code = walkFolderPath(folder, levels, false, &inPath, &depth); code != WK_SUCCESS)
        return code;
    // A missing level is reported as a folder access failure; the report is not touched.
    if (inPath == -1)
        return WK_FOLDER_ACCESS_FAILED;
    if (int code = updateReport(id, file, description); code != WK_SUCCESS)
        return code;
    ReportInfo info;
    if (int code = getReportInfo(id, info); code != WK_SUCCESS)
        return code;
    path.takeFrom(info.file);
    return WK_SUCCESS;
}

// An existing title is updated when replace is set, or refused with WK_TITLE_EXISTS. A new title
// is added with flag 0, and its repository path is discarded.
int CEnterpriseLayer::addTemplate(const char *title, const char *description, const char *file,
                                  bool replace) {
    ReportLookup found;
    if (int code = findTemplate(title, found); code != WK_SUCCESS)
        return code;
    if (found.id != -1)
        return replace ? updateReport(found.id, file, description) : WK_TITLE_EXISTS;
    int32_t folder = -1, id = -1;
    if (int code = findTemplateFolder(&folder); code != WK_SUCCESS)
        return code;
    CStrBuf path;
    return addReportInPath(folder, {}, title, description, file, 0, path, &id);
}

int CEnterpriseLayer::getReportTime(int32_t id, CStrBuf &time) {
    ReportInfo info;
    if (int code = getReportInfo(id, info); code != WK_SUCCESS)
        return code;
    time.takeFrom(info.updateTime);
    return WK_SUCCESS;
}

// The server joins the template titles with separator. The count is written only when the joined
// text also fits one pipe reply field.
int CEnterpriseLayer::listTemplates(const char *separator, uint16_t *count, CStrBuf &titles) {
    *count = 0;
    titles.assign("");
    int32_t folder = -1;
    if (int code = findTemplateFolder(&folder); code != WK_SUCCESS)
        return code;
    int16_t n = 0;
    EsText text;
    ESStatus status = es().ESGetReportTitlesFromFolder(admin_, folder, separator, &n, &text.p);
    // Titles that the client cannot join into one text do not fit one reply
    // field either: the reply cannot be built, which is no matter of rights.
    bool tooLong = status == ES_OUT_OF_MEMORY;
    if (status != ES_SUCCESS && !tooLong)
        return esFailure(admin_, status, WK_REPORT_ACCESS_FAILED);
    // The server's text is still logged, but its code is replaced by WK_NO_MEMORY below.
    if (tooLong)
        esFailure(admin_, status, WK_NO_MEMORY);
    else
        tooLong = std::strlen(text.text()) >= kMaxPipeField || !titles.assign(text.text());
    if (tooLong) {
        titles.assign("");
        logPrint(1, "    The template titles do not fit into one reply of at most %zu bytes.\n",
                 kMaxPipeField);
        return WK_NO_MEMORY;
    }
    *count = static_cast<uint16_t>(n);
    return WK_SUCCESS;
}

// Runs

int CEnterpriseLayer::scheduleReport(int32_t reportId, const char *protectedPath, const char *user,
                                     const char *printer, int32_t *instance) {
    *instance = -1;
    // The protected path becomes the "_IVAL" value with its semicolons doubled. For example, "a;b"
    // gives "_ISRC=5;_OSRC=4;_IVAL=a;;b;".
    CStrBuf doubled, database;
    if (!doubleSemicolons(protectedPath, doubled) ||
        !database.format("_ISRC=5;_OSRC=4;_IVAL=%s;", doubled.getText()))
        return WK_NO_MEMORY;

    // A token of one logon for the report driver of the run.
    CStrBuf token;
    // The token comes from a separate logon as the scheduling user on the user session, which is
    // logged off whether or not the token was obtained.
    int code = logonUser(scheduleUser_.getText(), schedulePassword_.getText());
    if (code == WK_SUCCESS) {
        code = getLogonToken(user_, 1, 1, token);
        logoffUser();
    }
    if (code != WK_SUCCESS)
        return code;
    // Room for four output characters per started group of three token bytes, plus eight. A
    // 10-byte token gives (12/3)*4+8 = 24 bytes. capacity passes that size to encodeToken.
    std::vector<char> encoded((token.length() + 2) / 3 * 4 + 8);
    size_t capacity = encoded.size();
    CStrBuf userText;
    if (!encodeToken(reinterpret_cast<const unsigned char *>(token.getText()), token.length(), encoded.data(),
                     &capacity) ||
        !doubleSemicolons(encoded.data(), doubled) ||
        !userText.format("_DBUSR=%s;_ATOK=%s;", "", doubled.getText()))
        return WK_NO_MEMORY;

    // A blank server group is still passed on unchanged to scheduleNow.
    if (isBlank(serverGroup_.getText()))
        logPrint(1, "Running report on server group: determined by ZPS\n");
    else
        logPrint(1, "Running report on server group: %s\n", serverGroup_.getText());
    return scheduleNow(reportId, serverGroup_.getText(), database.getText(), user, userText.getText(),
                       printer, instance);
}

// Runs on the administrator session against the configured server name; "_XML_" and the empty last
// text are fixed for every run.
int CEnterpriseLayer::scheduleNow(int32_t reportId, const char *serverGroup, const char *database,
                                  const char *user, const char *userText, const char *printer,
                                  int32_t *instance) {
    ESStatus status = es().ESScheduleReportNow(admin_, serverName_.getText(), user, printer, serverGroup,
                                               "_XML_", database, userText, "", reportId, instance);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_REPORT_ACCESS_FAILED);
}

int CEnterpriseLayer::checkInstance(int32_t instance, bool *finished) {
    *finished = false;
    // Preset to 3 so the failure branch applies if the call reports success without setting a
    // status.
    int32_t status = 3;
    ESStatus rc = es().ESCheckReportStatus(admin_, instance, &status);
    if (rc != ES_SUCCESS)
        return esFailure(admin_, rc, WK_REPORT_START_FAILED);
    switch (status) {
    // These statuses count as still running: success with *finished left false, so waitForInstance
    // keeps polling.
    case 0:
    case 8:
    case 9:
        return WK_SUCCESS;
    case 1:
        *finished = true;
        return WK_SUCCESS;
    case 3:
        *finished = true;
        logCause(
            "Run %d on the enterprise server \"%s\" failed (run status 3); the server's record of the run "
            "names the cause.\n",
            static_cast<int>(instance), serverName_.getText());
        return WK_REPORT_RUN_FAILED;
    // Any status not listed ends the wait as an internal error.
    default:
        *finished = true;
        return WK_INTERNAL_ERROR;
    }
}

// Sleeps before each check, including the first. It returns on any error, on a finished run, or
// after the deadline. With the defaults that is about 3600000 / 3000 = 1200 checks. The deadline
// can be passed by up to one poll interval.
int CEnterpriseLayer::waitForInstance(int32_t instance) {
    DWORD poll = readAdminDword("Poll Interval", kDefaultPollInterval);
    DWORD limit = readAdminDword("Run Timeout", kDefaultRunTimeout);
    qk::clock::Deadline deadline{std::chrono::milliseconds(limit)};
    for (;;) {
        logPrint(1, "    Waiting for scheduled report to finish with poll interval of %d ms.\n",
                 static_cast<int>(poll));
        if (!cancellableSleep(poll))
            return WK_CANCELLED;
        bool finished = false;
        if (int code = checkInstance(instance, &finished); code != WK_SUCCESS || finished)
            return code;
        // Checked after the status, so a run that finishes during the last poll still counts as
        // finished.
        if (deadline.expired()) {
            logCause("Run %d on the enterprise server \"%s\" did not finish within %u ms (setting \"Run "
                     "Timeout\" under HKLM\\%s).\n",
                     static_cast<int>(instance), serverName_.getText(), static_cast<unsigned>(limit),
                     kAdminOptionsKey);
            return WK_REPORT_RUN_FAILED;
        }
    }
}

// Joins the two numbers with a comma, e.g. report 12 and run 345 give "12,345"; parseResult reads
// that form back.
int CEnterpriseLayer::formatResult(int32_t reportId, int32_t instance, CStrBuf &text) {
    return text.format("%d%s%d", reportId, ",", instance) ? WK_SUCCESS : WK_NO_MEMORY;
}

// Both outputs are 0 when text is null or has no comma.
void CEnterpriseLayer::parseResult(const char *text, int32_t *reportId, int32_t *instance) {
    *reportId = *instance = 0;
    const char *comma = text == nullptr ? nullptr : std::strchr(text, ',');
    if (comma == nullptr)
        return;
    auto number = [](const char *p) {
        errno = 0;
        // strtoll stops at the comma, so the first call reads only the report id. A part without
        // digits gives 0.
        long long v = std::strtoll(p, nullptr, 10);
        // Clamped to the int32_t range, so "99999999999,7" yields INT32_MAX and 7.
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    *reportId = number(text);
    *instance = number(comma + 1);
}

// Viewer URLs

int CEnterpriseLayer::buildViewerUrl(int32_t instance, const char *viewerKind, CStrBuf &url) {
    // "URL Template" and "URL Web Server" are required; a missing one returns settingMissing's
    // code. "URL Viewer" only supplies the viewer kind when the caller gives none.
    CStrBuf tmpl, server, defaultKind;
    for (auto [name, value] : {std::pair{"URL Template", &tmpl}, std::pair{"URL Web Server", &server}})
        if (!readAdminString(name, *value))
            return settingMissing(kAdminOptionsKey, name, REG_SZ);
    DWORD groupTree = readAdminDword("URL Group Tree", kDefaultGroupTree);
    readOptionalAdminString("URL Viewer", defaultKind);
    const char *kind = viewerKind != nullptr && *viewerKind != '\0' ? viewerKind : defaultKind.getText();
    // The template is never a format: only its "%s" and "%%" mean anything.
    if (!fillUrlTemplate(tmpl.getText(), server.getText(), url)) {
        logCause(
            "Setting \"URL Template\" under HKLM\\%s must hold \"%%s\" exactly once (for the web server) "
            "and no other conversion.\n",
            kAdminOptionsKey);
        return WK_SETTINGS_MISSING;
    }
    // Compared case-insensitively; any kind other than html or java, including empty, gets the
    // "actx" viewer.
    const char *init = strCompareNoCase(kind, "html") == 0   ? "&init=html_frame"
                       : strCompareNoCase(kind, "java") == 0 ? "&init=java&useutf8decode=1"
                                                             : "&init=actx&useutf8decode=1";
    CStrBuf tail;
    if (!tail.format("?cmd=view&pkg=0%s&tot=%d&id=%d", init, static_cast<int>(groupTree), instance) ||
        !url.append(tail.getText()))
        return WK_NO_MEMORY;
    return WK_SUCCESS;
}

// Refuses the configured administrator and viewer names with WK_INTERNAL_ERROR. Any other user
// logs on with the given password, and the URL-encoded token becomes "&zpstoken=".
int CEnterpriseLayer::buildSecureToken(const char *user, const char *password, CStrBuf &part) {
    if (int code = ensureSettings(); code != WK_SUCCESS)
        return code;
    if (isAdminUser(user) || isViewerUser(user))
        return WK_INTERNAL_ERROR;
    if (int code = logonUser(user, password); code != WK_SUCCESS)
        return code;
    // The user session stays open until the release request or the end.
    CStrBuf token, encoded;
    if (int code = getLogonToken(user_, 1, 999, token); code != WK_SUCCESS)
        return code;
    if (!urlEncode(token.getText(), encoded) || !part.format("&zpstoken=%s", encoded.getText()))
        return WK_NO_MEMORY;
    return WK_SUCCESS;
}

int CEnterpriseLayer::buildDistributeToken(int32_t instance, const char *user, const char *password,
                                           CStrBuf &part) {
    if (int code = ensureSettings(); code != WK_SUCCESS)
        return code;
    // The administrator logs on with the password given, never through the
    // stored logon; the viewer (or nobody named) through the viewer's.
    const char *name = user;
    const char *secret = password;
    // The administrator's name is replaced by the configured one, but the caller's password is
    // kept, even a null one.
    if (isAdminUser(user)) {
        name = adminUser_.getText();
    } else if (user == nullptr || *user == '\0' || isViewerUser(user)) {
        name = viewerUser_.getText();
        secret = viewerPassword_.getText();
    } else if (password == nullptr) {
        secret = defaultPassword_.getText();
    }
    // The server's text of a refused logon is not logged here; every logon failure becomes
    // WK_TOKEN_FAILED.
    if (logonUser(name, secret) != WK_SUCCESS)
        return WK_TOKEN_FAILED;

    // Each draw plus 4096 is written in hex around the token and run. For example, r1 = 5 starts
    // the text with "1005|".
    int r1 = randomDraw(), r2 = randomDraw(), r3 = randomDraw();
    CStrBuf token, text, enciphered, encoded;
    int code = getLogonToken(user_, 1, 999, token);
    if (code == WK_SUCCESS && !text.format("%x%c%s%c%x%c%d%c%x", r1 + 4096, '|', token.getText(), '|',
                                           r2 + 4096, '|', instance, '|', r3 + 4096))
        code = WK_NO_MEMORY;
    if (code == WK_SUCCESS) {
        EsText scrambled;
        // Encrypted on the user's own session, so the logoff below must come after this step.
        ESStatus status = es().ESEncryptString(user_, text.getText(), &scrambled.p);
        if (status != ES_SUCCESS)
            code = esFailure(user_, status, WK_TOKEN_FAILED);
        else if (!enciphered.assign(scrambled.text()))
            code = WK_NO_MEMORY;
    }
    // Reached on every path after a successful logon, so the user session is closed before any
    // return.
    logoffUser();
    if (code != WK_SUCCESS)
        return code;
    if (!urlEncode(enciphered.getText(), encoded) || !part.format("&zpsfxtoken=%s", encoded.getText()))
        return WK_NO_MEMORY;
    return WK_SUCCESS;
}

// File repository

int CEnterpriseLayer::getReportFolderPath(const char *path, CStrBuf &folder) {
    EsText text;
    ESStatus status = es().ESGetFolderPath(admin_, path, &text.p);
    if (status != ES_SUCCESS)
        return esFailure(admin_, status, WK_REPOSITORY_FAILED);
    return folder.assign(text.text()) ? WK_SUCCESS : WK_NO_MEMORY;
}

// The given session decides whose rights apply. When overwrite is false and the local file is
// already readable, the call fails without asking the server and without logging.
int CEnterpriseLayer::getFile(ESHANDLE session, const char *path, const char *localPath, bool overwrite) {
    if (!overwrite && fileReadable(localPath))
        return WK_REPOSITORY_FAILED;
    ESStatus status = es().ESGetFile(session, path, localPath);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(session, status, WK_REPOSITORY_FAILED);
}

// Only the repository path, the third text and the commit key are kept; the first and fourth texts
// are dropped. The file takes effect only after commitFile is called with commitKey.
int CEnterpriseLayer::putFileUnique(const char *localPath, const char *folder, const char *name,
                                    const char *extension, CStrBuf &path, CStrBuf &second,
                                    CStrBuf &commitKey) {
    EsText repositoryPath, first, third, fourth, key;
    ESStatus status = es().ESPutFileUniqueNoCommit(admin_, localPath, folder, name, extension,
                                                   &repositoryPath.p, &first.p, &third.p, &fourth.p, &key.p);
    if (status != ES_SUCCESS)
        return esFailure(admin_, status, WK_REPOSITORY_FAILED);
    if (!path.assign(repositoryPath.text()) || !second.assign(third.text()) || !commitKey.assign(key.text()))
        return WK_NO_MEMORY;
    return WK_SUCCESS;
}

// Finishes a putFileUnique upload; the key must come from that call.
int CEnterpriseLayer::commitFile(const char *commitKey) {
    ESStatus status = es().ESPutFileCommit(admin_, commitKey);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_REPOSITORY_FAILED);
}

// Replaces the file at an existing repository path on the administrator session.
int CEnterpriseLayer::overwriteFile(const char *localPath, const char *path) {
    ESStatus status = es().ESOverwriteFile(admin_, localPath, path);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_REPOSITORY_FAILED);
}

// Removes the repository file on the administrator session; a server failure maps to
// WK_REPOSITORY_FAILED.
int CEnterpriseLayer::removeFile(const char *path) {
    ESStatus status = es().ESRemoveFile(admin_, path);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_REPOSITORY_FAILED);
}
