// CLibraryBinding: a sibling library of the system bound by name at run time.
//
// The library is loaded on the first call through any of its entries, every
// entry name is looked up, and the library is used only when all of them are
// found; otherwise it is freed and every entry stays unbound. The attempt is
// made once per process: after a failure every call answers the binding's
// unbound result without trying again.
//
// A binding is one table: QK_DEFINE_BINDING(Class, "file.dll", LIST, unbound)
// with LIST(X) naming X(entry) for every entry in the library's order makes a
// class with one forwarding member per entry, named and typed as the entry
// (the entry's declaration must be visible), and a process-wide instance().
// Each deliverable that links this library has its own instances.
#pragma once

#include "qkwin/library.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

class CLibraryBinding {
  public:
    static constexpr std::size_t kPathSize = 264;
    static constexpr std::size_t kMaxEntries = 72;

    // names: the entry names in table order (count at most kMaxEntries); the
    // library path starts as the bare file name.
    CLibraryBinding(const char *fileName, const char *const *names, std::size_t count) noexcept;
    CLibraryBinding(const CLibraryBinding &) = delete;
    CLibraryBinding &operator=(const CLibraryBinding &) = delete;
    // Nothing is freed here: the library stays loaded to the end of the
    // process unless release is called.
    ~CLibraryBinding() = default;

    // The library path becomes folder followed by the file name (the folder
    // ends with a separator); a null folder changes nothing. Meant for
    // start-up, before the first call.
    void setPath(const char *folder);
    const char *path() const { return path_; }
    const char *fileName() const { return fileName_; }
    std::size_t entryCount() const { return count_; }

    // Loads and binds once; later calls do nothing. A failure is told to the
    // failure report (see setFailureReport).
    void load();
    // Where a failed load is told, process-wide: one line naming the library,
    // its folder and the loader's reason, or the entry it lacks. None by default.
    static void setFailureReport(void (*report)(const char *text));
    bool tried() const { return tried_.load(std::memory_order_acquire); }
    // True when loaded with every entry found.
    bool bound() const { return tried() && module_ != nullptr; }
    // The address of the entry at index (after load), null when unbound.
    void *entry(std::size_t index);
    // Frees the library and clears every entry; the binding stays tried, so
    // later calls answer the unbound result. For a library's explicit
    // release; no call may run through the binding at the same time.
    void release();
    // Frees the library and clears every entry as release does, but leaves the
    // binding untried: the next call loads the library again (from the path
    // set then). For a deliverable whose life cycle binds and frees a library
    // explicitly; no call may run through the binding at the same time.
    void unload();

  protected:
    // Calls the entry at index with the entry's own argument types, or
    // answers the unbound result when the library is not bound.
    template <class Fn> struct Forwarder;
    template <class R, class... P> struct Forwarder<R (*)(P...)> {
        static R call(CLibraryBinding &binding, std::size_t index, long unbound, P... args) {
            auto fn = reinterpret_cast<R (*)(P...)>(binding.entry(index));
            if (fn != nullptr)
                return fn(args...);
            if constexpr (std::is_void_v<R>)
                return;
            else if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return static_cast<R>(unbound);
        }
    };

  private:
    void freeModule(); // under lock_
    // Tells the failure report why the library at path_ is not bound.
    void reportFailure(HMODULE module, const char *missingEntry) const;

    std::mutex lock_;
    std::atomic<bool> tried_{false};
    const char *fileName_;
    const char *const *names_;
    std::size_t count_;
    char path_[kPathSize] = {};
    HMODULE module_ = nullptr;
    void *entries_[kMaxEntries] = {};
};

#define QK_BINDING_INDEX(name) name##_index,
#define QK_BINDING_NAME(name) #name,
#define QK_BINDING_FORWARD(name)                                                                             \
    template <class... A> auto name(A &&...args) {                                                           \
        return Forwarder<decltype(&::name)>::call(*this, name##_index, kUnbound, std::forward<A>(args)...);  \
    }

#define QK_DEFINE_BINDING(Class, libraryFile, LIST, unboundResult)                                           \
    class Class : public CLibraryBinding {                                                                   \
      public:                                                                                                \
        enum : std::size_t { LIST(QK_BINDING_INDEX) kEntryCount };                                           \
        static_assert(kEntryCount <= kMaxEntries);                                                           \
        static constexpr const char *kNames[] = {LIST(QK_BINDING_NAME)};                                     \
        static constexpr long kUnbound = (unboundResult);                                                    \
        Class() noexcept : CLibraryBinding(libraryFile, kNames, kEntryCount) {}                              \
        static Class &instance() {                                                                           \
            static Class *binding = new Class;                                                               \
            return *binding;                                                                                 \
        }                                                                                                    \
        LIST(QK_BINDING_FORWARD)                                                                             \
    }
