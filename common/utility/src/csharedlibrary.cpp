// Shared libraries by name, through the platform's loader.
#include "csharedlibrary.h"

#include "sdebugsettings.h"
#include "ssystem.h"

#include "qkwin/error.h"
#include "qkwin/library.h"
#include "qkwin/thread.h"

#include <cstring>
#include <new>
#include <string>

namespace {

const char kModule[] = "csharedlibrary";

// The second name tried: the folder kept, the extension replaced by the
// platform's library extension.
SAnsiString secondName(const char *name) {
    // fileStart moves past the last '/' or '\', so a dot inside a folder name is never taken as
    // the extension; stepping with nextChar keeps multibyte characters whole.
    const char *fileStart = name;
    for (const char *p = name; *p; p = SAnsiString::nextChar(p))
        if (*p == '/' || *p == '\\')
            fileStart = p + 1;
    const char *extension = nullptr;
    for (const char *p = fileStart; *p; p = SAnsiString::nextChar(p))
        if (*p == '.')
            extension = p;
    try {
        // The stem ends at the last dot, or at the end when there is none: "lib/foo.so" gives
        // "lib/foo", and "lib/foo.dll" goes to qk::libraryFileName.
        std::string stem(name, extension ? extension : fileStart + std::strlen(fileStart));
        return SAnsiString(qk::libraryFileName(stem + ".dll").c_str());
    } catch (const SBadAlloc &) {
        throw;
    } catch (const std::bad_alloc &) {
        SBadAlloc::raise();
    }
}

} // namespace

struct CSharedLibrary::Impl {
    // The count starts at 1, and Unload frees the library only when its decrement reaches 0.
    LONG refCount = 1;
    HMODULE hDll = nullptr;
    char *fileName = nullptr; // the name as passed to Load
    bool unloadOnDestroy = true;
};

CSharedLibrary::~CSharedLibrary() {
    if (!libImpl)
        return;
    // An error from freeing the library is swallowed here, as a destructor must not throw.
    if (libImpl->unloadOnDestroy) {
        try {
            Unload();
        } catch (const CSharedLibraryException &) {
        }
        return;
    }
    // The library stays loaded for the rest of the process; only the object's record goes.
    delete[] libImpl->fileName;
    delete libImpl;
}

void CSharedLibrary::Load(const char *name, bool unloadOnDestroy) {
    // Loading into an object that already holds a library unloads that library first.
    if (libImpl && SNonInterlockedRead(&libImpl->refCount) > 0)
        Unload();
    // A null name is treated as the empty string.
    if (!name)
        name = "";

    Impl *impl = new (std::nothrow) Impl;
    // An allocation failure only triggers an assertion report, and Load returns without throwing.
    if (!impl) {
        if (SAssertEnabled(kModule))
            SAssertFailed(kModule, __LINE__, "libImpl");
        return;
    }
    size_t size = std::strlen(name) + 1;
    impl->fileName = new (std::nothrow) char[size];
    if (!impl->fileName) {
        if (SAssertEnabled(kModule))
            SAssertFailed(kModule, __LINE__, "libImpl->fileName");
        delete impl;
        return;
    }
    std::memcpy(impl->fileName, name, size);
    // libImpl is set before loading so that the catch below can free it.
    libImpl = impl;

    try {
        libImpl->hDll = LoadLibraryA(name);
        if (!libImpl->hDll) {
            // The error text is read at once, before the second attempt changes the thread's last
            // error.
            SAnsiString firstError = SSystem::errorText();
            SAnsiString second = secondName(name);
            libImpl->hDll = LoadLibraryA(second.c_str());
            if (!libImpl->hDll) {
                SAnsiString secondError = SSystem::errorText();
                SAnsiString message("Loading shared object failed. First tried to load library ");
                message.append(name);
                message.append(" and failed because of error: [");
                message.append(firstError);
                message.append("]. Second tried to load library ");
                message.append(second);
                message.append(" and failed because of error: [");
                message.append(secondError);
                message.append("]");
                throw CSharedLibraryException(CSharedLibraryException::kLoadFailed, message);
            }
        }
    } catch (...) {
        // A load that fails leaves the object unloaded.
        delete[] libImpl->fileName;
        delete libImpl;
        libImpl = nullptr;
        throw;
    }
    // unloadOnDestroy is recorded only after a load succeeds.
    libImpl->unloadOnDestroy = unloadOnDestroy;
}

FARPROC CSharedLibrary::GetFunction(const char *name, bool throwIfMissing) const {
    // On an unloaded object the result is null after an assertion report, and nothing is thrown
    // even when throwIfMissing is set.
    if (!libImpl || !libImpl->hDll) {
        if (SAssertEnabled(kModule))
            SAssertFailed(kModule, __LINE__, "libImpl && libImpl->hDll",
                          "CSharedLibrary::GetFunction: Library is not loaded yet!\n");
        return nullptr;
    }
    FARPROC function = GetProcAddress(libImpl->hDll, name);
    // A missing entry point gives null when throwIfMissing is false.
    if (function || !throwIfMissing)
        return function;
    SAnsiString error = SSystem::errorText();
    SAnsiString message("detail = GETFUNCTION: ");
    message.append(libImpl->fileName);
    message.append(" error: ");
    message.append(error);
    throw CSharedLibraryException(CSharedLibraryException::kEntryPointMissing, message);
}

void CSharedLibrary::Unload() {
    Impl *impl = libImpl;
    if (!impl)
        return;
    // libImpl is cleared before the decrement, so this object counts as unloaded even while other
    // references keep the library loaded.
    libImpl = nullptr;
    if (InterlockedDecrement(&impl->refCount) > 0)
        return;
    BOOL freed = FreeLibrary(impl->hDll);
    // The error code is taken straight after FreeLibrary, before the calls below can change it.
    DWORD code = freed ? ERROR_SUCCESS : GetLastError();
    SAnsiString fileName;
    if (!freed) {
        // A failure to copy the name is swallowed so the record is still freed; the message then
        // has no name.
        try {
            fileName = impl->fileName;
        } catch (...) {
        }
    }
    delete[] impl->fileName;
    delete impl;
    // The record is already freed, so the object is unloaded whether or not FreeLibrary succeeded.
    if (freed)
        return;
    SAnsiString message("detail = FREELIBRARY: ");
    message.append(fileName);
    message.append("error: ");
    message.append(SSystem::errorText(code));
    throw CSharedLibraryException(CSharedLibraryException::kFreeFailed, message);
}

SAnsiString CSharedLibrary::makeName(const char *name) {
    // A null name is treated as the empty string.
    return SAnsiString(qk::libraryFileName(name ? name : "").c_str());
}
