/*
 * Keeps a process-wide, mutex-guarded map from handle ids to converter pointers. addConverter
 * picks the next free nonzero id, findConverter looks one up, and removeConverter takes it out and
 * hands the pointer back to its caller.
 */
#include "lahandles.h"

#include "layconverter.h"

#include <mutex>
#include <unordered_map>

namespace lay {

namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<LAHANDLE, CLayConverter *> converters;
    LAHANDLE next = 1;
};

// Made on first use and never destroyed: nothing runs at load or unload.
HandleTable &table() {
    static HandleTable *t = new HandleTable;
    return *t;
}

} // namespace

LAHANDLE addConverter(CLayConverter *converter) {
    HandleTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // The cap leaves unused ids for the search below, which skips 0, the failure answer, and any
    // id still in use.
    if (t.converters.size() >= 0xFFFFFFF0u)
        return 0;
    while (t.next == 0 || t.converters.count(t.next) != 0)
        ++t.next;
    LAHANDLE id = t.next++;
    t.converters.emplace(id, converter);
    return id;
}

CLayConverter *findConverter(LAHANDLE handle) {
    if (handle == 0)
        return nullptr;
    HandleTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.converters.find(handle);
    return found == t.converters.end() ? nullptr : found->second;
}

CLayConverter *removeConverter(LAHANDLE handle) {
    if (handle == 0)
        return nullptr;
    HandleTable &t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.converters.find(handle);
    if (found == t.converters.end())
        return nullptr;
    CLayConverter *converter = found->second;
    t.converters.erase(found);
    return converter;
}

} // namespace lay
