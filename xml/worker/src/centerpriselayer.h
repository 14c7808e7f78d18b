// CEnterpriseLayer: the worker's side of the enterprise report server. It
// holds the server settings and two sessions (the administrator's, and a
// user's for one task) and offers what the request handlers need: users and
// groups, the configured folders, reports, runs, viewer URLs and the file
// repository. Every server call goes through EnterpriseClientBinding; a failed
// call logs the server's text and yields the worker code of the operation.
#pragma once

#include "esapi.h"

#include "cstrbuf.h"

#include "printengine/pxapi.h"

#include <cstdint>
#include <string>
#include <vector>

// The report whose password change only touches the stored default password.
inline constexpr const char *kDefaultPasswordMarker = " eapxzs_uatqqiq_mcj_bpherg ";

// The four texts of a report.
struct ReportInfo {
    CStrBuf title, file, description, updateTime;
    void clear() {
        for (CStrBuf *text : {&title, &file, &description, &updateTime})
            text->assign("");
    }
};

// What a look-up of a report in a folder path found: the repository path and
// description of its file and its id (-1 when not found), and the index of
// the first folder level that does not exist (-1 when all exist).
struct ReportLookup {
    CStrBuf path, description;
    int32_t id = -1;
    int depth = -1;
    void clear() {
        path.assign("");
        description.assign("");
        id = depth = -1;
    }
};

using FolderPath = std::vector<std::string>;

class CEnterpriseLayer {
  public:
    CEnterpriseLayer();
    CEnterpriseLayer(const CEnterpriseLayer &) = delete;
    CEnterpriseLayer &operator=(const CEnterpriseLayer &) = delete;
    // Logs the user session off, then the administrator session.
    virtual ~CEnterpriseLayer();

    // Settings and sessions.
    int loadSettings();
    int ensureSettings();
    int connect();
    void disconnect();
    int logonUser(const char *user, const char *password);
    int logonWithToken(const char *token);
    void logoffUser();
    bool isAdminUser(const char *name) const;
    bool isViewerUser(const char *name) const;
    ESHANDLE adminSession() const { return admin_; }
    ESHANDLE userSession() const { return user_; }
    int getLogonToken(ESHANDLE session, int32_t first, int32_t second, CStrBuf &token);
    int getZpsInfo(const ZPS_INFO **info);

    // Users and groups.
    int addGroup(const char *name, const char *description);
    int addUser(const char *user, const char *description, const char *furtherText, const char *password);
    int findBaseGroup(CStrBuf &name, int32_t *id);
    int findViewerGroup(CStrBuf &name, int32_t *id);
    int findUserGroup(CStrBuf &name, int32_t *id);
    bool userExists(const char *user);
    int setUserPassword(const char *user, const char *password);
    int hasAdminRights(const char *user, const char *password, int32_t *logon, int32_t *admin);
    // On the user session: whether the user belongs to "Admin Group" (3000
    // with *member set or cleared; 3200 when the setting is missing).
    int isInAdminGroup(const char *user, bool *member);

    // Folders.
    int folderHasTitle(const char *title, int32_t id, bool *matches);
    int findOrAddFolder(int32_t parent, const char *title, bool create, int32_t *id);
    int walkFolderPath(int32_t parent, const FolderPath &titles, bool create, int32_t *id, int *depth);
    int findRootFolder(int32_t *id);
    // Logs the root folder level (depth) that was not found with its setting; 3261.
    int rootFolderNotFound(const FolderPath &titles, int depth) const;
    int findStandardFolder(const char *nameValue, const char *idValue, int32_t *id);
    int findReportFolder(int32_t *id);
    int findTemplateFolder(int32_t *id);
    int findCombinedFolder(int32_t *id);
    int setFolderTitle(int32_t id, const char *title);
    int renameRootFolder(const char *title);
    int renameStandardFolder(const char *nameValue, const char *idValue, const char *title);
    int renameReportFolder(const char *title);
    int renameTemplateFolder(const char *title);
    int renameCombinedFolder(const char *title);

    // Reports.
    int getReportInfo(int32_t id, ReportInfo &info);
    int updateReport(int32_t id, const char *file, const char *description);
    int findReportByTitle(int32_t folder, const char *title, int32_t *id);
    int findReportInPath(int32_t parent, const FolderPath &titles, const char *title, ReportLookup &found);
    int findXmlReport(const FolderPath &levels, const char *title, ReportLookup &found);
    int findCombinedReport(const FolderPath &levels, const char *title, ReportLookup &found);
    int findTemplate(const char *title, ReportLookup &found);
    int addReportInPath(int32_t parent, const FolderPath &titles, const char *title, const char *description,
                        const char *file, int32_t flag, CStrBuf &path, int32_t *id);
    int addXmlReport(const FolderPath &levels, const char *title, const char *description, const char *file,
                     CStrBuf &path, int32_t *id);
    int markXmlReportDescription(int32_t id);
    int addCombinedReport(const FolderPath &levels, const char *title, const char *description,
                          const char *file, CStrBuf &path, int32_t *id);
    int updateCombinedReport(const FolderPath &levels, const char *description, const char *file, int32_t id,
                             CStrBuf &path);
    // The roles of the base and viewer groups and the user group's rights on
    // a combined report; 3264 when one of them cannot be set.
    int setCombinedRights(int32_t id);
    int addTemplate(const char *title, const char *description, const char *file, bool replace);
    int getReportTime(int32_t id, CStrBuf &time);
    int listTemplates(const char *separator, uint16_t *count, CStrBuf &titles);

    // Runs.
    int scheduleReport(int32_t reportId, const char *protectedPath, const char *user, const char *printer,
                       int32_t *instance);
    int scheduleNow(int32_t reportId, const char *serverGroup, const char *database, const char *user,
                    const char *userText, const char *printer, int32_t *instance);
    int checkInstance(int32_t instance, bool *finished);
    int waitForInstance(int32_t instance);
    static int formatResult(int32_t reportId, int32_t instance, CStrBuf &text);
    static void parseResult(const char *text, int32_t *reportId, int32_t *instance);

    // Viewer URLs.
    int buildViewerUrl(int32_t instance, const char *viewerKind, CStrBuf &url);
    int buildSecureToken(const char *user, const char *password, CStrBuf &part);
    int buildDistributeToken(int32_t instance, const char *user, const char *password, CStrBuf &part);

    // File repository.
    int getReportFolderPath(const char *path, CStrBuf &folder);
    int getFile(ESHANDLE session, const char *path, const char *localPath, bool overwrite);
    int putFileUnique(const char *localPath, const char *folder, const char *name, const char *extension,
                      CStrBuf &path, CStrBuf &second, CStrBuf &commitKey);
    int commitFile(const char *commitKey);
    int overwriteFile(const char *localPath, const char *path);
    int removeFile(const char *path);

    static bool doubleSemicolons(const char *text, CStrBuf &out);

  private:
    // Logs the server's text of a failed call on the session and returns code.
    int esFailure(ESHANDLE session, ESStatus status, int code);
    // Logs why a logon to the configured server failed (cause: the errno
    // value the client left) and where: refused, or the server not reached.
    void logLogonFailure(ESStatus status, int cause, const char *user) const;
    int readPassword(const char *name, CStrBuf &password);
    int findGroupSetting(const char *setting, CStrBuf &name, int32_t *id);
    int readRootFolders(FolderPath &titles);

    ESHANDLE admin_ = 0;
    ESHANDLE user_ = 0;
    CStrBuf serverName_;
    CStrBuf adminUser_, adminPassword_;
    CStrBuf viewerUser_, viewerPassword_;
    CStrBuf defaultPassword_;
    CStrBuf scheduleUser_, schedulePassword_;
    CStrBuf authType_;
    CStrBuf serverGroup_;
    ZPS_INFO zpsInfo_{};
};
