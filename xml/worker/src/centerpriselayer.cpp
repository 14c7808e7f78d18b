// CEnterpriseLayer: settings, sessions, users, groups and folders.
#include "centerpriselayer.h"

#include "enterpriseclientbinding.h"
#include "eshelpers.h"
#include "scramblers.h"
#include "workerprocess.h"
#include "workersettings.h"
#include "workerstatus.h"

#include "cregistrykey.h"
#include "textutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The authentication type that connect and logonUser pass, through authType_, to every
// ESInitServer call.
constexpr const char *kAuthType = "guardNative";

// The folder values: the title and the cached id of each standard folder.
constexpr const char *kReportFolder = "Kelm TLX Report Folder";
// Each "... ID" value caches the server id of the folder whose title the matching value holds;
// findStandardFolder reads the pair and rewrites the id when it no longer fits.
constexpr const char *kReportFolderId = "Kelm TLX Report Folder ID";
constexpr const char *kTemplateFolder = "Template Report Folder";
constexpr const char *kTemplateFolderId = "Template Report Folder ID";
constexpr const char *kCombinedFolder = "Combined Report Folder";
constexpr const char *kCombinedFolderId = "Combined Report Folder ID";
// Root folder values are numbered from 1 ("Root Folder1", "Root Folder2", ...) and give the path
// from the server's top folder, one title per level.
constexpr const char *kRootFolder = "Root Folder";

// A stored password that does not unscramble: named in the log, 3201.
int corruptPassword(const char *name) {
    logCause("Setting \"%s\" under HKLM\\%s cannot be unscrambled; store it again with "
             "\"qkjobrunner --set-password\".\n",
             name, kAdminOptionsKey);
    return WK_PASSWORD_CORRUPT;
}

// A folder that the settings name and the server does not have: its title and
// the setting it came from in the log, 3261.
int folderNotFound(const char *title, const char *setting, const char *server) {
    logCause("Folder \"%s\" (setting \"%s\" under HKLM\\%s) was not found on the enterprise server \"%s\"; "
             "check the setting and the server's folders.\n",
             title, setting, kFolderOptionsKey, server);
    return WK_FOLDER_ACCESS_FAILED;
}

// Copies text into a fixed field of the information block, cut to fit.
void copyField(char *field, size_t size, const char *text) {
    // strncpy leaves a text that fills the field unterminated, so the last byte is always set to
    // NUL; with size 4, "ABCDE" becomes "ABC".
    std::strncpy(field, text, size - 1);
    field[size - 1] = '\0';
}

} // namespace

CEnterpriseLayer::CEnterpriseLayer() : authType_(kAuthType) {}

// The user session is ended before the admin session; each call returns at once when its handle is
// already 0.
CEnterpriseLayer::~CEnterpriseLayer() {
    logoffUser();
    disconnect();
}

// The server's text for status is logged only when there is a session to ask; with session 0 (a
// failed logon) nothing is logged here. code comes back unchanged, so callers pass WK_SUCCESS when
// a failure is only to be logged.
int CEnterpriseLayer::esFailure(ESHANDLE session, ESStatus status, int code) {
    if (session != 0) {
        char text[512] = {};
        es().ESGetErrorString(session, status, text, sizeof text);
        logErrorText(text);
    }
    return code;
}

int CEnterpriseLayer::readPassword(const char *name, CStrBuf &password) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    // size goes in as the buffer's size and comes back as the stored value's length, which
    // unscramblePassword then checks.
    unsigned char scrambled[kMaxScrambled];
    DWORD size = sizeof scrambled;
    bool found = key.readBinary(name, scrambled, &size) != 0;
    key.close();
    if (!found)
        return settingMissing(kAdminOptionsKey, name, REG_BINARY);
    unsigned char *clear = nullptr;
    size_t length = 0;
    // unscramblePassword rejects a length of 0 or not a multiple of 32, so a truncated or foreign
    // value ends here as 3201.
    if (!unscramblePassword(scrambled, size, &clear, &length))
        return corruptPassword(name);
    // The clear text carries its NUL; without it the value is damaged.
    bool whole = clear[length - 1] == 0;
    bool kept = whole && password.assign(reinterpret_cast<char *>(clear));
    // The clear text is zeroed before it is freed so the password does not linger in freed memory;
    // assign has already copied it up to its NUL.
    std::memset(clear, 0, length);
    std::free(clear);
    if (!whole)
        return corruptPassword(name);
    return kept ? WK_SUCCESS : WK_NO_MEMORY;
}

int CEnterpriseLayer::loadSettings() {
    const struct {
        const char *name;
        CStrBuf *value;
    } texts[] = {{"ZPS Name", &serverName_}, {"Admin User", &adminUser_}, {"Viewer User", &viewerUser_}};
    for (const auto &t : texts)
        if (!readAdminString(t.name, *t.value) || t.value->length() == 0)
            return settingMissing(kAdminOptionsKey, t.name, REG_SZ);
    const struct {
        const char *name;
        CStrBuf *value;
    } passwords[] = {{"Admin Password", &adminPassword_},
                     {"Viewer Password", &viewerPassword_},
                     {"Default Password", &defaultPassword_}};
    // Passwords load in this order; the first failure (missing 3200, undecodable 3201, no memory
    // 3001) stops loading with the members before it already filled.
    for (const auto &p : passwords)
        if (int code = readPassword(p.name, *p.value); code != WK_SUCCESS)
            return code;
    // The server group is optional; when present it is copied, its blanks trimmed in the copy's
    // buffer, and the trimmed text stored back.
    readOptionalAdminString("Server Group", serverGroup_);
    if (serverGroup_.length() > 0) {
        CStrBuf trimmed(serverGroup_);
        char *text = trimmed.getBuffer(trimmed.length() + 1);
        if (text == nullptr || !serverGroup_.assign(trimBlanks(text)))
            return WK_NO_MEMORY;
    }
    // Scheduling uses the admin credentials, so these copies are made only after both have loaded.
    if (!scheduleUser_.assign(adminUser_.getText()) || !schedulePassword_.assign(adminPassword_.getText()))
        return WK_NO_MEMORY;
    return WK_SUCCESS;
}

// A non-empty admin user marks the settings as loaded, since loadSettings fails while it is empty;
// later calls then skip the registry.
int CEnterpriseLayer::ensureSettings() { return adminUser_.length() == 0 ? loadSettings() : WK_SUCCESS; }

// Opens the admin session once; with a handle held it answers success at once. A failed logon
// clears the handle and answers 3260, its cause logged by logLogonFailure; esFailure gets session
// 0 because there is no session to ask for text.
int CEnterpriseLayer::connect() {
    if (admin_ != 0)
        return WK_SUCCESS;
    if (int code = ensureSettings(); code != WK_SUCCESS)
        return code;
    ESStatus status = es().ESInitServer(adminUser_.getText(), adminPassword_.getText(), serverName_.getText(),
                                        authType_.getText(), &admin_);
    if (status != ES_SUCCESS) {
        logLogonFailure(status, errno, adminUser_.getText());
        admin_ = 0;
        return esFailure(0, status, WK_LOGON_FAILED);
    }
    return WK_SUCCESS;
}

// A cleanup failure is only logged; the handle is cleared either way, so a later connect opens a
// new session.
void CEnterpriseLayer::disconnect() {
    if (admin_ == 0)
        return;
    if (ESStatus status = es().ESCleanupServer(admin_); status != ES_SUCCESS)
        esFailure(admin_, status, WK_SUCCESS);
    admin_ = 0;
}

// One user session at a time: a held one answers 3270 and is kept. A null user or password goes to
// the server as an empty string.
int CEnterpriseLayer::logonUser(const char *user, const char *password) {
    if (user_ != 0)
        return WK_WORKER_HELD;
    if (int code = ensureSettings(); code != WK_SUCCESS)
        return code;
    ESStatus status = es().ESInitServer(user == nullptr ? "" : user, password == nullptr ? "" : password,
                                        serverName_.getText(), authType_.getText(), &user_);
    if (status != ES_SUCCESS) {
        logLogonFailure(status, errno, user == nullptr ? "" : user);
        user_ = 0;
        return esFailure(0, status, WK_LOGON_FAILED);
    }
    return WK_SUCCESS;
}

// The buffer holds length + 4 bytes plus one for a NUL, above the length + 3 that decodeToken
// needs for the six-bit form; a 20-character text gives capacity 24 and 25 bytes.
int CEnterpriseLayer::logonWithToken(const char *token) {
    if (user_ != 0)
        return WK_WORKER_HELD;
    size_t length = token == nullptr ? 0 : std::strlen(token);
    size_t capacity = length + 4;
    auto *decoded = new (std::nothrow) unsigned char[capacity + 1];
    if (decoded == nullptr)
        return WK_NO_MEMORY;
    std::memset(decoded, 0, capacity + 1);
    // A null token or a text that decodeToken rejects leaves ok false, which is answered as 3001
    // below, not as a logon failure.
    bool ok = token != nullptr && decodeToken(token, length, decoded, &capacity);
    ESStatus status = ES_LOGON_FAILED;
    int cause = 0;
    if (ok) {
        status = es().ESInitServerWithToken(reinterpret_cast<const char *>(decoded), &user_);
        // errno is taken right after the logon call, before the memset and delete below, and
        // logLogonFailure reads its cause from this copy.
        cause = errno;
    }
    // The whole buffer, length + 5 bytes, is zeroed before it is freed so the decoded token does
    // not linger.
    std::memset(decoded, 0, length + 5);
    delete[] decoded;
    if (!ok)
        return WK_NO_MEMORY;
    if (status != ES_SUCCESS) {
        logLogonFailure(status, cause, "(the user of a logon token)");
        user_ = 0;
        return esFailure(0, status, WK_LOGON_FAILED);
    }
    return WK_SUCCESS;
}

// Writes one log line: a library that was tried and not bound; a status other than
// ES_LOGON_FAILED, by its number; or, for ES_LOGON_FAILED, a line chosen by cause: EACCES a
// refused logon, the four causes below an unreachable server, anything else a plain failure.
void CEnterpriseLayer::logLogonFailure(ESStatus status, int cause, const char *user) const {
    const char *server = serverName_.getText();
    if (status == ES_INVALID_HANDLE && es().tried() && !es().bound()) {
        // The library's own failure was logged when it was bound.
        logCause("Logon to the enterprise server \"%s\" as \"%s\" was not tried: the enterprise client "
                 "library is not loaded.\n",
                 server, user);
        return;
    }
    if (status != ES_LOGON_FAILED) {
        logCause("Logon to the enterprise server \"%s\" as \"%s\" failed with status %d.\n", server, user,
                 static_cast<int>(status));
        return;
    }
    // cause ETIMEDOUT, for example, logs that the server could not be reached (no answer in time).
    const char *unreached = cause == EHOSTUNREACH ? "no connection"
                            : cause == ETIMEDOUT  ? "no answer in time"
                            : cause == ECONNRESET ? "the connection was lost"
                            : cause == EINVAL     ? "the server name is not usable"
                                                  : nullptr;
    if (cause == EACCES)
        logCause("Logon to the enterprise server \"%s\" as \"%s\" was refused: check the user name and "
                 "password.\n",
                 server, user);
    else if (unreached != nullptr)
        logCause(
            "The enterprise server \"%s\" could not be reached (%s) to log on \"%s\": check \"ZPS Name\" "
            "and that the server runs.\n",
            server, unreached, user);
    else
        logCause("Logon to the enterprise server \"%s\" as \"%s\" failed.\n", server, user);
}

void CEnterpriseLayer::logoffUser() {
    if (user_ == 0)
        return;
    if (ESStatus status = es().ESCleanupServer(user_); status != ES_SUCCESS)
        esFailure(user_, status, WK_SUCCESS);
    user_ = 0;
}

// Names compare without case; an empty setting matches no name, so before the settings load both
// checks answer false.
bool CEnterpriseLayer::isAdminUser(const char *name) const {
    return adminUser_.length() > 0 && strCompareNoCase(name, adminUser_.getText()) == 0;
}

bool CEnterpriseLayer::isViewerUser(const char *name) const {
    return viewerUser_.length() > 0 && strCompareNoCase(name, viewerUser_.getText()) == 0;
}

// The server's text arrives in text.p and token receives a copy; a failed copy answers 3001.
int CEnterpriseLayer::getLogonToken(ESHANDLE session, int32_t first, int32_t second, CStrBuf &token) {
    EsText text;
    ESStatus status = es().ESGetLogonToken(session, first, second, &text.p);
    if (status != ES_SUCCESS)
        return esFailure(session, status, WK_LOGON_FAILED);
    return token.assign(text.p) ? WK_SUCCESS : WK_NO_MEMORY;
}

// The block is built on the first call and cached; size 0 marks it unbuilt. Up to 256 group ids
// are kept: a count of 300 stores the first 256, a negative count none.
int CEnterpriseLayer::getZpsInfo(const ZPS_INFO **info) {
    if (zpsInfo_.size == 0) {
        zpsInfo_ = ZPS_INFO{};
        copyField(zpsInfo_.serverName, sizeof zpsInfo_.serverName, serverName_.getText());
        copyField(zpsInfo_.userName, sizeof zpsInfo_.userName, adminUser_.getText());
        copyField(zpsInfo_.password, sizeof zpsInfo_.password, adminPassword_.getText());
        zpsInfo_.flags = 7;
        int32_t count = 0;
        int32_t *ids = nullptr;
        ESStatus status = es().ESGetUserGroupIDs(admin_, &count, &ids);
        if (status != ES_SUCCESS) {
            // The id list is freed on failure too, and the half-built block is cleared so the next
            // call builds it again.
            es().ESFreeIDs(&ids);
            zpsInfo_ = ZPS_INFO{};
            return esFailure(admin_, status, WK_USER_GROUP_FAILED);
        }
        uint32_t stored = count < 0 ? 0 : count > 256 ? 256 : static_cast<uint32_t>(count);
        for (uint32_t i = 0; i < stored && ids != nullptr; ++i)
            zpsInfo_.groupIds[i] = static_cast<uint32_t>(ids[i]);
        zpsInfo_.groupCount = ids != nullptr ? stored : 0;
        es().ESFreeIDs(&ids);
        // size is set last, so a block counts as built only once every field is filled.
        zpsInfo_.size = PX_ZPS_INFO_SIZE;
    }
    *info = &zpsInfo_;
    return WK_SUCCESS;
}

// Users and groups

int CEnterpriseLayer::addGroup(const char *name, const char *description) {
    logPrint(1, "Adding user group if not already existed: %s\n", name);
    int32_t id = -1;
    // A failed add is still success when the group can then be found, so an existing group answers
    // success; otherwise the add's own status is logged.
    ESStatus status = es().ESAddGroup(admin_, name, description, &id);
    if (status == ES_SUCCESS)
        return WK_SUCCESS;
    // Another worker may have added it at the same moment.
    if (es().ESFindGroup(admin_, name, &id) == ES_SUCCESS && id != -1)
        return WK_SUCCESS;
    return esFailure(admin_, status, WK_USER_GROUP_FAILED);
}

int CEnterpriseLayer::addUser(const char *user, const char *description, const char *furtherText,
                              const char *password) {
    if (int code = ensureSettings(); code != WK_SUCCESS)
        return code;
    // The admin and viewer accounts answer 3273 before the server is asked.
    if (isAdminUser(user) || isViewerUser(user))
        return WK_USER_EXISTS;
    CStrBuf group;
    // The group setting is read before the user is added, so a missing setting leaves the server
    // unchanged.
    if (!readAdminString("TLX User Group", group))
        return settingMissing(kAdminOptionsKey, "TLX User Group", REG_SZ);
    logPrint(1, "Adding user: %s\n", user);
    int32_t id = -1;
    // Without a password the "Default Password" setting is used.
    ESStatus status =
        es().ESAddUser(admin_, user, password != nullptr ? password : defaultPassword_.getText(), description,
                       furtherText, &id);
    if (status == ES_ALREADY_EXISTS)
        return WK_USER_EXISTS;
    if (status != ES_SUCCESS) {
        // Another worker may have added the user at the same moment.
        if (es().ESFindUser(admin_, user, &id) == ES_SUCCESS && id != -1)
            return WK_USER_EXISTS;
        return esFailure(admin_, status, WK_USER_GROUP_FAILED);
    }
    // After the user is added, its group is added when missing, looked up and joined; a failure
    // from here on leaves the user created but outside the group.
    if (int code = addGroup(group.getText(), ""); code != WK_SUCCESS)
        return code;
    int32_t groupId = -1;
    status = es().ESFindGroup(admin_, group.getText(), &groupId);
    if (status != ES_SUCCESS)
        return esFailure(admin_, status, WK_USER_GROUP_FAILED);
    if (groupId == -1)
        return WK_USER_GROUP_FAILED;
    status = es().ESAddUserToGroup(admin_, user, group.getText());
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_USER_GROUP_FAILED);
}

// A missing setting empties name and answers 3200. Only the find's status sets the code; the id is
// left as the find leaves it, -1 included.
int CEnterpriseLayer::findGroupSetting(const char *setting, CStrBuf &name, int32_t *id) {
    *id = -1;
    if (!readAdminString(setting, name)) {
        name.assign("");
        return settingMissing(kAdminOptionsKey, setting, REG_SZ);
    }
    ESStatus status = es().ESFindGroup(admin_, name.getText(), id);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_USER_GROUP_FAILED);
}

int CEnterpriseLayer::findBaseGroup(CStrBuf &name, int32_t *id) {
    return findGroupSetting("Base Group", name, id);
}

int CEnterpriseLayer::findViewerGroup(CStrBuf &name, int32_t *id) {
    return findGroupSetting("TLX Viewer Group", name, id);
}

int CEnterpriseLayer::findUserGroup(CStrBuf &name, int32_t *id) {
    return findGroupSetting("TLX User Group", name, id);
}

// The query runs in the user session; a failed query is logged and answers false, which
// setUserPassword reports as 3274 just like a missing user.
bool CEnterpriseLayer::userExists(const char *user) {
    int32_t id = -1;
    ESStatus status = es().ESFindUser(user_, user, &id);
    if (status != ES_SUCCESS) {
        esFailure(user_, status, WK_SUCCESS);
        return false;
    }
    return id != -1;
}

int CEnterpriseLayer::setUserPassword(const char *user, const char *password) {
    if (!userExists(user))
        return WK_USER_NOT_FOUND;
    // The change goes through the logged-on user's session user_, not the admin session.
    ESStatus status = es().ESSetUserPassword(user_, user, password);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(user_, status, WK_PASSWORD_CHANGE_FAILED);
}

int CEnterpriseLayer::isInAdminGroup(const char *user, bool *member) {
    *member = false;
    CStrBuf group;
    if (!readAdminString("Admin Group", group))
        return settingMissing(kAdminOptionsKey, "Admin Group", REG_SZ);
    int32_t id = -1;
    ESStatus status = es().ESFindUserInGroup(user_, user, group.getText(), &id);
    // A failed query is logged but answered as success with *member still false.
    if (status != ES_SUCCESS)
        return esFailure(user_, status, WK_SUCCESS);
    *member = id != -1;
    return WK_SUCCESS;
}

// The answer is in *logon and *admin, not in the code: a refused logon is success with both 0. The
// user is logged on only for the check and off again, so a user session already held answers 3270.
int CEnterpriseLayer::hasAdminRights(const char *user, const char *password, int32_t *logon, int32_t *admin) {
    *logon = *admin = 0;
    CStrBuf group;
    if (!readAdminString("Admin Group", group))
        return settingMissing(kAdminOptionsKey, "Admin Group", REG_SZ);
    if (int code = logonUser(user, password); code != WK_SUCCESS)
        return code == WK_LOGON_FAILED ? WK_SUCCESS : code; // a failed logon is an answer
    *logon = 1;
    bool member = false;
    // Its code is not needed: on every failure member stays false, and the missing setting was
    // already checked above.
    isInAdminGroup(user, &member);
    *admin = member ? 1 : 0;
    logoffUser();
    return WK_SUCCESS;
}

// Folders

int CEnterpriseLayer::folderHasTitle(const char *title, int32_t id, bool *matches) {
    *matches = false;
    // A failed title lookup, such as for a stale cached id, is logged and answered as no match, so
    // findStandardFolder falls back to a search.
    EsText text;
    ESStatus status = es().ESGetFolderTitle(admin_, id, &text.p);
    if (status != ES_SUCCESS) {
        esFailure(admin_, status, WK_SUCCESS);
        return WK_SUCCESS;
    }
    *matches = strCompareNoCase(text.p, title) == 0;
    return WK_SUCCESS;
}

int CEnterpriseLayer::findOrAddFolder(int32_t parent, const char *title, bool create, int32_t *id) {
    *id = -1;
    // Searches one level under parent; only with create is a missing folder added. Without it, a
    // missing folder is success with *id -1.
    ESStatus status = es().ESFindFolderByTitle(admin_, title, parent, id);
    if (status != ES_SUCCESS)
        return esFailure(admin_, status, WK_FOLDER_ACCESS_FAILED);
    if (*id == -1 && create) {
        status = es().ESAddFolder(admin_, title, parent, id);
        if (status != ES_SUCCESS) {
            *id = -1;
            return esFailure(admin_, status, WK_FOLDER_CREATE_FAILED);
        }
    }
    return WK_SUCCESS;
}

// On success *id is the last folder reached. When a level is missing and not created, *id stays -1
// and *depth is that level's index: titles {"A","B","C"} with B missing give depth 1. With every
// title empty, *id is parent.
int CEnterpriseLayer::walkFolderPath(int32_t parent, const FolderPath &titles, bool create, int32_t *id,
                                     int *depth) {
    *id = -1;
    *depth = -1;
    int32_t current = parent;
    for (size_t level = 0; level < titles.size(); ++level) {
        // A level without a title (a short report id) is no folder of its own.
        if (titles[level].empty())
            continue;
        int32_t next = -1;
        if (int code = findOrAddFolder(current, titles[level].c_str(), create, &next); code != WK_SUCCESS)
            return code;
        if (next == -1) {
            *depth = static_cast<int>(level);
            return WK_SUCCESS;
        }
        current = next;
    }
    *id = current;
    return WK_SUCCESS;
}

int CEnterpriseLayer::readRootFolders(FolderPath &titles) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kFolderOptionsKey);
    int code = WK_SUCCESS;
    try {
        // Reads "Root Folder1", "Root Folder2", ... up to the first missing value, which is logged
        // as defaulted and ends the path; a gap hides every value after it.
        for (int number = 1;; ++number) {
            CStrBuf name, title;
            if (!name.format("%s%d", kRootFolder, number))
                break;
            if (!key.readString(name.getText(), title)) {
                settingDefaulted(kFolderOptionsKey, name.getText(), REG_SZ,
                                 "the root folder path ends before it");
                break;
            }
            titles.emplace_back(title.getText());
        }
    } catch (const std::bad_alloc &) {
        // emplace_back may throw; catching here turns it into 3001 and still reaches the close
        // below.
        code = WK_NO_MEMORY;
    }
    key.close();
    return code;
}

int CEnterpriseLayer::findRootFolder(int32_t *id) {
    *id = -1;
    FolderPath titles;
    if (int code = readRootFolders(titles); code != WK_SUCCESS)
        return code;
    // No root folder values means the server's top folder, id 0.
    if (titles.empty()) {
        *id = 0;
        return WK_SUCCESS;
    }
    int depth = -1;
    if (int code = walkFolderPath(0, titles, false, id, &depth); code != WK_SUCCESS)
        return code;
    return *id == -1 ? rootFolderNotFound(titles, depth) : WK_SUCCESS;
}

int CEnterpriseLayer::rootFolderNotFound(const FolderPath &titles, int depth) const {
    // A depth of -1 names the last level; depth 1 names "Root Folder2" and its title.
    size_t level = depth < 0 ? titles.size() - 1 : static_cast<size_t>(depth);
    std::string setting = std::string(kRootFolder) + std::to_string(level + 1);
    return folderNotFound(titles[level].c_str(), setting.c_str(), serverName_.getText());
}

// The title value and its cached id must both exist, else 3200. A non-zero cached id whose folder
// still bears the title is used as it is; otherwise the title is searched for, without creating
// it, under the root folder, and the id found is written back.
int CEnterpriseLayer::findStandardFolder(const char *nameValue, const char *idValue, int32_t *id) {
    *id = -1;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kFolderOptionsKey);
    CStrBuf name;
    DWORD cached = 0;
    bool hasName = key.readString(nameValue, name) != 0;
    bool hasId = hasName && key.readDword(idValue, &cached) != 0;
    key.close();
    if (!hasName)
        return settingMissing(kFolderOptionsKey, nameValue, REG_SZ);
    if (!hasId)
        return settingMissing(kFolderOptionsKey, idValue, REG_DWORD);
    bool matches = false;
    // The title compare ignores case, so a change of case alone keeps the cached id.
    if (cached != 0 && folderHasTitle(name.getText(), static_cast<int32_t>(cached), &matches) == WK_SUCCESS &&
        matches) {
        *id = static_cast<int32_t>(cached);
        return WK_SUCCESS;
    }
    int32_t root = -1, folder = -1;
    if (int code = findRootFolder(&root); code != WK_SUCCESS)
        return code;
    if (int code = findOrAddFolder(root, name.getText(), false, &folder); code != WK_SUCCESS)
        return code;
    if (folder == -1)
        return folderNotFound(name.getText(), nameValue, serverName_.getText());
    // The cached id is corrected whenever it is missing or stale.
    CRegistryKey write(HKEY_LOCAL_MACHINE, kFolderOptionsKey);
    // The id write's result is not checked; the found id is returned either way.
    write.writeDword(idValue, static_cast<DWORD>(folder));
    write.close();
    *id = folder;
    return WK_SUCCESS;
}

int CEnterpriseLayer::findReportFolder(int32_t *id) {
    return findStandardFolder(kReportFolder, kReportFolderId, id);
}

int CEnterpriseLayer::findTemplateFolder(int32_t *id) {
    return findStandardFolder(kTemplateFolder, kTemplateFolderId, id);
}

int CEnterpriseLayer::findCombinedFolder(int32_t *id) {
    return findStandardFolder(kCombinedFolder, kCombinedFolderId, id);
}

int CEnterpriseLayer::setFolderTitle(int32_t id, const char *title) {
    ESStatus status = es().ESSetFolderTitle(admin_, title, id);
    return status == ES_SUCCESS ? WK_SUCCESS : esFailure(admin_, status, WK_FOLDER_RENAME_FAILED);
}

// Renames the folder the root path ends at, then stores the new title in the last numbered value:
// with three values, "Root Folder3". No root values means nothing to rename, and success.
int CEnterpriseLayer::renameRootFolder(const char *title) {
    if (title == nullptr || *title == '\0')
        return WK_INTERNAL_ERROR;
    FolderPath titles;
    if (int code = readRootFolders(titles); code != WK_SUCCESS)
        return code;
    if (titles.empty())
        return WK_SUCCESS;
    int32_t id = -1;
    int depth = -1;
    if (int code = walkFolderPath(0, titles, false, &id, &depth); code != WK_SUCCESS)
        return code;
    if (id == -1)
        return rootFolderNotFound(titles, depth);
    if (int code = setFolderTitle(id, title); code != WK_SUCCESS)
        return code;
    CStrBuf name;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kFolderOptionsKey);
    bool written = name.format("%s%d", kRootFolder, static_cast<int>(titles.size())) &&
                   key.writeString(name.getText(), title);
    key.close();
    // A failed setting write answers 3200 even though the server folder has already been renamed.
    return written ? WK_SUCCESS : WK_SETTINGS_MISSING;
}

// The folder is found first, its cached id refreshed if needed; the title value is then rewritten
// so the next findStandardFolder matches the new title against that id.
int CEnterpriseLayer::renameStandardFolder(const char *nameValue, const char *idValue, const char *title) {
    if (title == nullptr || *title == '\0')
        return WK_INTERNAL_ERROR;
    int32_t id = -1;
    if (int code = findStandardFolder(nameValue, idValue, &id); code != WK_SUCCESS)
        return code;
    if (int code = setFolderTitle(id, title); code != WK_SUCCESS)
        return code;
    CRegistryKey key(HKEY_LOCAL_MACHINE, kFolderOptionsKey);
    bool written = key.writeString(nameValue, title);
    key.close();
    return written ? WK_SUCCESS : WK_SETTINGS_MISSING;
}

int CEnterpriseLayer::renameReportFolder(const char *title) {
    return renameStandardFolder(kReportFolder, kReportFolderId, title);
}

int CEnterpriseLayer::renameTemplateFolder(const char *title) {
    return renameStandardFolder(kTemplateFolder, kTemplateFolderId, title);
}

int CEnterpriseLayer::renameCombinedFolder(const char *title) {
    return renameStandardFolder(kCombinedFolder, kCombinedFolderId, title);
}
