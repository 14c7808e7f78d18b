// The KG entry points: each checks its arguments, runs its request through
// the portal and hands out the results; the plain forms wrap the working
// forms in private copies. Nothing else lives here.
#include "kgapi.h"

#include "cjobportal.h"
#include "fileutil.h"
#include "portalreply.h"
#include "portalruntime.h"
#include "privatecopy.h"

#include "cstrbuf.h"

#include "qkwin/error.h"
#include "qkwin/guarded.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The status whose portal text KGGetErrorStringT loads as its fallback. Because it has the same
// number as KG_BAD_ARGUMENTS, that status's own text and the fallback are the same text.
enum : unsigned int { kTextInternalError = KG_BAD_ARGUMENTS };

// What an entry answers when its body throws.
constexpr qk::Thrown<PortalStatus> kThrown{KG_BAD_ARGUMENTS, KG_NO_MEMORY};

// Each request in this file reaches the one shared CJobPortal through here. KGReleaseURLT also
// uses CJobPortal's static buildRequest.
CJobPortal &portalClient() { return CJobPortal::instance(); }

// A result buffer the caller must give: set to "", false when it is missing.
bool clearResult(char *buffer, uint16_t size) {
    // A missing buffer or a size of 0 answers false without writing anything. The callers turn
    // that into KG_BAD_ARGUMENTS before any worker is started.
    if (buffer == nullptr || size == 0)
        return false;
    // Size is at least 1 here, so byte 0 is always inside the caller's buffer.
    buffer[0] = '\0';
    return true;
}

// Out values are set before any argument check, so a caller's value is defined even when the entry
// rejects its other arguments. A NULL pointer is skipped here, and each caller decides afterwards
// whether NULL is an error.
template <class T> void startValue(T *p, T value) {
    if (p != nullptr)
        *p = value;
}

// A request whose reply carries no result.
PortalStatus plainRequest(uint16_t code, std::initializer_list<RequestField> fields) {
    // For requests whose reply holds nothing to hand out. Whatever the reply parsed into is
    // dropped, and run's status is passed through unchanged.
    ReplyMessage message;
    PortalReply reply;
    return portalClient().run(code, fields, message, reply);
}

// A request whose reply is one text, into (result, size).
PortalStatus textRequest(uint16_t code, std::initializer_list<RequestField> fields, char *result,
                         uint16_t size) {
    // The result is cleared before the request, so every failure, including one from the worker,
    // leaves the caller "".
    if (!clearResult(result, size))
        return KG_BAD_ARGUMENTS;
    ReplyMessage message;
    PortalReply reply;
    PortalStatus status = portalClient().run(code, fields, message, reply);
    // The text is copied only on success. copyCut's answer is ignored because the working form
    // hands out a cut text with KG_SUCCESS; for example, a 12-byte URL into size 8 gives its first
    // 7 bytes and a NUL.
    if (status == KG_SUCCESS)
        copyCut(reply.texts[0], result, size);
    return status;
}

// The plain form of a call with texts only.
template <class Working>
PortalStatus plainTexts(std::initializer_list<const char *> texts, Working &&working) {
    // If copying the texts fails, the working form is never called and the answer is KG_NO_MEMORY.
    // The copies live until the lambda ends, which is after the working form has returned.
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        PrivateTexts copies(texts);
        return copies.ok() ? working(copies) : PortalStatus{KG_NO_MEMORY};
    });
}

// The plain form of a call with texts and one result text.
template <class Working>
PortalStatus plainTextResult(std::initializer_list<const char *> texts, char *result, uint16_t size,
                             Working &&working) {
    // Both the text copies and the private result buffer must exist before the working form runs.
    // The working form writes into the private buffer, not the caller's.
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        PrivateTexts copies(texts);
        PrivateResult out(result, size);
        if (!copies.ok() || !out.ok())
            return KG_NO_MEMORY;
        PortalStatus status = working(copies, out);
        // The result is copied back only on success. copyBack failing means the text plus its NUL
        // did not fit the caller's size, which turns a success into KG_NO_MEMORY.
        return status == KG_SUCCESS && !out.copyBack() ? PortalStatus{KG_NO_MEMORY} : status;
    });
}

} // namespace

// ---- Texts --------------------------------------------------------------------

KGAPI int KGGetErrorStringT(PortalStatus code, char *buffer, uint16_t size) {
    DWORD lastError = GetLastError(); // before anything else can change it
    // With no buffer nothing is written and the answer is 0. The fallback answer for a cut text is
    // also 0.
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    // An exception anywhere in the lookup answers 0, and the buffer keeps whatever was written so
    // far.
    return qk::guardedOr(0, [&] {
        if (code == KG_SYSTEM_ERROR) {
            // The error saved on entry is set again, so getLastErrorText reports the caller's
            // error and not one raised since.
            SetLastError(lastError);
            getLastErrorText(buffer, size);
        } else {
            CStrBuf text;
            portal::loadStatusText(code, text);
            // The portal's text is taken only when it fits whole with its NUL. For size 10, a
            // 9-byte text is copied, but a 10-byte text leaves "" and falls through to the
            // fallback.
            if (text.length() < size)
                copyCut(text.getText(), buffer, size);
        }
        // An empty portal text counts as missing, just like one that did not fit.
        if (buffer[0] != '\0')
            return static_cast<int>(std::strlen(buffer));
        CStrBuf fallback;
        portal::loadStatusText(kTextInternalError, fallback);
        // The fallback is the one text that may be cut. The answer is 1 when it fit whole and 0
        // when it was cut.
        return copyCut(fallback.getText(), buffer, size) ? 1 : 0;
    });
}

KGAPI void KGGetErrorString(PortalStatus code, char *buffer, uint16_t size) {
    DWORD lastError = GetLastError();
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    // The working form writes into a private copy of the caller's size. If this allocation fails,
    // the caller keeps "".
    char *copy = static_cast<char *>(std::malloc(size));
    if (copy == nullptr)
        return;
    SetLastError(lastError);
    // The working form's answer is dropped. What it writes is at most size - 1 bytes and a NUL, so
    // the copy back below always fits whole.
    KGGetErrorStringT(code, copy, size);
    copyCut(copy, buffer, size);
    std::free(copy);
}

// ---- Process XML and viewer URLs ------------------------------------------------

KGAPI PortalStatus KGProcessXMLT(const char *xmlPath, const char *templateTitle, const char *userName,
                                 const char *printerName, char *result, uint16_t resultSize) {
    // The four texts become the request's fields in this order. A NULL printer name is sent as a
    // null field.
    return qk::guarded(kThrown, [&] {
        return textRequest(PIPE_PROCESS_XML, {xmlPath, templateTitle, userName, printerName}, result,
                           resultSize);
    });
}

KGAPI PortalStatus KGProcessXML(const char *xmlPath, const char *templateTitle, const char *userName,
                                const char *printerName, char *result, uint16_t resultSize) {
    // The result text "report id,instance id" goes through the private buffer. A text that is too
    // long becomes KG_NO_MEMORY instead of being cut.
    return plainTextResult({xmlPath, templateTitle, userName, printerName}, result, resultSize,
                           [](const PrivateTexts &in, PrivateResult &out) {
                               return KGProcessXMLT(in[0], in[1], in[2], in[3], out.data(), out.size());
                           });
}

KGAPI PortalStatus KGSecureURLT(const char *result, const char *userName, const char *password,
                                const char *viewerKind, char *url, uint16_t urlSize,
                                PortalWorkerHandle *handle) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        // The handle is zeroed first, so every failure below leaves the caller 0.
        startValue<PortalWorkerHandle>(handle, 0);
        // Both the URL buffer and the handle are required. Without either, no worker is started.
        if (!clearResult(url, urlSize) || handle == nullptr)
            return KG_BAD_ARGUMENTS;
        ReplyMessage message;
        PortalReply reply;
        WorkerConnection connection;
        // Passing the connection makes run keep the worker connected after its reply, instead of
        // ending it as the other entries do.
        PortalStatus status = portalClient().run(PIPE_SECURE_URL, {result, userName, password, viewerKind},
                                                 message, reply, &connection);
        if (status != KG_SUCCESS)
            return status;
        // The connection is copied to the heap for the table, which answers its id. A failed
        // allocation or a table answer of 0 both lead to the branch below.
        std::unique_ptr<WorkerConnection> held(new (std::nothrow) WorkerConnection(connection));
        PortalWorkerHandle id = held ? portal::secureConnections().add(std::move(held)) : 0;
        if (id == 0) {
            // The worker is closed so that no connection stays open without a handle to release
            // it.
            portalClient().closeWorker(connection);
            return KG_NO_MEMORY;
        }
        // The handle is set only after the table holds the connection, and the URL may be cut to
        // the buffer here.
        copyCut(reply.texts[0], url, urlSize);
        *handle = id;
        return KG_SUCCESS;
    });
}

KGAPI PortalStatus KGSecureURL(const char *result, const char *userName, const char *password,
                               const char *viewerKind, char *url, uint16_t urlSize,
                               PortalWorkerHandle *handle) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        // A NULL handle is passed on as NULL, so the working form answers KG_BAD_ARGUMENTS. The
        // private URL buffer is what lets a long URL be rejected instead of cut.
        startValue<PortalWorkerHandle>(handle, 0);
        PrivateTexts in({result, userName, password, viewerKind});
        PrivateResult out(url, urlSize);
        if (!in.ok() || !out.ok())
            return KG_NO_MEMORY;
        // The id is held locally, so the caller's handle stays 0 until the URL has been copied
        // back whole.
        PortalWorkerHandle held = 0;
        PortalStatus status = KGSecureURLT(in[0], in[1], in[2], in[3], out.data(), out.size(),
                                           handle != nullptr ? &held : nullptr);
        if (status != KG_SUCCESS)
            return status;
        if (!out.copyBack()) {
            KGReleaseURLT(held); // the URL cannot be handed out: nothing may keep its worker
            return KG_NO_MEMORY;
        }
        *handle = held;
        return KG_SUCCESS;
    });
}

KGAPI PortalStatus KGReleaseURLT(PortalWorkerHandle handle) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        // The handle is removed from the table first, so it is gone whatever follows. If two
        // threads release the same handle, only one receives the connection; the other answers
        // KG_BAD_ARGUMENTS.
        std::unique_ptr<WorkerConnection> connection = portal::secureConnections().remove(handle);
        if (!connection)
            return KG_BAD_ARGUMENTS;
        RequestMessage request;
        // The release request has no fields. If building it fails, nothing is exchanged, but the
        // worker is still closed below.
        PortalStatus status = CJobPortal::buildRequest(PIPE_RELEASE_URL, {}, request);
        ReplyMessage message;
        PortalReply reply;
        if (status == KG_SUCCESS)
            status = portalClient().exchange(*connection, request, message, reply);
        // The worker is closed whatever the exchange answered, and the exchange's status is the
        // entry's result.
        portalClient().closeWorker(*connection);
        return status;
    });
}

// With no texts and no result buffers there is nothing to copy, so the plain form just forwards.
KGAPI PortalStatus KGReleaseURL(PortalWorkerHandle handle) { return KGReleaseURLT(handle); }

KGAPI PortalStatus KGDistributeURLT(const char *result, const char *userName, const char *password,
                                    const char *viewerKind, char *url, uint16_t urlSize) {
    return qk::guarded(kThrown, [&] {
        // Same shape as process XML. The URL carries its own logon token, so no connection is kept
        // and no handle is given out.
        return textRequest(PIPE_DISTRIBUTE_URL, {result, userName, password, viewerKind}, url, urlSize);
    });
}

KGAPI PortalStatus KGDistributeURL(const char *result, const char *userName, const char *password,
                                   const char *viewerKind, char *url, uint16_t urlSize) {
    return plainTextResult({result, userName, password, viewerKind}, url, urlSize,
                           [](const PrivateTexts &in, PrivateResult &out) {
                               return KGDistributeURLT(in[0], in[1], in[2], in[3], out.data(), out.size());
                           });
}

// ---- Templates, users, folders ------------------------------------------------

KGAPI PortalStatus KGAddTemplateT(const char *title, const char *description, const char *reportPath,
                                  uint8_t replace) {
    return qk::guarded(kThrown, [&] {
        // The replace value is sent as a flag field, not as a text.
        return plainRequest(PIPE_ADD_TEMPLATE, {title, description, reportPath, RequestField::flag(replace)});
    });
}

KGAPI PortalStatus KGAddTemplate(const char *title, const char *description, const char *reportPath,
                                 uint8_t replace) {
    // Only the three texts are copied; replace is passed straight through.
    return plainTexts({title, description, reportPath},
                      [&](const PrivateTexts &in) { return KGAddTemplateT(in[0], in[1], in[2], replace); });
}

KGAPI PortalStatus KGAddUserT(const char *userName, const char *password) {
    // The description and the further text stay empty.
    return qk::guarded(kThrown, [&] { return plainRequest(PIPE_ADD_USER, {userName, "", "", password}); });
}

KGAPI PortalStatus KGAddUser(const char *userName, const char *password) {
    return plainTexts({userName, password}, [](const PrivateTexts &in) { return KGAddUserT(in[0], in[1]); });
}

KGAPI PortalStatus KGChangePasswordT(const char *logonUser, const char *logonPassword, const char *targetUser,
                                     const char *newPassword) {
    return qk::guarded(kThrown, [&] {
        // A NULL new password is sent as a null field, which leaves the target's password
        // unchanged.
        return plainRequest(PIPE_CHANGE_PASSWORD, {logonUser, logonPassword, targetUser, newPassword});
    });
}

KGAPI PortalStatus KGChangePassword(const char *logonUser, const char *logonPassword, const char *targetUser,
                                    const char *newPassword) {
    return plainTexts({logonUser, logonPassword, targetUser, newPassword},
                      [](const PrivateTexts &in) { return KGChangePasswordT(in[0], in[1], in[2], in[3]); });
}

KGAPI PortalStatus KGListTemplatesT(char ***titles, uint16_t *count) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        // Both out values are cleared before the check, and both are required.
        startValue<char **>(titles, nullptr);
        startValue<uint16_t>(count, 0);
        if (titles == nullptr || count == nullptr)
            return KG_BAD_ARGUMENTS;
        ReplyMessage message;
        PortalReply reply;
        PortalStatus status = portalClient().run(PIPE_LIST_TEMPLATES, {"\n"}, message, reply);
        char **list = nullptr;
        // The single reply text is split into reply.count titles. A count that does not match the
        // titles answers KG_BAD_ARGUMENTS.
        if (status == KG_SUCCESS)
            status = splitTitles(reply.texts[0], reply.count, &list);
        // The out values are set only when both the request and the split succeed; otherwise they
        // stay NULL and 0.
        if (status == KG_SUCCESS) {
            *titles = list;
            *count = reply.count;
        }
        return status;
    });
}

KGAPI PortalStatus KGListTemplates(char ***titles, uint16_t *count) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        startValue<char **>(titles, nullptr);
        startValue<uint16_t>(count, 0);
        char **list = nullptr;
        uint16_t n = 0;
        // Missing out pointers are passed on as NULL, so the working form rejects them with
        // KG_BAD_ARGUMENTS.
        PortalStatus status =
            KGListTemplatesT(titles != nullptr ? &list : nullptr, count != nullptr ? &n : nullptr);
        // An empty list answers success with *titles NULL and *count 0.
        if (status != KG_SUCCESS || n == 0)
            return status;
        // The caller's array is a second one; the titles move over to it.
        auto **copy = static_cast<char **>(std::malloc(n * sizeof(char *)));
        if (copy == nullptr) {
            // When the second array cannot be made, the titles and the first array are freed. The
            // caller keeps NULL and 0.
            freeTitles(list, n);
            return KG_NO_MEMORY;
        }
        // Only the pointers are copied. The title strings now belong to the new array, so freeing
        // the old array below must not free them.
        std::memcpy(copy, list, n * sizeof(char *));
        std::free(list);
        *titles = copy;
        *count = n;
        return KG_SUCCESS;
    });
}

KGAPI void KGFreeTemplates(char **titles, uint16_t count) { freeTitles(titles, count); }

// The alias makes both exported names the same function body.
KGAPI void KGFreeTemplatesT(char **titles, uint16_t count) __attribute__((alias("KGFreeTemplates")));

KGAPI PortalStatus KGChangeFolderNamesT(const char *rootFolder, const char *reportFolder,
                                        const char *templateFolder, const char *combinedFolder) {
    return qk::guarded(kThrown, [&] {
        // A NULL folder name is sent as a null field, which leaves that folder unchanged.
        return plainRequest(PIPE_CHANGE_FOLDER_NAMES,
                            {rootFolder, reportFolder, templateFolder, combinedFolder});
    });
}

KGAPI PortalStatus KGChangeFolderNames(const char *rootFolder, const char *reportFolder,
                                       const char *templateFolder, const char *combinedFolder) {
    return plainTexts({rootFolder, reportFolder, templateFolder, combinedFolder}, [](const PrivateTexts &in) {
        return KGChangeFolderNamesT(in[0], in[1], in[2], in[3]);
    });
}

// ---- Files, rights, test conversion -------------------------------------------

KGAPI PortalStatus KGGetFileT(const char *token, const char *repositoryPath, const char *localPath) {
    return qk::guarded(kThrown, [&] {
        // The token is sent in its encoded text form, exactly as given.
        return plainRequest(PIPE_GET_FILE, {token, repositoryPath, localPath});
    });
}

KGAPI PortalStatus KGGetFile(const char *token, const char *repositoryPath, const char *localPath) {
    return plainTexts({token, repositoryPath, localPath},
                      [](const PrivateTexts &in) { return KGGetFileT(in[0], in[1], in[2]); });
}

KGAPI PortalStatus KGHasAdminRightsT(const char *userName, const char *password, int32_t *loggedOn,
                                     int32_t *isAdministrator) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        // Both values start at 0 and both pointers are required.
        startValue<int32_t>(loggedOn, 0);
        startValue<int32_t>(isAdministrator, 0);
        if (loggedOn == nullptr || isAdministrator == nullptr)
            return KG_BAD_ARGUMENTS;
        ReplyMessage message;
        PortalReply reply;
        // The two numbers are handed out only on success.
        PortalStatus status = portalClient().run(PIPE_HAS_ADMIN_RIGHTS, {userName, password}, message, reply);
        if (status == KG_SUCCESS) {
            *loggedOn = reply.numbers[0];
            *isAdministrator = reply.numbers[1];
        }
        return status;
    });
}

KGAPI PortalStatus KGHasAdminRights(const char *userName, const char *password, int32_t *loggedOn,
                                    int32_t *isAdministrator) {
    // Only the texts are copied; the out pointers go straight to the working form.
    return plainTexts({userName, password}, [&](const PrivateTexts &in) {
        return KGHasAdminRightsT(in[0], in[1], loggedOn, isAdministrator);
    });
}

KGAPI PortalStatus KGTestConvertT(const char *xmlPath, const char *templateTitle, uint8_t keep,
                                  char *reportPath, uint16_t reportPathSize, char *databasePath,
                                  uint16_t databasePathSize, char *errorText, uint16_t errorTextSize) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        // All three buffers are cleared before the check, so each one given is "" whatever
        // follows.
        bool given = clearResult(errorText, errorTextSize);
        // The paths are needed only when the files are kept.
        bool report = clearResult(reportPath, reportPathSize);
        bool database = clearResult(databasePath, databasePathSize);
        // With keep 0 the path buffers may be missing. With keep 1 and, say, databasePath NULL,
        // the answer is KG_BAD_ARGUMENTS and no worker is started.
        if (!given || (keep != 0 && !(report && database)))
            return KG_BAD_ARGUMENTS;
        ReplyMessage message;
        PortalReply reply;
        PortalStatus status = portalClient().run(
            PIPE_TEST_CONVERT, {xmlPath, templateTitle, RequestField::flag(keep)}, message, reply);
        if (status == KG_SUCCESS) {
            // The paths are handed out only when the files are kept, and each may be cut to its
            // buffer.
            if (keep != 0) {
                copyCut(reply.texts[0], reportPath, reportPathSize);
                copyCut(reply.texts[1], databasePath, databasePathSize);
            }
        } else if (message.data != nullptr) {
            // The worker answered with an error: its own text, else ours of the code.
            if (reply.errorText != nullptr) {
                // errorText is filled only when a reply message came back; a failure before any
                // reply leaves it "".
                copyCut(reply.errorText, errorText, errorTextSize);
            } else {
                CStrBuf text;
                // The portal's text for the worker's code, which is passed through as the status.
                portal::loadStatusText(status, text);
                copyCut(text.getText(), errorText, errorTextSize);
            }
        }
        return status;
    });
}

KGAPI PortalStatus KGTestConvert(const char *xmlPath, const char *templateTitle, uint8_t keep,
                                 char *reportPath, uint16_t reportPathSize, char *databasePath,
                                 uint16_t databasePathSize, char *errorText, uint16_t errorTextSize) {
    return qk::guarded(kThrown, [&]() -> PortalStatus {
        PrivateTexts in({xmlPath, templateTitle});
        PrivateResult report(reportPath, reportPathSize), database(databasePath, databasePathSize),
            error(errorText, errorTextSize);
        if (!in.ok() || !report.ok() || !database.ok() || !error.ok())
            return KG_NO_MEMORY;
        PortalStatus status = KGTestConvertT(in[0], in[1], keep, report.data(), report.size(),
                                             database.data(), database.size(), error.data(), error.size());
        // The error text is copied back whatever the status and is cut rather than rejected, so
        // the worker's reason reaches the caller even on failure.
        error.copyBackCut();
        if (status != KG_SUCCESS || keep == 0)
            return status;
        // Both paths are checked before either is copied, so the caller never receives one path
        // without the other.
        if (!report.fits() || !database.fits())
            return KG_NO_MEMORY;
        // copyBack's answer is ignored because fits has already been checked for both paths.
        report.copyBack();
        database.copyBack();
        return KG_SUCCESS;
    });
}
