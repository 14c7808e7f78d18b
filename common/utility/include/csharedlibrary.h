// Loading a shared library by name, resolving its entry points and freeing it.
#pragma once

#include "sstring.h"

#include "qkwin/types.h"

#include <cstdint>

// A failure of CSharedLibrary: the code says which step failed, the message
// names the library and the system's error texts.
class CSharedLibraryException {
  public:
    enum Code : int32_t {
        kLoadFailed = 0,
        kEntryPointMissing = 1,
        kFreeFailed = 2,
    };

    CSharedLibraryException(int32_t code, const SAnsiString &message) : m_code(code), m_message(message) {}

    int32_t getCode() const noexcept { return m_code; }
    const SAnsiString &getMessage() const noexcept { return m_message; }

  private:
    int32_t m_code;
    SAnsiString m_message;
};

class CSharedLibrary {
  public:
    CSharedLibrary() noexcept = default;
    // Unloads when the library was loaded with unloadOnDestroy; a failure to
    // free it is dropped. Without it the library stays loaded.
    ~CSharedLibrary();
    CSharedLibrary(const CSharedLibrary &) = delete;
    CSharedLibrary &operator=(const CSharedLibrary &) = delete;

    // Loads the library, first by the name as given, then by the name with
    // its extension replaced by the platform's library extension (a name
    // without one gets it); the folder is kept. A library already held is
    // unloaded first. Throws CSharedLibraryException (kLoadFailed) naming
    // both attempts when neither loads; the object is then unloaded.
    void Load(const char *name, bool unloadOnDestroy);

    // The address of an entry point. Missing: throws CSharedLibraryException
    // (kEntryPointMissing) when throwIfMissing is set, else null. Null when
    // nothing is loaded.
    FARPROC GetFunction(const char *name, bool throwIfMissing) const;

    // Frees the library. Throws CSharedLibraryException (kFreeFailed) when
    // the system cannot free it; the object is unloaded in either case.
    void Unload();

    // The library file name that a library name stands for on this platform
    // ("x" and "x.dll" give "x.so").
    static SAnsiString makeName(const char *name);

  private:
    struct Impl;

    Impl *libImpl = nullptr;
};
