// One registry database (a machine's registry.db): keys and typed values in
// SQLite, shared by every thread of the process through one connection and by
// other processes through SQLite's locking (WAL, busy timeout, writes in
// BEGIN IMMEDIATE transactions).
#pragma once

#include "qkwin/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qk::detail {

// Key ids of the four hives; every other key id comes from the database.
constexpr int64_t kHiveClassesRoot = 1;
constexpr int64_t kHiveCurrentUser = 2;
constexpr int64_t kHiveLocalMachine = 3;
constexpr int64_t kHiveUsers = 4;

// Name limits in bytes, and the largest value.
constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;
constexpr size_t kMaxValueSize = 1024 * 1024;

struct RegValue {
    std::string name;
    DWORD type = 0;
    std::string data;
};

struct RegKeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyLen = 0;
    DWORD values = 0;
    DWORD maxValueNameLen = 0;
    DWORD maxValueLen = 0;
    int64_t written = 0; // FILETIME ticks
};

// Every operation returns a Windows error code (ERROR_SUCCESS on success).
// Operations on a key id that no longer exists give ERROR_KEY_DELETED.
class RegistryStore {
  public:
    ~RegistryStore();
    RegistryStore(const RegistryStore &) = delete;
    RegistryStore &operator=(const RegistryStore &) = delete;

    // Opens (creating it 0600 when missing) the database at path.
    static std::shared_ptr<RegistryStore> open(const std::string &path, LONG &error);

    const std::string &path() const { return path_; }
    // The identity of the file the connection uses, to notice a replaced file.
    bool sameFile(uint64_t dev, uint64_t ino) const { return dev == dev_ && ino == ino_; }

    // Finds the key below base along the path components.
    LONG openKey(int64_t base, const std::vector<std::string> &path, int64_t &id);
    // Finds or creates the key; created tells whether anything was created.
    LONG createKey(int64_t base, const std::vector<std::string> &path, int64_t &id, bool &created);
    // Deletes the key below base (base itself for an empty path). A hive, or a
    // key that has subkeys, is refused with ERROR_ACCESS_DENIED.
    LONG deleteKey(int64_t base, const std::vector<std::string> &path);

    LONG queryValue(int64_t key, const std::string &name, RegValue &value);
    LONG setValue(int64_t key, const std::string &name, DWORD type, const std::string &data);
    LONG deleteValue(int64_t key, const std::string &name);

    // The key's own DACL: state 0 none kept (the default applies), 1 absent,
    // 2 null, 3 the ACL's bytes.
    LONG getDacl(int64_t key, int &state, std::string &acl);
    LONG setDacl(int64_t key, int state, const std::string &acl);

    LONG enumKey(int64_t key, DWORD index, std::string &name, int64_t &written);
    LONG enumValue(int64_t key, DWORD index, RegValue &value);
    LONG queryInfo(int64_t key, RegKeyInfo &info);

  private:
    class Txn;
    class Query;
    RegistryStore() = default;
    LONG init();
    sqlite3_stmt *stmt(const char *sql);
    LONG fail(int rc);
    // Runs body (which returns an error code) under the lock in a
    // transaction, once the key exists; a write transaction is committed when
    // body succeeds. read and write name the two kinds.
    template <class Body> LONG transact(int64_t key, bool write, Body body);
    template <class Body> LONG read(int64_t key, Body body);
    template <class Body> LONG write(int64_t key, Body body);
    // The cached statement with the arguments bound in order.
    template <class... Args> Query query(const char *sql, const Args &...args);
    // Runs a statement that gives no row.
    template <class... Args> LONG exec(const char *sql, const Args &...args);
    bool keyExists(int64_t id, LONG &error);
    LONG lookup(int64_t parent, const std::string &name, int64_t &id);
    LONG lookupPath(int64_t base, const std::vector<std::string> &path, int64_t &id);
    // A value's name, type and data from the query's next row; none when
    // there is no row.
    LONG valueRow(Query &q, RegValue &value, LONG none);
    void touch(int64_t id);

    std::string path_;
    uint64_t dev_ = 0, ino_ = 0;
    sqlite3 *db_ = nullptr;
    std::mutex mutex_;
    std::map<const char *, sqlite3_stmt *> stmts_;
};

// ASCII upper-case folding: the comparison key of key and value names.
std::string foldName(const std::string &name);

// The current time as FILETIME ticks (100 ns since 1601).
int64_t fileTimeNow();

// Counts the registry writes committed by this process; readers that cache
// values (the locale settings) compare it to notice a change at once.
uint64_t registryWriteGeneration();

} // namespace qk::detail
