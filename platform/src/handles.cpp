/*
 * Keeps the process-wide table that maps handle values to shared objects, guarded by one mutex.
 * addHandle gives each object the next id and encodes it as kBase + id * 4. findHandle and
 * removeHandle decode the value the same way and set ERROR_INVALID_HANDLE on a miss. Entries are
 * shared pointers, so an object found before its handle is removed stays alive for that finder.
 */
#include "handles.h"

#include "qkwin/error.h"

#include <mutex>
#include <unordered_map>

namespace qk::detail {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    // Ids start at 1 and only grow, so a closed handle's value is not given out again until the
    // counter wraps.
    uintptr_t next = 1;
};

Table &table() {
    static Table *t = new Table; // never destroyed: handles may be closed at exit
    return *t;
}

// Handle values are kBase plus a multiple of 4, so no handle is NULL or a small integer.
constexpr uintptr_t kBase = 0x10000;

} // namespace

void invalidHandle() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE addHandle(std::shared_ptr<HandleObject> object) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t id = t.next++;
    t.objects.emplace(id, std::move(object));
    // For example, id 1 gives 0x10004 and id 2 gives 0x10008.
    return reinterpret_cast<HANDLE>(kBase + id * 4);
}

std::shared_ptr<HandleObject> findHandle(HANDLE h) {
    auto value = reinterpret_cast<uintptr_t>(h);
    // Values such as 0x100 (below kBase) or 0x10006 (not on a multiple of 4) are rejected without
    // taking the lock.
    if (value < kBase || (value - kBase) % 4 != 0) {
        invalidHandle();
        return nullptr;
    }
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find((value - kBase) / 4);
    if (it == t.objects.end()) {
        invalidHandle();
        return nullptr;
    }
    // Returns a copy of the shared pointer, so the caller's reference outlives a later
    // removeHandle.
    return it->second;
}

bool removeHandle(HANDLE h) {
    auto value = reinterpret_cast<uintptr_t>(h);
    std::shared_ptr<HandleObject> doomed;
    if (value >= kBase && (value - kBase) % 4 == 0) {
        Table &t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find((value - kBase) / 4);
        if (it != t.objects.end()) {
            // The object is moved out so that it is destroyed after the guard is released; a
            // destructor that closed another handle would otherwise deadlock on this non-recursive
            // mutex.
            doomed = std::move(it->second);
            t.objects.erase(it);
        }
    }
    if (!doomed) {
        invalidHandle();
        return false;
    }
    doomed.reset(); // the object's destructor runs outside the lock
    return true;
}

} // namespace qk::detail
