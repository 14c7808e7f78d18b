// qkjobportal: the job portal's entry points (the KG family).
//
// Every call runs one request of the portal-worker pipe protocol in a worker
// process of its own (qkjobrunner, or qkpubrunner when the setting "Mode" is
// "QE"), reads its one reply and ends the connection; only a secure URL keeps
// its worker connected until KGReleaseURL. Calls may come from any number of
// threads at once.
//
// Each entry has two exported forms with the same arguments: the plain name,
// which copies its texts into private ones, calls the working form (the name
// with a trailing T) and copies the results back, and the working form
// itself. A result text that does not fit its caller's buffer with its NUL
// makes the plain form answer KG_NO_MEMORY (the buffer then holds ""), while
// the working form hands it out cut to size - 1 bytes and a NUL. Sizes are
// 16-bit counts of bytes, the NUL included. A NULL text travels to the worker
// as a null field, any other with its NUL. Result buffers are set to "" and
// out values to 0 before anything else is done.
//
// Statuses: KG_* below, or a worker's code passed through unchanged (3000 to
// 3290, see KGGetErrorString); an error reply with any other code, or a
// reply that is not the one expected, is KG_INVALID_REPLY. Texts are in the
// ANSI code page.
#pragma once

#include <cstdint>

#if defined(QK_BUILDING_PORTAL)
#define KGAPI extern "C" __attribute__((visibility("default")))
#else
#define KGAPI extern "C"
#endif

typedef uint16_t PortalStatus;

enum : PortalStatus {
    KG_SUCCESS = 2000,
    KG_NO_MEMORY = 2001,     // also: a request or a result that does not fit its buffer
    KG_BAD_ARGUMENTS = 2002, // also: a list reply whose count does not match its titles
    KG_SYSTEM_ERROR = 2003,  // the worker could not be started
    KG_WRITE_FAILED = 2100,  // the request could not be written
    KG_READ_FAILED = 2101,   // no whole reply within "Worker Timeout"
    KG_INVALID_REPLY = 2999,
};

// The text of a status is string code + KG_TEXT_OFFSET of the portal.
enum : unsigned int { KG_TEXT_OFFSET = 30000 };

// The connection a secure URL keeps: an id in the portal's table, never an
// address, so that it may travel as a number; 0 is never a handle.
typedef uint32_t PortalWorkerHandle;

// The message text of any status, the portal's or a worker's: for
// KG_SYSTEM_ERROR the system's text of the thread's last error as
// "%s (0x%x)"; else the portal's text when it fits; else (or when that is
// empty) "Internal execution error!", cut to the buffer. The working form
// answers the length of the text, or for that fallback 1 when it fit whole
// and 0 when it was cut; nothing is written to a NULL buffer or size 0.
KGAPI void KGGetErrorString(PortalStatus code, char *buffer, uint16_t size);
KGAPI int KGGetErrorStringT(PortalStatus code, char *buffer, uint16_t size);

// Publishes and runs an ERP XML report (with a template title, on behalf of a
// user, to a printer or NULL); the result text "report id,instance id".
KGAPI PortalStatus KGProcessXML(const char *xmlPath, const char *templateTitle, const char *userName,
                                const char *printerName, char *result, uint16_t resultSize);
KGAPI PortalStatus KGProcessXMLT(const char *xmlPath, const char *templateTitle, const char *userName,
                                 const char *printerName, char *result, uint16_t resultSize);

// A viewer URL of a process-XML result whose logon lives as long as the
// worker: on success *handle holds the connection until KGReleaseURL (on
// failure it is 0).
KGAPI PortalStatus KGSecureURL(const char *result, const char *userName, const char *password,
                               const char *viewerKind, char *url, uint16_t urlSize,
                               PortalWorkerHandle *handle);
KGAPI PortalStatus KGSecureURLT(const char *result, const char *userName, const char *password,
                                const char *viewerKind, char *url, uint16_t urlSize,
                                PortalWorkerHandle *handle);
// Ends a secure URL's worker; the handle is gone afterwards whatever the
// result. 0, unknown and released handles: KG_BAD_ARGUMENTS, no worker touched.
KGAPI PortalStatus KGReleaseURL(PortalWorkerHandle handle);
KGAPI PortalStatus KGReleaseURLT(PortalWorkerHandle handle);

// A viewer URL of a process-XML result with a logon token of its own.
KGAPI PortalStatus KGDistributeURL(const char *result, const char *userName, const char *password,
                                   const char *viewerKind, char *url, uint16_t urlSize);
KGAPI PortalStatus KGDistributeURLT(const char *result, const char *userName, const char *password,
                                    const char *viewerKind, char *url, uint16_t urlSize);

// Adds (or, with replace 1, replaces) a template report file under a title.
KGAPI PortalStatus KGAddTemplate(const char *title, const char *description, const char *reportPath,
                                 uint8_t replace);
KGAPI PortalStatus KGAddTemplateT(const char *title, const char *description, const char *reportPath,
                                  uint8_t replace);

// Adds a server user (password NULL: the default password).
KGAPI PortalStatus KGAddUser(const char *userName, const char *password);
KGAPI PortalStatus KGAddUserT(const char *userName, const char *password);

// Logs on as logonUser and sets targetUser's password (NULL: no change).
KGAPI PortalStatus KGChangePassword(const char *logonUser, const char *logonPassword, const char *targetUser,
                                    const char *newPassword);
KGAPI PortalStatus KGChangePasswordT(const char *logonUser, const char *logonPassword, const char *targetUser,
                                     const char *newPassword);

// The template titles: a new array of *count titles owned by the portal,
// given back with KGFreeTemplates (*titles NULL and *count 0 on failure).
KGAPI PortalStatus KGListTemplates(char ***titles, uint16_t *count);
KGAPI PortalStatus KGListTemplatesT(char ***titles, uint16_t *count);
// Frees every non-NULL title and the array; a NULL array does nothing. The
// two names are one function.
KGAPI void KGFreeTemplates(char **titles, uint16_t count);
KGAPI void KGFreeTemplatesT(char **titles, uint16_t count);

// Renames the configured folders on the server; NULL leaves one unchanged.
KGAPI PortalStatus KGChangeFolderNames(const char *rootFolder, const char *reportFolder,
                                       const char *templateFolder, const char *combinedFolder);
KGAPI PortalStatus KGChangeFolderNamesT(const char *rootFolder, const char *reportFolder,
                                        const char *templateFolder, const char *combinedFolder);

// Copies a repository file to a local path, logged on with a run's token (its
// encoded text form).
KGAPI PortalStatus KGGetFile(const char *token, const char *repositoryPath, const char *localPath);
KGAPI PortalStatus KGGetFileT(const char *token, const char *repositoryPath, const char *localPath);

// Whether the user can log on, and whether it is an administrator (1 or 0).
KGAPI PortalStatus KGHasAdminRights(const char *userName, const char *password, int32_t *loggedOn,
                                    int32_t *isAdministrator);
KGAPI PortalStatus KGHasAdminRightsT(const char *userName, const char *password, int32_t *loggedOn,
                                     int32_t *isAdministrator);

// Converts an XML report as process XML would, without publishing it. With
// keep 1 the generated report file and database stay and their paths are
// handed out (both buffers then required); on an error reply of the worker
// its text goes into errorText (always required). The plain form copies the
// error text back whatever the result, the paths only on success.
KGAPI PortalStatus KGTestConvert(const char *xmlPath, const char *templateTitle, uint8_t keep,
                                 char *reportPath, uint16_t reportPathSize, char *databasePath,
                                 uint16_t databasePathSize, char *errorText, uint16_t errorTextSize);
KGAPI PortalStatus KGTestConvertT(const char *xmlPath, const char *templateTitle, uint8_t keep,
                                  char *reportPath, uint16_t reportPathSize, char *databasePath,
                                  uint16_t databasePathSize, char *errorText, uint16_t errorTextSize);

// The 28 names in binding order, for the libraries and programs that bind
// the portal by name: LIST(X) names X(entry) once per entry.
#define QK_JOBPORTAL_ENTRIES(X)                                                                              \
    X(KGGetErrorString)                                                                                      \
    X(KGGetErrorStringT)                                                                                     \
    X(KGProcessXML)                                                                                          \
    X(KGProcessXMLT)                                                                                         \
    X(KGSecureURL)                                                                                           \
    X(KGSecureURLT)                                                                                          \
    X(KGReleaseURL)                                                                                          \
    X(KGReleaseURLT)                                                                                         \
    X(KGDistributeURL)                                                                                       \
    X(KGDistributeURLT)                                                                                      \
    X(KGAddTemplate)                                                                                         \
    X(KGAddTemplateT)                                                                                        \
    X(KGAddUser)                                                                                             \
    X(KGAddUserT)                                                                                            \
    X(KGChangePassword)                                                                                      \
    X(KGChangePasswordT)                                                                                     \
    X(KGListTemplates)                                                                                       \
    X(KGListTemplatesT)                                                                                      \
    X(KGFreeTemplates)                                                                                       \
    X(KGFreeTemplatesT)                                                                                      \
    X(KGChangeFolderNames)                                                                                   \
    X(KGChangeFolderNamesT)                                                                                  \
    X(KGGetFile)                                                                                             \
    X(KGGetFileT)                                                                                            \
    X(KGHasAdminRights)                                                                                      \
    X(KGHasAdminRightsT)                                                                                     \
    X(KGTestConvert)                                                                                         \
    X(KGTestConvertT)
