/*
 * Maps HKEY values to open keys and finds the registry database each key belongs to. A handle is
 * one of two things. It can be one of the predefined root constants, which resolves to a hive row
 * of the local database. Otherwise it is a multiple of 4 starting at kKeyBase, which indexes a
 * mutex-guarded table of RegKeyRef entries; addKey fills the table and removeKey empties it. Each
 * entry holds a shared_ptr to its store, so a database stays open while any handle uses it. The
 * store cache holds the local database strongly and other machines' databases weakly, and it
 * reopens either one when the path no longer names the same file.
 */
#include "registry_keys.h"

#include "qkwin/error.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace qk::detail {
namespace {

// Opened keys get ids 0x10000, 0x10004, ...: below the predefined hives, so
// every handle fits a 32-bit field.
constexpr uintptr_t kKeyBase = 0x10000;
// Exclusive upper bound of table ids: addKey wraps back to kKeyBase before reaching it, and
// resolveKey rejects any value at or above it.
constexpr uintptr_t kKeyLimit = 0x7fff0000;

// next is the slot that addKey tries first; the handle it produces is kKeyBase + 4 * next.
struct KeyTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, RegKeyRef> keys;
    uintptr_t next = 0;
};

KeyTable &keyTable() {
    static KeyTable *t = new KeyTable; // never destroyed: keys may be closed at exit
    return *t;
}

// local is held strongly, so the current root's database stays open between calls; machines are
// held weakly, so only open handles keep those alive.
struct StoreCache {
    std::mutex mutex;
    std::shared_ptr<RegistryStore> local;
    std::map<std::string, std::weak_ptr<RegistryStore>> machines;
};

StoreCache &storeCache() {
    static StoreCache *c = new StoreCache;
    return *c;
}

} // namespace

// Treats the handle as a 32-bit constant that may be zero- or sign-extended to pointer width.
// 0x80000002 and 0xFFFFFFFF80000002 both give 3, while 0x100000002 gives 0 because its high half
// is neither zero nor all ones.
int predefinedRoot(HKEY key) {
    auto v = reinterpret_cast<uintptr_t>(key);
    uintptr_t high = v >> 32;
    if (high != 0 && high != 0xffffffffu)
        return 0;
    uint32_t low = static_cast<uint32_t>(v);
    return low >= 0x80000000u && low <= 0x80000006u ? static_cast<int>(low - 0x80000000u) + 1 : 0;
}

int64_t hiveOf(HKEY key) {
    // Accept the constants both as defined and sign-extended from 32 bits.
    int root = predefinedRoot(key);
    // Only roots 1 to 4 have hive rows; for roots 5 to 7 this returns 0 and resolveKey handles
    // them.
    return root >= 1 && root <= 4 ? root - 1 + kHiveClassesRoot : 0;
}

// Compares the cached store with the file now at the path by device and inode, so a replaced or
// deleted database file leads to a fresh open. The stat runs before the lock is taken.
std::shared_ptr<RegistryStore> localStore(LONG &error) {
    std::string path = qk::stateRoot() + "/registry.db";
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    StoreCache &c = storeCache();
    std::lock_guard lock(c.mutex);
    if (c.local && c.local->path() == path && exists && c.local->sameFile(st.st_dev, st.st_ino)) {
        error = ERROR_SUCCESS;
        return c.local;
    }
    // Drops the cache's reference first; the old database closes here only if no open key still
    // shares it. A failed open leaves the cache empty and returns null with error set.
    c.local.reset();
    c.local = RegistryStore::open(path, error);
    return c.local;
}

// Returns the cached store only while some holder keeps it alive and the path still names the same
// file; otherwise it opens the file again and caches a weak reference to it.
std::shared_ptr<RegistryStore> machineStore(const std::string &path, LONG &error) {
    StoreCache &c = storeCache();
    std::lock_guard lock(c.mutex);
    struct stat st {};
    auto it = c.machines.find(path);
    if (it != c.machines.end()) {
        auto store = it->second.lock();
        if (store && ::stat(path.c_str(), &st) == 0 && store->sameFile(st.st_dev, st.st_ino)) {
            error = ERROR_SUCCESS;
            return store;
        }
    }
    auto store = RegistryStore::open(path, error);
    if (store)
        c.machines[path] = store;
    // Forget machines whose last handle has gone.
    for (auto i = c.machines.begin(); i != c.machines.end();)
        i = i->second.expired() ? c.machines.erase(i) : std::next(i);
    return store;
}

LONG resolveKey(HKEY key, RegKeyRef &ref) {
    int root = predefinedRoot(key);
    if (root == 6) { // HKEY_CURRENT_CONFIG: a key of HKEY_LOCAL_MACHINE
        LONG err = ERROR_SUCCESS;
        ref.store = localStore(err);
        if (!ref.store)
            return err;
        // The profile key is created if absent on every resolve; the handle takes that key's id
        // with full access.
        bool created = false;
        ref.access = KEY_ALL_ACCESS;
        return ref.store->createKey(kHiveLocalMachine,
                                    {"SYSTEM", "CurrentControlSet", "Hardware Profiles", "Current"}, ref.id,
                                    created);
    }
    // Roots 5 and 7 have no storage and are not valid handles.
    if (root == 5 || root == 7)
        return ERROR_INVALID_HANDLE;
    if (int64_t hive = hiveOf(key)) {
        LONG err = ERROR_SUCCESS;
        ref.store = localStore(err);
        if (!ref.store)
            return err;
        ref.id = hive;
        ref.access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    auto v = reinterpret_cast<uintptr_t>(key);
    // Only values that addKey could have produced reach the table lookup.
    if (v < kKeyBase || v >= kKeyLimit || v % 4 != 0)
        return ERROR_INVALID_HANDLE;
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    auto it = t.keys.find(v);
    if (it == t.keys.end())
        return ERROR_INVALID_HANDLE;
    ref = it->second;
    return ERROR_SUCCESS;
}

HKEY addKey(RegKeyRef ref) {
    KeyTable &t = keyTable();
    std::lock_guard lock(t.mutex);
    // Ids are not reused until the range wraps, so a stale handle stays invalid.
    uintptr_t v;
    do {
        v = kKeyBase + 4 * t.next;
        // When next is the last slot below kKeyLimit it becomes 0, so a later call tries 0x10000
        // again; the loop skips any id still in use.
        t.next = (kKeyBase + 4 * (t.next + 1) >= kKeyLimit) ? 0 : t.next + 1;
    } while (t.keys.count(v));
    t.keys.emplace(v, std::move(ref));
    return reinterpret_cast<HKEY>(v);
}

bool removeKey(HKEY key) {
    RegKeyRef doomed;
    {
        KeyTable &t = keyTable();
        std::lock_guard lock(t.mutex);
        auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
        if (it == t.keys.end())
            return false;
        doomed = std::move(it->second);
        t.keys.erase(it);
    }
    return true; // the store's connection, when this was its last user, closes outside the lock
}

// A leading, doubled or trailing backslash adds no part: A, two backslashes, B and a final
// backslash split into A and B. A null path gives no parts and true. On false, parts holds only
// the components before the long one.
bool splitKeyPath(const char *path, std::vector<std::string> &parts) {
    parts.clear();
    if (!path)
        return true;
    std::string cur;
    for (const char *p = path;; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (!cur.empty()) {
                if (cur.size() > kMaxKeyNameLen)
                    return false;
                parts.push_back(std::move(cur));
                cur.clear();
            }
            if (*p == '\0')
                break;
        } else {
            cur += *p;
        }
    }
    return true;
}

} // namespace qk::detail
