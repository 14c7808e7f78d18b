/*
 * Loads the print-engine library lazily and keeps each function's address in its own slot. resolve
 * takes a lock-free path when the library is loaded and the slot is filled. Otherwise it takes the
 * mutex, loads the library if needed and looks the name up while the slot is empty. Unloading
 * frees the module and empties every slot, so later calls load and look up again. The counters
 * record loads and look-ups.
 */
#include "pebinding.h"

#include "qkwin/library.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace pe {

namespace {

constexpr const char *kLibraryName = "QVPE32.dll";

struct Binding {
    std::mutex lock;
    std::atomic<bool> loaded{false};
    HMODULE module = nullptr;
    char name[MAX_PATH] = {};
    std::array<std::atomic<void *>, kSlotCount> slots{};
    std::atomic<unsigned> loads{0}, lookups{0};

    void clearSlots() {
        for (auto &slot : slots)
            slot.store(nullptr, std::memory_order_relaxed);
    }

    // Called with the lock held.
    bool load() {
        // The name defaults to the engine library on the first load; a name already set is kept.
        if (name[0] == '\0')
            std::snprintf(name, sizeof name, "%s", kLibraryName);
        if (loaded.load(std::memory_order_relaxed) || module != nullptr)
            return true;
        // Keeps the system from showing error boxes while the file is looked for, then restores
        // the caller's mode.
        UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        HMODULE m = LoadLibraryA(name);
        SetErrorMode(previous);
        if (m == nullptr)
            return false;
        // Emptied before the release store of loaded, so a reader that acquires loaded as true
        // finds no address from an earlier module.
        clearSlots();
        module = m;
        ++loads;
        loaded.store(true, std::memory_order_release);
        return true;
    }
};

// Never destroyed: nothing runs when the library is unloaded.
Binding &binding() {
    static Binding *b = new Binding;
    return *b;
}

} // namespace

bool loadPrintEngine() {
    Binding &b = binding();
    std::lock_guard<std::mutex> hold(b.lock);
    return b.load();
}

bool unloadPrintEngine() {
    Binding &b = binding();
    std::lock_guard<std::mutex> hold(b.lock);
    if (!b.loaded.load(std::memory_order_relaxed))
        return false;
    FreeLibrary(b.module);
    b.module = nullptr;
    b.clearSlots();
    b.loaded.store(false, std::memory_order_release);
    return true;
}

bool printEngineLoaded() { return binding().loaded.load(std::memory_order_acquire); }

unsigned loadCount() { return binding().loads.load(); }
unsigned lookupCount() { return binding().lookups.load(); }

void *resolve(Slot slot, const char *name) {
    Binding &b = binding();
    // The acquire load pairs with the release stores under the lock, so a non-null slot seen here
    // belongs to the current module.
    if (b.loaded.load(std::memory_order_acquire)) {
        void *fn = b.slots[slot].load(std::memory_order_acquire);
        if (fn != nullptr)
            return fn;
    }
    std::lock_guard<std::mutex> hold(b.lock);
    if (!b.load())
        return nullptr;
    // Checked again under the lock, since another thread may have filled the slot meanwhile; a
    // name that is missing leaves the slot null, so it is looked up again on each call.
    void *fn = b.slots[slot].load(std::memory_order_relaxed);
    if (fn == nullptr) {
        fn = reinterpret_cast<void *>(GetProcAddress(b.module, name));
        ++b.lookups;
        b.slots[slot].store(fn, std::memory_order_release);
    }
    return fn;
}

} // namespace pe
