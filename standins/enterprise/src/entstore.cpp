#include "entstore.h"

#include "entreportfile.h"
#include "entsecret.h"
#include "entsocket.h"

#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace entserv {

namespace {

// The lookups below scan this table and return the first match, so each ProgID and each type
// appears once.
constexpr Kind kKinds[] = {
    {"QuorvelEnterprise.Folder", kFolderType},
    {"QuorvelEnterprise.Report", kReportType},
    {"QuorvelEnterprise.User", kUserType},
    {"QuorvelEnterprise.UserGroup", kGroupType},
    {"QuorvelEnterprise.ServerGroup", kServerGroupType},
};

// Byte limits: names 255, descriptions 8192, and the prefix and extension given to putUnique 100
// each.
constexpr size_t kMaxName = 255;
constexpr size_t kMaxDescription = 8192;
constexpr size_t kMaxRepoName = 100;

// Run by open at every start; IF NOT EXISTS lets it meet an existing database without change. An
// instances row shares its id with an objects row, and repo_files maps a repository path to a
// store file name under frs with its committed flag and a pending commit key.
const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY, obtype INTEGER NOT NULL, progid TEXT NOT NULL,
    parent INTEGER NOT NULL DEFAULT 0, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',
    update_ts INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS objects_parent ON objects(obtype, parent);
CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, password TEXT NOT NULL DEFAULT '',
    full_name TEXT NOT NULL DEFAULT '', options TEXT NOT NULL DEFAULT '{}');
CREATE TABLE IF NOT EXISTS members(user_id INTEGER NOT NULL, group_id INTEGER NOT NULL,
    PRIMARY KEY(user_id, group_id));
CREATE TABLE IF NOT EXISTS server_rights(principal INTEGER NOT NULL, right_no INTEGER NOT NULL,
    PRIMARY KEY(principal, right_no));
CREATE TABLE IF NOT EXISTS acl(object_id INTEGER NOT NULL, principal INTEGER NOT NULL,
    role INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(object_id, principal));
CREATE TABLE IF NOT EXISTS acl_rights(object_id INTEGER NOT NULL, principal INTEGER NOT NULL,
    right_no INTEGER NOT NULL, granted INTEGER NOT NULL, PRIMARY KEY(object_id, principal, right_no));
CREATE TABLE IF NOT EXISTS report_files(object_id INTEGER NOT NULL, idx INTEGER NOT NULL, path TEXT NOT NULL,
    PRIMARY KEY(object_id, idx));
CREATE TABLE IF NOT EXISTS instances(id INTEGER PRIMARY KEY, status INTEGER NOT NULL, owner INTEGER NOT NULL,
    server_group INTEGER NOT NULL, printer TEXT NOT NULL, format INTEGER NOT NULL, logons TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS repo_files(path TEXT PRIMARY KEY, store TEXT NOT NULL, committed INTEGER NOT NULL,
    commit_key TEXT);
)";

// One prepared statement; binds by position from 1, reads columns from 0.
class Stmt {
  public:
    // After a failed prepare s_ stays null: bind then does nothing and row and run return false,
    // so a bad statement reads as no rows or as a failed step.
    Stmt(sqlite3 *db, const char *sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            s_ = nullptr;
    }
    // sqlite3_finalize on a null pointer does nothing, so a failed prepare needs no special case
    // here.
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    Stmt &bind(int i, int64_t v) {
        if (s_)
            sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt &bind(int i, const std::string &v) {
        if (s_)
            sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while rows come.
    bool row() { return s_ != nullptr && sqlite3_step(s_) == SQLITE_ROW; }
    // Runs a statement without rows; false on failure.
    bool run() { return s_ != nullptr && sqlite3_step(s_) == SQLITE_DONE; }
    // Column reads have meaning only after row() has returned true.
    int64_t integer(int i) { return sqlite3_column_int64(s_, i); }
    std::string text(int i) {
        auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s_, i));
        // The length comes from sqlite3_column_bytes, so embedded NUL bytes are kept; a NULL
        // column gives an empty string.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, i))) : std::string();
    }

  private:
    sqlite3_stmt *s_ = nullptr;
};

// The column order must match the indices 0 to 6 in readRow; callers append their WHERE clause
// after the trailing space.
constexpr const char *kRowColumns =
    "SELECT id, obtype, progid, parent, name, description, update_ts FROM objects ";

Row readRow(Stmt &s) {
    Row r;
    r.id = static_cast<int32_t>(s.integer(0));
    r.type = static_cast<int16_t>(s.integer(1));
    r.progId = s.text(2);
    r.parent = static_cast<int32_t>(s.integer(3));
    r.name = s.text(4);
    r.description = s.text(5);
    r.updateTs = s.integer(6);
    return r;
}

std::vector<Row> readRows(Stmt &s) {
    std::vector<Row> rows;
    while (s.row())
        rows.push_back(readRow(s));
    return rows;
}

// These types are the ones commitOne limits to administrators and keeps at the top level, and the
// only ones systemObjects lists.
bool isSystemType(int16_t type) {
    return type == kUserType || type == kGroupType || type == kServerGroupType;
}

// Rejects text over max bytes and control bytes (below 0x20, and 0x7F); bytes above 0x7F pass, so
// UTF-8 text is accepted. Empty text passes, so callers check emptiness themselves.
bool plainText(const std::string &text, size_t max) {
    if (text.size() > max)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// A folder of the repository: "" or plain names each followed by '/'
// (a missing last '/' is added).
std::optional<std::string> repositoryFolder(std::string folder) {
    // Example: "x/y" becomes "x/y/" and its segments "x" and "y" are checked; "" skips the loop
    // and stays "".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    size_t start = 0;
    while (start < folder.size()) {
        // The string ends with '/', so this search always finds a slash while start is inside it.
        size_t slash = folder.find('/', start);
        if (!qk::isPlainName(folder.substr(start, slash - start)))
            return std::nullopt;
        start = slash + 1;
    }
    return folder;
}

// Writes "<path>.tmp" and renames it over path, so path holds either the old or the new whole
// content; on a failure the temporary file is removed and path is left as it was.
bool writeWhole(const std::string &path, const std::string &content) {
    std::string temp = path + ".tmp";
    int fd = qk::createPrivateFile(temp, qk::PrivateOpen::replace);
    if (fd < 0)
        return false;
    if (!entwire::writeFile(fd, content) || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The value of "_IVAL=" in a database logon text ("name=value;" tokens, ";;"
// a literal ';'); nullopt when there is none.
std::optional<std::string> inputValue(const std::string &database) {
    // The prefix matches without regard to case, and a later "_IVAL=" token replaces an earlier
    // one, so the last one wins.
    std::optional<std::string> found;
    std::string token;
    auto take = [&] {
        if (strncasecmp(token.c_str(), "_IVAL=", 6) == 0)
            found = token.substr(6);
        token.clear();
    };
    for (size_t i = 0; i < database.size(); ++i) {
        if (database[i] == ';') {
            // Example: "a=1;;2;_IVAL=x" gives the tokens "a=1;2" and "_IVAL=x", and so the value
            // "x".
            if (i + 1 < database.size() && database[i + 1] == ';') {
                token += ';';
                ++i;
                continue;
            }
            take();
        } else {
            token += database[i];
        }
    }
    // Takes the last token, which has no ';' after it.
    take();
    return found;
}

} // namespace

// Case is ignored; null for a ProgID not in kKinds.
const Kind *kindByProgId(const std::string &progId) {
    for (const Kind &k : kKinds)
        if (strcasecmp(k.progId, progId.c_str()) == 0)
            return &k;
    return nullptr;
}

const Kind *kindByType(int16_t type) {
    for (const Kind &k : kKinds)
        if (k.type == type)
            return &k;
    return nullptr;
}

std::optional<std::string> repositoryRelative(const std::string &path, const std::string &name) {
    std::string prefix = "qfs://" + name + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string rest = path.substr(prefix.size());
    if (rest.empty() || rest.back() == '/')
        return std::nullopt;
    // The whole rest goes to repositoryFolder, which appends '/', so the file name is checked as a
    // plain name along with the folders.
    auto folder = repositoryFolder(rest);
    if (!folder)
        return std::nullopt;
    return rest;
}

CEntStore::~CEntStore() {
    if (db_ != nullptr)
        sqlite3_close(db_);
}

bool CEntStore::exec(const char *sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CEntStore::open(const std::string &folder, std::string &error) {
    // frs_ holds the contents of repository files under their store names.
    frs_ = folder + "/frs";
    if (!qk::makeDirs(folder) || !qk::makeDirs(frs_)) {
        error = "cannot make " + frs_;
        return false;
    }
    std::string path = folder + "/state.db";
    // SQLite is opened below without SQLITE_OPEN_CREATE, so creating the file here is what lets a
    // first start succeed; fchmod makes it readable and writable only by its owner even when it
    // already existed.
    int fd = qk::createPrivateFile(path, qk::PrivateOpen::keep);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    // FULLMUTEX serializes use of the single connection across threads. sqlite3_open_v2 usually
    // returns a handle even when it fails, so the message comes from it, and the destructor closes
    // it.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
            SQLITE_OK ||
        !exec(kSchema)) {
        error = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection to the file before reporting it
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    // Every call holds the store's lock: a commit appends to the log without
    // waiting for the disk, so runs and connections side by side do not queue
    // behind flushes. A crash keeps the state whole (it may lose the last
    // commits).
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    return true;
}

// The name match ignores case. Ids are assigned from 100 upward, so 0 never names an object and
// means no such user.
int32_t CEntStore::userByName(const std::string &name) {
    Stmt s(db_, "SELECT id FROM objects WHERE obtype = ? AND name = ? COLLATE NOCASE");
    s.bind(1, kUserType).bind(2, name);
    return s.row() ? static_cast<int32_t>(s.integer(0)) : 0;
}

// Adds users, groups, server groups, memberships and server rights in one transaction. Existing
// objects are found by name, ignoring case, and kept, while each listed user's password is always
// replaced by a fresh hash.
bool CEntStore::applyAccounts(const Accounts &accounts, std::string &error) {
    std::lock_guard<std::mutex> hold(lock_);
    int64_t now = std::time(nullptr);
    auto idOf = [&](int16_t type, const std::string &name) -> int32_t {
        Stmt s(db_, "SELECT id FROM objects WHERE obtype = ? AND name = ? COLLATE NOCASE");
        s.bind(1, type).bind(2, name);
        return s.row() ? static_cast<int32_t>(s.integer(0)) : 0;
    };
    auto ensure = [&](int16_t type, const std::string &name) -> int32_t {
        if (int32_t id = idOf(type, name); id != 0)
            return id;
        // The new id is one past the largest but at least 100: an empty table gives MAX(1, 100) =
        // 100, and a largest id of 150 gives 151.
        Stmt s(db_, "INSERT INTO objects(id, obtype, progid, parent, name, update_ts) "
                    "SELECT MAX(COALESCE(MAX(id), 0) + 1, 100), ?, ?, 0, ?, ? FROM objects");
        // type is one of the three system kinds passed below, so kindByType finds it.
        s.bind(1, type).bind(2, kindByType(type)->progId).bind(3, name).bind(4, now);
        return s.run() ? static_cast<int32_t>(sqlite3_last_insert_rowid(db_)) : 0;
    };
    // Takes the write lock at the start, so the id lookups and inserts below see a table no other
    // connection changes.
    exec("BEGIN IMMEDIATE");
    bool ok = true;
    for (const auto &u : accounts.users) {
        int32_t id = ensure(kUserType, u.name);
        Stmt s(db_, "INSERT INTO users(id, password) VALUES(?, ?) "
                    "ON CONFLICT(id) DO UPDATE SET password = excluded.password");
        // Once ok is false, the && skips the later statements, though ensure still runs; the
        // rollback below discards everything.
        ok = ok && id != 0 && s.bind(1, id).bind(2, hashPassword(u.password)).run();
    }
    for (const auto &g : accounts.groups)
        ok = ok && ensure(kGroupType, g) != 0;
    for (const auto &g : accounts.serverGroups)
        ok = ok && ensure(kServerGroupType, g) != 0;
    // Memberships and rights are looked up after all inserts above, so they may name accounts
    // created in this same call.
    for (const auto &m : accounts.members) {
        int32_t user = idOf(kUserType, m.user), group = idOf(kGroupType, m.group);
        if (user == 0 || group == 0) {
            error = "member " + m.user + " " + m.group + ": no such user or group";
            ok = false;
            break;
        }
        Stmt s(db_, "INSERT OR IGNORE INTO members(user_id, group_id) VALUES(?, ?)");
        ok = ok && s.bind(1, user).bind(2, group).run();
    }
    for (const auto &r : accounts.rights) {
        // A principal name is first taken as a user, then as a group, so a user wins over a group
        // with the same name.
        int32_t principal = idOf(kUserType, r.principal);
        if (principal == 0)
            principal = idOf(kGroupType, r.principal);
        if (principal == 0) {
            error = "right " + r.principal + ": no such user or group";
            ok = false;
            break;
        }
        Stmt s(db_, "INSERT OR IGNORE INTO server_rights(principal, right_no) VALUES(?, ?)");
        ok = ok && s.bind(1, principal).bind(2, r.number).run();
    }
    if (!ok) {
        exec("ROLLBACK");
        // A message set in the loops above is kept; otherwise SQLite's last error is reported.
        if (error.empty())
            error = std::string("cannot store the accounts: ") + sqlite3_errmsg(db_);
        return false;
    }
    return exec("COMMIT");
}

// Returns 0 both for an unknown user and for a wrong password, so the caller cannot tell which one
// it was.
int32_t CEntStore::checkLogon(const std::string &user, const std::string &password) {
    int32_t id = 0;
    std::string stored;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Stmt s(db_, "SELECT o.id, u.password FROM objects o JOIN users u ON u.id = o.id "
                    "WHERE o.obtype = ? AND o.name = ? COLLATE NOCASE");
        s.bind(1, kUserType).bind(2, user);
        if (!s.row())
            return 0;
        id = static_cast<int32_t>(s.integer(0));
        stored = s.text(1);
    }
    // The slow hash outside the lock: logons side by side do not wait for each other.
    return verifyPassword(password, stored) ? id : 0;
}

std::optional<Row> CEntStore::object(int32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, (std::string(kRowColumns) + "WHERE id = ?").c_str());
    s.bind(1, id);
    if (!s.row())
        return std::nullopt;
    return readRow(s);
}

// Only direct membership of the group named kAdminGroup, with case ignored, counts.
bool CEntStore::isAdministrator(int32_t user) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT 1 FROM members m JOIN objects g ON g.id = m.group_id "
                "WHERE m.user_id = ? AND g.obtype = ? AND g.name = ? COLLATE NOCASE");
    s.bind(1, user).bind(2, kGroupType).bind(3, kAdminGroup);
    return s.row();
}

// Unlike checkLogon, the old password is checked while the lock is held. Both an unknown user and
// a wrong old password give E_ACCESSDENIED; a failed update gives E_FAIL.
HRESULT CEntStore::changePassword(int32_t user, const std::string &oldPassword,
                                  const std::string &newPassword) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT password FROM users WHERE id = ?");
    s.bind(1, user);
    if (!s.row() || !verifyPassword(oldPassword, s.text(0)))
        return E_ACCESSDENIED;
    Stmt u(db_, "UPDATE users SET password = ? WHERE id = ?");
    return u.bind(1, hashPassword(newPassword)).bind(2, user).run() ? S_OK : E_FAIL;
}

// A right counts when it is held by the user directly or by any group the user is a direct member
// of.
bool CEntStore::holdsServerRight(int32_t user, int32_t right) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT 1 FROM server_rights WHERE right_no = ? AND (principal = ? OR principal IN "
                "(SELECT group_id FROM members WHERE user_id = ?))");
    s.bind(1, right).bind(2, user).bind(3, user);
    return s.row();
}

// id is the primary key, so the result has at most one row, and none when the type filter excludes
// it.
std::vector<Row> CEntStore::objectsById(int32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, (std::string(kRowColumns) + "WHERE id = ? AND obtype IN (1, 2)").c_str());
    s.bind(1, id);
    return readRows(s);
}

// Only folders and reports have children. Ordering by name with case ignored and then by id keeps
// equal names in a stable order.
std::vector<Row> CEntStore::children(int16_t type, int32_t parent) {
    std::lock_guard<std::mutex> hold(lock_);
    if (type != kFolderType && type != kReportType)
        return {};
    Stmt s(db_,
           (std::string(kRowColumns) + "WHERE obtype = ? AND parent = ? ORDER BY name COLLATE NOCASE, id")
               .c_str());
    s.bind(1, type).bind(2, parent);
    return readRows(s);
}

// The ProgID matches without regard to case; an unknown ProgID or a folder or report kind gives an
// empty list.
std::vector<Row> CEntStore::systemObjects(const std::string &progId) {
    std::lock_guard<std::mutex> hold(lock_);
    const Kind *kind = kindByProgId(progId);
    if (kind == nullptr || !isSystemType(kind->type))
        return {};
    Stmt s(db_, (std::string(kRowColumns) + "WHERE obtype = ? ORDER BY name COLLATE NOCASE, id").c_str());
    s.bind(1, kind->type);
    return readRows(s);
}

// Paths come in idx order, which commitOne numbers from 1 by the position of the file in the
// copy's list.
std::vector<std::string> CEntStore::reportFiles(int32_t report) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT path FROM report_files WHERE object_id = ? ORDER BY idx");
    s.bind(1, report);
    std::vector<std::string> paths;
    while (s.row())
        paths.push_back(s.text(0));
    return paths;
}

// sql must have exactly one parameter and return the id in column 0.
std::vector<int32_t> CEntStore::ids(const char *sql, int64_t key) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, sql);
    s.bind(1, key);
    std::vector<int32_t> ids;
    while (s.row())
        ids.push_back(static_cast<int32_t>(s.integer(0)));
    return ids;
}

std::vector<int32_t> CEntStore::groupsOf(int32_t user) {
    return ids("SELECT group_id FROM members WHERE user_id = ? ORDER BY group_id", user);
}

std::vector<int32_t> CEntStore::membersOf(int32_t group) {
    return ids("SELECT user_id FROM members WHERE group_id = ? ORDER BY user_id", group);
}

// Role and rights are merged per principal; a principal with rows in acl_rights but none in acl
// keeps the role a default Principal has.
std::map<int32_t, Principal> CEntStore::rightsOn(int32_t object) {
    std::lock_guard<std::mutex> hold(lock_);
    std::map<int32_t, Principal> acl;
    Stmt s(db_, "SELECT principal, role FROM acl WHERE object_id = ?");
    s.bind(1, object);
    while (s.row())
        acl[static_cast<int32_t>(s.integer(0))].role = static_cast<int32_t>(s.integer(1));
    Stmt r(db_, "SELECT principal, right_no, granted FROM acl_rights WHERE object_id = ?");
    r.bind(1, object);
    while (r.row())
        acl[static_cast<int32_t>(r.integer(0))].rights[static_cast<int32_t>(r.integer(1))] =
            r.integer(2) != 0;
    return acl;
}

// -1 when there is no such instance.
int32_t CEntStore::runStatus(int32_t instance) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT status FROM instances WHERE id = ?");
    s.bind(1, instance);
    return s.row() ? static_cast<int32_t>(s.integer(0)) : -1;
}

// isAdministrator takes lock_ itself, and std::mutex does not allow recursive locking, so it runs
// before the lock is taken here or it would deadlock.
HRESULT CEntStore::commit(const std::vector<CopyData *> &copies, int32_t sessionUser) {
    bool administrator = isAdministrator(sessionUser);
    std::lock_guard<std::mutex> hold(lock_);
    // Work on scratch copies, so that a failure leaves the session's copies as they were.
    std::vector<CopyData> scratch;
    scratch.reserve(copies.size());
    for (CopyData *c : copies)
        scratch.push_back(*c);
    int64_t now = std::time(nullptr);
    if (!exec("BEGIN IMMEDIATE"))
        return E_FAIL;
    // All copies share one transaction, so the first failure undoes the whole batch.
    for (CopyData &c : scratch) {
        HRESULT hr = commitOne(c, sessionUser, administrator, now);
        if (FAILED(hr)) {
            exec("ROLLBACK");
            return hr;
        }
    }
    if (!exec("COMMIT")) {
        exec("ROLLBACK");
        return E_FAIL;
    }
    // The copies are written back only after COMMIT, carrying new ids, time stamps, file paths and
    // cleared flags into the session's copies.
    for (size_t i = 0; i < copies.size(); ++i)
        *copies[i] = std::move(scratch[i]);
    return S_OK;
}

// Applies one copy inside commit's transaction and updates it in place with its new id, time stamp
// and file paths, clearing the flags it has applied.
HRESULT CEntStore::commitOne(CopyData &c, int32_t sessionUser, bool administrator, int64_t now) {
    Row &row = c.row;
    const Kind *kind = kindByType(row.type);
    if (kind == nullptr)
        return E_INVALIDARG;
    // Example: a user who is not an administrator may change only their own password; a change of
    // their own full name or groups makes systemChange true and is refused.
    bool ownPasswordOnly = row.id == sessionUser && !c.isNew && !c.changed && !c.groupsChanged &&
                           !c.fullName && c.userOptions.empty();
    bool systemChange =
        c.isNew || c.changed || c.passwordHash || c.fullName || c.groupsChanged || !c.userOptions.empty();
    if (isSystemType(row.type) && systemChange && !administrator && !ownPasswordOnly)
        return E_ACCESSDENIED;
    // Names are checked on every commit, even of a copy without changes.
    if (row.name.empty() || !plainText(row.name, kMaxName) || row.description.size() > kMaxDescription)
        return E_INVALIDARG;
    if (c.isNew || c.changed) {
        if (row.type == kFolderType || row.type == kReportType) {
            // Folders and reports live in folders (0 is the top level).
            Stmt p(db_, "SELECT obtype FROM objects WHERE id = ?");
            p.bind(1, row.parent);
            // The && steps p only when parent is not 0; otherwise the parent must exist and be a
            // folder.
            if (row.parent != 0 && (!p.row() || p.integer(0) != kFolderType))
                return E_INVALIDARG;
            // Folders may sit at the top level but reports may not.
            if (row.parent == 0 && row.type == kReportType)
                return E_INVALIDARG;
        } else {
            // Users, groups and server groups: one name each (case ignored), at the top.
            Stmt d(db_, "SELECT 1 FROM objects WHERE obtype = ? AND name = ? COLLATE NOCASE AND id <> ?");
            d.bind(1, row.type).bind(2, row.name).bind(3, row.id);
            if (d.row())
                return E_INVALIDARG;
            // The top level is enforced whatever parent the copy holds.
            row.parent = 0;
        }
    }
    if (c.isNew) {
        // The same id rule as in applyAccounts: one past the largest, at least 100.
        Stmt s(db_, "INSERT INTO objects(id, obtype, progid, parent, name, description, update_ts) "
                    "SELECT MAX(COALESCE(MAX(id), 0) + 1, 100), ?, ?, ?, ?, ?, ? FROM objects");
        s.bind(1, row.type)
            .bind(2, kind->progId)
            .bind(3, row.parent)
            .bind(4, row.name)
            .bind(5, row.description);
        if (!s.bind(6, now).run())
            return E_FAIL;
        row.id = static_cast<int32_t>(sqlite3_last_insert_rowid(db_));
        row.progId = kind->progId;
        row.updateTs = now;
        // The users row starts with an empty password and full name and options '{}'; a password
        // given with the new copy is set further down in this call.
        if (row.type == kUserType) {
            Stmt u(db_, "INSERT INTO users(id) VALUES(?)");
            if (!u.bind(1, row.id).run())
                return E_FAIL;
        }
    } else if (c.changed || c.filesChanged) {
        // Every change of content moves the time stamp by a second at least.
        int64_t ts = now > row.updateTs ? now : row.updateTs + 1;
        Stmt s(db_, "UPDATE objects SET parent = ?, name = ?, description = ?, update_ts = ? WHERE id = ?");
        s.bind(1, row.parent).bind(2, row.name).bind(3, row.description).bind(4, ts);
        // Zero changed rows means no object with this id exists any more, and the commit fails.
        if (!s.bind(5, row.id).run() || sqlite3_changes(db_) != 1)
            return E_FAIL;
        row.updateTs = ts;
    }
    if (c.filesChanged) {
        for (size_t i = 0; i < c.files.size(); ++i) {
            CopyData::File &f = c.files[i];
            // Files without new content keep what is stored for them.
            if (!f.content)
                continue;
            if (f.path.empty()) {
                f.path = "qfs://" + repository_ + "/reports/" + std::to_string(row.id) + "-" +
                         std::to_string(i + 1) + ".rpt";
                Stmt s(db_, "INSERT OR REPLACE INTO report_files(object_id, idx, path) VALUES(?, ?, ?)");
                if (!s.bind(1, row.id).bind(2, static_cast<int64_t>(i + 1)).bind(3, f.path).run())
                    return E_FAIL;
            }
            if (HRESULT hr = storeContent(f.path, *f.content, true); FAILED(hr))
                return hr;
            // Dropping the content keeps a later commit of this copy from writing it again.
            f.content.reset();
        }
    }
    if (row.type == kUserType && (c.passwordHash || c.fullName || !c.userOptions.empty())) {
        nlohmann::json options = nlohmann::json::object();
        Stmt o(db_, "SELECT options FROM users WHERE id = ?");
        o.bind(1, row.id);
        // parse with exceptions off gives a discarded value on bad text, which fails is_object and
        // is replaced by an empty object.
        if (o.row())
            options = nlohmann::json::parse(o.text(0), nullptr, false);
        if (!options.is_object())
            options = nlohmann::json::object();
        // Given option names overwrite their values; stored names not given are kept.
        for (const auto &[name, value] : c.userOptions)
            options[name] = value;
        // A parameter left unbound is NULL in SQLite, so COALESCE keeps the stored password or
        // full name when the copy has none.
        Stmt s(db_, "UPDATE users SET password = COALESCE(?, password), full_name = COALESCE(?, full_name), "
                    "options = ? WHERE id = ?");
        if (c.passwordHash)
            s.bind(1, *c.passwordHash);
        if (c.fullName)
            s.bind(2, *c.fullName);
        if (!s.bind(3, options.dump()).bind(4, row.id).run())
            return E_FAIL;
        c.passwordHash.reset();
        c.fullName.reset();
        c.userOptions.clear();
    }
    if (c.groupsChanged) {
        // Membership is replaced as a whole: an empty list leaves the user in no group, and a
        // group id that is not a group fails the whole commit.
        Stmt d(db_, "DELETE FROM members WHERE user_id = ?");
        if (!d.bind(1, row.id).run())
            return E_FAIL;
        for (int32_t group : c.groups) {
            Stmt check(db_, "SELECT 1 FROM objects WHERE id = ? AND obtype = ?");
            if (!check.bind(1, group).bind(2, kGroupType).row())
                return E_INVALIDARG;
            Stmt g(db_, "INSERT OR IGNORE INTO members(user_id, group_id) VALUES(?, ?)");
            if (!g.bind(1, row.id).bind(2, group).run())
                return E_FAIL;
        }
        c.groupsChanged = false;
    }
    if (c.aclChanged) {
        for (const auto &[principal, entry] : c.acl) {
            // Every principal must exist with one of these types, or the whole commit fails.
            Stmt p(db_, "SELECT 1 FROM objects WHERE id = ? AND obtype IN (16, 20)");
            if (!p.bind(1, principal).row())
                return E_INVALIDARG;
            // Entries are added or replaced per principal and per right; principals and rights
            // missing from the copy keep what is stored.
            Stmt a(db_, "INSERT OR REPLACE INTO acl(object_id, principal, role) VALUES(?, ?, ?)");
            if (!a.bind(1, row.id).bind(2, principal).bind(3, entry.role).run())
                return E_FAIL;
            for (const auto &[right, granted] : entry.rights) {
                Stmt r(db_, "INSERT OR REPLACE INTO acl_rights(object_id, principal, right_no, granted) "
                            "VALUES(?, ?, ?, ?)");
                if (!r.bind(1, row.id).bind(2, principal).bind(3, right).bind(4, granted ? 1 : 0).run())
                    return E_FAIL;
            }
        }
        c.aclChanged = false;
    }
    // Flags are cleared only on success, and on failure commit throws this scratch copy away, so
    // the session keeps its flags.
    c.isNew = false;
    c.changed = false;
    c.filesChanged = false;
    return S_OK;
}

// Creates a run instance of a stored report: a new report-type object whose parent is the report's
// id, plus an instances row with the same id and status kPending.
HRESULT CEntStore::schedule(const CopyData &report, int32_t sessionUser, int32_t &instance) {
    std::lock_guard<std::mutex> hold(lock_);
    instance = 0;
    const Row &row = report.row;
    if (report.isNew || row.type != kReportType)
        return E_INVALIDARG;
    Stmt parent(db_, "SELECT obtype FROM objects WHERE id = ?");
    if (!parent.bind(1, row.parent).row() || parent.integer(0) != kFolderType)
        return E_INVALIDARG; // an instance is not scheduled again
    // A copy without an owner (0) is run as the session user.
    int32_t owner = report.owner != 0 ? report.owner : sessionUser;
    Stmt u(db_, "SELECT 1 FROM objects WHERE id = ? AND obtype = ?");
    if (!u.bind(1, owner).bind(2, kUserType).row())
        return E_INVALIDARG;
    int32_t serverGroup = 0;
    // The server group stays 0 unless one is chosen and exists with that type.
    if (report.serverGroupChoice == kServerGroupChosen) {
        Stmt g(db_, "SELECT 1 FROM objects WHERE id = ? AND obtype = ?");
        if (!g.bind(1, report.serverGroupId).bind(2, kServerGroupType).row())
            return E_INVALIDARG;
        serverGroup = report.serverGroupId;
    }
    // Only server, database and user are stored for each logon entry.
    nlohmann::json logons = nlohmann::json::array();
    for (const LogonEntry &l : report.logons)
        logons.push_back({{"server", l.server}, {"database", l.database}, {"user", l.user}});
    // The lock is held from the checks above through COMMIT, so no other call of this store can
    // change what they checked.
    if (!exec("BEGIN IMMEDIATE"))
        return E_FAIL;
    Stmt s(db_, "INSERT INTO objects(id, obtype, progid, parent, name, description, update_ts) "
                "SELECT MAX(COALESCE(MAX(id), 0) + 1, 100), ?, ?, ?, ?, '', ? FROM objects");
    s.bind(1, kReportType).bind(2, kindByType(kReportType)->progId).bind(3, row.id).bind(4, row.name);
    bool ok = s.bind(5, static_cast<int64_t>(std::time(nullptr))).run();
    int32_t id = static_cast<int32_t>(sqlite3_last_insert_rowid(db_));
    Stmt i(db_, "INSERT INTO instances(id, status, owner, server_group, printer, format, logons) "
                "VALUES(?, ?, ?, ?, ?, ?, ?)");
    // The instance shares its id with its objects row, which is how instance() finds the report
    // through that row's parent.
    i.bind(1, id).bind(2, kPending).bind(3, owner).bind(4, serverGroup);
    i.bind(5, report.printerEnabled ? report.printer : std::string()).bind(6, report.format);
    ok = ok && i.bind(7, logons.dump()).run();
    if (!ok || !exec("COMMIT")) {
        exec("ROLLBACK");
        return E_FAIL;
    }
    // Set only on success; it stays 0 otherwise.
    instance = id;
    return S_OK;
}

// Instances with status kRunning or the other listed status, in id order.
std::vector<int32_t> CEntStore::unfinishedRuns() {
    return ids("SELECT id FROM instances WHERE status IN (?, 9) ORDER BY id", kRunning);
}

// The report is the parent of the instance's objects row. Logon text that is not a JSON array
// gives no entries, and each entry's last field is false.
std::optional<Instance> CEntStore::instance(int32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(
        db_,
        "SELECT i.status, i.logons, o.parent FROM instances i JOIN objects o ON o.id = i.id WHERE i.id = ?");
    if (!s.bind(1, id).row())
        return std::nullopt;
    Instance in;
    in.id = id;
    in.status = static_cast<int32_t>(s.integer(0));
    in.report = static_cast<int32_t>(s.integer(2));
    nlohmann::json logons = nlohmann::json::parse(s.text(1), nullptr, false);
    if (logons.is_array())
        for (const auto &l : logons)
            in.logons.push_back({l.value("server", ""), l.value("database", ""), l.value("user", ""), false});
    return in;
}

// Failures are ignored, and an unknown id changes nothing.
void CEntStore::setRunStatus(int32_t instance, int32_t status) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "UPDATE instances SET status = ? WHERE id = ?");
    s.bind(1, status).bind(2, instance).run();
}

bool CEntStore::runSucceeds(int32_t id) {
    std::optional<Instance> in = instance(id);
    if (!in)
        return false;
    std::vector<std::string> files = reportFiles(in->report);
    if (files.empty() || !fileExists(files.front()))
        return false;
    for (const LogonEntry &l : in->logons) {
        std::optional<std::string> input = inputValue(l.database);
        if (l.database.empty() || !input || input->compare(0, 6, "qfs://") != 0 || !fileExists(*input))
            return false;
    }
    return true;
}

// Expects lock_ to be held; every shown caller holds it. Rewrites the store file of a known path
// or picks a fresh store name for a new one.
HRESULT CEntStore::storeContent(const std::string &path, const std::string &content, bool committed) {
    Stmt s(db_, "SELECT store FROM repo_files WHERE path = ?");
    std::string store;
    bool exists = s.bind(1, path).row();
    if (exists) {
        store = s.text(0);
    } else {
        // Tries up to 20 random names not yet present in frs, and gives E_FAIL when all are taken.
        for (int tries = 0; tries < 20 && store.empty(); ++tries) {
            std::string candidate = "f" + randomHex(8);
            struct stat st;
            if (::stat((frs_ + "/" + candidate).c_str(), &st) != 0)
                store = candidate;
        }
        if (store.empty())
            return E_FAIL;
    }
    if (!writeWhole(frs_ + "/" + store, content))
        return E_FAIL;
    if (exists) {
        // MAX keeps a committed file committed, so an uncommitted write to that path does not
        // demote it.
        Stmt u(db_, "UPDATE repo_files SET committed = MAX(committed, ?) WHERE path = ?");
        return u.bind(1, committed ? 1 : 0).bind(2, path).run() ? S_OK : E_FAIL;
    }
    Stmt i(db_, "INSERT INTO repo_files(path, store, committed) VALUES(?, ?, ?)");
    return i.bind(1, path).bind(2, store).bind(3, committed ? 1 : 0).run() ? S_OK : E_FAIL;
}

std::string CEntStore::readStored(const std::string &store) {
    std::string content;
    // O_NOFOLLOW refuses a symbolic link at the last component. A failed open gives empty content,
    // just as an empty file does.
    int fd = ::open((frs_ + "/" + store).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return content;
    char buffer[65536];
    ssize_t n;
    // Retries on EINTR and stops at end of file or any other error, returning what was read so
    // far.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return content;
}

HRESULT CEntStore::putUnique(const std::string &folder, const std::string &prefix,
                             const std::string &extension, const std::string &content, std::string &path,
                             std::string &commitKey) {
    std::lock_guard<std::mutex> hold(lock_);
    auto place = repositoryFolder(folder);
    if (!place || prefix.find('/') != std::string::npos || extension.find('/') != std::string::npos ||
        !plainText(prefix, kMaxRepoName) || !plainText(extension, kMaxRepoName))
        return E_INVALIDARG;
    for (int tries = 0; tries < 20; ++tries) {
        std::string candidate = "qfs://" + repository_ + "/" + *place + prefix + randomHex(4) + extension;
        // A candidate rejected here fails at once instead of being retried with another random
        // part.
        if (!repositoryRelative(candidate, repository_))
            return E_INVALIDARG;
        Stmt s(db_, "SELECT 1 FROM repo_files WHERE path = ?");
        // A path already in use makes the loop try another random part, 20 times at most.
        if (s.bind(1, candidate).row())
            continue;
        std::string key = randomHex(16);
        if (HRESULT hr = storeContent(candidate, content, false); FAILED(hr))
            return hr;
        Stmt k(db_, "UPDATE repo_files SET commit_key = ? WHERE path = ?");
        if (!k.bind(1, key).bind(2, candidate).run())
            return E_FAIL;
        path = candidate;
        commitKey = key;
        return S_OK;
    }
    return E_FAIL;
}

// Clearing the key makes it single-use: a second call or an unknown key changes no row and gives
// E_INVALIDARG.
HRESULT CEntStore::commitPut(const std::string &commitKey) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "UPDATE repo_files SET committed = 1, commit_key = NULL WHERE commit_key = ?");
    if (!s.bind(1, commitKey).run())
        return E_FAIL;
    return sqlite3_changes(db_) == 1 ? S_OK : E_INVALIDARG;
}

// The row is deleted before the store file is unlinked, and the unlink result is ignored.
HRESULT CEntStore::removeFile(const std::string &path) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT store FROM repo_files WHERE path = ?");
    if (!s.bind(1, path).row())
        return HRESULT_FROM_WIN32(2); // ERROR_FILE_NOT_FOUND
    std::string store = s.text(0);
    Stmt d(db_, "DELETE FROM repo_files WHERE path = ?");
    if (!d.bind(1, path).run())
        return E_FAIL;
    ::unlink((frs_ + "/" + store).c_str());
    return S_OK;
}

// Copies the source's current content into the target, which is created when new, and marks it
// committed; the source stays. Only the target must be a valid repository path.
HRESULT CEntStore::replaceFile(const std::string &source, const std::string &target) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!repositoryRelative(target, repository_))
        return E_INVALIDARG;
    Stmt s(db_, "SELECT store FROM repo_files WHERE path = ?");
    if (!s.bind(1, source).row())
        return HRESULT_FROM_WIN32(2);
    return storeContent(target, readStored(s.text(0)), true);
}

// An unknown path gives the same not-found code as removeFile, and content is then left as it was.
HRESULT CEntStore::readFile(const std::string &path, std::string &content) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT store FROM repo_files WHERE path = ?");
    if (!s.bind(1, path).row())
        return HRESULT_FROM_WIN32(2);
    content = readStored(s.text(0));
    return S_OK;
}

bool CEntStore::fileExists(const std::string &path) {
    std::lock_guard<std::mutex> hold(lock_);
    Stmt s(db_, "SELECT 1 FROM repo_files WHERE path = ?");
    return s.bind(1, path).row();
}

} // namespace entserv
