#include "xmruntime.h"

#include "ctabledatabase.h"
#include "resdll.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct Runtime {
    std::once_flag once;
    HRESMODULE languageHolder = nullptr;
    HRESMODULE texts = nullptr;
    std::mutex lock;
    std::unordered_map<XMHANDLE, CTableDatabase *> databases;
    XMHANDLE next = 1;
    // Counts the changes of the table, so that a thread may keep the
    // database it looked up last while the table stays as it was.
    std::atomic<uint64_t> changes{0};
};

// The last lookup of this thread: valid while the table has not changed.
struct LastLookup {
    XMHANDLE handle = 0;
    uint64_t changes = 0;
    CTableDatabase *db = nullptr;
};
thread_local LastLookup lastLookup;

// Made on first use and never destroyed: nothing runs at load or unload.
Runtime &runtime() {
    static Runtime *r = new Runtime;
    return *r;
}

} // namespace

void startRowStore() {
    // Every entry point comes here: once started, a flag answers.
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire))
        return;
    Runtime &r = runtime();
    std::call_once(r.once, [&r] {
        r.texts = loadLanguageResDll(&rowstore::kOwnResources, "qkrowstoreres", &r.languageHolder);
    });
    started.store(true, std::memory_order_release);
}

int loadText(unsigned int id, CStrBuf &target) {
    startRowStore();
    return target.loadString(runtime().texts, id);
}

XMHANDLE addDatabase(CTableDatabase *db) {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.databases.size() >= 0xFFFFFFF0u)
        return 0;
    while (r.next == 0 || r.databases.count(r.next) != 0)
        ++r.next;
    XMHANDLE id = r.next++;
    r.databases.emplace(id, db);
    r.changes.fetch_add(1, std::memory_order_release);
    return id;
}

CTableDatabase *findDatabase(XMHANDLE handle) {
    if (handle == 0)
        return nullptr;
    Runtime &r = runtime();
    // Every put of a record looks its handle up: the last answer serves
    // while no database was added or removed since.
    if (lastLookup.handle == handle && lastLookup.changes == r.changes.load(std::memory_order_acquire))
        return lastLookup.db;
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.databases.find(handle);
    CTableDatabase *db = found == r.databases.end() ? nullptr : found->second;
    lastLookup = LastLookup{handle, r.changes.load(std::memory_order_relaxed), db};
    return db;
}

CTableDatabase *removeDatabase(XMHANDLE handle) {
    if (handle == 0)
        return nullptr;
    Runtime &r = runtime();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.databases.find(handle);
    if (found == r.databases.end())
        return nullptr;
    CTableDatabase *db = found->second;
    r.databases.erase(found);
    r.changes.fetch_add(1, std::memory_order_release);
    return db;
}
