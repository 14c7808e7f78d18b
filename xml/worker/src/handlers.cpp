// The requests other than process XML: viewer URLs, templates, users and
// passwords, the test conversion, folder names, downloads from the file
// repository and the check of administrator rights.
#include "cjobworker.h"

#include "bodyreaderbinding.h"
#include "cancel.h"
#include "cregistrykey.h"
#include "layoutreaderbinding.h"
#include "scramblers.h"
#include "templategenbinding.h"
#include "workerprocess.h"
#include "workersettings.h"
#include "workerstatus.h"

#include "fileutil.h"

#include "qkwin/filesys.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Passed as the database kind to both the body reader and the template generator converters, so
// the two agree.
constexpr char kDatabaseKind = 'e';

// Absent text fields come back as null; this turns them into empty strings for logging and for
// calls that need text.
const char *orEmpty(const char *text) { return text == nullptr ? "" : text; }

// A local path the worker may write a download to: absolute, without "..".
bool plainLocalPath(const char *path) {
    // The raw text must begin with '/', so a path starting with a backslash is refused even though
    // backslashes count as separators below.
    if (path == nullptr || path[0] != '/')
        return false;
    std::string p(path);
    for (char &c : p)
        if (c == '\\')
            c = '/';
    // Appending "/" lets a final ".." be found too: "/a/.." becomes "/a/../" and is refused, while
    // "/a/..b/" passes.
    return (p + "/").find("/../") == std::string::npos;
}

} // namespace

// The viewer URL of a secure-URL or distribute-URL request: the viewer link
// of the instance named by the result text, with a logon token for the user.
int CJobWorker::viewerUrl(const unsigned char *cursor, size_t remaining, bool secure, CStrBuf &url) {
    const char *result = nullptr, *user = nullptr, *password = nullptr, *kind = nullptr;
    // Fields are read in order as result text, user, password and viewer kind; any missing or
    // malformed field makes the request corrupt.
    if (!getText(&cursor, &remaining, &result) || !getText(&cursor, &remaining, &user) ||
        !getText(&cursor, &remaining, &password) || !getText(&cursor, &remaining, &kind))
        return setError(WK_CORRUPT_REQUEST);
    int32_t reportId = 0, instance = 0;
    // Only the instance is used from the result text; the report id is parsed and not used.
    CEnterpriseLayer::parseResult(orEmpty(result), &reportId, &instance);
    CStrBuf token;
    // The viewer link is built first and the token is appended to it, so the token ends the URL.
    if (int code = layer_.buildViewerUrl(instance, orEmpty(kind), url); code != WK_SUCCESS)
        return setError(code);
    // The distribute token is built from the instance as well as the user; the password is passed
    // as given and may be null.
    int code = secure ? layer_.buildSecureToken(orEmpty(user), password, token)
                      : layer_.buildDistributeToken(instance, orEmpty(user), password, token);
    if (code != WK_SUCCESS)
        return setError(code);
    return url.append(token.getText()) ? WK_SUCCESS : setError(WK_NO_MEMORY);
}

int CJobWorker::handleSecureUrl(const unsigned char *cursor, size_t remaining) {
    CStrBuf url;
    if (int code = viewerUrl(cursor, remaining, true, url); code != WK_SUCCESS)
        return code;
    // Replies use the request code plus one; this one carries a single text field, the URL.
    CReplyBuilder reply(PIPE_SECURE_URL + 1, 1);
    reply.text(url.getText());
    if (int code = sendReply(reply); code != WK_SUCCESS)
        return code;
    // After a secure URL the worker stays on this request until the client sends a release
    // message.
    return waitForRelease();
}

int CJobWorker::waitForRelease() {
    // A cancel during the wait returns without logging off.
    if (!waitForInput())
        return cancelled();
    unsigned char *message = nullptr;
    size_t length = 0;
    if (!readMessage(in_, &message, &length))
        return setError(WK_READ_FAILED);
    const unsigned char *cursor = message;
    size_t remaining = length;
    PipeHeader header;
    int code = WK_SUCCESS;
    // The message must be a release of the current protocol version with no fields; any other
    // request code yields WK_WORKER_HELD.
    if (!getHeader(&cursor, &remaining, &header) || header.version != PIPE_PROTOCOL_VERSION)
        code = WK_VERSION_MISMATCH;
    else if (header.code != PIPE_RELEASE_URL)
        code = WK_WORKER_HELD;
    else if (header.fieldCount != 0)
        code = WK_VERSION_MISMATCH;
    // The message is freed before any error is returned, so no path leaks it.
    freeMessage(message);
    if (code != WK_SUCCESS)
        return setError(code);
    // Logoff happens only after a valid release; on every error path the logon is left as it is.
    layer_.logoffUser();
    return sendReply(CReplyBuilder(PIPE_RELEASE_URL + 1, 0));
}

int CJobWorker::handleDistributeUrl(const unsigned char *cursor, size_t remaining) {
    CStrBuf url;
    if (int code = viewerUrl(cursor, remaining, false, url); code != WK_SUCCESS)
        return code;
    // Unlike the secure URL, the reply is sent at once and no release is awaited.
    CReplyBuilder reply(PIPE_DISTRIBUTE_URL + 1, 1);
    reply.text(url.getText());
    return sendReply(reply);
}

int CJobWorker::handleAddTemplate(const unsigned char *cursor, size_t remaining) {
    const char *title = nullptr, *description = nullptr, *file = nullptr;
    uint8_t replace = 0;
    if (!getText(&cursor, &remaining, &title) || !getText(&cursor, &remaining, &description) ||
        !getText(&cursor, &remaining, &file) || !getFlag(&cursor, &remaining, &replace))
        return setError(WK_CORRUPT_REQUEST);
    logPrint(1, "\nAdding the template report file %s as %s to the system.\n", orEmpty(file), orEmpty(title));
    // Connecting is done for each request; a connect failure skips the add and returns the connect
    // error.
    int code = layer_.connect();
    if (code == WK_SUCCESS)
        code = layer_.addTemplate(orEmpty(title), orEmpty(description), orEmpty(file), replace != 0);
    if (code != WK_SUCCESS)
        return setError(code);
    return sendReply(CReplyBuilder(PIPE_ADD_TEMPLATE + 1, 0));
}

int CJobWorker::handleAddUser(const unsigned char *cursor, size_t remaining) {
    const char *user = nullptr, *description = nullptr, *further = nullptr, *password = nullptr;
    if (!getText(&cursor, &remaining, &user) || !getText(&cursor, &remaining, &description) ||
        !getText(&cursor, &remaining, &further) || !getText(&cursor, &remaining, &password))
        return setError(WK_CORRUPT_REQUEST);
    logPrint(1, "\nAdding the user %s to the system.\n", orEmpty(user));
    int code = layer_.connect();
    if (code == WK_SUCCESS)
        code = layer_.addUser(orEmpty(user), orEmpty(description), orEmpty(further), password);
    if (code != WK_SUCCESS)
        return setError(code);
    return sendReply(CReplyBuilder(PIPE_ADD_USER + 1, 0));
}

int CJobWorker::handleChangePassword(const unsigned char *cursor, size_t remaining) {
    const char *logonName = nullptr, *logonPassword = nullptr, *target = nullptr, *password = nullptr;
    if (!getText(&cursor, &remaining, &logonName) || !getText(&cursor, &remaining, &logonPassword) ||
        !getText(&cursor, &remaining, &target) || !getText(&cursor, &remaining, &password))
        return setError(WK_CORRUPT_REQUEST);
    target = orEmpty(target);
    logPrint(1, "\nChanging password for user %s.\n", target);
    // The change runs under the logon of the requesting user, not of the target.
    if (int code = layer_.logonUser(orEmpty(logonName), orEmpty(logonPassword)); code != WK_SUCCESS)
        return setError(code);
    // With no new password only the logon is checked, and the request succeeds with nothing
    // changed.
    if (password != nullptr) {
        int code;
        // For the default-password marker no account is changed on the server; only the
        // requester's admin membership is checked.
        if (std::strcmp(target, kDefaultPasswordMarker) != 0) {
            code = layer_.setUserPassword(target, password);
        } else {
            // The stored default password is the administrators' to change.
            bool admin = false;
            code = layer_.isInAdminGroup(orEmpty(logonName), &admin);
            if (code == WK_SUCCESS && !admin)
                code = WK_PASSWORD_CHANGE_FAILED;
        }
        // The stored copy is updated only after the server accepted the change or the admin check
        // passed.
        if (code == WK_SUCCESS)
            code = updateStoredPassword(target, password);
        // Every path after a successful logon logs off before returning.
        if (code != WK_SUCCESS) {
            layer_.logoffUser();
            return setError(code);
        }
    }
    layer_.logoffUser();
    return sendReply(CReplyBuilder(PIPE_CHANGE_PASSWORD + 1, 0));
}

int CJobWorker::updateStoredPassword(const char *user, const char *password) {
    if (password == nullptr)
        return WK_INTERNAL_ERROR;
    // The first matching role picks the registry value name: admin before viewer, then the
    // default-password marker; any other user has no stored copy, and the call succeeds without
    // writing.
    const char *value = layer_.isAdminUser(user)                         ? "Admin Password"
                        : layer_.isViewerUser(user)                      ? "Viewer Password"
                        : std::strcmp(user, kDefaultPasswordMarker) == 0 ? "Default Password"
                                                                         : nullptr;
    if (value == nullptr)
        return WK_SUCCESS;
    logPrint(1, "\nChanging password in registry with key %s.\n", value);
    unsigned char *scrambled = nullptr;
    size_t length = 0;
    // The length includes the terminating NUL, so it is scrambled and stored too.
    if (!scramblePassword(reinterpret_cast<const unsigned char *>(password), std::strlen(password) + 1,
                          &scrambled, &length))
        return WK_NO_MEMORY;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    bool written = key.writeBinary(value, scrambled, static_cast<DWORD>(length));
    key.close();
    std::free(scrambled);
    // A failed registry write is reported as WK_NO_MEMORY, the same code as a failed scramble.
    return written ? WK_SUCCESS : WK_NO_MEMORY;
}

int CJobWorker::handleListTemplates(const unsigned char *cursor, size_t remaining) {
    const char *separator = nullptr;
    if (!getText(&cursor, &remaining, &separator))
        return setError(WK_CORRUPT_REQUEST);
    logPrint(1, "\nRetrieving list of standard templates from the system.\n");
    uint16_t count = 0;
    CStrBuf titles;
    int code = layer_.connect();
    if (code == WK_SUCCESS)
        code = layer_.listTemplates(orEmpty(separator), &count, titles);
    if (code != WK_SUCCESS)
        return setError(code);
    CReplyBuilder reply(PIPE_LIST_TEMPLATES + 1, 2, titles.length() + 1025);
    // The reply has two fields: the template count as a 16-bit number, then the titles text.
    reply.uint16(count);
    reply.text(titles.getText());
    return sendReply(reply);
}

int CJobWorker::handleTestConvert(const unsigned char *cursor, size_t remaining) {
    const char *xml = nullptr, *templ = nullptr;
    uint8_t keep = 0;
    if (!getText(&cursor, &remaining, &xml) || !getText(&cursor, &remaining, &templ) ||
        !getFlag(&cursor, &remaining, &keep))
        return setError(WK_CORRUPT_REQUEST);
    xml = orEmpty(xml);
    templ = orEmpty(templ);
    logPrint(1, "\nTest converting XML file: %s\n", xml);
    logPrint(1, "    with template       : %s\n\n", templ);

    auto &la = LayoutReaderBinding::instance();
    auto &bd = BodyReaderBinding::instance();
    auto &ct = TemplateGenBinding::instance();
    LAHANDLE layout = 0;
    BDHANDLE body = 0;
    CTHANDLE generator = 0;
    CStrBuf reportPath, databasePath, databaseFolder, generatedFile, mergedFile;
    bool filesMade = false;
    // The steps run in a lambda so that any early return still reaches the cleanup below, which
    // frees converters and files in every case.
    int code = [&]() -> int {
        if (int c = layer_.connect(); c != WK_SUCCESS)
            return setError(c);
        ReportLookup found;
        // With an empty template name no lookup is made and found.path stays empty, so the merge
        // runs without a template; a template found without a report file is treated the same way
        // after a log line.
        if (*templ != '\0') {
            if (int c = layer_.findTemplate(templ, found); c != WK_SUCCESS)
                return setError(c);
            if (found.path.length() == 0)
                logPrint(1, "Unable to retrieve report file of template %s. No template will be applied.\n",
                         templ);
        }
        // A later converter failure leaves earlier handles set, and the cleanup below frees each
        // non-zero one.
        if (la.LAInitConverter(&layout) != LA_SUCCESS ||
            bd.BDInitConverter(&body, kDatabaseKind) != BD_SUCCESS ||
            ct.CTInitConverter(&generator, kDatabaseKind) != CT_SUCCESS)
            return setError(WK_NO_MEMORY);
        ReportNames names;
        if (int c = deriveReportNames(layout, xml, "", names); c != WK_SUCCESS)
            return c;
        logPrint(1, "Generating the XML report.\n");
        logPrint(1, "    Reading layout information from XML file.\n");
        if (LAStatus status = la.LAExtractLayout(layout, xml); status != LA_SUCCESS)
            return setLayoutError(layout, status);
        logPrint(1, "    Determining database schema for data conversion.\n");
        CStrBuf escaped;
        if (int c = createDatabase(layout, body, names.xmlTitle.getText(), escaped, databaseFolder);
            c != WK_SUCCESS)
            return c;
        // From here the database folder exists, so the summary below names the files whether the
        // rest succeeds or fails.
        filesMade = true;
        logPrint(1, "    Extracting data from XML file.\n");
        if (BDStatus status =
                bd.BDExtractData(body, layout, xml, databaseFolder.getText(), escaped.getText());
            status != BD_SUCCESS)
            return setBodyError(body, status);
        // databasePath and reportPath are filled only with keep, so the reply carries empty texts
        // when the files are removed.
        if (keep)
            databasePath.assign(databaseFolder.getText());
        // A cancel is honoured between data extraction and report generation; the files made so
        // far are still cleaned up.
        if (cancelRequested())
            return cancelled();
        logPrint(1, "    Converting XML file into Quorvel Reports file.\n");
        if (int c = generateTemplate(layout, generator, xml, databaseFolder.getText(), escaped.getText(),
                                     names.xmlTitle.getText(), names.description.getText(), generatedFile);
            c != WK_SUCCESS)
            return c;
        logPrint(1, "    Merging generated report with specified template.\n");
        if (int c = mergeReports(nullptr, found.path.getText(), nullptr, generatedFile.getText(), mergedFile);
            c != WK_SUCCESS)
            return c;
        if (keep)
            reportPath.assign(mergedFile.getText());
        return WK_SUCCESS;
    }();

    if (filesMade) {
        bool ok = code == WK_SUCCESS;
        logPrint(1, ok ? (keep ? "Report and database generated successfully and located at:\n"
                               : "Report and database generated successfully and removed from:\n")
                       : (keep ? "Report and database generation failed. Temporary files located at:\n"
                               : "Report and database generation failed. Temporary files removed from:\n"));
        logPrint(1, "    Report = %s\n", mergedFile.getText());
        logPrint(1, "    DB     = %s\n", databaseFolder.getText());
    }
    // Converters are freed in the reverse order of their creation.
    if (generator != 0)
        ct.CTCleanUpConverter(generator);
    if (body != 0)
        bd.BDCleanUpConverter(body);
    if (layout != 0)
        la.LACleanUpConverter(layout);
    // The generated report is removed unless it is the same file as the merged one, whose fate
    // keep decides.
    if (generatedFile.length() > 0 && std::strcmp(generatedFile.getText(), mergedFile.getText()) != 0)
        DeleteFileA(generatedFile.getText());
    // Without keep the merged report and database are removed even on success; with keep they stay
    // even after a failure.
    if (!keep) {
        if (mergedFile.length() > 0)
            DeleteFileA(mergedFile.getText());
        if (databaseFolder.length() > 0)
            removeDatabase(databaseFolder.getText());
    }
    // A failure returns its code only after all cleanup, and no reply is built.
    if (code != WK_SUCCESS)
        return code;
    CReplyBuilder reply(PIPE_TEST_CONVERT + 1, 2);
    reply.text(reportPath.getText());
    reply.text(databasePath.getText());
    return sendReply(reply);
}

int CJobWorker::handleChangeFolderNames(const unsigned char *cursor, size_t remaining) {
    // Four titles are read in order: root, report, template and combined folder.
    const char *titles[4] = {};
    for (const char *&title : titles)
        if (!getText(&cursor, &remaining, &title))
            return setError(WK_CORRUPT_REQUEST);
    logPrint(1, "\nChanging standard folder names as required.\n");
    if (int code = layer_.connect(); code != WK_SUCCESS)
        return setError(code);
    // The member-function pointers follow the same order as the titles, so index i renames the
    // folder whose title was read i-th.
    int (CEnterpriseLayer::*const renames[4])(const char *) = {
        &CEnterpriseLayer::renameRootFolder, &CEnterpriseLayer::renameReportFolder,
        &CEnterpriseLayer::renameTemplateFolder, &CEnterpriseLayer::renameCombinedFolder};
    for (int i = 0; i < 4; ++i)
        if (titles[i] != nullptr)
            if (int code = (layer_.*renames[i])(titles[i]); code != WK_SUCCESS)
                return setError(code);
    return sendReply(CReplyBuilder(PIPE_CHANGE_FOLDER_NAMES + 1, 0));
}

int CJobWorker::handleGetFile(const unsigned char *cursor, size_t remaining) {
    const char *token = nullptr, *path = nullptr, *local = nullptr;
    if (!getText(&cursor, &remaining, &token) || !getText(&cursor, &remaining, &path) ||
        !getText(&cursor, &remaining, &local))
        return setError(WK_CORRUPT_REQUEST);
    logPrint(1, "\nGetting file from %s to %s.\n", orEmpty(path), orEmpty(local));
    // The local path is checked before any logon, so a refused path opens no session.
    if (!plainLocalPath(local))
        return setError(WK_REPOSITORY_FAILED);
    if (int code = layer_.logonWithToken(orEmpty(token)); code != WK_SUCCESS)
        return setError(code);
    int code = layer_.getFile(layer_.userSession(), orEmpty(path), local, true);
    // The logoff comes before the result check, so the token logon ends whether or not the
    // download worked.
    layer_.logoffUser();
    if (code != WK_SUCCESS)
        return setError(code);
    return sendReply(CReplyBuilder(PIPE_GET_FILE + 1, 0));
}

int CJobWorker::handleHasAdminRights(const unsigned char *cursor, size_t remaining) {
    const char *user = nullptr, *password = nullptr;
    if (!getText(&cursor, &remaining, &user) || !getText(&cursor, &remaining, &password))
        return setError(WK_CORRUPT_REQUEST);
    user = orEmpty(user);
    logPrint(1, "\nChecking admin rights for user %s.\n", user);
    int32_t logon = 0, admin = 0;
    // Only a failed query is an error; a failed logon or missing rights go back in the reply
    // flags.
    if (int code = layer_.hasAdminRights(user, password, &logon, &admin); code != WK_SUCCESS)
        return setError(code);
    if (!logon)
        logPrint(1, "%s failed to login.\n", user);
    if (!admin)
        logPrint(1, "%s does not have administrative rights.\n", user);
    // Both flags go back as 32-bit values, logon first and then admin.
    CReplyBuilder reply(PIPE_HAS_ADMIN_RIGHTS + 1, 2);
    reply.int32(logon);
    reply.int32(admin);
    return sendReply(reply);
}
