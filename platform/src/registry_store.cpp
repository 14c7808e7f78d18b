/*
 * Keeps a registry in a SQLite database: keys form a tree through parent ids, values and DACLs
 * hang off key ids, and folded names make lookups case-insensitive. open runs init, which creates
 * the file, checks the companion files, opens the connection, switches to WAL and applies any
 * schema step the file lacks. Each public operation goes through read or write into transact.
 * transact holds the store mutex, opens a Txn, checks that the key still exists, runs the body and
 * commits only for writes. Statements are prepared once and cached; Query borrows one and resets
 * it on destruction. Every successful commit bumps a process-wide write generation.
 */
#include "registry_store.h"

#include "qkwin/error.h"
#include "qkwin/errorcause.h"
#include "qkwin/posixfile.h"

#include <atomic>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace qk::detail {
namespace {

// Schema version 1. Names are BLOBs: they are bytes in the ANSI code page, and
// the folded copy gives both the case-insensitive lookup and the enumeration
// order. AUTOINCREMENT keeps a deleted key's id from coming back, so a handle
// of a deleted key stays deleted even when a key of the same name is created.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    written INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
    key INTEGER NOT NULL,
    name BLOB NOT NULL,
    fold BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY(key, fold)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS vals_by_seq ON vals(key, seq);
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES
    (1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT'),
    (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
    (3, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
    (4, 0, 'HKEY_USERS', 'HKEY_USERS');
PRAGMA user_version = 1;
)sql";

// Schema version 2: the keys' DACLs.
const char *const kSchema2 = R"sql(
CREATE TABLE IF NOT EXISTS dacls(
    key INTEGER PRIMARY KEY,
    state INTEGER NOT NULL,
    acl BLOB NOT NULL);
PRAGMA user_version = 2;
)sql";

constexpr int kBusyTimeoutMs = 10000;

} // namespace

// Folds only ASCII letters, so "Software" and "SOFTWARE" share a row, while bytes above 0x7F keep
// their case.
std::string foldName(const std::string &name) {
    std::string out = name;
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int64_t fileTimeNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Counts 100-nanosecond units: seconds times 10^7 plus nanoseconds / 100. The added seconds
    // move the count from the Unix epoch to the one FILETIME uses.
    return (static_cast<int64_t>(ts.tv_sec) + 11644473600LL) * 10000000LL + ts.tv_nsec / 100;
}

// Incremented only by a successful Txn::commit in this process, including schema commits made by
// init.
static std::atomic<uint64_t> g_writeGeneration{0};

uint64_t registryWriteGeneration() { return g_writeGeneration.load(std::memory_order_acquire); }

// A transaction that rolls back unless committed. Writers take the write lock
// at BEGIN (IMMEDIATE), so they wait in the busy handler instead of failing
// when another process writes at the same time.
class RegistryStore::Txn {
  public:
    // The BEGIN result is kept for the caller to check; if BEGIN failed, open_ stays false and the
    // destructor issues no ROLLBACK.
    Txn(RegistryStore &store, bool write) : store_(store) {
        rc_ = sqlite3_exec(store_.db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
        open_ = rc_ == SQLITE_OK;
    }
    ~Txn() {
        if (open_)
            sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int rc() const { return rc_; }
    // A failed COMMIT leaves open_ set, so the destructor rolls the transaction back.
    int commit() {
        int rc = sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            open_ = false;
            g_writeGeneration.fetch_add(1, std::memory_order_release);
        }
        return rc;
    }

  private:
    RegistryStore &store_;
    int rc_;
    bool open_;
};

// A cached statement in use: bindings and reset are undone when it goes. One
// that could not be prepared binds nothing and steps to the error that
// stopped it, so callers check one result.
class RegistryStore::Query {
  public:
    // When no statement was prepared, the connection's error code is kept; if that code reads as
    // OK, SQLITE_ERROR is used instead, so step can never return success.
    Query(sqlite3 *db, sqlite3_stmt *st) : st_(st), failed_(st ? SQLITE_OK : sqlite3_errcode(db)) {
        if (!st_ && failed_ == SQLITE_OK)
            failed_ = SQLITE_ERROR;
    }
    // Nulls the source's statement so that only one destructor resets it; query returns Query by
    // value.
    Query(Query &&other) noexcept : st_(std::exchange(other.st_, nullptr)), failed_(other.failed_) {}
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;
    // Resetting and clearing returns the cached statement to a fresh state for its next user;
    // stmts_ still owns it and finalizes it later.
    ~Query() {
        if (st_) {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
    }
    bool ok() const { return st_ != nullptr; }
    void bind(int i, int64_t v) {
        if (st_)
            sqlite3_bind_int64(st_, i, v);
    }
    // Never binds NULL: an empty name or value is an empty BLOB.
    void bind(int i, const std::string &v) {
        if (st_)
            sqlite3_bind_blob(st_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT);
    }
    int step() { return st_ ? sqlite3_step(st_) : failed_; }
    // i64 and bytes are valid only after step has returned SQLITE_ROW.
    int64_t i64(int col) { return sqlite3_column_int64(st_, col); }
    // A NULL column reads as an empty string.
    std::string bytes(int col) {
        const void *p = sqlite3_column_blob(st_, col);
        int n = sqlite3_column_bytes(st_, col);
        return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
    }

  private:
    sqlite3_stmt *st_;
    int failed_;
};

// Cached statements are finalized before the connection is closed.
RegistryStore::~RegistryStore() {
    for (auto &[sql, st] : stmts_)
        sqlite3_finalize(st);
    if (db_)
        sqlite3_close_v2(db_);
}

// On failure the partly built store is released here and its destructor closes whatever init
// opened.
std::shared_ptr<RegistryStore> RegistryStore::open(const std::string &path, LONG &error) {
    std::shared_ptr<RegistryStore> store(new RegistryStore);
    store->path_ = path;
    error = store->init();
    if (error != ERROR_SUCCESS)
        return nullptr;
    return store;
}

LONG RegistryStore::init() {
    // Create the file ourselves so it is 0600 from the start; SQLite gives its
    // -wal and -shm files the same mode.
    int fd = qk::createPrivateFile(path_, qk::PrivateOpen::keep, true);
    struct stat st {};
    // Anything at the path other than a regular file is refused, such as a pipe.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
        errno = EACCES; // a pipe of ours: no database
    }
    if (fd < 0) {
        int err = errno;
        bool denied = err == EACCES || err == EPERM;
        LONG code = denied ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
        qk::noteErrorCause(code, path_, err, denied ? qk::privateFileProblem(path_) : "");
        return code;
    }
    ::close(fd);
    // The file identity is kept for sameFile, which localStore and machineStore use to notice a
    // replaced database.
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // The database's companions, which SQLite opens itself, must be ours alone too: named with the
    // cause here, where SQLite would only tell that it was denied.
    for (const char *companion : {"-wal", "-shm"}) {
        std::string path = path_ + companion;
        if (std::string problem = qk::privateFileProblem(path); !problem.empty()) {
            qk::noteErrorCause(ERROR_ACCESS_DENIED, path, EACCES, problem);
            return ERROR_ACCESS_DENIED;
        }
    }

    // With NOMUTEX, SQLite does not serialize this connection itself; transact's mutex_ does so
    // for the operations below.
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        return fail(rc);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    // Switching to WAL needs a moment of exclusive access, which the busy
    // handler does not cover; retry within the same bound.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    // Retries every 10 ms until the deadline. Any result other than BUSY or LOCKED, including
    // success, ends the loop at once.
    for (;;) {
        rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (rc != SQLITE_OK)
        return fail(rc);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

    // A newly created file reads user_version 0, so both schema steps run.
    int version = 0;
    {
        Query q = query("PRAGMA user_version");
        int step = q.step();
        if (!q.ok())
            return fail(step);
        if (step == SQLITE_ROW)
            version = static_cast<int>(q.i64(0));
    }
    for (auto [below, schema] : {std::pair{1, kSchema}, std::pair{2, kSchema2}}) {
        if (version >= below)
            continue;
        Txn txn(*this, true);
        if (txn.rc() != SQLITE_OK)
            return fail(txn.rc());
        rc = sqlite3_exec(db_, schema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return fail(rc);
        rc = txn.commit();
        if (rc != SQLITE_OK)
            return fail(rc);
    }
    return ERROR_SUCCESS;
}

// Prepares each SQL text once and keeps it until destruction. A failed prepare is not cached, so
// the next call tries again.
sqlite3_stmt *RegistryStore::stmt(const char *sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end())
        return it->second;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        return nullptr;
    stmts_.emplace(sql, st);
    return st;
}

namespace {

// rc & 0xff strips the extended code, so SQLITE_IOERR_WRITE maps like SQLITE_IOERR. BUSY after the
// timeout falls to ERROR_REGISTRY_IO_FAILED.
LONG codeOf(int rc) {
    switch (rc & 0xff) {
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Failures that come from the file system carry the system's reason.
bool fromFileSystem(int rc) {
    switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_FULL:
        return true;
    default:
        return false;
    }
}

} // namespace

// The system errno is recorded only when a connection exists and the failure comes from the file
// system.
LONG RegistryStore::fail(int rc) {
    LONG code = codeOf(rc);
    if (db_ != nullptr && fromFileSystem(rc))
        qk::noteErrorCause(static_cast<DWORD>(code), path_, sqlite3_system_errno(db_));
    return code;
}

// The fold expression binds the arguments left to right to parameters 1, 2, and so on, so their
// order must match the placeholders.
template <class... Args> RegistryStore::Query RegistryStore::query(const char *sql, const Args &...args) {
    Query q(db_, stmt(sql));
    int i = 0;
    (q.bind(++i, args), ...);
    return q;
}

// Steps once and counts only SQLITE_DONE as success, so it suits statements that return no rows.
template <class... Args> LONG RegistryStore::exec(const char *sql, const Args &...args) {
    Query q = query(sql, args...);
    int rc = q.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : fail(rc);
}

// The existence check runs inside the same transaction as the body, so the key cannot vanish
// between them. A body error or a read returns without commit, and ~Txn rolls back.
template <class Body> LONG RegistryStore::transact(int64_t key, bool write, Body body) {
    std::lock_guard lock(mutex_);
    Txn txn(*this, write);
    if (txn.rc() != SQLITE_OK)
        return fail(txn.rc());
    LONG err = ERROR_SUCCESS;
    if (!keyExists(key, err))
        return err;
    if ((err = body()) != ERROR_SUCCESS || !write)
        return err;
    int rc = txn.commit();
    return rc == SQLITE_OK ? ERROR_SUCCESS : fail(rc);
}

template <class Body> LONG RegistryStore::read(int64_t key, Body body) { return transact(key, false, body); }

template <class Body> LONG RegistryStore::write(int64_t key, Body body) { return transact(key, true, body); }

// error is set only when the key is absent (ERROR_KEY_DELETED) or the query fails.
bool RegistryStore::keyExists(int64_t id, LONG &error) {
    Query q = query("SELECT 1 FROM keys WHERE id = ?", id);
    int rc = q.step();
    if (rc == SQLITE_ROW)
        return true;
    error = rc == SQLITE_DONE ? ERROR_KEY_DELETED : fail(rc);
    return false;
}

// Matches on the folded name through the unique (parent, fold) index.
LONG RegistryStore::lookup(int64_t parent, const std::string &name, int64_t &id) {
    Query q = query("SELECT id FROM keys WHERE parent = ? AND fold = ?", parent, foldName(name));
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        id = q.i64(0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : fail(rc);
}

// An empty path yields base itself; the first missing component gives ERROR_FILE_NOT_FOUND.
LONG RegistryStore::lookupPath(int64_t base, const std::vector<std::string> &path, int64_t &id) {
    int64_t cur = base;
    for (const auto &part : path)
        if (LONG err = lookup(cur, part, cur); err != ERROR_SUCCESS)
            return err;
    id = cur;
    return ERROR_SUCCESS;
}

// Stamps the key's written time with the current FILETIME; the step's result is ignored.
void RegistryStore::touch(int64_t id) {
    query("UPDATE keys SET written = ? WHERE id = ?", fileTimeNow(), id).step();
}

LONG RegistryStore::openKey(int64_t base, const std::vector<std::string> &path, int64_t &id) {
    return read(base, [&] { return lookupPath(base, path, id); });
}

// Creates only the missing components: for {"A", "B"} where A exists, only B is inserted and
// created becomes true. Each insert also touches the parent. id and created are set only after the
// write has committed.
LONG RegistryStore::createKey(int64_t base, const std::vector<std::string> &path, int64_t &id,
                              bool &created) {
    created = false;
    int64_t cur = base;
    bool made = false;
    LONG err = write(base, [&] {
        for (const auto &part : path) {
            int64_t next = 0;
            LONG found = lookup(cur, part, next);
            if (found == ERROR_FILE_NOT_FOUND) {
                Query q = query("INSERT INTO keys(parent, name, fold, written) VALUES(?, ?, ?, ?)", cur, part,
                                foldName(part), fileTimeNow());
                int rc = q.step();
                if (rc != SQLITE_DONE)
                    return fail(rc);
                next = sqlite3_last_insert_rowid(db_);
                touch(cur);
                made = true;
            } else if (found != ERROR_SUCCESS) {
                return found;
            }
            cur = next;
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    });
    if (err != ERROR_SUCCESS)
        return err;
    created = made;
    id = cur;
    return ERROR_SUCCESS;
}

// An empty path targets base itself. Hive rows (ids up to kHiveUsers) and keys with subkeys are
// refused with ERROR_ACCESS_DENIED; otherwise the key's values, DACL and row go, and its parent is
// touched.
LONG RegistryStore::deleteKey(int64_t base, const std::vector<std::string> &path) {
    return write(base, [&] {
        int64_t target = 0;
        if (LONG err = lookupPath(base, path, target); err != ERROR_SUCCESS)
            return err;
        if (target <= kHiveUsers)
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        int rc = query("SELECT 1 FROM keys WHERE parent = ? LIMIT 1", target).step();
        if (rc == SQLITE_ROW)
            return static_cast<LONG>(ERROR_ACCESS_DENIED);
        if (rc != SQLITE_DONE)
            return fail(rc);
        int64_t parent = 0;
        {
            Query q = query("SELECT parent FROM keys WHERE id = ?", target);
            if ((rc = q.step()) == SQLITE_ROW)
                parent = q.i64(0);
            else if (rc != SQLITE_DONE)
                return fail(rc);
        }
        for (const char *sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM dacls WHERE key = ?",
                                "DELETE FROM keys WHERE id = ?"})
            if (LONG err = exec(sql, target); err != ERROR_SUCCESS)
                return err;
        touch(parent);
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegistryStore::queryValue(int64_t key, const std::string &name, RegValue &value) {
    return read(key, [&] {
        Query q = query("SELECT name, type, data FROM vals WHERE key = ? AND fold = ?", key, foldName(name));
        return valueRow(q, value, ERROR_FILE_NOT_FOUND);
    });
}

// none lets callers report a missing row as ERROR_FILE_NOT_FOUND or ERROR_NO_MORE_ITEMS.
LONG RegistryStore::valueRow(Query &q, RegValue &value, LONG none) {
    int rc = q.step();
    if (rc == SQLITE_DONE)
        return none;
    if (rc != SQLITE_ROW)
        return fail(rc);
    value.name = q.bytes(0);
    value.type = static_cast<DWORD>(q.i64(1));
    value.data = q.bytes(2);
    return ERROR_SUCCESS;
}

// Tries UPDATE first, then INSERT with seq one above the key's largest. With seqs 1, 2 and 5, a
// new value gets 6.
LONG RegistryStore::setValue(int64_t key, const std::string &name, DWORD type, const std::string &data) {
    return write(key, [&] {
        std::string fold = foldName(name);
        int changed = 0;
        {
            // A replaced value keeps its name's case and its enumeration position.
            Query q = query("UPDATE vals SET type = ?, data = ? WHERE key = ? AND fold = ?",
                            static_cast<int64_t>(type), data, key, fold);
            int rc = q.step();
            if (rc != SQLITE_DONE)
                return fail(rc);
            changed = sqlite3_changes(db_);
        }
        if (changed == 0) {
            LONG err = exec("INSERT INTO vals(key, name, fold, type, data, seq) VALUES(?, ?, ?, ?, ?, "
                            "(SELECT COALESCE(MAX(seq), 0) + 1 FROM vals WHERE key = ?))",
                            key, name, fold, static_cast<int64_t>(type), data, key);
            if (err != ERROR_SUCCESS)
                return err;
        }
        touch(key);
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegistryStore::deleteValue(int64_t key, const std::string &name) {
    return write(key, [&] {
        {
            Query q = query("DELETE FROM vals WHERE key = ? AND fold = ?", key, foldName(name));
            int rc = q.step();
            if (rc != SQLITE_DONE)
                return fail(rc);
            // No deleted row means no such value, and the key's time is left alone.
            if (sqlite3_changes(db_) == 0)
                return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        }
        touch(key);
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

// A key without a row reports state 0 with an empty ACL, which registry_security treats as the
// default list.
LONG RegistryStore::getDacl(int64_t key, int &state, std::string &acl) {
    return read(key, [&] {
        Query q = query("SELECT state, acl FROM dacls WHERE key = ?", key);
        int rc = q.step();
        state = 0;
        acl.clear();
        if (rc == SQLITE_ROW) {
            state = static_cast<int>(q.i64(0));
            acl = q.bytes(1);
        } else if (rc != SQLITE_DONE) {
            return fail(rc);
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

// Keeps one row per key, replacing any earlier state; the key's written time is not changed.
LONG RegistryStore::setDacl(int64_t key, int state, const std::string &acl) {
    return write(key, [&] {
        return exec("INSERT OR REPLACE INTO dacls(key, state, acl) VALUES(?, ?, ?)", key,
                    static_cast<int64_t>(state), acl);
    });
}

// Each call is a separate transaction with index as OFFSET in folded-name order: index 2 is the
// third subkey. Keys added or removed between calls shift the indexes.
LONG RegistryStore::enumKey(int64_t key, DWORD index, std::string &name, int64_t &written) {
    return read(key, [&] {
        Query q = query("SELECT name, written FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?", key,
                        static_cast<int64_t>(index));
        int rc = q.step();
        if (rc == SQLITE_DONE)
            return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        if (rc != SQLITE_ROW)
            return fail(rc);
        name = q.bytes(0);
        written = q.i64(1);
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

// Values are listed in seq order, so insertion order holds and replaced values keep their place.
LONG RegistryStore::enumValue(int64_t key, DWORD index, RegValue &value) {
    return read(key, [&] {
        Query q = query("SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?", key,
                        static_cast<int64_t>(index));
        return valueRow(q, value, ERROR_NO_MORE_ITEMS);
    });
}

// LENGTH of a BLOB counts bytes; COALESCE makes the maxima 0 when there are no rows.
LONG RegistryStore::queryInfo(int64_t key, RegKeyInfo &info) {
    return read(key, [&] {
        {
            Query q =
                query("SELECT COUNT(*), COALESCE(MAX(LENGTH(name)), 0) FROM keys WHERE parent = ?", key);
            int rc = q.step();
            if (rc != SQLITE_ROW)
                return fail(rc);
            info.subKeys = static_cast<DWORD>(q.i64(0));
            info.maxSubKeyLen = static_cast<DWORD>(q.i64(1));
        }
        {
            Query q = query("SELECT COUNT(*), COALESCE(MAX(LENGTH(name)), 0), COALESCE(MAX(LENGTH(data)), 0) "
                            "FROM vals WHERE key = ?",
                            key);
            int rc = q.step();
            if (rc != SQLITE_ROW)
                return fail(rc);
            info.values = static_cast<DWORD>(q.i64(0));
            info.maxValueNameLen = static_cast<DWORD>(q.i64(1));
            info.maxValueLen = static_cast<DWORD>(q.i64(2));
        }
        Query q = query("SELECT written FROM keys WHERE id = ?", key);
        int rc = q.step();
        if (rc == SQLITE_ROW)
            info.written = q.i64(0);
        else if (rc != SQLITE_DONE)
            return fail(rc);
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

} // namespace qk::detail
