/*
 * Loads a dynamic library on first use and resolves a fixed list of named entry points into
 * entries_, all or nothing. tried_ marks that loading has already been attempted: entry() loads
 * under lock_ only the first time, release() frees the module and keeps tried_ set so nothing is
 * reloaded, and unload() frees it and clears tried_ so the next entry() loads again. Load failures
 * go to one process-wide report callback, if one is set.
 */
#include "clibrarybinding.h"

#include <cstdio>
#include <cstring>
#include <string>

CLibraryBinding::CLibraryBinding(const char *fileName, const char *const *names, std::size_t count) noexcept
    : fileName_(fileName), names_(names), count_(count < kMaxEntries ? count : kMaxEntries) {
    // Until setPath is called the bare file name is used, so the loader's search path applies.
    std::snprintf(path_, sizeof path_, "%s", fileName);
}

void CLibraryBinding::setPath(const char *folder) {
    if (folder == nullptr)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // The folder is joined directly to the file name, so it must end in a separator; the new path
    // applies only to the next load.
    std::snprintf(path_, sizeof path_, "%s%s", folder, fileName_);
}

void CLibraryBinding::load() {
    // The acquire load pairs with the release stores below; the second check under the lock stops
    // two threads from both loading.
    if (tried_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(lock_);
    if (tried_.load(std::memory_order_relaxed))
        return;
    HMODULE module = LoadLibraryA(path_);
    bool complete = module != nullptr;
    std::size_t i = 0;
    // The loop stops at the first missing entry with i one past it, so names_[i - 1] names it;
    // e.g. with names A, B, C and B missing, i ends at 2 and B is reported.
    for (; complete && i < count_; ++i) {
        entries_[i] = reinterpret_cast<void *>(GetProcAddress(module, names_[i]));
        complete = entries_[i] != nullptr;
    }
    if (!complete) {
        reportFailure(module, module != nullptr ? names_[i - 1] : nullptr);
        if (module != nullptr)
            FreeLibrary(module);
        module = nullptr;
        // On failure every entry is cleared and tried_ is still set, so entry() returns null for
        // every index until unload() allows a new attempt.
        std::memset(entries_, 0, sizeof entries_);
    }
    module_ = module;
    tried_.store(true, std::memory_order_release);
}

namespace {

std::atomic<void (*)(const char *)> g_failureReport{nullptr};

} // namespace

void CLibraryBinding::setFailureReport(void (*report)(const char *text)) { g_failureReport.store(report); }

void CLibraryBinding::reportFailure(HMODULE module, const char *missingEntry) const {
    void (*report)(const char *) = g_failureReport.load();
    if (report == nullptr)
        return;
    // The folder is what is left of path_ once the file name is taken off its end; with the bare
    // file name it is empty.
    std::string folder(path_, std::strlen(path_) - std::strlen(fileName_));
    if (folder.empty())
        folder = "the library search path";
    std::string text =
        module != nullptr
            ? "The library " + std::string(fileName_) + " in " + folder + " lacks the entry " + missingEntry
            : "The library " + std::string(fileName_) + " could not be loaded from " + folder + ": " +
                  qk::lastLoaderError();
    report(text.c_str());
}

void *CLibraryBinding::entry(std::size_t index) {
    load();
    return index < count_ ? entries_[index] : nullptr;
}

void CLibraryBinding::release() {
    std::lock_guard<std::mutex> hold(lock_);
    freeModule();
    tried_.store(true, std::memory_order_release);
}

void CLibraryBinding::unload() {
    std::lock_guard<std::mutex> hold(lock_);
    freeModule();
    tried_.store(false, std::memory_order_release);
}

void CLibraryBinding::freeModule() {
    if (module_ != nullptr)
        FreeLibrary(module_);
    module_ = nullptr;
    std::memset(entries_, 0, sizeof entries_);
}
