// The ES entry points: each sets its outputs to their start values, checks
// its handle and arguments, calls the session's parts and hands out the
// results. Nothing else lives here.
#include "esapi.h"

#include "centsession.h"
#include "esruntime.h"
#include "sscrambler.h"

#include "qkwin/guarded.h"
#include "qkwin/heap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Frees a text or array of this library held by an output and clears it.
template <class T> void freeOut(T **p) {
    // A NULL output pointer, or one that already points at NULL, is left alone, so entries can
    // call this before checking their arguments.
    if (p != nullptr && *p != nullptr) {
        std::free(*p);
        *p = nullptr;
    }
}

// The start value is stored before any check, so a caller sees it even when the handle or another
// argument is rejected. A NULL output is skipped here and reported later by given.
template <class T> void startValue(T *p, T value) {
    if (p != nullptr)
        *p = value;
}

// Runs body on the session of handle; 504 for a bad handle.
template <class Body> ESStatus withSession(ESHANDLE handle, Body &&body) {
    // The handle is looked up inside qk::guarded with kEsThrown as its fallback status, so a bad
    // handle and the body's own work share the same guard.
    return qk::guarded(kEsThrown, [&]() -> ESStatus {
        CEntSession *session = findSession(handle);
        if (session == nullptr)
            return ES_INVALID_HANDLE;
        // The body receives the session by reference. A NULL session never reaches it.
        return body(*session);
    });
}

// Texts and output pointers the entry needs: a NULL one is an invalid
// parameter, and the server is not called.
bool given(std::initializer_list<const void *> pointers) {
    // The check returns false at the first NULL pointer. Pointers of any type, including char**
    // outputs, arrive here converted to const void*.
    for (const void *p : pointers)
        if (p == nullptr)
            return false;
    return true;
}

// The parameter error is recorded in the session's last error text, which ESGetErrorString later
// reads for any code other than 500 and 504.
ESStatus invalid(CEntSession &s) { return setError(s.lastError, ES_INVALID_PARAMETER); }

// Hands out copies of texts: all of them or, when memory runs out, none.
ESStatus handOut(CEntSession &s, std::initializer_list<std::pair<char **, const char *>> outs) {
    // All copies are made before any output is touched, so a failure leaves every output as the
    // entry left it (NULL after freeOut).
    std::vector<char *> copies;
    for (const auto &out : outs) {
        // A nullptr from qk::mallocCopy is treated as running out of memory. For example, with
        // three outputs and a failing second copy, the first copy is freed and 501 is returned
        // with nothing stored.
        char *copy = qk::mallocCopy(out.second);
        if (copy == nullptr) {
            for (char *c : copies)
                std::free(c);
            return setError(s.lastError, ES_OUT_OF_MEMORY);
        }
        copies.push_back(copy);
    }
    // The outputs are filled in the same order the copies were made, so copies[i] belongs to the
    // i-th pair.
    size_t i = 0;
    for (const auto &out : outs)
        *out.first = copies[i++];
    return ES_SUCCESS;
}

// Copies a text into a caller's buffer, cut to size - 1 bytes.
void copyCut(const char *text, char *buffer, int size) {
    // The caller must pass a size of at least 1, or size - 1 wraps. For example, "abcdef" with
    // size 4 copies 3 bytes and writes "abc" followed by a NUL.
    size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

} // namespace

// ---- Session ------------------------------------------------------------------

namespace {

// Logon steps of both logon entries: COM for this thread, a new session,
// logon; the handle only on success, COM undone on failure.
template <class Logon> ESStatus startSession(ESHANDLE *handle, Logon &&logon) {
    // COM is initialised on the calling thread before the session is built. Every path below that
    // gives no handle undoes this initialisation.
    if (FAILED(CoInitialize(nullptr)))
        return ES_SYSTEM_ERROR;
    // Construction uses nothrow new, so an allocation failure shows up as a null session and
    // leaves status at ES_OUT_OF_MEMORY.
    std::unique_ptr<CEntSession> session(new (std::nothrow) CEntSession);
    ESStatus status = ES_OUT_OF_MEMORY;
    if (session != nullptr)
        status = qk::guarded(kEsThrown, [&] { return logon(*session); });
    // The session is registered only after a successful logon. Id 0 stands for either a failed
    // logon or a failed registration.
    ESHANDLE id = status == ES_SUCCESS ? addSession(std::move(session)) : 0;
    if (id == 0) {
        // The cause is read before the session is destroyed, because it lives in the session.
        // Without a session the cause is 0.
        int cause = session != nullptr ? session->logonCause : 0;
        session.reset();
        CoUninitialize();
        // errno is written after reset and CoUninitialize, since those calls could change it. It
        // is written only for ES_LOGON_FAILED.
        if (status == ES_LOGON_FAILED)
            errno = cause; // set last: the caller reads it right after the call
        // A successful logon that could not be registered is reported as ES_OUT_OF_MEMORY. Any
        // other status is passed through.
        return status == ES_SUCCESS ? ESStatus{ES_OUT_OF_MEMORY} : status;
    }
    *handle = id;
    return ES_SUCCESS;
}

} // namespace

ESAPI ESStatus ESInitServer(const char *user, const char *password, const char *server, const char *authType,
                            ESHANDLE *handle) {
    return qk::guarded(kEsThrown, [&]() -> ESStatus {
        // The handle output is cleared first, so a caller testing it for 0 finds no stale handle
        // on any failure.
        startValue<ESHANDLE>(handle, 0);
        // These checks run before COM is touched. With no session to hold an error text,
        // ES_INVALID_PARAMETER is returned directly instead of through invalid.
        if (!given({user, password, server, authType, handle}))
            return ES_INVALID_PARAMETER;
        // The lambda carries the arguments of this logon kind into the shared steps.
        // ESInitServerWithToken passes its token the same way.
        return startSession(handle,
                            [&](CEntSession &s) { return s.logon(user, password, server, authType); });
    });
}

ESAPI ESStatus ESInitServerWithToken(const char *token, ESHANDLE *handle) {
    return qk::guarded(kEsThrown, [&]() -> ESStatus {
        startValue<ESHANDLE>(handle, 0);
        if (!given({token, handle}))
            return ES_INVALID_PARAMETER;
        return startSession(handle, [&](CEntSession &s) { return s.logonWithToken(token); });
    });
}

ESAPI ESStatus ESCleanupServer(ESHANDLE handle) {
    return qk::guarded(kEsThrown, [&]() -> ESStatus {
        // Removing the session from the table passes its ownership here. An unknown id yields
        // null.
        std::unique_ptr<CEntSession> session = removeSession(handle);
        if (session == nullptr)
            return ES_INVALID_HANDLE;
        // The session is destroyed before CoUninitialize, so its teardown still runs with COM
        // initialised on this thread. This balances the initialisation left by the logon.
        session.reset();
        CoUninitialize();
        return ES_SUCCESS;
    });
}

ESAPI int ESGetErrorString(ESHANDLE handle, ESStatus code, char *buffer, int bufferSize) {
    // Without a usable buffer nothing is written and 0 is returned, even for a bad handle.
    if (buffer == nullptr || bufferSize <= 0)
        return 0;
    // The buffer is cleared before the guarded work, so an exception or early 0 still leaves an
    // empty string.
    buffer[0] = '\0'; // what a failure leaves
    return qk::guardedOr(0, [&] {
        CEntSession *session = findSession(handle);
        // A status text is used for a missing session, for 500 and for 504. Every other code reads
        // the session's last error text instead.
        if (session == nullptr || code == ES_SUCCESS || code == ES_INVALID_HANDLE) {
            CStrBuf text;
            // A bad handle always gets the text of 504, whatever code was asked for.
            loadStatusText(session == nullptr ? ESStatus{ES_INVALID_HANDLE} : code, text);
            copyCut(text.getText(), buffer, bufferSize);
            // The result is 1 only when the length plus one is below bufferSize. For example, a
            // 5-character text gives 1 with a bufferSize of 7 and 0 with 6, though both hold it
            // whole.
            return text.length() + 1 < bufferSize ? 1 : 0;
        }
        // The last error text returns 1 even when it had to be cut.
        copyCut(session->lastError.getText(), buffer, bufferSize);
        return 1;
    });
}

ESAPI ESStatus ESGetLogonToken(ESHANDLE handle, int32_t first, int32_t second, char **token) {
    // The old text is freed before the handle check, so even a bad handle leaves *token NULL.
    freeOut(token);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        // This check sits inside the session body, so invalid can record its text in that session.
        if (!given({token}))
            return invalid(s);
        CStrBuf text;
        ESStatus status = s.logonToken(first, second, text);
        // A copy is made only on success. The server's failure status is returned as it is, with
        // the output left NULL.
        return status == ES_SUCCESS ? handOut(s, {{token, text.getText()}}) : status;
    });
}

ESAPI ESStatus ESEncryptString(ESHANDLE handle, const char *text, char **scrambled) {
    freeOut(scrambled);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({text, scrambled}))
            return invalid(s);
        bool ok = false;
        // ok reports whether the text fit the length field. The header sets the limit at 2^24
        // bytes.
        SAnsiString result = esScrambleText(SAnsiString(text), &ok);
        if (!ok)
            return invalid(s); // too long for the length field
        return handOut(s, {{scrambled, result.c_str()}});
    });
}

// ESFreeString and ESFreeIDs are one body.
ESAPI ESStatus ESFreeIDs(int32_t **ids) {
    // The NULL output cases are covered by freeOut, so this always returns ES_SUCCESS.
    freeOut(ids);
    return ES_SUCCESS;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wattribute-alias"
ESAPI void ESFreeString(char **text) __attribute__((alias("ESFreeIDs")));
#pragma GCC diagnostic pop

// ---- Current user -------------------------------------------------------------

ESAPI ESStatus ESHasRight(ESHANDLE handle, int32_t right, int32_t *granted) {
    startValue(granted, 0);
    return withSession(handle, [&](CEntSession &s) {
        // granted is written by hasRight through the reference. A NULL output becomes a recorded
        // parameter error.
        return granted ? s.currentUser.hasRight(right, *granted) : invalid(s);
    });
}

ESAPI ESStatus ESSetPassword(ESHANDLE handle, const char *oldPassword, const char *newPassword) {
    return withSession(handle, [&](CEntSession &s) {
        return given({oldPassword, newPassword}) ? s.currentUser.setPassword(oldPassword, newPassword)
                                                 : invalid(s);
    });
}

ESAPI ESStatus ESGetNumUserGroups(ESHANDLE handle, int32_t *count) {
    startValue(count, 0);
    return withSession(
        handle, [&](CEntSession &s) { return count ? s.currentUser.numUserGroups(*count) : invalid(s); });
}

ESAPI ESStatus ESGetUserGroupIDs(ESHANDLE handle, int32_t *count, int32_t **ids) {
    startValue(count, 0);
    // Any old array is freed before the handle check. Per the header, userGroupIds hands the array
    // out before filling it.
    freeOut(ids);
    return withSession(handle, [&](CEntSession &s) {
        return given({count, ids}) ? s.currentUser.userGroupIds(*count, ids) : invalid(s);
    });
}

// ---- Users and groups ---------------------------------------------------------

ESAPI ESStatus ESAddGroup(ESHANDLE handle, const char *name, const char *description, int32_t *id) {
    // -1 is the start value of every id output in this file.
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({name, description, id}) ? s.userGroups.addGroup(name, description, *id) : invalid(s);
    });
}

ESAPI ESStatus ESFindGroup(ESHANDLE handle, const char *name, int32_t *id) {
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({name, id}) ? s.userGroups.findGroup(name, *id) : invalid(s);
    });
}

ESAPI ESStatus ESSetUserPassword(ESHANDLE handle, const char *user, const char *password) {
    return withSession(handle, [&](CEntSession &s) {
        return given({user, password}) ? s.userGroups.setUserPassword(user, password) : invalid(s);
    });
}

ESAPI ESStatus ESAddUser(ESHANDLE handle, const char *name, const char *password, const char *description,
                         const char *furtherText, int32_t *id) {
    // All four texts and the id are required. The server is not called when any of them is NULL.
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({name, password, description, furtherText, id})
                   ? s.userGroups.addUser(name, password, description, furtherText, *id)
                   : invalid(s);
    });
}

ESAPI ESStatus ESFindUser(ESHANDLE handle, const char *name, int32_t *id) {
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({name, id}) ? s.userGroups.findUser(name, *id) : invalid(s);
    });
}

ESAPI ESStatus ESAddUserToGroup(ESHANDLE handle, const char *user, const char *group) {
    return withSession(handle, [&](CEntSession &s) {
        return given({user, group}) ? s.userGroups.addUserToGroup(user, group) : invalid(s);
    });
}

ESAPI ESStatus ESFindUserInGroup(ESHANDLE handle, const char *user, const char *group, int32_t *id) {
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({user, group, id}) ? s.userGroups.findUserInGroup(user, group, *id) : invalid(s);
    });
}

// ---- Roles and rights ---------------------------------------------------------

ESAPI ESStatus ESSetObjectRole(ESHANDLE handle, int32_t objectId, int32_t role, const char *group) {
    return withSession(handle, [&](CEntSession &s) {
        // Only the group text is checked here. objectId and role are passed to the object store as
        // given.
        return group ? s.objectStore.setObjectRole(objectId, role, group) : invalid(s);
    });
}

ESAPI ESStatus ESSetObjectRight(ESHANDLE handle, int32_t objectId, int32_t right, int32_t granted,
                                const char *group) {
    return withSession(handle, [&](CEntSession &s) {
        return group ? s.objectStore.setObjectRight(objectId, right, granted, group) : invalid(s);
    });
}

// ---- Folders ------------------------------------------------------------------

ESAPI ESStatus ESAddFolder(ESHANDLE handle, const char *title, int32_t parent, int32_t *id) {
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({title, id}) ? s.objectStore.addFolder(title, parent, *id) : invalid(s);
    });
}

ESAPI ESStatus ESFindFolderByTitle(ESHANDLE handle, const char *title, int32_t parent, int32_t *id) {
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({title, id}) ? s.objectStore.findFolderByTitle(title, parent, *id) : invalid(s);
    });
}

ESAPI ESStatus ESGetFolderTitle(ESHANDLE handle, int32_t id, char **title) {
    freeOut(title);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({title}))
            return invalid(s);
        CStrBuf text;
        ESStatus status = s.objectStore.getFolderTitle(id, text);
        return status == ES_SUCCESS ? handOut(s, {{title, text.getText()}}) : status;
    });
}

ESAPI ESStatus ESSetFolderTitle(ESHANDLE handle, const char *title, int32_t id) {
    return withSession(
        handle, [&](CEntSession &s) { return title ? s.objectStore.setFolderTitle(title, id) : invalid(s); });
}

// ---- Reports ------------------------------------------------------------------

ESAPI ESStatus ESAddReport(ESHANDLE handle, const char *title, const char *file, const char *description,
                           int32_t folder, int32_t, int32_t *id) {
    // The unnamed parameter after folder is not used. Title and description may be NULL and are
    // not checked, so only file and id are required.
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({file, id}) ? s.objectStore.addReport(title, file, description, folder, *id)
                                 : invalid(s);
    });
}

ESAPI ESStatus ESUpdateReport(ESHANDLE handle, const char *title, const char *file, const char *description,
                              int32_t id) {
    // No argument is checked here. NULL texts go to updateReport, which per the header leaves
    // those fields unchanged.
    return withSession(
        handle, [&](CEntSession &s) { return s.objectStore.updateReport(title, file, description, id); });
}

ESAPI ESStatus ESRefreshReport(ESHANDLE handle, int32_t id) {
    return withSession(handle, [&](CEntSession &s) { return s.objectStore.refreshReport(id); });
}

ESAPI ESStatus ESFindReportByTitle(ESHANDLE handle, const char *title, int32_t folder, int32_t *id) {
    startValue(id, -1);
    return withSession(handle, [&](CEntSession &s) {
        return given({title, id}) ? s.objectStore.findReportByTitle(title, folder, *id) : invalid(s);
    });
}

ESAPI ESStatus ESGetReportInfo(ESHANDLE handle, int32_t id, char **title, char **fileName, char **description,
                               char **updateTime) {
    freeOut(title);
    freeOut(fileName);
    freeOut(description);
    freeOut(updateTime);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({title, fileName, description, updateTime}))
            return invalid(s);
        // The four texts are filled by getReportInfo. They are copied to the caller only if the
        // whole call succeeds, and all four together.
        CStrBuf t, f, d, u;
        ESStatus status = s.objectStore.getReportInfo(id, t, f, d, u);
        if (status != ES_SUCCESS)
            return status;
        return handOut(s, {{title, t.getText()},
                           {fileName, f.getText()},
                           {description, d.getText()},
                           {updateTime, u.getText()}});
    });
}

ESAPI ESStatus ESGetReportTitlesFromFolder(ESHANDLE handle, int32_t folder, const char *separator,
                                           int16_t *count, char **titles) {
    // int16_t is given explicitly because the literal 0 would otherwise deduce T as int against
    // the int16_t* output.
    startValue<int16_t>(count, 0);
    freeOut(titles);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({separator, count, titles}))
            return invalid(s);
        CStrBuf text;
        int16_t n = 0;
        ESStatus status = s.objectStore.getReportTitles(folder, separator, n, text);
        if (status == ES_SUCCESS)
            status = handOut(s, {{titles, text.getText()}});
        // The count is stored only after the titles are handed out, so a failed copy leaves both
        // count 0 and titles NULL.
        if (status == ES_SUCCESS)
            *count = n;
        return status;
    });
}

ESAPI ESStatus ESScheduleReportNow(ESHANDLE handle, const char *, const char *owner, const char *printer,
                                   const char *serverGroup, const char *logonServer,
                                   const char *logonDatabase, const char *logonUser,
                                   const char *logonPassword, int32_t reportId, int32_t *instanceId) {
    startValue(instanceId, -1);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        // The logon values matter only for a non-empty logon server. For example, with a
        // logonServer of "", logonDatabase, logonUser and logonPassword may all be NULL, while
        // with "db1" all three must be given.
        bool logon = logonServer != nullptr && logonServer[0] != '\0';
        if (!given({owner, serverGroup, instanceId}) ||
            (logon && !given({logonDatabase, logonUser, logonPassword})))
            return invalid(s);
        // printer is passed unchecked and may be NULL. The first text parameter is unnamed and
        // never read.
        return s.objectStore.scheduleReportNow(owner, printer, serverGroup, logonServer, logonDatabase,
                                               logonUser, logonPassword, reportId, *instanceId);
    });
}

ESAPI ESStatus ESCheckReportStatus(ESHANDLE handle, int32_t instanceId, int32_t *status) {
    // 3 is the start status, which the header lists as failed.
    startValue(status, 3);
    return withSession(handle, [&](CEntSession &s) {
        return status ? s.objectStore.checkReportStatus(instanceId, *status) : invalid(s);
    });
}

// ---- File repository ----------------------------------------------------------

ESAPI ESStatus ESGetFRRootPath(ESHANDLE handle, char **root) {
    freeOut(root);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({root}))
            return invalid(s);
        CStrBuf text;
        ESStatus status = s.fileRepository.rootPath(text);
        return status == ES_SUCCESS ? handOut(s, {{root, text.getText()}}) : status;
    });
}

ESAPI ESStatus ESGetFilePaths(ESHANDLE handle, const char *path, char **first, char **second, char **third) {
    freeOut(first);
    freeOut(second);
    freeOut(third);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({path, first, second, third}))
            return invalid(s);
        CStrBuf a, b, c;
        ESStatus status = s.fileRepository.filePaths(path, a, b, c);
        return status == ES_SUCCESS
                   ? handOut(s, {{first, a.getText()}, {second, b.getText()}, {third, c.getText()}})
                   : status;
    });
}

ESAPI ESStatus ESGetFolderPath(ESHANDLE handle, const char *path, char **folder) {
    freeOut(folder);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({path, folder}))
            return invalid(s);
        CStrBuf text;
        ESStatus status = s.fileRepository.folderPath(path, text);
        return status == ES_SUCCESS ? handOut(s, {{folder, text.getText()}}) : status;
    });
}

ESAPI ESStatus ESGetFile(ESHANDLE handle, const char *path, const char *localPath) {
    return withSession(handle, [&](CEntSession &s) {
        return given({path, localPath}) ? s.fileRepository.getFile(path, localPath) : invalid(s);
    });
}

ESAPI ESStatus ESPutFileUniqueNoCommit(ESHANDLE handle, const char *localPath, const char *folder,
                                       const char *prefix, const char *extension, char **path, char **first,
                                       char **second, char **third, char **commitKey) {
    // All five outputs are freed up front, so none keeps a stale text after any failure.
    for (char **out : {path, first, second, third, commitKey})
        freeOut(out);
    return withSession(handle, [&](CEntSession &s) -> ESStatus {
        if (!given({localPath, folder, prefix, extension, path, first, second, third, commitKey}))
            return invalid(s);
        CStrBuf p, a, b, c, k;
        ESStatus status =
            s.fileRepository.putFileUniqueNoCommit(localPath, folder, prefix, extension, p, a, b, c, k);
        if (status != ES_SUCCESS)
            return status;
        // The five texts are handed out together or not at all. The commit key is what
        // ESPutFileCommit takes later.
        return handOut(s, {{path, p.getText()},
                           {first, a.getText()},
                           {second, b.getText()},
                           {third, c.getText()},
                           {commitKey, k.getText()}});
    });
}

ESAPI ESStatus ESOverwriteFile(ESHANDLE handle, const char *localPath, const char *path) {
    return withSession(handle, [&](CEntSession &s) {
        return given({localPath, path}) ? s.fileRepository.overwriteFile(localPath, path) : invalid(s);
    });
}

ESAPI ESStatus ESPutFileCommit(ESHANDLE handle, const char *commitKey) {
    return withSession(handle, [&](CEntSession &s) {
        // Only a NULL key is rejected here. Any other key goes to the repository as given.
        return commitKey ? s.fileRepository.putFileCommit(commitKey) : invalid(s);
    });
}

ESAPI ESStatus ESRemoveFile(ESHANDLE handle, const char *path) {
    return withSession(handle,
                       [&](CEntSession &s) { return path ? s.fileRepository.removeFile(path) : invalid(s); });
}
