// qkpublisher: the enterprise server client's entry points (the ES family).
//
// A logon (ESInitServer, ESInitServerWithToken) gives a handle: an id in a
// process-wide table, never an address; 0 and unknown ids are answered with
// ES_INVALID_HANDLE. A session belongs to the thread that logged on; each
// logon leaves one COM initialisation on that thread, which ESCleanupServer
// undoes.
//
// Every entry that takes a handle first sets its outputs to their start
// values (ids -1, counts 0, texts and arrays freed and NULL, the status of
// ESCheckReportStatus 3) and returns ES_INVALID_HANDLE for a bad handle.
// Texts and id arrays handed out come from this library: give them back with
// ESFreeString or ESFreeIDs (one body), which clear the caller's pointer. An
// output pointer that still holds a text of this library is freed before a
// new text is stored. Several outputs of one call are handed out together or
// not at all; ESGetUserGroupIDs hands out its array before filling it.
//
// Texts are NUL-terminated in the ANSI code page. A NULL text where the entry
// gives NULL no meaning is ES_INVALID_PARAMETER, and the server is not called.
// The status texts are those of ESGetErrorString.
#pragma once

#include <cstdint>

#if defined(QK_BUILDING_PUBLISHER)
#define ESAPI extern "C" __attribute__((visibility("default")))
#else
#define ESAPI extern "C"
#endif

typedef uint32_t ESHANDLE;
typedef uint16_t ESStatus;

enum : ESStatus {
    ES_SUCCESS = 500,
    ES_OUT_OF_MEMORY = 501,
    ES_INTERNAL_ERROR = 502,
    ES_SYSTEM_ERROR = 503, // COM initialisation failed
    ES_INVALID_HANDLE = 504,
    ES_LOGON_FAILED = 505,
    ES_COM_FAILED = 506,
    ES_INVALID_PARAMETER = 507,
    ES_TOKEN_FAILED = 508,
    ES_TEMP_FILE_FAILED = 509,
    ES_PLUGIN_FAILED = 510,
    ES_GROUP_CREATE_FAILED = 600,
    ES_NOT_A_GROUP = 601,
    ES_GROUP_NOT_FOUND = 602,
    ES_GROUP_FAILED = 603,
    ES_USER_GROUPS_FAILED = 604,
    ES_USER_CREATE_FAILED = 620,
    ES_NOT_A_USER = 621,
    ES_PASSWORD_FAILED = 622,
    ES_USER_NOT_FOUND = 623,
    ES_USER_FAILED = 624,
    ES_ALREADY_EXISTS = 625,
    ES_ADD_TO_GROUP_FAILED = 630,
    ES_FIND_IN_GROUP_FAILED = 631,
    ES_FOLDER_CREATE_FAILED = 640,
    ES_NOT_A_FOLDER = 641,
    ES_REPORT_CREATE_FAILED = 680,
    ES_NOT_A_REPORT = 681,
    ES_SCHEDULE_FAILED = 682,
    ES_UPDATE_FAILED = 683,
    ES_REPORT_INFO_FAILED = 684,
    ES_REFRESH_FAILED = 685,
    ES_SERVER_GROUP_NOT_FOUND = 700,
    ES_SERVER_GROUP_FAILED = 701,
    ES_SET_TITLE_FAILED = 720,
    ES_LOGON_INFO_FAILED = 721,
    ES_SECURITY_FAILED = 722,
    ES_SCHEDULING_INFO_FAILED = 723,
    ES_PROCESSING_INFO_FAILED = 724,
    ES_PRINTER_FAILED = 725,
    ES_FORMAT_FAILED = 726,
    ES_GET_FILE_FAILED = 740,
    ES_PUT_FILE_FAILED = 741,
    ES_REMOVE_FILE_FAILED = 742,
};

// The string resource of a status: its code plus this.
enum : unsigned int { ES_TEXT_OFFSET = 37500 };

// Logs on (user, password, server "host:port", authentication type); the
// handle only on success. On ES_LOGON_FAILED, errno tells why (there is no
// session to hold a text): EACCES when the server refused the user and
// password (or the token); EHOSTUNREACH, ETIMEDOUT or ECONNRESET when the
// server could not be reached or its connection was lost; EINVAL when the
// server name is not usable; EPROTO otherwise.
ESAPI ESStatus ESInitServer(const char *user, const char *password, const char *server, const char *authType,
                            ESHANDLE *handle);
// Logs on with a logon token (it names its server).
ESAPI ESStatus ESInitServerWithToken(const char *token, ESHANDLE *handle);
// Logs off and destroys the session.
ESAPI ESStatus ESCleanupServer(ESHANDLE handle);
// The text of a status into buffer: for a bad handle the text of 504; for 500
// and 504 their texts (1 when the whole text fitted, its length plus one below
// bufferSize, else 0 with the text cut); for any other code the session's last
// error text, cut to bufferSize - 1 bytes (1). 0 when nothing was written.
ESAPI int ESGetErrorString(ESHANDLE handle, ESStatus code, char *buffer, int bufferSize);
// A new logon token of the session's user: valid for first minutes, for
// second logons.
ESAPI ESStatus ESGetLogonToken(ESHANDLE handle, int32_t first, int32_t second, char **token);
// The text scrambled (sscrambler.h); the server is not contacted. A text of
// 2^24 bytes or more is ES_INVALID_PARAMETER.
ESAPI ESStatus ESEncryptString(ESHANDLE handle, const char *text, char **scrambled);
// Free a text or id array of this library and set the pointer to NULL (a
// NULL pointer, or one pointing at NULL, does nothing). One body.
ESAPI void ESFreeString(char **text);
ESAPI ESStatus ESFreeIDs(int32_t **ids);

// The logged-on user: a server right, its password, its groups.
ESAPI ESStatus ESHasRight(ESHANDLE handle, int32_t right, int32_t *granted);
ESAPI ESStatus ESSetPassword(ESHANDLE handle, const char *oldPassword, const char *newPassword);
ESAPI ESStatus ESGetNumUserGroups(ESHANDLE handle, int32_t *count);
ESAPI ESStatus ESGetUserGroupIDs(ESHANDLE handle, int32_t *count, int32_t **ids);

// Users and groups; names compare without regard to case.
ESAPI ESStatus ESAddGroup(ESHANDLE handle, const char *name, const char *description, int32_t *id);
ESAPI ESStatus ESFindGroup(ESHANDLE handle, const char *name, int32_t *id);
ESAPI ESStatus ESSetUserPassword(ESHANDLE handle, const char *user, const char *password);
// 625 with the existing user's id when the name exists.
ESAPI ESStatus ESAddUser(ESHANDLE handle, const char *name, const char *password, const char *description,
                         const char *furtherText, int32_t *id);
ESAPI ESStatus ESFindUser(ESHANDLE handle, const char *name, int32_t *id);
ESAPI ESStatus ESAddUserToGroup(ESHANDLE handle, const char *user, const char *group);
ESAPI ESStatus ESFindUserInGroup(ESHANDLE handle, const char *user, const char *group, int32_t *id);

// Rights on objects, for a user group.
ESAPI ESStatus ESSetObjectRole(ESHANDLE handle, int32_t objectId, int32_t role, const char *group);
ESAPI ESStatus ESSetObjectRight(ESHANDLE handle, int32_t objectId, int32_t right, int32_t granted,
                                const char *group);

// Folders (parent 0: the top level).
ESAPI ESStatus ESAddFolder(ESHANDLE handle, const char *title, int32_t parent, int32_t *id);
ESAPI ESStatus ESFindFolderByTitle(ESHANDLE handle, const char *title, int32_t parent, int32_t *id);
ESAPI ESStatus ESGetFolderTitle(ESHANDLE handle, int32_t id, char **title);
ESAPI ESStatus ESSetFolderTitle(ESHANDLE handle, const char *title, int32_t id);

// Reports. ESAddReport gives an existing report's id when the title exists
// (its file untouched); NULL title and description are left out.
// ESUpdateReport leaves NULL texts unchanged.
ESAPI ESStatus ESAddReport(ESHANDLE handle, const char *title, const char *file, const char *description,
                           int32_t folder, int32_t flag, int32_t *id);
ESAPI ESStatus ESUpdateReport(ESHANDLE handle, const char *title, const char *file, const char *description,
                              int32_t id);
ESAPI ESStatus ESRefreshReport(ESHANDLE handle, int32_t id);
ESAPI ESStatus ESFindReportByTitle(ESHANDLE handle, const char *title, int32_t folder, int32_t *id);
ESAPI ESStatus ESGetReportInfo(ESHANDLE handle, int32_t id, char **title, char **fileName, char **description,
                               char **updateTime);
ESAPI ESStatus ESGetReportTitlesFromFolder(ESHANDLE handle, int32_t folder, const char *separator,
                                           int16_t *count, char **titles);

// Runs a report now: database logon values (only when the logon server is
// not empty), owner, printer (NULL: none), server group (empty: none). The
// first text is not used. The new instance's id.
ESAPI ESStatus ESScheduleReportNow(ESHANDLE handle, const char *processing, const char *owner,
                                   const char *printer, const char *serverGroup, const char *logonServer,
                                   const char *logonDatabase, const char *logonUser,
                                   const char *logonPassword, int32_t reportId, int32_t *instanceId);
// The server's run status of an instance (9 pending, 0 running, 1 done, 3 failed).
ESAPI ESStatus ESCheckReportStatus(ESHANDLE handle, int32_t instanceId, int32_t *status);

// File repository; paths are "qfs://" repository "/" path.
ESAPI ESStatus ESGetFRRootPath(ESHANDLE handle, char **root);
ESAPI ESStatus ESGetFilePaths(ESHANDLE handle, const char *path, char **first, char **second, char **third);
// The folder of a path relative to the root, in lower case, ending with '/'
// ("" for a file in the root).
ESAPI ESStatus ESGetFolderPath(ESHANDLE handle, const char *path, char **folder);
ESAPI ESStatus ESGetFile(ESHANDLE handle, const char *path, const char *localPath);
ESAPI ESStatus ESPutFileUniqueNoCommit(ESHANDLE handle, const char *localPath, const char *folder,
                                       const char *prefix, const char *extension, char **path, char **first,
                                       char **second, char **third, char **commitKey);
ESAPI ESStatus ESOverwriteFile(ESHANDLE handle, const char *localPath, const char *path);
ESAPI ESStatus ESPutFileCommit(ESHANDLE handle, const char *commitKey);
ESAPI ESStatus ESRemoveFile(ESHANDLE handle, const char *path);
