#include "xmruntime.h"

#include "ctabledatabase.h"
#include "resdll.h"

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
};

// Made on first use and never destroyed: nothing runs at load or unload.
Runtime &runtime() {
    static Runtime *r = new Runtime;
    return *r;
}

} // namespace

void startRowStore() {
    Runtime &r = runtime();
    std::call_once(r.once, [&r] {
        r.texts = loadLanguageResDll(&rowstore::kOwnResources, "qkrowstoreres", &r.languageHolder);
    });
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
    return id;
}

CTableDatabase *findDatabase(XMHANDLE handle) {
    if (handle == 0)
        return nullptr;
    Runtime &r = runtime();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.databases.find(handle);
    return found == r.databases.end() ? nullptr : found->second;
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
    return db;
}
