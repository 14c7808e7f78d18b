#include "msihandles.h"

#include <mutex>
#include <unordered_map>

namespace qkmsi {
namespace {

// Ids count up from 1 and are not reused until the range wraps, so a stale
// handle stays invalid.
constexpr MSIHANDLE kLimit = 0x7fffffff;

struct Table {
    std::mutex mutex;
    std::unordered_map<MSIHANDLE, std::shared_ptr<HandleObject>> objects;
    MSIHANDLE next = 1;
};

Table &table() {
    static Table *t = new Table; // never destroyed: handles may be closed at exit
    return *t;
}

} // namespace

MSIHANDLE addHandle(std::shared_ptr<HandleObject> object) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    if (t.objects.size() >= 1000000)
        return 0;
    MSIHANDLE id;
    do {
        id = t.next;
        t.next = t.next >= kLimit ? 1 : t.next + 1;
    } while (t.objects.count(id));
    t.objects.emplace(id, std::move(object));
    return id;
}

bool closeHandle(MSIHANDLE handle) {
    std::shared_ptr<HandleObject> doomed;
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    if (it == t.objects.end())
        return false;
    doomed = std::move(it->second);
    t.objects.erase(it);
    return true;
}

std::shared_ptr<HandleObject> findHandle(MSIHANDLE handle) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

size_t openHandles() {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    return t.objects.size();
}

} // namespace qkmsi
