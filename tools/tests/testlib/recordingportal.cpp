// A job portal of the tests' own, built as qkjobportal.so in a test folder:
// it answers from files in the folder named by QK_RECORDING_PORTAL and
// appends one line per call to its "record" there.
//   accounts: "user password admin" lines (admin 1 or 0)
//   fail:     "KGEntry code" lines: that entry answers the code
// Built with QK_PORTAL_PARTIAL it lacks KGTestConvertT, so a binding of the
// whole family refuses it.
#define QK_BUILDING_PORTAL
#include "kgapi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Read again on every call, so a test may point the portal at another folder between calls; with
// QK_RECORDING_PORTAL unset, the files are looked up in the process's current folder.
std::string folder() {
    const char *dir = std::getenv("QK_RECORDING_PORTAL");
    return dir ? dir : ".";
}

// A temporary stream opens "record" in append mode and closes at the end of the statement, so each
// line is on disk before the entry returns. If the folder cannot be opened, the line is dropped
// without a sign.
void record(const std::string &line) { std::ofstream(folder() + "/record", std::ios::app) << line << "\n"; }

// Quotes a present text and writes null bare, so the record tells a null argument from an empty
// one: null becomes null, "" becomes "". Nothing is escaped, so a value holding a quote or space
// is written as it is.
std::string text(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }

// Reads "fail" as whitespace-separated name and number pairs, and the first pair whose name equals
// the entry wins. With no "fail" file, or no pair for the entry, the call succeeds. A pair whose
// code is not a number ends the scan, so pairs after it are never seen. The code is cast to
// PortalStatus unchecked.
PortalStatus answer(const char *entry) {
    std::ifstream in(folder() + "/fail");
    std::string name;
    unsigned code = 0;
    while (in >> name >> code)
        if (name == entry)
            return static_cast<PortalStatus>(code);
    return KG_SUCCESS;
}

// 1 when the user logs on with the password, 2 when it is an administrator too.
int account(const char *user, const char *password) {
    // With no "accounts" file, every user counts as not logged on (0).
    std::ifstream in(folder() + "/accounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, pass;
        int admin = 0;
        // A line with fewer than three fields, a null user or a null password never matches. A
        // line with the right name but another password is passed over, so a later line for the
        // same user can still match. Example: "ann pw 1" with ann/pw gives 2, and "ann pw 0" gives
        // 1.
        if (fields >> name >> pass >> admin && user && password && name == user && pass == password)
            return admin ? 2 : 1;
    }
    return 0;
}

} // namespace

// Gives snprintf's count, the full length even when the text is cut to size. Code 7 gives "Portal
// status 7" and 15. This entry writes no record line.
KGAPI int KGGetErrorStringT(PortalStatus code, char *buffer, uint16_t size) {
    if (!buffer || size == 0)
        return 0;
    return std::snprintf(buffer, size, "Portal status %u", static_cast<unsigned>(code));
}
// The same text; the count is dropped.
KGAPI void KGGetErrorString(PortalStatus code, char *buffer, uint16_t size) {
    KGGetErrorStringT(code, buffer, size);
}

// The call is recorded before the fail file is read, so failing calls show in the record too. Both
// outputs are zeroed first, so any failing status leaves them 0. The pointers are written without
// a null check.
KGAPI PortalStatus KGHasAdminRightsT(const char *userName, const char *password, int32_t *loggedOn,
                                     int32_t *isAdministrator) {
    record("KGHasAdminRights " + text(userName) + " " + text(password));
    *loggedOn = *isAdministrator = 0;
    PortalStatus status = answer("KGHasAdminRights");
    if (status == KG_SUCCESS) {
        // found 2 (an administrator) sets both outputs to 1; found 1 sets only loggedOn.
        int found = account(userName, password);
        *loggedOn = found > 0;
        *isAdministrator = found > 1;
    }
    return status;
}
KGAPI PortalStatus KGHasAdminRights(const char *userName, const char *password, int32_t *loggedOn,
                                    int32_t *isAdministrator) {
    // Every plain form below forwards to its T form, which records the name without T, so the
    // record does not tell the two bindings apart.
    return KGHasAdminRightsT(userName, password, loggedOn, isAdministrator);
}

KGAPI PortalStatus KGChangePasswordT(const char *logonUser, const char *logonPassword, const char *targetUser,
                                     const char *newPassword) {
    record("KGChangePassword " + text(logonUser) + " " + text(logonPassword) + " " + text(targetUser) + " " +
           text(newPassword));
    // Only records and answers. The accounts file is not touched, so a later KGHasAdminRights
    // still checks the old password.
    return answer("KGChangePassword");
}
KGAPI PortalStatus KGChangePassword(const char *logonUser, const char *logonPassword, const char *targetUser,
                                    const char *newPassword) {
    return KGChangePasswordT(logonUser, logonPassword, targetUser, newPassword);
}

KGAPI PortalStatus KGChangeFolderNamesT(const char *rootFolder, const char *reportFolder,
                                        const char *templateFolder, const char *combinedFolder) {
    record("KGChangeFolderNames " + text(rootFolder) + " " + text(reportFolder) + " " + text(templateFolder) +
           " " + text(combinedFolder));
    // Records and answers only; no folder is renamed.
    return answer("KGChangeFolderNames");
}
KGAPI PortalStatus KGChangeFolderNames(const char *rootFolder, const char *reportFolder,
                                       const char *templateFolder, const char *combinedFolder) {
    return KGChangeFolderNamesT(rootFolder, reportFolder, templateFolder, combinedFolder);
}

// The rest is never called by the settings program.
#define QK_UNUSED_ENTRY(name, ...)                                                                           \
    KGAPI PortalStatus name(__VA_ARGS__) {                                                                   \
        record(#name);                                                                                       \
        return KG_BAD_ARGUMENTS;                                                                             \
    }
// Each entry made here records only its own name, T or not, with no arguments. It returns
// KG_BAD_ARGUMENTS without reading the fail file.
QK_UNUSED_ENTRY(KGProcessXML, const char *, const char *, const char *, const char *, char *, uint16_t)
QK_UNUSED_ENTRY(KGProcessXMLT, const char *, const char *, const char *, const char *, char *, uint16_t)
QK_UNUSED_ENTRY(KGSecureURL, const char *, const char *, const char *, const char *, char *, uint16_t,
                PortalWorkerHandle *)
QK_UNUSED_ENTRY(KGSecureURLT, const char *, const char *, const char *, const char *, char *, uint16_t,
                PortalWorkerHandle *)
QK_UNUSED_ENTRY(KGReleaseURL, PortalWorkerHandle)
QK_UNUSED_ENTRY(KGReleaseURLT, PortalWorkerHandle)
QK_UNUSED_ENTRY(KGDistributeURL, const char *, const char *, const char *, const char *, char *, uint16_t)
QK_UNUSED_ENTRY(KGDistributeURLT, const char *, const char *, const char *, const char *, char *, uint16_t)
QK_UNUSED_ENTRY(KGAddTemplate, const char *, const char *, const char *, uint8_t)
QK_UNUSED_ENTRY(KGAddTemplateT, const char *, const char *, const char *, uint8_t)
QK_UNUSED_ENTRY(KGAddUser, const char *, const char *)
QK_UNUSED_ENTRY(KGAddUserT, const char *, const char *)
QK_UNUSED_ENTRY(KGListTemplates, char ***, uint16_t *)
QK_UNUSED_ENTRY(KGListTemplatesT, char ***, uint16_t *)
QK_UNUSED_ENTRY(KGGetFile, const char *, const char *, const char *)
QK_UNUSED_ENTRY(KGGetFileT, const char *, const char *, const char *)
QK_UNUSED_ENTRY(KGTestConvert, const char *, const char *, uint8_t, char *, uint16_t, char *, uint16_t,
                char *, uint16_t)
#ifndef QK_PORTAL_PARTIAL
QK_UNUSED_ENTRY(KGTestConvertT, const char *, const char *, uint8_t, char *, uint16_t, char *, uint16_t,
                char *, uint16_t)
#endif
KGAPI void KGFreeTemplates(char **, uint16_t) { record("KGFreeTemplates"); }
// Records its own T name, unlike the forwarding pairs above.
KGAPI void KGFreeTemplatesT(char **, uint16_t) { record("KGFreeTemplatesT"); }
